// SPDX-License-Identifier: MIT
// The terminal behind the console, as the console sees it. The program links
// the real terminal (terminal_tty.cpp); the tests link a fake in its place.
#pragma once

#include <string_view>

#include "console/console.h"

struct KeyPress {
  int code;  // character code, 0 for a key that has only a scan code
  int scan;  // scan code when code is 0
};

// ReadKey's answer when a Ctrl-Break interrupted the wait.
constexpr KeyPress kBreakPress = {-1, 0};

void TerminalStart();
void TerminalShow(const ScreenModel& model);
void TerminalBeep(const ScreenModel& model);

// True once for each Ctrl-Break that came since the last call.
bool TerminalTakeBreak();
void TerminalDropPendingKeys();

// Shows the model, then waits for a key (or a Ctrl-Break).
KeyPress TerminalReadKey(const ScreenModel& model);

// Repaints if the terminal came back from a suspension or changed size, and
// shows what was written since the last key was taken if that is not shown
// yet; otherwise does nothing and writes nothing.
void TerminalServeEvents(const ScreenModel& model);
void TerminalDelay(int milliseconds, const ScreenModel& model);

// Shows the model and gives the terminal back; the screen stays as it is.
void TerminalRestore(const ScreenModel& model);

// Restores the terminal and ends the process with the code.
[[noreturn]] void TerminalExit(int code, const ScreenModel& model);

// As TerminalExit; the report, already in the model, is also written to
// standard output when that is not the terminal.
[[noreturn]] void TerminalExitWithReport(int code, const ScreenModel& model,
                                         std::string_view report);
