// SPDX-License-Identifier: MIT
// The dress every screen wears: the blue field, the white double frame and
// the two grey status bars. The boxes the views draw in are in screen/box.h.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kRed = 4;
constexpr int kLightGrey = 7;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// After a screen is drawn the cursor rests on the frame's bottom-right corner.
constexpr int kParkX = 80;
constexpr int kParkY = 24;

// In a marked text these two bytes are not shown: they switch the foreground
// to red and back to black.
constexpr uint8_t kMarkOn = 0xDD;
constexpr uint8_t kMarkOff = 0xDE;

constexpr int kStatusTextCount = 5;

// Status text 1 to 5 (a marked text).
std::string_view StatusText(int number);

// How many columns a marked text takes on the screen.
int VisibleLength(std::string_view marked);

void DrawFrame();
void WriteMarked(std::string_view marked);
void ShowStatusBars(int top, int bottom);
