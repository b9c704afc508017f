// SPDX-License-Identifier: MIT
// What the checker's fast paths need to know of up to 64 bytes at once, a bit
// a byte (bit i for bytes[i]); bits past the bytes given are 0. A window of
// 64 bytes is masked with the widest vectors the CPU has, chosen when the
// program runs.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMaskedBytes = 64;

struct ByteMasks {
  uint64_t stop;        // CR, LF or Ctrl-Z
  uint64_t cr;          // CR
  uint64_t lf;          // LF
  uint64_t blank;       // a blank (a tab is a control byte)
  uint64_t digit;       // '0' to '9'
  uint64_t unusual;     // a control byte, 0x7F or a byte from 0x80 up
  uint64_t high;        // a byte from 0x80 up
  uint64_t shown_high;  // a byte from 0x80 up in the set given
};

// A set of the bytes from 0x80 up: byte b is in it when bit (b & 7) of
// bits[(b >> 3) & 15] is set, the form a byte shuffle looks up; the 16 bytes
// stand four times over, for a vector of any width to load whole.
struct HighByteSet {
  uint8_t bits[64];
};

// The masks of bytes[0, length), length at most kMaskedBytes.
ByteMasks MaskBytes(const uint8_t* bytes, size_t length, const HighByteSet& shown);

// The line ends of whole windows (a CR, or an LF that no CR comes before;
// `cr_before`: the byte before the first window is a CR) up to the first
// window that holds a Ctrl-Z: how many windows were counted, and their line
// ends.
struct WindowCount {
  size_t windows;
  uint64_t line_ends;
};

// What a look at whole records needs of a run of windows, a row each: `odd`
// is a control byte, 0x7F, or a byte from 0x80 up that is in the set given,
// or any such byte when `every_high_byte` is odd.
constexpr size_t kMostRows = 65;
struct RecordRows {
  uint64_t cr[kMostRows];
  uint64_t lf[kMostRows];
  uint64_t blank[kMostRows];
  uint64_t digit[kMostRows];
  uint64_t odd[kMostRows];
};

// Whole plain records taken from windows that begin at a record's first
// line, from their rows (checker/record_runs.h).
struct RecordRun {
  size_t bytes;           // the records', from the rows' first byte
  uint64_t records;       // how many
  uint64_t name1_length;  // the last one's first line's
  bool stopped;           // at a record that needs a closer look; else where the rows end
};

// One instruction set's work on whole windows of kMaskedBytes.
struct WindowKernels {
  const char* name;
  ByteMasks (*mask)(const uint8_t* window, const HighByteSet& shown);
  WindowCount (*count)(const uint8_t* bytes, size_t windows, bool cr_before);
  // At most kMostRows windows.
  void (*rows)(const uint8_t* bytes, size_t windows, const HighByteSet& shown, bool every_high_byte,
               RecordRows& rows);
  // At most kMostRows windows; the rows as `rows` takes them.
  RecordRun (*records)(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                       bool every_high_byte);
};

// The widest kernels the CPU can run, or those a test chose.
const WindowKernels& ChosenWindowKernels();

// For tests: the kernels this CPU can run, widest first and the plain ones
// last; and the ones to use instead of the widest (nullptr: the widest).
int UsableWindowKernels(const WindowKernels** kernels, int most);
void UseWindowKernelsForTests(const WindowKernels* kernels);

// The line ends and Ctrl-Z bytes of bytes[0, length), for counting lines.
struct StopMasks {
  uint64_t cr;
  uint64_t lf;
  uint64_t ctrl_z;
};

StopMasks MaskStops(const uint8_t* bytes, size_t length);
