// SPDX-License-Identifier: MIT
// The innermost loop of a search: one pass over a block of the data file
// that counts line ends, finds the first Ctrl-Z, and notes the lines where a
// match could start. Built for several instruction sets; the widest the CPU
// has is chosen when the program runs.
#pragma once

#include <cstddef>
#include <cstdint>

// The raw bytes a key shows as one query byte, as (byte | or_mask) == value
// tests: a letter and its other case differ only in bit 0x20, in ASCII and in
// the Lithuanian letters alike, so each test covers a pair of bytes.
struct ByteClass {
  static constexpr int kMostTests = 3;
  int count;  // 0: no byte at all
  uint8_t or_mask[kMostTests];
  uint8_t value[kMostTests];
};

// A place p can start a match only if its byte is in `first` and, when
// `distance` is not 0, the byte `distance` later is in `second`.
// A third byte, `third_distance` later, is looked at too when that is not
// 0; the vector kernels do so only for bytes compared as they are, one test
// each in all three classes. Where all pass, the run of query bytes around
// them is checked too, one class a byte, as far as the block reaches:
// `run[run_first]` is `first`.
struct ScanFilter {
  bool any;  // false: nothing can match; only line ends and Ctrl-Z are looked for
  ByteClass first;
  ByteClass second;
  int distance;
  ByteClass third;
  int third_distance;
  const ByteClass* run;  // may be null
  int run_length;
  int run_first;
};

struct Candidate {
  uint32_t offset;            // of the byte that passed `first`
  uint32_t line_ends_before;  // CR bytes in the block before it
};

struct BlockScan {
  size_t line_ends;       // CR bytes before the first Ctrl-Z
  size_t ctrl_z;          // offset of the first Ctrl-Z, or the block's length
  Candidate* candidates;  // room for length / 2 + 2; one per line at most
  size_t candidate_count;
};

// Scans bytes[0, length) and nothing outside it: a pair whose second byte
// would lie past the end is not looked at. Stops at the first Ctrl-Z.
using ScanKernel = void (*)(const uint8_t* bytes, size_t length, const ScanFilter& filter,
                            BlockScan& out);

// The kernel for this CPU, and its name for the benchmarks.
ScanKernel ChosenScanKernel();
const char* ChosenScanKernelName();

// Every kernel this build holds that this CPU can run, widest first, for the
// tests that compare them.
int UsableScanKernels(ScanKernel* kernels, const char** names, int room);
