// SPDX-License-Identifier: MIT
#pragma once

// The banner and title, in white on the blue field.
void ShowLogo(int x, int y);

// Opens the data file, then runs the 40-step loading bar (about a second) and
// returns with the colours yellow on blue. If the file cannot be opened it
// shows the error in the bar's place, waits for Enter and ends the program.
void ShowLoadingBar(int x, int y);

// The bar's text at step 1 to 40: 40 columns, the percentage in columns 18-21.
void BuildBarText(int step, char text[40]);
