// SPDX-License-Identifier: MIT
#include "app/end_program.h"

#include "console/console.h"

// Passes the code to ConsoleExit, which brings the terminal up to date first.
void EndProgram(int code) { ConsoleExit(code); }
