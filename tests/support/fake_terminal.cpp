// SPDX-License-Identifier: MIT
#include "tests/support/fake_terminal.h"

#include <malloc.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/glyphs.h"
#include "console/terminal.h"
#include "search/result_list.h"

namespace {

// A vector read from the front, never shrunk while a script runs, so that the
// heap the program sees does not change as keys are used up.
std::vector<KeyPress> keys;
size_t next_key = 0;
constexpr KeyPress kQueuedBreak = {-2, 0};
constexpr int kQueuedAction = -3;  // scan holds the index into actions
std::vector<std::function<void()>> actions;
bool break_pending = false;
ScriptOutcome* recording = nullptr;  // shared with the parent while a script runs
bool in_child = false;
// The result nodes alive when the script began: in one process, those that
// earlier scripts left when they ended in the result view.
int nodes_at_start = 0;

#ifdef _WIN32
// Windows has no fork: a script runs in the test's own process, and its end
// unwinds back to RunScript.
struct ScriptEnded {};

// The bytes the C runtime's heap holds for the program.
size_t HeapInUse() {
  size_t used = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) used += entry._size;
  return used;
}
#else
size_t HeapInUse() { return mallinfo2().uordblks; }
#endif

[[noreturn]] void Finish(ScriptOutcome::End end, int code, const ScreenModel& model) {
  if (!in_child) {
    std::fprintf(stderr, "the program ended (code %d) outside RunScript\n", code);
    std::abort();
  }
  recording->end = end;
  recording->exit_code = code;
  recording->screen = model;
  recording->live_result_nodes = LiveResultNodes() - nodes_at_start;
  recording->heap_in_use = HeapInUse();
#ifdef _WIN32
  throw ScriptEnded{};
#else
  _exit(0);
#endif
}

}  // namespace

void QueueKey(int code) { keys.push_back({code, 0}); }
void QueueScan(int scan) { keys.push_back({0, scan}); }
void QueueText(std::string_view bytes) {
  // Without the cast, where char is signed, byte 0xFE would become -2 and be read as a queued
  // break, and 0xFD would become -3 and be read as an action.
  for (char c : bytes) QueueKey(static_cast<unsigned char>(c));
}
void QueueBreak() { keys.push_back(kQueuedBreak); }
void ClearKeys() {
  keys.clear();
  next_key = 0;
}
// The action runs inside the child, when TerminalReadKey reaches its place among the keys, so what
// it changes in ordinary memory is not seen by the test afterwards.
void QueueAction(std::function<void()> action) {
  actions.push_back(std::move(action));
  keys.push_back({kQueuedAction, static_cast<int>(actions.size() - 1)});
}
void NoteBreak() { break_pending = true; }

void MarkHeap() {
  if (recording != nullptr && recording->heap_marks < kHeapMarks)
    recording->heap_at_mark[recording->heap_marks++] = HeapInUse();
}

void ResetScreen() {
  // The start state, reached through the model's own rules: grey on black, blank, cursor home.
  SetTextBackground(0);
  SetTextColor(7);
  ClearScreen();
  MoveTo(1, 1);
}

