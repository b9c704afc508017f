// A mapped page that the file no longer has (cut short meanwhile) or cannot
// read raises SIGBUS where it is touched. While a search maps the file, such
// a fault lands back in the search, which undoes the round that touched it
// and reads it again the ordinary way.
#pragma once

#include <setjmp.h>
#include <signal.h>

// Installs the landing's handler for SIGBUS, keeping the one from before
// (the console's, which puts the terminal back first).
void StartLandingMappedFaults();

// Puts the handler from before back.
void StopLandingMappedFaults();

// Where a fault met by this thread lands from now on; nullptr: nowhere, and
// the fault takes the handler from before. The jump buffer's frame must stay
// live while it is set; its signal mask is not saved (a call to the system
// a chunk cost as much as the rest of the mapping).
void SetFaultLanding(sigjmp_buf* landing);
sigjmp_buf* FaultLanding();

// To be called first after a landing: SIGBUS is still blocked then, as in
// any handler, and is let through again.
void AfterFaultLanding();

// For the program's fatal-signal handling: jumps to this thread's landing, if
// it has one, and otherwise returns false.
bool LandMappedFault(const siginfo_t& info);
