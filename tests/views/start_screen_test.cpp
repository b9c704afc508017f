// SPDX-License-Identifier: MIT
#include "views/start_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "screen/frame.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/screen_snapshot.h"

// Checks the banner cell by cell against a background of # marks, and the loading bar's text
// without drawing it. The marks reveal both missing cells and cells written past the banner's 41
// columns.
TEST(StartScreen, ShowsTheBannerAndTitleInWhiteOnBlue) {
  ResetScreen();
  SetTextBackground(kBlue);
  ClearScreen();
  MoveTo(1, 8);
  for (int row = 8; row <= 16; ++row) {
    MoveTo(1, row);
    WriteText(std::string(80, '#'));  // so that untouched cells show
  }
  ShowLogo(21, 8);
  // clang-format off
  const std::string kBanner[6] = {
      R"( _____  ___   ____  __    __ ____   _  __)",
      R"(|__  / / _ \ |  _ \ \ \  / /|  __| | |/ /)",
      R"(  / /  || || | |_) | \ \/ / | |_   |   / )",
      R"( / /   || || |  _ /   \  /  |  _|  |   \ )",
      R"(/ /__  ||_|| | |\ \    \/   | |__  | |\ \)",
      R"(/____| \___/ |_| \_\        |____| |_|\_\)",
  };
  // clang-format on
  for (int row = 8; row <= 13; ++row) {
    EXPECT_EQ(CellBytes(Screen(), 21, row, 41), kBanner[row - 8]) << "row " << row;
    EXPECT_EQ(CellBytes(Screen(), 62, row, 1), "#") << "row " << row;
    // ShowLogo sets only the text colour; the blue comes from the background chosen at the start
    // of this test.
    EXPECT_EQ(Screen().cells[row - 1][20].attribute, 0x1F) << "white on blue, row " << row;
  }
  EXPECT_EQ(CellBytes(Screen(), 21, 14, 42), std::string(41, ' ') + "#");
  // The title is 39 columns wide, two fewer than the other rows, so the last two cells keep their
  // marks.
  EXPECT_EQ(CellBytes(Screen(), 21, 15, 41), "  ZORVEK Students Database ('05 - '06) ##");
  EXPECT_EQ(CellBytes(Screen(), 21, 16, 42), std::string(41, ' ') + "#");
  EXPECT_EQ(Screen().cursor_x, 1);
  EXPECT_EQ(Screen().cursor_y, 17);
}

TEST(StartScreen, BarTextCarriesThePercentageInColumns18To21) {
  char text[40];
  BuildBarText(1, text);
  // The buffer has no terminating zero, so the length is passed. Step 1 gives (5 + 1) / 2 = 3.
  EXPECT_EQ(std::string(text, 40), std::string(17, ' ') + "  3%" + std::string(19, ' '));
  BuildBarText(3, text);
  EXPECT_EQ(std::string(text + 17, 4), "  8%");
  BuildBarText(40, text);
  EXPECT_EQ(std::string(text + 17, 4), "100%");
}
