// SPDX-License-Identifier: MIT
// The benchmarks draw into the cell model only; no terminal is involved.
#include <cstdlib>

#include "console/terminal.h"

void TerminalStart() {}
void TerminalShow(const ScreenModel&) {}
void TerminalBeep(const ScreenModel&) {}
bool TerminalTakeBreak() { return false; }
void TerminalDropPendingKeys() {}
KeyPress TerminalReadKey(const ScreenModel&) { return {27, 0}; }
void TerminalDelay(int, const ScreenModel&) {}
void TerminalServeEvents(const ScreenModel&) {}
void TerminalRestore(const ScreenModel&) {}
void TerminalExit(int code, const ScreenModel&) { std::exit(code); }
void TerminalExitWithReport(int code, const ScreenModel&, std::string_view) { std::exit(code); }
