// SPDX-License-Identifier: MIT
// The report with which the program ends when the data file or memory fails.
#pragma once

#include <cstdint>

// Where a failure was found, printed as SSSS:OOOO. Each place that can fail has
// its own fixed pair, so a report says where it came from in every build.
struct ErrorPlace {
  uint16_t segment;
  uint16_t offset;
};

constexpr ErrorPlace kPlaceReopenDataFile = {0x0002, 0x0041};
constexpr ErrorPlace kPlaceReadBeforeRecord = {0x0002, 0x00A3};
constexpr ErrorPlace kPlaceReadRecord = {0x0002, 0x0117};
constexpr ErrorPlace kPlaceResultNode = {0x0003, 0x0052};

constexpr int kErrorOutOfMemory = 203;

// Writes "Runtime error NNN at SSSS:OOOO!" and a line end at the cursor in the
// current colours, clearing nothing, and ends the program with the number as
// its exit code. Does not return.
[[noreturn]] void RunTimeError(int number, ErrorPlace place);
