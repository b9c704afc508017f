// SPDX-License-Identifier: MIT
#include "screen/box.h"

#include "console/console.h"
#include "screen/frame.h"

namespace {

constexpr uint8_t kTopLeft = 0xC9, kTopRight = 0xBB;
constexpr uint8_t kBottomLeft = 0xC8, kBottomRight = 0xBC;
constexpr uint8_t kHorizontal = 0xCD;
constexpr uint8_t kFullBlock = 0xDB;

void WriteRepeated(uint8_t byte, int count) {
  for (int i = 0; i < count; ++i) WriteChar(byte);
}

// The block fills its cell with the foreground, so the background does not show. Black stays set,
// and the next row sets its own colours first.
void DrawRightShadow() {
  SetTextColor(kBlack);
  WriteChar(kFullBlock);
}

}  // namespace

void UseBorderColours() {
  SetTextBackground(kLightGrey);
  SetTextColor(kWhite);
}

void UseTextColours(int foreground) {
  SetTextBackground(kLightGrey);
  SetTextColor(foreground);
}

// Borders and blank take 14 columns, so left_rule and the title must add up to 26 to fill
// kBoxWidth: a rule of 10 goes with a title of 16.
void DrawBoxTitleRow(int x, int y, int left_rule, std::string_view title) {
  MoveTo(x, y);
  UseBorderColours();
  WriteChar(kTopLeft);
  WriteRepeated(kHorizontal, left_rule);
  WriteChar(' ');
  UseTextColours(kBlack);
  WriteText(title);
  UseBorderColours();
  WriteRepeated(kHorizontal, 11);
  WriteChar(kTopRight);
}

void BeginBoxRow(int x, int y) {
  MoveTo(x, y);
  UseBorderColours();
  WriteChar(kBoxVertical);
}

// The border lands where the caller's text stopped; a body of other than 38 columns shifts it and
// the shadow.
void EndBoxRow() {
  UseBorderColours();
  WriteChar(kBoxVertical);
  DrawRightShadow();
}

void DrawEmptyBoxRow(int x, int y) {
  BeginBoxRow(x, y);
  WriteRepeated(' ', kBoxWidth - 2);
  EndBoxRow();
}

void DrawBoxBottomRow(int x, int y) {
  MoveTo(x, y);
  UseBorderColours();
  WriteChar(kBottomLeft);
  WriteRepeated(kHorizontal, kBoxWidth - 2);
  WriteChar(kBottomRight);
  DrawRightShadow();
}

// From x = 21 the blocks cover columns 22 to 61, meeting the right shadow in column 61.
void DrawBottomShadow(int x, int y) {
  MoveTo(x + 1, y);
  SetTextColor(kBlack);
  WriteRepeated(kFullBlock, kBoxWidth);
}
