// SPDX-License-Identifier: MIT
#pragma once

// The main screen: the three kinds of search, one highlighted. Returns once
// the query dialog it opens has returned; Esc and F10 end the program.
void SearchOptionsMenu(int x, int y);

// Draws the whole box with option 1, 2 or 3 highlighted; declared for tests.
void DrawOptionsBox(int x, int y, int highlighted);
