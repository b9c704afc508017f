// SPDX-License-Identifier: MIT
// The program's fatal path in a test's child process: no core is written, and
// the terminal's restorer says "terminal given back" on standard error.
#pragma once

void InstallFatalPathForTests();
