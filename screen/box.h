// SPDX-License-Identifier: MIT
// The 40-column shadowed boxes the menu, the query dialog and the result view
// draw in: white double borders on light grey, a black shadow one cell to the
// right and one row below.
#pragma once

#include <cstdint>
#include <string_view>

// Where the views' boxes stand: the top-left corner.
constexpr int kBoxX = 21;
constexpr int kBoxY = 9;

constexpr int kBoxWidth = 40;
constexpr uint8_t kBoxVertical = 0xBA;  // the border on either side of a body row

// Each row starts with a MoveTo to (x, y); every body row and the bottom row
// end with the one-cell right shadow.
void DrawBoxTitleRow(int x, int y, int left_rule, std::string_view title);
void DrawEmptyBoxRow(int x, int y);
void DrawBoxBottomRow(int x, int y);
void DrawBottomShadow(int x, int y);  // the row below the bottom row, from column x + 1

// A body row drawn piece by piece: BeginBoxRow writes the left border at
// (x, y), the caller its 38 columns, EndBoxRow the right border and the shadow.
void BeginBoxRow(int x, int y);
void EndBoxRow();

// Border pieces are white, texts black or red, all on light grey.
void UseBorderColours();
void UseTextColours(int foreground);
