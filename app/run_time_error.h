// SPDX-License-Identifier: MIT
// The report with which the program ends when the data file or memory fails.
#pragma once

#include "data/error_place.h"

// Writes "Runtime error NNN at SSSS:OOOO!" and a line end at the cursor in the
// current colours, clearing nothing, and ends the program with the number as
// its exit code. Does not return.
[[noreturn]] void RunTimeError(int number, ErrorPlace place);
