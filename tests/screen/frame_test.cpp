// SPDX-License-Identifier: MIT
#include "screen/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/screen_snapshot.h"

// Checks the status texts by themselves and then what drawing them leaves on the screen. The text
// tests measure visible widths, collect the marked stretches and compare the line count in the
// credits with a fresh count of the source folders. The drawing tests share one screen model, so
// each begins with ResetScreen, draws, and then reads cells, cursor and attribute back through
// Screen().
TEST(StatusTexts, HaveTheirVisibleWidths) {
  // Texts are numbered from 1, so entry 0 is only a filler.
  const int kWidths[kStatusTextCount + 1] = {0, 80, 79, 79, 79, 80};
  for (int n = 1; n <= kStatusTextCount; ++n)
    EXPECT_EQ(VisibleLength(StatusText(n)), kWidths[n]) << "status text " << n;
}

TEST(StatusTexts, InstitutionNameMarksFiveInitials) {
  std::string_view text = StatusText(1);
  // The stretches are joined with nothing between them, so the initials and the years run
  // together.
  std::string marked;
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if (static_cast<uint8_t>(text[i]) == kMarkOn)
      marked += text.substr(i + 1, text.find('\xDE', i) - i - 1);
  EXPECT_EQ(marked, "ZORVE'05 - '06");
}

// Counted here from the source tree, apart from the build's own count, so a
// count that went stale or skipped a folder shows.
int CountProgramSourceLines() {
  int lines = 0;
  for (const char* folder : {"app", "signals", "console", "screen", "data", "search", "views"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(SOURCE_DIR) / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      // Counts newline bytes, so a last line without one adds nothing.
      lines += static_cast<int>(
          std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
    }
  }
  return lines;
}

TEST(StatusTexts, CreditsCountTheProgramsOwnSourceLines) {
  const std::string text(StatusText(5));
  const std::string before = "Code: \xDD", after = " Lns\xDE";
  const size_t start = text.find(before);
  // Must stop the test here: npos plus the 7 bytes of `before` would wrap to 6, and the number
  // would be read from the wrong place.
  ASSERT_NE(start, std::string::npos) << text;
  const size_t digits = start + before.size();
  const size_t end = text.find(after, digits);
  ASSERT_NE(end, std::string::npos) << text;
  const int shown = std::stoi(text.substr(digits, end - digits));
  EXPECT_EQ(shown, CountProgramSourceLines());
  // The literal is split because C is a hex digit and would be taken into the \xDD escape.
  EXPECT_NE(text.find("Language: \xDD"
                      "C++\xDE"),
            std::string::npos);
}

TEST(Frame, StatusBarsOverTheBlueField) {
  ResetScreen();
  SetTextBackground(kBlue);
  ClearScreen();
  ShowStatusBars(1, 2);
  ExpectScreenMatchesGolden(Screen(), "status_bars_1_2.screen");
  EXPECT_EQ(Screen().attribute, 0x1E);  // yellow on blue
}

TEST(Frame, WritingTheTopTextEndsAtTheStartOfRow2WithoutScrolling) {
  ResetScreen();
  SetTextBackground(kBlue);
  ClearScreen();
  DrawFrame();
  MoveTo(1, 1);
  WriteMarked(StatusText(5));
  // Text 5 is 80 columns wide, so its last character moves the cursor on to column 1 of row 2.
  EXPECT_EQ(Screen().cursor_x, 1);
  EXPECT_EQ(Screen().cursor_y, 2);
  EXPECT_EQ(Screen().cells[1][0].glyph, 0xC9);  // the frame is still in place
}

TEST(Frame, AnUnclosedMarkLeavesTheForegroundRed) {
  ResetScreen();
  WriteMarked(
      "a\xDD"
      "b");
  // The high four bits are the background and the low four the foreground: 0x74 is red on light
  // grey, 0x70 black on it.
  EXPECT_EQ(Screen().attribute, 0x74);
  EXPECT_EQ(Screen().cells[0][0].attribute, 0x70);
  EXPECT_EQ(Screen().cells[0][1].attribute, 0x74);
}

TEST(Frame, CreditsStayOnTopUntilAnotherTopText) {
  ResetScreen();
  SetTextBackground(kBlue);
  ClearScreen();
  ShowStatusBars(1, 2);
  // A copy, so the second call to ShowStatusBars cannot change what the rows are compared with.
  const ScreenModel institution = Screen();
  ShowStatusBars(5, 2);
  // These 48 columns end just before the line count, which changes with the source.
  EXPECT_EQ(RowGlyphs(Screen(), 1).substr(0, 48),
            "         Author: qu4rt  Date: 2006.01.30  Code: ");
  for (int row = 2; row <= kScreenHeight; ++row)
    EXPECT_EQ(RowGlyphs(Screen(), row), RowGlyphs(institution, row)) << "row " << row;
  for (const Cell& cell : Screen().cells[0]) EXPECT_EQ(cell.attribute >> 4, kLightGrey);
}
