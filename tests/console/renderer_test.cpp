// SPDX-License-Identifier: MIT
#include "console/renderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "screen/frame.h"
#include "tests/support/fake_terminal.h"
#include "views/result_view.h"
#include "views/search_options_menu.h"

namespace {

// Checks the exact bytes the renderer sends to a terminal. A view remembers what its terminal
// already shows, and RenderFrame compares the screen model with it and writes only the difference.
// Most tests therefore reset the screen, render once to bring the view up to date, change the
// screen through console calls, and judge the second render. The console calls and Render share
// one global screen, so each test starts with ResetScreen. InvalidateView makes the next frame a
// full repaint, which a new or resized view needs.
TerminalView FreshView(int width = 80, int height = 25) {
  TerminalView view{};
  view.width = width;
  view.height = height;
  InvalidateView(view);
  return view;
}

std::string Render(TerminalView& view) {
  std::string out;
  RenderFrame(Screen(), view, out);
  return out;
}

// The output with every escape sequence taken out: what the terminal prints.
std::string PrintedText(const std::string& out) {
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\x1b') {
      text += out[i];
      continue;
    }
    // The '[' is itself in the final-byte range 0x40 to 0x7E, so it is stepped over before the
    // search for the final byte. In "\x1b[5;10HA" the loop stops on the 0, the next step lands on
    // H, and the outer loop goes on with A.
    ++i;  // '['
    while (i + 1 < out.size() && !(out[i + 1] >= 0x40 && out[i + 1] <= 0x7E)) ++i;
    ++i;
  }
  return text;
}

}  // namespace

TEST(Renderer, SendsNothingWhenNothingChanged) {
  ResetScreen();
  TerminalView view = FreshView();
  Render(view);
  EXPECT_EQ(Render(view), "");
}

TEST(Renderer, SendsOnlyTheChangedCellWithItsColours) {
  ResetScreen();
  TerminalView view = FreshView();
  Render(view);
  SetTextBackground(1);
  SetTextColor(14);
  MoveTo(10, 5);
  WriteChar('A');
  MoveTo(80, 24);
  // MoveTo takes the column first, the escape sequence the row: MoveTo(10, 5) becomes 5;10H.
  // Colour 14 on 1 becomes 93;44, and the cursor is hidden until it reaches its final place.
  EXPECT_EQ(Render(view), "\x1b[?25l\x1b[5;10H\x1b[0;93;44mA\x1b[24;80H\x1b[?25h");
}

TEST(Renderer, SendsAChangeInAnyCellOfAnyRow) {
  // The first and last cells of a row too: a row compared short would keep them stale.
  for (int row : {1, 13, 25}) {
    for (int column : {1, 2, 40, 79, 80}) {
      ResetScreen();
      TerminalView view = FreshView();
      Render(view);
      // Set in the model directly: a write in the last cell would scroll.
      ScreenModel model = Screen();
      // The model's cells count from 0 with the row first, so row 25, column 80 is cells[24][79].
      // The model is a copy, and the global screen stays as it was.
      model.cells[row - 1][column - 1].glyph = 'Q';
      std::string out;
      RenderFrame(model, view, out);
      const std::string want =
          "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H\x1b[0;37;40mQ";
      EXPECT_NE(out.find(want), std::string::npos) << "row " << row << " column " << column;
      out.clear();
      // The same model again must send nothing, which proves that the view recorded the changed
      // cell and did not merely send it.
      RenderFrame(model, view, out);
      EXPECT_EQ(out, "") << "row " << row << " column " << column;
    }
  }
}

TEST(Renderer, PlacesEachChangedCellWhereverTheLastOneLeftTheCursor) {
  ResetScreen();
  TerminalView view = FreshView();
  Render(view);
  // A step down and right: the column after the last cell, on another row.
  MoveTo(10, 5);
  WriteChar('a');
  MoveTo(11, 6);
  WriteChar('b');
  MoveTo(12, 6);
  WriteChar('c');  // right after b: no move needed
  MoveTo(1, 1);
  // After a, the cursor stands in column 11 of row 5, so b still needs a move to reach row 6. The
  // colours are sent once, because all three cells share them.
  EXPECT_EQ(Render(view), "\x1b[?25l\x1b[5;10H\x1b[0;37;40ma\x1b[6;11Hbc\x1b[1;1H\x1b[?25h");
}