#ifdef _WIN32
// The script in this process: what it leaves (the screen, the open data
// file) is the next one's start, so each script sets up what it relies on,
// as they all do. A script that never asks for a key is stopped by ctest's
// time limit instead of by `seconds`.
ScriptOutcome RunScript(const std::function<void()>& body, int) {
  static ScriptOutcome outcome;
  std::memset(static_cast<void*>(&outcome), 0, sizeof outcome);
  outcome.end = ScriptOutcome::End::kCrashed;  // unless the script says otherwise
  recording = &outcome;
  in_child = true;
  nodes_at_start = LiveResultNodes();
  try {
    body();
    Finish(ScriptOutcome::End::kReturned, 0, Screen());
  } catch (const ScriptEnded&) {
  }
  in_child = false;
  recording = nullptr;
  break_pending = false;
  ClearKeys();
  actions.clear();
  return outcome;
}
#else
ScriptOutcome RunScript(const std::function<void()>& body, int seconds) {
  // The child writes its outcome here; the parent copies it out, so each
  // call's result is the caller's own.
  static ScriptOutcome* shared = static_cast<ScriptOutcome*>(mmap(
      nullptr, sizeof(ScriptOutcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::memset(static_cast<void*>(shared), 0, sizeof(ScriptOutcome));
  shared->end = ScriptOutcome::End::kCrashed;  // unless the child says otherwise
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    in_child = true;
    recording = shared;
    signal(SIGALRM, SIG_DFL);
    alarm(static_cast<unsigned>(seconds));
    body();
    Finish(ScriptOutcome::End::kReturned, 0, Screen());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    shared->end = ScriptOutcome::End::kTimedOut;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    shared->end = ScriptOutcome::End::kCrashed;
  }
  ClearKeys();
  actions.clear();
  return *shared;
}
#endif

std::string Describe(const ScriptOutcome& outcome) {
  std::string text;
  switch (outcome.end) {
    case ScriptOutcome::End::kReturned:
      text = "the script returned";
      break;
    case ScriptOutcome::End::kExited:
      text = "the program ended with exit code " + std::to_string(outcome.exit_code);
      break;
    case ScriptOutcome::End::kRanOutOfKeys:
      text = "the program asked for a key after the last one";
      break;
    case ScriptOutcome::End::kCrashed:
      // Only Finish stores a screen, so these two endings have none to draw.
      return "the script crashed (no screen)";
    case ScriptOutcome::End::kTimedOut:
      return "the script ran out of time and was stopped (no screen)";
  }
  text += "; beeps " + std::to_string(outcome.beeps) + ", delays " +
          std::to_string(outcome.delays) + ", cursor " + std::to_string(outcome.screen.cursor_x) +
          "," + std::to_string(outcome.screen.cursor_y) + "; its screen:\n";
  for (const auto& row : outcome.screen.cells) {
    text += "  |";
    for (const Cell& cell : row) text += GlyphUtf8(cell.glyph);
    text += "|\n";
  }
  return text;
}

void PrintTo(const ScriptOutcome& outcome, std::ostream* out) { *out << Describe(outcome); }

// A script whose body merely returned does not pass, even for code 0.
testing::AssertionResult Ended(const ScriptOutcome& outcome, int code) {
  if (outcome.end == ScriptOutcome::End::kExited && outcome.exit_code == code)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "expected the program to end with exit code " << code << ", but " << Describe(outcome);
}

testing::AssertionResult WaitsForKeys(const ScriptOutcome& outcome) {
  if (outcome.end == ScriptOutcome::End::kRanOutOfKeys) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "expected the program to wait for a key, but " << Describe(outcome);
}

void TerminalStart() {}
void TerminalShow(const ScreenModel&) {}
void TerminalBeep(const ScreenModel&) {
  if (recording != nullptr) ++recording->beeps;
}

// Reading clears the flag, so several NoteBreak calls before one read count as a single break.
bool TerminalTakeBreak() {
  bool was = break_pending;
  break_pending = false;
  return was;
}

// Queued breaks and actions are skipped too, and those actions never run; unless more is queued,
// the next read ends the script.
void TerminalDropPendingKeys() {
  next_key = keys.size();
  if (recording != nullptr) ++recording->key_drops;
}

KeyPress TerminalReadKey(const ScreenModel& model) {
  // Actions run until a real key is next: with action 0, action 1, 'a' queued, one read runs both
  // and returns 'a'. The size is checked again each round, so keys queued by an action are seen.
  while (next_key < keys.size() && keys[next_key].code == kQueuedAction)
    actions[static_cast<size_t>(keys[next_key++].scan)]();
  if (next_key == keys.size()) Finish(ScriptOutcome::End::kRanOutOfKeys, 0, model);
  KeyPress key = keys[next_key++];
  if (key.code == kQueuedBreak.code) return kBreakPress;
  return key;
}

void TerminalServeEvents(const ScreenModel&) {}

// Never sleeps. Screens are kept for the first kRecordedDelays delays only, while the count and
// the total time go on growing.
void TerminalDelay(int milliseconds, const ScreenModel& model) {
  if (recording == nullptr) return;
  if (recording->delays < kRecordedDelays) recording->screen_at_delay[recording->delays] = model;
  ++recording->delays;
  recording->delayed_ms += milliseconds;
}

void TerminalRestore(const ScreenModel&) {}

void TerminalExit(int code, const ScreenModel& model) {
  Finish(ScriptOutcome::End::kExited, code, model);
}

void TerminalExitWithReport(int code, const ScreenModel& model, std::string_view) {
  TerminalExit(code, model);
}
