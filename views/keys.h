// Key codes as ReadKey gives them; the scan codes follow a 0.
#pragma once

constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kKeyBackspace = 8;
constexpr int kKeyCapitalD = 0x44;

constexpr int kScanUp = 0x48;
constexpr int kScanDown = 0x50;
constexpr int kScanLeft = 0x4B;
constexpr int kScanRight = 0x4D;
constexpr int kScanF7 = 0x41;
constexpr int kScanF10 = 0x44;
