// SPDX-License-Identifier: MIT
// One chunk through the scan kernel: its line ends, its first Ctrl-Z and the
// candidates for a match, less those that its own bytes show cannot match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/filters.h"
#include "search/kernels/scan_kernel.h"
#include "search/keys.h"

struct ChunkScanner {
  ScanKernel kernel;
  ScanFilter filter;
  Plan plan;
  Query query;
  // Most candidates of a common query fail on their key; a thread of the
  // pool drops those it can judge from its own chunk, so that the calling
  // thread, which checks the rest in file order, does not check them all alone.
  bool drops_candidates;
};

// Scans bytes[0, got) into `out`, its candidates into `room`.
void ScanChunk(const ChunkScanner& scanner, const uint8_t* bytes, size_t got, Candidate* room,
               BlockScan& out);
