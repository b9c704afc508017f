// SPDX-License-Identifier: MIT
// A search's own memory comes straight from the system and goes back to it
// when the search ends: the heap looks the same after every search.
#pragma once

#include <cstddef>

struct OwnMemory {
  void* start = nullptr;
  size_t size = 0;
  ~OwnMemory();
};

// `size` zeroed bytes, or nullptr when the system has none to give.
void* TakeMemory(OwnMemory& memory, size_t size);

// Gives the memory back before its owner ends, so that it can be taken again.
void GiveMemoryBack(OwnMemory& memory);

// The same, at a 2 MiB boundary and held in huge pages where the system gives
// them, when the size reaches half of one: copies out of the page cache and
// the scan then miss the TLB less.
void* TakeBufferMemory(OwnMemory& memory, size_t size);

constexpr size_t kHugePage = 2 * 1024 * 1024;

// How a search shares out its rounds: threads, and the bytes each reads at a time.
struct RoundShape {
  int threads;
  size_t chunk;
};

// The first shape from `wanted` down whose memory `take` gets: fewer threads
// first, halved each time, since a thread's chunk is what keeps it fast; then,
// on one thread, smaller chunks, halved down to `least_chunk`. {0, 0} when
// even that cannot be had: the memory is then truly short. `take` is called
// once for each shape tried, and first gives back what it took for the one
// before.
RoundShape FitRoundInMemory(RoundShape wanted, size_t least_chunk,
                            bool (*take)(void* context, RoundShape shape), void* context);
