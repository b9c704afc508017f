// SPDX-License-Identifier: MIT
// Where a failure of the data file or of memory was met, for the run-time
// error report with which the program then ends.
#pragma once

#include <cstdint>

// Printed as SSSS:OOOO. Each place that can fail has its own fixed pair, so a
// report says where it came from in every build.
struct ErrorPlace {
  uint16_t segment;
  uint16_t offset;
};

constexpr ErrorPlace kPlaceReopenDataFile = {0x0002, 0x0041};
constexpr ErrorPlace kPlaceReadBeforeRecord = {0x0002, 0x00A3};
constexpr ErrorPlace kPlaceReadRecord = {0x0002, 0x0117};
constexpr ErrorPlace kPlaceResultNode = {0x0003, 0x0052};

constexpr int kErrorOutOfMemory = 203;

inline bool operator==(ErrorPlace a, ErrorPlace b) {
  return a.segment == b.segment && a.offset == b.offset;
}
