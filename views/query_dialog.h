// SPDX-License-Identifier: MIT
#pragma once

// The box in which a query of up to 30 bytes is typed, drawn over the menu's.
// kind is the menu option's number (a SearchKind). Returns after F10, or
// after Enter once the search has returned; Esc ends the program.
void QueryDialog(int x, int y, int kind);
