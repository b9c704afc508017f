// SPDX-License-Identifier: MIT
// What the checker's fast paths need to know of up to 64 bytes at once, a bit
// a byte (bit i for bytes[i]); bits past the bytes given are 0.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMaskedBytes = 64;

struct ByteMasks {
  uint64_t stop;     // CR, LF or Ctrl-Z
  uint64_t blank;    // a blank (a tab is a control byte)
  uint64_t digit;    // '0' to '9'
  uint64_t unusual;  // a control byte, 0x7F or a byte from 0x80 up
  uint64_t high;     // a byte from 0x80 up
};

// The masks of bytes[0, length), length at most kMaskedBytes.
ByteMasks MaskBytes(const uint8_t* bytes, size_t length);

// The line ends and Ctrl-Z bytes of bytes[0, length), for counting lines.
struct StopMasks {
  uint64_t cr;
  uint64_t lf;
  uint64_t ctrl_z;
};

StopMasks MaskStops(const uint8_t* bytes, size_t length);
