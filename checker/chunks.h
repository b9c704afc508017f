// SPDX-License-Identifier: MIT
// The check of a whole file on the CPUs the process may use, a chunk to a
// thread at a time. A chunk's check begins at a record's first line, where
// it needs nothing from the lines before it but their number, and counts
// the chunk's line ends as it goes; the counts are added up in file order
// as they come. Where the chunks before it are not all counted yet, which
// of its first lines begins a record is guessed from what they hold, and
// the guess is confirmed, or the chunk checked again, once they are. Each
// chunk's check runs on to where the next one's begins, and their problems
// are merged in file order into the report one pass over the bytes would
// give.
#pragma once

#include <cstdint>

#include "checker/checks.h"

// Where the bytes come from: the file open at `fd`, or (for tests) `bytes`.
struct ByteSource {
  int fd = -1;
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;  // what the file held when it was opened; one that grows is read to its end
};

// Leaves `out` as CheckBytes over all the source's bytes would, before
// FinishCheck. Returns 0, or the errno of a read that failed.
int CheckInChunks(const ByteSource& source, const CheckTuning& tuning, Checker& out);
