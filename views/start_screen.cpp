// SPDX-License-Identifier: MIT
#include "views/start_screen.h"

#include <string_view>

#include "app/end_program.h"
#include "console/console.h"
#include "data/data_file.h"
#include "screen/frame.h"

namespace {

// Paints the logo, opens the data file and animates a loading bar that gains one column per step.
// BuildBarText lays out the text for a step, and ShowLoadingBar colours it in two parts.
constexpr int kBarSteps = 40;
constexpr int kBarColumns = 40;
constexpr int kStepMs = 25;

// clang-format off
constexpr std::string_view kLogo[] = {
    R"( _____  ___   ____  __    __ ____   _  __)",
    R"(|__  / / _ \ |  _ \ \ \  / /|  __| | |/ /)",
    R"(  / /  || || | |_) | \ \/ / | |_   |   / )",
    R"( / /   || || |  _ /   \  /  |  _|  |   \ )",
    R"(/ /__  ||_|| | |\ \    \/   | |__  | |\ \)",
    R"(/____| \___/ |_| \_\        |____| |_|\_\)",
    "                                         ",
    "  ZORVEK Students Database ('05 - '06) ",
    "                                         ",
};
// clang-format on

constexpr std::string_view kMissingFileText = "      Error: data file not found!       ";

}  // namespace

// Fills exactly 40 chars and adds no terminating zero. Step 3 gives 16 / 2 = 8, and step 40 gives
// 201 / 2 = 100.
void BuildBarText(int step, char text[kBarColumns]) {
  for (int i = 0; i < kBarColumns; ++i) text[i] = ' ';
  // Step i shows i x 2.5 %, halves rounded up: 3, 5, 8, 10, ...
  int percent = (5 * step + 1) / 2;
  // Digits go in from the right, starting at column 20, so smaller numbers keep leading blanks;
  // 100 reaches column 18.
  for (int column = 20; percent > 0; --column, percent /= 10)
    text[column - 1] = static_cast<char>('0' + percent % 10);
  text[20] = '%';
}

void ShowLogo(int x, int y) {
  SetTextColor(kWhite);
  for (int k = 0; k < 9; ++k) {
    MoveTo(x, y + k);
    WriteText(kLogo[k]);
    WriteLineEnd();
  }
}

void ShowLoadingBar(int x, int y) {
  if (OpenDataFile() != 0) {
    MoveTo(x, y);
    SetTextColor(kBlue);
    SetTextBackground(kLightGrey);
    WriteText(kMissingFileText);
    MoveTo(kParkX, kParkY);
    ReadLine();  // whatever is typed is echoed and ignored
    EndProgram(0);
  }
  char text[kBarColumns];
  for (int step = 1; step <= kBarSteps; ++step) {
    BuildBarText(step, text);
    MoveTo(x, y);
    SetTextColor(kBlue);
    SetTextBackground(kLightGrey);
    // The first step columns are blue on grey, the rest white on blue. At step 20 the digits of 50
    // in columns 19 and 20 have changed colour, while the % in column 21 has not.
    for (int column = 1; column <= step; ++column)
      WriteChar(static_cast<uint8_t>(text[column - 1]));
    SetTextColor(kWhite);
    SetTextBackground(kBlue);
    for (int column = step + 1; column <= kBarColumns; ++column)
      WriteChar(static_cast<uint8_t>(text[column - 1]));
    MoveTo(kParkX, kParkY);
    Delay(kStepMs);
  }
  SetTextBackground(kBlue);
  SetTextColor(kYellow);
}
