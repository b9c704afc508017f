// SPDX-License-Identifier: MIT
#pragma once

// Ends the program at once with the exit code; the screen keeps what it shows
// and the cursor stays where it is. The terminal's own modes are given back.
[[noreturn]] void EndProgram(int code);
