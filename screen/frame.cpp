// SPDX-License-Identifier: MIT
#include "screen/frame.h"

#include <string>

#include "console/console.h"
#include "screen/source_lines.h"

namespace {

constexpr uint8_t kDoubleTopLeft = 0xC9, kDoubleTopRight = 0xBB;
constexpr uint8_t kDoubleBottomLeft = 0xC8, kDoubleBottomRight = 0xBC;
constexpr uint8_t kDoubleHorizontal = 0xCD, kDoubleVertical = 0xBA;

void WriteRepeated(uint8_t byte, int count) {
  for (int i = 0; i < count; ++i) WriteChar(byte);
}

// clang-format off
// Literals are split at the markers: "\xDD" "ESC" keeps the C from joining the hex escape.
constexpr std::string_view kInstitutionText =
    "      "
    "\xDD" "Z" "\xDE" "uvintas "
    "\xDD" "O" "\xDE" "ceanographic "
    "\xDD" "R" "\xDE" "adiophysics "
    "\xDD" "V" "\xDE" "ocational "
    "\xDD" "E" "\xDE" "ngineering"
    ", " "\xDD" "'05 - '06" "\xDE" "." "    ";

constexpr std::string_view kMenuHelp =
    " " "\xDD" "ESC" "\xDE" " - Exit                      "
    "\xDD" "ENTER" "\xDE" " - Choose                      "
    "\xDD" "F10" "\xDE" " - Back";

constexpr std::string_view kResultHelp =
    " " "\xDD" "ESC" "\xDE" " - Exit                      "
    "\xDD" "\x1B\x1A" "\xDE" " - Select                         "
    "\xDD" "F10" "\xDE" " - Back";

constexpr std::string_view kErrorHelp =
    " " "\xDD" "ESC" "\xDE" " - Exit                       "
    "\xDD" "ENTER" "\xDE" " - Back                       "
    "\xDD" "F10" "\xDE" " - Back";
// clang-format on

// The credits carry the program's size in source lines, counted when it is built.
std::string BuildCreditsText() {
  std::string text =
      "         Author: \xDDqu4rt\xDE  Date: \xDD"
      "2006.01.30\xDE  Code: \xDD";
  text += std::to_string(kSourceLines);
  // Split before the C for the same reason as the literals above. The padding that follows counts
  // columns, not bytes: the four marked parts hold 8 marker bytes, so a text padded to 80 columns
  // is 88 bytes long. A text already wider is left as it is.
  text +=
      " Lns\xDE  Language: \xDD"
      "C++\xDE";
  while (VisibleLength(text) < 80) text += ' ';
  return text;
}

}  // namespace

// The first call builds the credits, whatever its number; being static they outlive the call, so
// the returned view stays valid. Text 5 has no case of its own: it and every number outside 1 to 4
// give the credits.
std::string_view StatusText(int number) {
  static const std::string credits = BuildCreditsText();
  switch (number) {
    case 1:
      return kInstitutionText;
    case 2:
      return kMenuHelp;
    case 3:
      return kResultHelp;
    case 4:
      return kErrorHelp;
    default:
      return credits;
  }
}

int VisibleLength(std::string_view marked) {
  int length = 0;
  for (char c : marked) {
    // Where plain char is signed, 0xDD would read as -35 and equal neither marker, hence the cast.
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte != kMarkOn && byte != kMarkOff) ++length;
  }
  return length;
}

void DrawFrame() {
  SetTextColor(kWhite);
  SetTextBackground(kBlue);
  MoveTo(1, 2);
  WriteChar(kDoubleTopLeft);
  WriteRepeated(kDoubleHorizontal, 30);
  // The title is 18 columns wide, so with two rules of 30 and two corners the row comes to 80.
  // Changing its length means changing the rules.
  WriteText(" ZORVEK '05 - '06 ");
  WriteRepeated(kDoubleHorizontal, 30);
  WriteChar(kDoubleTopRight);
  for (int row = 3; row <= 23; ++row) {
    MoveTo(1, row);
    WriteChar(kDoubleVertical);
    MoveTo(80, row);
    WriteChar(kDoubleVertical);
  }
  MoveTo(1, 24);
  WriteChar(kDoubleBottomLeft);
  WriteRepeated(kDoubleHorizontal, 78);
  WriteChar(kDoubleBottomRight);
}

// Starts in black on light grey whatever was set before, and leaves that background set, with the
// foreground of the last marker. Markers do not nest: one kMarkOff returns to black after any
// number of kMarkOn.
void WriteMarked(std::string_view marked) {
  SetTextBackground(kLightGrey);
  SetTextColor(kBlack);
  for (char c : marked) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte == kMarkOn) {
      SetTextColor(kRed);
    } else if (byte == kMarkOff) {
      SetTextColor(kBlack);
    } else {
      WriteChar(byte);
    }
  }
}

// The frame takes rows 2 to 24, leaving 1 and 25 for the bars. The first clear runs with
// DrawFrame's blue background set, the second with the light grey WriteMarked left. Yellow on blue
// is set last, so later writing does not inherit the bar's colours.
void ShowStatusBars(int top, int bottom) {
  DrawFrame();
  MoveTo(1, 1);
  ClearToLineEnd();
  WriteMarked(StatusText(top));
  MoveTo(1, 25);
  ClearToLineEnd();
  WriteMarked(StatusText(bottom));
  SetTextBackground(kBlue);
  SetTextColor(kYellow);
  MoveTo(kParkX, kParkY);
}
