// SPDX-License-Identifier: MIT
// The terminal the tests link in place of the real one: keys come from a
// queue, output stays in the cell model, and a script of keys runs in a child
// process so that the ways the program ends can be watched from outside (on
// Windows, which has no fork, in the test's own process, its end unwinding
// back to RunScript).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "console/console.h"

void QueueKey(int code);                 // a key with a character code
void QueueScan(int scan);                // an extended key: 0, then the scan code
void QueueText(std::string_view bytes);  // one key per byte
void QueueBreak();                       // Ctrl-Break, when the keys before it are used up
void ClearKeys();

// Runs the action when the keys before it are used up, then goes on reading:
// for changes the program must meet while it runs, such as a removed file.
void QueueAction(std::function<void()> action);

// Notes a Ctrl-Break at once, as the signal handler does.
void NoteBreak();

// Puts the cell model back to its state at program start.
void ResetScreen();

constexpr int kRecordedDelays = 48;
constexpr int kHeapMarks = 8;

// Notes the bytes now allocated in the outcome; for a QueueAction.
void MarkHeap();

struct ScriptOutcome {
  enum class End { kReturned, kExited, kRanOutOfKeys, kCrashed, kTimedOut };
  End end;
  int exit_code;
  ScreenModel screen;  // the cells when it ended
  int beeps;
  int key_drops;  // calls to drop the keys typed ahead
  int delays;     // Delay calls, and the screen at the first kRecordedDelays of them
  int delayed_ms;
  ScreenModel screen_at_delay[kRecordedDelays];
  int live_result_nodes;
  size_t heap_in_use;  // bytes allocated and not freed when it ended
  int heap_marks;
  size_t heap_at_mark[kHeapMarks];
};

// A script that loops without asking for keys is stopped after this long.
constexpr int kScriptSeconds = 60;

// Runs body in a child process with the keys queued so far, and reports how
// it ended: it returned, the program ended (EndProgram, Ctrl-Break, a run-time
// error), it asked for a key when none was left, it crashed, or it ran longer
// than the time limit and was stopped.
ScriptOutcome RunScript(const std::function<void()>& body, int seconds = kScriptSeconds);

// How it ended and the screen it left, for failure messages.
std::string Describe(const ScriptOutcome& outcome);
void PrintTo(const ScriptOutcome& outcome, std::ostream* out);

// The program ended with this exit code; otherwise says how it did end.
testing::AssertionResult Ended(const ScriptOutcome& outcome, int code);

// The program was waiting for another key when the script ran out.
testing::AssertionResult WaitsForKeys(const ScriptOutcome& outcome);
