// SPDX-License-Identifier: MIT
// Screens as readable text: 25 rows of glyphs, 25 rows of foreground colours
// (a hex digit per cell), 25 rows of background colours (0-7, 8-F with the
// blink bit), then the cursor.
#pragma once

#include <string>

#include "console/console.h"

std::string ScreenText(const ScreenModel& screen);

// Just the glyphs of one row, as UTF-8.
std::string RowGlyphs(const ScreenModel& screen, int row);

// The code page 775 bytes of count cells from column x of the row.
std::string CellBytes(const ScreenModel& screen, int x, int y, int count);

// Compares with tests/golden/<name>; ZORVEK_UPDATE_GOLDEN=1 writes it instead.
void ExpectScreenMatchesGolden(const ScreenModel& screen, const std::string& name);
