// SPDX-License-Identifier: MIT
#include "views/search_options_menu.h"

#include "app/end_program.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "data/data_file.h"
#include "screen/box.h"
#include "screen/frame.h"
#include "search/kinds.h"
#include "views/query_dialog.h"

namespace {

constexpr int kOptionCount = kSearchKindCount;

void DrawOptionRow(int x, int y, int option, bool highlighted) {
  BeginBoxRow(x, y);
  if (highlighted) {
    SetTextBackground(kBlue);
    SetTextColor(kWhite);
  } else {
    UseTextColours(kBlack);
  }
  WriteText(RulesOf(static_cast<SearchKind>(option)).menu_label);
  EndBoxRow();
}

void DrawDatabaseRow(int x, int y) {
  BeginBoxRow(x, y);
  UseTextColours(kBlack);
  WriteText("      Database: \"");
  SetTextColor(kRed);
  WriteText(kDataFileLongName);
  SetTextColor(kBlack);
  WriteText("\"     ");
  EndBoxRow();
}

}  // namespace

void DrawOptionsBox(int x, int y, int highlighted) {
  DrawBoxTitleRow(x, y, 10, "Search Options: ");
  DrawEmptyBoxRow(x, y + 1);
  // Options 1 to 3 land in rows y + 2 to y + 4, right below the empty row.
  for (int option = 1; option <= kOptionCount; ++option)
    DrawOptionRow(x, y + 1 + option, option, option == highlighted);
  DrawEmptyBoxRow(x, y + 5);
  DrawDatabaseRow(x, y + 6);
  DrawBoxBottomRow(x, y + 7);
  DrawBottomShadow(x, y + 8);
}

void SearchOptionsMenu(int x, int y) {
  int selection = 0;  // from 0; the highlighted option is selection + 1
  ClearScreen();
  ShowStatusBars(1, 2);
  DrawOptionsBox(x, y, selection + 1);
  MoveTo(kParkX, kParkY);
  for (;;) {
    int key = ReadKey();
    if (key == 0) {
      key = ReadKey();  // an extended key: its scan code follows
      if (key == kScanUp) selection = selection == 0 ? kOptionCount - 1 : selection - 1;
      if (key == kScanDown) selection = selection == kOptionCount - 1 ? 0 : selection + 1;
      if (key == kScanF7) ShowStatusBars(5, 2);
      if (key == kScanF10) EndProgram(0);
      key = -1;  // a scan code is never Enter
    } else if (key == kKeyEsc) {
      EndProgram(0);
    }
    DrawOptionsBox(x, y, selection + 1);  // after every key, even one that changed nothing
    MoveTo(kParkX, kParkY);
    if (key == kKeyEnter) break;
  }
  QueryDialog(x, y, selection + 1);
}
