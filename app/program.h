// SPDX-License-Identifier: MIT
#pragma once

// The program after the console is set up: the start screen, then the menu
// for ever. Never returns; every way out ends the process from a screen.
[[noreturn]] void RunProgram();