TEST(Renderer, SendsAChangeOfColourAlone) {
  ResetScreen();
  TerminalView view = FreshView();
  Render(view);
  SetTextBackground(4);
  MoveTo(80, 25);
  ClearToLineEnd();  // a blank again, now on red
  MoveTo(1, 1);
  // The glyph is a space before and after, so a comparison of glyphs alone would miss this cell.
  // ClearToLineEnd fills the last cell without the scroll a written character would cause.
  EXPECT_NE(Render(view).find("\x1b[25;80H\x1b[0;37;41m "), std::string::npos);
  SetTextColor(14);
  MoveTo(80, 25);
  ClearToLineEnd();  // the foreground alone
  MoveTo(1, 1);
  EXPECT_NE(Render(view).find("\x1b[25;80H\x1b[0;93;41m "), std::string::npos);
}

TEST(Renderer, MovesOnlyTheCursorWhenOnlyTheCursorMoved) {
  ResetScreen();
  TerminalView view = FreshView();
  Render(view);
  MoveTo(24, 12);
  // With no cell to draw, the frame is the bare move, without the hide and show sequences around
  // it.
  EXPECT_EQ(Render(view), "\x1b[12;24H");
}

TEST(Renderer, MapsDosColoursToTerminalColours) {
  // DOS puts blue in bit 0 and red in bit 2; bright colours stay bright.
  const int kForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  const int kBackground[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int bright_is_bold = 0; bright_is_bold <= 1; ++bright_is_bold) {
    for (int fg = 0; fg < 16; ++fg) {
      for (int bg = 0; bg < 8; ++bg) {
        ResetScreen();
        TerminalView view = FreshView();
        view.bold_is_bright = bright_is_bold == 1;
        Render(view);
        SetTextColor(fg);
        SetTextBackground(bg);
        WriteChar('x');
        char want[32];
        if (fg >= 8 && bright_is_bold) {
          // Where bold stands for bright, the code drops from the 90s to the 30s and a 1 is added:
          // DOS colour 12 is 91, sent as 1;31.
          std::snprintf(want, sizeof want, "\x1b[0;1;%d;%dmx", kForeground[fg] - 60,
                        kBackground[bg]);
        } else {
          std::snprintf(want, sizeof want, "\x1b[0;%d;%dmx", kForeground[fg], kBackground[bg]);
        }
        EXPECT_NE(Render(view).find(want), std::string::npos) << "fg " << fg << " bg " << bg;
      }
    }
  }
}

TEST(Renderer, ShowsTheBlinkBitAsBlinkingText) {
  ResetScreen();
  SetTextBackground(1);
  SetTextColor(14 + 16);  // yellow, blinking
  WriteText("ab");
  // Steady text after blinking text needs a new sequence, whose leading 0 switches the blinking
  // off. Between a and b nothing is sent, as their colours and blink bit are equal.
  SetTextColor(14);  // the same colours, steady
  WriteChar('c');
  for (bool bold_is_bright : {false, true}) {
    TerminalView view = FreshView();
    view.bold_is_bright = bold_is_bright;
    const std::string out = Render(view);
    const char* want =
        bold_is_bright ? "\x1b[0;1;5;33;44mab\x1b[0;1;33;44mc" : "\x1b[0;5;93;44mab\x1b[0;93;44mc";
    EXPECT_NE(out.find(want), std::string::npos) << testing::PrintToString(out);
  }
}

TEST(Renderer, NeverSendsAControlByteAsAGlyph) {
  ResetScreen();
  for (int b = 0; b < 256; ++b) {
    // Lays the 256 values out in four rows of 64: byte 200 goes to column 9 of row 4. The bytes
    // stored directly below go to row 11, clear of these.
    MoveTo(1 + b % 64, 1 + b / 64);
    WriteChar(static_cast<uint8_t>(b == 7 || b == 8 || b == 10 || b == 13 ? 'x' : b));
  }
  // The four bytes WriteChar acts on are stored directly, as a data file could not.
  TerminalView view = FreshView();
  std::string out;
  ScreenModel model = Screen();
  model.cells[10][0].glyph = 7;
  model.cells[10][1].glyph = 8;
  model.cells[10][2].glyph = 10;
  model.cells[10][3].glyph = 13;
  RenderFrame(model, view, out);
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and fail
  // the test against 0x20.
  for (unsigned char c : PrintedText(out)) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << int(c);
}

