// SPDX-License-Identifier: MIT
// Whether a round is read in order by the calling thread rather than in
// parallel: where the page cache lacks most of it, as the page cache says,
// or, where the system will not say, as the time of the rounds before shows.
#pragma once

#include <cstdint>

struct ReadOrder {
  uint64_t size_at_start;  // of the file, the most the page cache is asked about
  uint64_t cached_until;   // the page cache held every byte before this, when asked
  bool cache_untold;       // the system will not say what the page cache holds
  bool met_the_disk;       // a round came from the disk, as its time showed
};

// Whether the round at `offset`, `round_bytes` long, is read in order.
bool ReadRoundInOrder(ReadOrder& order, int fd, int threads, uint64_t offset, uint64_t round_bytes);

// Notes the time a round of `round_bytes` took, for the fallback.
void NoteRoundTime(ReadOrder& order, int threads, uint64_t round_bytes, uint64_t took_ns);

// A clock for round times.
uint64_t NowNs();
