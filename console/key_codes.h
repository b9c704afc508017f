// SPDX-License-Identifier: MIT
// Key codes as ReadKey gives them, those of a DOS PC keyboard: a character
// code, or 0 followed by one of the scan codes below at the next call.
#pragma once

constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kKeyBackspace = 8;
constexpr int kKeyCapitalD = 0x44;

constexpr int kScanUp = 0x48;
constexpr int kScanDown = 0x50;
constexpr int kScanLeft = 0x4B;
constexpr int kScanRight = 0x4D;
constexpr int kScanHome = 0x47;
constexpr int kScanEnd = 0x4F;
constexpr int kScanPageUp = 0x49;
constexpr int kScanPageDown = 0x51;
constexpr int kScanInsert = 0x52;
constexpr int kScanDelete = 0x53;
constexpr int kScanCentre = 0x4C;  // keypad 5
constexpr int kScanShiftTab = 0x0F;
constexpr int kScanCtrlAt = 0x03;
constexpr int kScanF1 = 0x3B;  // F1 to F10 follow on: 0x3B to 0x44
constexpr int kScanF7 = 0x41;
constexpr int kScanF10 = 0x44;
constexpr int kScanF11 = 0x85;  // F12 is 0x86

// Alt with a key that has no character code of its own under Alt.
constexpr int kScanAltBackspace = 0x0E;
constexpr int kScanAltEnter = 0x1C;
constexpr int kScanAltTab = 0xA5;
constexpr int kScanAltKeypadEnter = 0xA6;
constexpr int kScanAlt1 = 0x78;  // Alt+1 to Alt+9 follow on, then Alt+0 at 0x81
constexpr int kScanAlt0 = 0x81;
