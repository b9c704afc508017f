// The terminal the tests link in place of the real one: keys come from a
// queue, output stays in the cell model, and a script of keys runs in a child
// process so that the ways the program ends can be watched from outside.
#pragma once

#include <functional>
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
  enum class End { kReturned, kExited, kRanOutOfKeys, kCrashed };
  End end;
  int exit_code;
  ScreenModel screen;  // the cells when it ended
  int beeps;
  int delays;  // Delay calls, and the screen at the first kRecordedDelays of them
  int delayed_ms;
  ScreenModel screen_at_delay[kRecordedDelays];
  int live_result_nodes;
  size_t heap_in_use;  // bytes allocated and not freed when it ended
  int heap_marks;
  size_t heap_at_mark[kHeapMarks];
};

// Runs body in a child process with the keys queued so far, and reports how
// it ended: it returned, the program ended (EndProgram, Ctrl-Break, a run-time
// error), or it asked for a key when none was left.
const ScriptOutcome& RunScript(const std::function<void()>& body);
