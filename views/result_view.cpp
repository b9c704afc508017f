// SPDX-License-Identifier: MIT
#include "views/result_view.h"

#include <string_view>

#include "app/end_program.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "data/text_conversion.h"
#include "screen/box.h"
#include "screen/frame.h"

namespace {

constexpr int kValueColumns = 24;

void WriteBlanks(int count) {
  for (int i = 0; i < count; ++i) WriteChar(' ');
}

// A row of an advice box: blanks in white, then the text in its colour.
void DrawAdviceRow(int x, int y, int blanks, int colour, std::string_view text) {
  BeginBoxRow(x, y);
  WriteBlanks(blanks);
  UseTextColours(colour);
  WriteText(text);
  EndBoxRow();
}

// Values come from the data file: a control byte in one (an LF from a file with
// Unix line ends, say) is shown as its glyph, never obeyed, so the box stays whole.
void WriteValue(const Text& field) { WriteGlyphs(View(ShortenField(ToConsoleCodePage(field)))); }

void DrawFieldRow(int x, int y, std::string_view label, const Text& field) {
  BeginBoxRow(x, y);
  UseTextColours(kBlack);
  WriteText(label);
  SetTextColor(kRed);
  WriteValue(field);
  WriteBlanks(kValueColumns - field.length);  // from the stored length, before cutting
  EndBoxRow();
}

// The two parts of the name fit the 24 value columns with their blank when
// they hold 23 bytes at most. A longer name is joined first and then cut as
// one field, so the row keeps its 40 columns.
void DrawNameRow(int x, int y, const StudentRecord& record) {
  BeginBoxRow(x, y);
  UseTextColours(kBlack);
  WriteText("       Name:  ");
  SetTextColor(kRed);
  const int stored = record.name1.length + record.name2.length;
  if (stored <= kValueColumns - 1) {
    WriteValue(record.name1);
    WriteChar(' ');
    WriteValue(record.name2);
    WriteBlanks(kValueColumns - 1 - stored);
  } else {
    Text whole = record.name1;
    Append(whole, ' ');
    Append(whole, View(record.name2));
    WriteValue(whole);
  }
  EndBoxRow();
}

void DrawShowingRow(int x, int y, int position, int total) {
  BeginBoxRow(x, y);
  WriteChar(' ');
  UseTextColours(kBlack);
  WriteText("         Showing ");
  SetTextColor(kRed);
  WriteNumber(position);
  SetTextColor(kBlack);
  WriteText(" of ");
  SetTextColor(kRed);
  WriteNumber(total);
  if (position < 10) WriteChar(' ');
  WriteBlanks(total < 10 ? 12 : 11);
  UseBorderColours();
  WriteChar(' ');
  EndBoxRow();
}

void DrawRecordRows(int x, int y, int position, int total, const StudentRecord& record) {
  DrawNameRow(x, y + 2, record);
  DrawFieldRow(x, y + 3, "      Group:  ", record.group);
  DrawFieldRow(x, y + 4, " LSP Number:  ", record.lsp_number);
  DrawFieldRow(x, y + 5, "   Username:  ", record.username);
  DrawEmptyBoxRow(x, y + 6);
  DrawShowingRow(x, y + 7, position, total);
}

void DrawNoMatchesRows(int x, int y) {
  DrawAdviceRow(x, y + 2, 7, kRed, "Error: no matches found!       ");
  DrawEmptyBoxRow(x, y + 3);
  DrawAdviceRow(x, y + 4, 4, kBlack, "Try using different keywords,     ");
  DrawAdviceRow(x, y + 5, 6, kBlack, "or input only few parts of      ");
  DrawAdviceRow(x, y + 6, 12, kBlack, "search query.             ");
  DrawEmptyBoxRow(x, y + 7);
}

void DrawTooBroadRows(int x, int y) {
  DrawAdviceRow(x, y + 2, 6, kRed, "Error: search too broad!        ");
  DrawEmptyBoxRow(x, y + 3);
  DrawAdviceRow(x, y + 4, 4, kBlack, "Try using different keywords,     ");
  DrawAdviceRow(x, y + 5, 3, kBlack, "or input exact phrases you are     ");
  DrawAdviceRow(x, y + 6, 11, kBlack, "searching for.             ");
  DrawEmptyBoxRow(x, y + 7);
}

}  // namespace

void ShowResult(int x, int y, int position, int total, const StudentRecord* record) {
  const bool browsable = total >= 1 && total <= kMostMatchesShown;
  ShowStatusBars(1, browsable ? 3 : 4);
  DrawBoxTitleRow(x, y, 10, "Search Results: ");
  DrawEmptyBoxRow(x, y + 1);
  if (browsable) {
    DrawRecordRows(x, y, position, total, *record);
  } else if (total == 0) {
    DrawNoMatchesRows(x, y);
  } else {
    DrawTooBroadRows(x, y);
  }
  DrawBoxBottomRow(x, y + 8);
  DrawBottomShadow(x, y + 9);
  MoveTo(kParkX, kParkY);
  SetTextBackground(kBlue);
}

void BrowseResults(const ResultList& list) {
  const int count = list.count;
  int position = 1;
  const ResultNode* current = list.first;
  ShowResult(kBoxX, kBoxY, position, count, current != nullptr ? &current->record : nullptr);
  for (;;) {
    int key = ReadKey();
    if (key == 0) {
      key = ReadKey();
      if (key == kScanLeft && position > 1) {
        --position;
        current = current->prev;
      } else if (key == kScanRight && position < count) {
        ++position;
        current = current->next;
      } else {
        // F10 shares 0x44 with capital D: either one leaves the view.
        if (key == kScanF10) return;
        continue;
      }
      ShowResult(kBoxX, kBoxY, position, count, &current->record);
      continue;
    }
    if (key == kKeyEnter || key == kKeyCapitalD) return;
    if (key == kKeyEsc) EndProgram(0);
  }
}
