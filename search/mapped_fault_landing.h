// SPDX-License-Identifier: MIT
// A mapped page that the file no longer has (cut short meanwhile) or cannot
// read raises SIGBUS where it is touched. While a search maps the file, such
// a fault lands back in the search, which undoes the round that touched it
// and reads it again the ordinary way. The program's fatal-signal handling
// hears every SIGBUS and asks this landing first about a real fault.
#pragma once

#include <setjmp.h>
#include <signal.h>

#ifdef _WIN32
#include "signals/posix_signals_win.h"
#endif

#include <cstddef>

// Registers the landing with the fatal-signal handling, for the search's
// time; the handling must be installed (InstallFatalSignalHandlers), or a
// lost page ends the process.
void StartLandingMappedFaults();

// Takes the registration back: a SIGBUS then takes the fatal path.
void StopLandingMappedFaults();

// Where a fault met by this thread lands from now on; nullptr: nowhere, and
// the fault takes the fatal path. The jump buffer's frame must stay
// live while it is set; its signal mask is not saved (a call to the system
// a chunk cost as much as the rest of the mapping).
void SetFaultLanding(sigjmp_buf* landing);
sigjmp_buf* FaultLanding();

// To be called first after a landing: the thread has no landing then, and
// SIGBUS, if a handler left it blocked, is let through again.
void AfterFaultLanding();

// Where the search maps the file now; (nullptr, 0) when it maps nothing.
void SetMappedWindow(const void* start, size_t length);

// What the fatal-signal handling asks: jumps to this thread's landing when
// the fault is a page of the mapped window the file could not give, and
// otherwise returns false, for the fatal path.
bool LandMappedFault(const siginfo_t& info);
