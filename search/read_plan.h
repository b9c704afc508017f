// SPDX-License-Identifier: MIT
// How a search reads the file: on how many threads, in chunks of what size,
// in rounds of how many chunks, and whether it maps the file instead of
// copying it. Each choice was measured; the rest of the
// search only follows them.
#pragma once

#include <cstddef>
#include <cstdint>

// The threads a search takes, and whether the page cache holds the file in
// huge pages, where that was asked.
struct ThreadPlan {
  int threads;  // the calling thread among them
  bool in_huge_pages;
};

ThreadPlan PlanThreads(int fd, uint64_t file_size);

// The most threads a search takes when told how many (SearchTuning), and so
// the most it ever takes: its own choice stays well below.
constexpr int kMostForcedThreads = 128;

// The bytes each thread reads, or scans in the mapping, at a time.
size_t ChunkFor(int threads, uint64_t file_size, bool maps);

// The smallest chunk a search on one thread reads before it gives up for
// want of memory: a page.
constexpr size_t kLeastChunk = 4096;

// The most rounds a search has in flight at once.
constexpr int kMostRoundsInFlight = 8;

// How a search on `threads` lays out its rounds: the chunks of a round,
// matched together once all are scanned, and the rounds in flight.
struct RoundLayout {
  int chunks;
  int in_flight;
};

RoundLayout RoundLayoutFor(int threads);

// Whether a search maps the file rather than reading it.
bool MapsTheFile(uint64_t file_size, bool in_huge_pages);

// How many bytes of the mapping a search on `threads` gives back at a time.
size_t LetGoStretchFor(int threads);
