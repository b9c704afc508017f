// SPDX-License-Identifier: MIT
#include "views/query_dialog.h"

#include "app/end_program.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "data/data_file.h"
#include "data/text.h"
#include "screen/box.h"
#include "screen/frame.h"
#include "search/kinds.h"
#include "views/run_search.h"

namespace {

constexpr uint8_t kRightArrow = 0x1A;

// The typed text keeps one blue cell free on each side of it in the field:
// it starts this far right of the box's left edge, and holds at most 30 bytes.
constexpr int kTextOffset = 3;
constexpr int kQueryLimit = 30;

void DrawPromptRow(int x, int y, int kind) {
  BeginBoxRow(x, y);
  WriteChar(' ');
  UseTextColours(kBlack);
  WriteText(RulesOf(static_cast<SearchKind>(kind)).prompt);
  EndBoxRow();
}

void DrawInputRow(int x, int y) {
  BeginBoxRow(x, y);
  WriteChar(' ');
  SetTextBackground(kBlue);
  for (int i = 0; i < 32; ++i) WriteChar(' ');
  SetTextBackground(kLightGrey);
  WriteChar(' ');
  SetTextBackground(kRed);
  WriteChar('[');
  WriteChar(kRightArrow);
  WriteChar(']');
  SetTextBackground(kLightGrey);
  WriteChar(' ');
  EndBoxRow();
}

void DrawSearchingInRow(int x, int y) {
  BeginBoxRow(x, y);
  UseTextColours(kBlack);
  WriteText(" Searching in \"");
  SetTextColor(kRed);
  WriteText(kDataFileLongName);
  SetTextColor(kBlack);
  WriteText("\"       ");
  EndBoxRow();
}

// The menu's box is one row taller: these blanks and this shadow cover what
// would show of it below the dialog.
void CoverMenuBelow(int x, int y) {
  MoveTo(x, y + 7);
  SetTextBackground(kBlue);
  WriteChar(' ');
  DrawBottomShadow(x, y + 7);
  MoveTo(x, y + 8);
  SetTextBackground(kBlue);
  for (int i = 0; i < 44; ++i) WriteChar(' ');
}

void DrawDialog(int x, int y, int kind) {
  DrawBoxTitleRow(x, y, 11, "Input Required ");
  DrawEmptyBoxRow(x, y + 1);
  DrawPromptRow(x, y + 2, kind);
  DrawInputRow(x, y + 3);
  DrawEmptyBoxRow(x, y + 4);
  DrawSearchingInRow(x, y + 5);
  DrawBoxBottomRow(x, y + 6);
  CoverMenuBelow(x, y);
}

}  // namespace

void QueryDialog(int x, int y, int kind) {
  ShowStatusBars(1, 2);
  Text query;
  DrawDialog(x, y, kind);
  const int first_column = x + kTextOffset;
  int column = first_column;
  MoveTo(column, y + 3);
  SetTextColor(kWhite);
  SetTextBackground(kBlue);
  for (;;) {
    int key = ReadKey();
    if (key == 0) {
      if (ReadKey() == kScanF10) return;  // back to the menu without a search
      continue;
    }
    if (key == kKeyEsc) EndProgram(0);
    if (key == kKeyEnter) break;
    if (key == kKeyBackspace) {
      if (column > first_column && query.length > 0) {
        --column;
        MoveTo(column, y + 3);
        WriteChar(' ');
        WriteChar(8);
        --query.length;
      }
      continue;
    }
    // Every other byte is taken as typed, control bytes too, and shown as
    // its glyph: a byte that moved the cursor would break the box.
    if (column < first_column + kQueryLimit && query.length < kQueryLimit) {
      ++column;
      const char byte = static_cast<char>(key);
      Append(query, byte);
      WriteGlyphs({&byte, 1});
    }
  }
  RunSearch(query, static_cast<SearchKind>(kind));
}
