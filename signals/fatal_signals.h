// SPDX-License-Identifier: MIT
// Every signal whose default action ends the process, handled in one place:
// the terminal is given back, then the process dies of the signal itself, so
// that its parent sees 128 + the signal's number. Depends on nothing else of
// the program's, so that any part may register with it.
#pragma once

#include <signal.h>

#ifdef _WIN32
#include "signals/posix_signals_win.h"
#endif

// True for the signals whose default action ends the process, with or without
// a core: the standard ones and the real-time range.
bool EndsProcessByDefault(int signal_number);

// A fault the processor raised (a bad access, a bad instruction, a division
// by zero): the instruction runs again when the handler returns. A signal of
// the same kind sent by kill or raise never comes again by itself.
bool IsRealFault(int signal_number, const siginfo_t& info);

// Called first on the fatal path; must be async-signal-safe. The console
// registers the one that puts the terminal's modes back.
void SetTerminalRestorer(void (*give_terminal_back)());

// A search reading a mapped file sets this while it touches the mapping: on a
// real SIGBUS it is asked first. It returns false when the fault is not its
// own; when it is, it lands (siglongjmp, and does not return), or it mends
// the mapping and returns true, and the access is tried again. Null clears it.
// Must be async-signal-safe.
using MappedFaultLanding = bool (*)(const siginfo_t& info);
void SetMappedFaultLanding(MappedFaultLanding landing);

// Installs the fatal path for every signal EndsProcessByDefault names. A
// signal the program handles for itself (Ctrl-C) is installed afterwards, over
// this one.
void InstallFatalSignalHandlers();