TEST(Renderer, ASmallTerminalShowsThePartThatFitsAndANotice) {
  ResetScreen();
  SetTextBackground(1);
  ClearScreen();
  TerminalView view = FreshView(60, 20);
  std::string out = Render(view);
  int rows = 0, columns = 0;
  for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    int row, column;
    char final = 0;
    // Only cursor moves pass: for "\x1b[0;37;40m" the scan reads 0, 37 and then ';' as the final
    // character, so the colour sequence is skipped.
    if (std::sscanf(out.c_str() + at, "\x1b[%d;%d%c", &row, &column, &final) == 3 && final == 'H') {
      EXPECT_LE(row, 20);
      EXPECT_LE(column, 60);
      rows = std::max(rows, row);
      columns = std::max(columns, column);
    }
  }
  EXPECT_EQ(rows, 20);
  EXPECT_NE(out.find("Needs a terminal of 80 x 25"), std::string::npos);
  // Growing back repaints the whole screen and drops the notice.
  view.width = 80;
  view.height = 25;
  InvalidateView(view);
  out = Render(view);
  EXPECT_EQ(out.find("Needs a terminal"), std::string::npos);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);  // the notice cleared away
  EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
}

// The rows a frame draws on: every row of a cursor move in it.
std::vector<int> RowsDrawnOn(const std::string& out) {
  std::vector<int> rows;
  for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    int row, column;
    char final = 0;
    if (std::sscanf(out.c_str() + at, "\x1b[%d;%d%c", &row, &column, &final) == 3 && final == 'H')
      rows.push_back(row);
  }
  return rows;
}

TEST(Renderer, ASmallTerminalKeepsItsNoticeWhileTheScreenChanges) {
  ResetScreen();
  SetTextBackground(1);
  ClearScreen();
  TerminalView view = FreshView(60, 20);
  Render(view);
  // Changes on the notice's row, below it and above it, and the cursor below it.
  for (int row : {19, 20, 21, 25}) {
    MoveTo(1, row);
    WriteText("changed");
  }
  MoveTo(80, 24);
  const std::string out = Render(view);
  // The notice holds row 20, and rows 21 and 25 lie outside the 20-row terminal, so of the four
  // changed rows only row 19 may be drawn. The cursor, wanted at column 80 of row 24, is held to
  // column 60 of row 19 for the same reason.
  for (int row : RowsDrawnOn(out)) EXPECT_LE(row, 19) << "drew on row " << row;
  EXPECT_NE(out.find("\x1b[19;1H"), std::string::npos);
  EXPECT_NE(out.find("\x1b[19;60H"), std::string::npos);  // the cursor, as near as it can
  EXPECT_EQ(PrintedText(out), "changed");
}

TEST(Renderer, SmallChangesCostFewBytes) {
  ResetScreen();
  SetTextBackground(kBlue);
  ClearScreen();
  ShowStatusBars(1, 2);
  DrawOptionsBox(21, 9, 1);
  MoveTo(kParkX, kParkY);
  TerminalView view = FreshView();
  const size_t full = Render(view).size();
  DrawOptionsBox(21, 9, 2);
  // The cursor is parked at the same place before both renders, so the second figure counts the
  // moved highlight and not a cursor left elsewhere.
  MoveTo(kParkX, kParkY);
  const size_t highlight = Render(view).size();

  StudentRecord first{}, second{};
  first.name1 = MakeText("Ona");
  first.name2 = MakeText("Petraitytė");
  first.group = MakeText("IF-05/1");
  first.lsp_number = MakeText("20051234");
  first.username = MakeText("onapet");
  second.name1 = MakeText("Jonas");
  second.name2 = MakeText("Kazlauskas");
  second.group = MakeText("IS-05/2");
  second.lsp_number = MakeText("20059876");
  second.username = MakeText("jonkaz");
  ShowResult(21, 9, 1, 12, &first);
  // Brings the view up to the first result, so that the next render measures only the step from
  // one page to another. The two records differ in every field.
  Render(view);
  ShowResult(21, 9, 2, 12, &second);
  const size_t page = Render(view).size();

  std::printf(
      "figure: renderer bytes: full repaint %zu, menu highlight move %zu, result page %zu\n", full,
      highlight, page);
  EXPECT_LE(highlight, 512u);
  EXPECT_LE(page, 512u);
  // 12288 bytes for 2000 cells is about six a cell. A colour sequence such as "\x1b[0;37;44m"
  // takes ten, so repeating one for every cell would break this limit.
  EXPECT_LE(full, 12u * 1024);
}
