// SPDX-License-Identifier: MIT
#include "search/read_plan.h"

#include <algorithm>

#include "search/cpu_budget.h"
#include "search/own_memory.h"
#include "search/reads.h"
#include "search/tuning.h"

namespace {

// A job of the pool, and the whole of a round of a search on one thread.
// A chunk is big enough that a round's hand-over costs little. Copied on 4
// and 8 threads (best of 9 searches in one process), 1 MiB took 0.93-0.97
// of 256 KiB's time in 4 KiB pages and a mix, and 0.85-0.93 in large
// folios, where the copy itself is quicker and the hand-over shows (2 MiB
// gained no more); on 2 threads 0.94-1.06. Mapped, a chunk of a huge page
// or more is mostly faulted in by its own thread alone: on 2 and 4 threads
// 1 MiB took 0.65-0.75 of 128 KiB's time, and as long as 4 MiB once the
// pages passed were given back in long stretches (see LetGoStretchFor).
constexpr size_t kChunk = 1024 * 1024;
// Copied on many threads, a chunk that stays in the CPU's own cache between
// the read and the scan: on 15 threads (best of 9 searches in one process)
// 512 KiB took 0.88-0.92 of 128 KiB's time and 0.9-1.0 of 1 MiB's.
constexpr size_t kCopiedChunkOnManyThreads = 512 * 1024;
constexpr int kManyThreads = 8;
// Files smaller than this are read on one thread: starting others costs more.
constexpr uint64_t kThreadsFrom = 16 * 1024 * 1024;
// More threads than this would only wait for memory: copies from the page
// cache still gained from 8 threads to 14, the most measured.
constexpr int kMostThreads = 16;
// A round's chunks are a quarter of the pool's threads, and rounds are in
// flight so that the chunks of all of them come to twice the threads: the
// threads go on while the calling thread matches, and one that the system
// does not run holds up only its own chunk. In the memory of two rounds of
// one chunk a thread, 14 threads took 0.84 of their time (eight rounds of
// four chunks), as long as four such rounds took in twice the memory; on 4
// and 8 threads, and with 1, 7 or 14 CPUs busy, no longer.
constexpr int kThreadsToAChunkOfARound = 4;

}  // namespace

// Whether the page cache holds the file in huge pages is asked only where
// that changes how the file is read (see MapsTheFile). Asking takes up to
// 0.5 ms, which mapping pays back on any number of threads: on 15, a file
// in large folios took 0.6 of its copied time mapped.
ThreadPlan PlanThreads(int fd, uint64_t file_size) {
  const auto plan = [&](int threads) {
    const bool asks = file_size >= kThreadsFrom;
    return ThreadPlan{threads, asks && FileHeldInHugePages(fd, file_size)};
  };
  const int forced = Tuning().threads;
  if (forced > 0) return plan(std::min(forced, kMostForcedThreads));
  if (file_size < kThreadsFrom) return plan(1);
  // Threads beyond the CPUs free now would wait for the work already there.
  return plan(std::min(CpusForASearch(), kMostThreads));
}

size_t ChunkFor(int threads, uint64_t file_size, bool maps) {
  if (Tuning().chunk > 0) return Tuning().chunk;
  const size_t chunk = threads > kManyThreads && !maps ? kCopiedChunkOnManyThreads : kChunk;
  // A small file gets a buffer its size (one that grows meanwhile takes more rounds).
  return file_size < chunk ? static_cast<size_t>(file_size / 4096 + 1) * 4096 : chunk;
}

RoundLayout RoundLayoutFor(int threads) {
  if (threads < 2) return {1, 1};
  const int chunks = std::max(std::min(threads, kThreadsToAChunkOfARound),
                              (threads + kThreadsToAChunkOfARound - 1) / kThreadsToAChunkOfARound);
  return {chunks, std::clamp(2 * threads / chunks, 2, kMostRoundsInFlight)};
}

// Mapped, the bytes need no copy, but every page costs the thread that
// meets it a fault, and a page the cache holds in 4 KiB costs one to itself:
// so a large file is mapped only where the cache holds it in huge pages.
bool MapsTheFile(uint64_t file_size, bool in_huge_pages) {
  return Tuning().mapping_allowed &&
         (file_size < kThreadsFrom || in_huge_pages || Tuning().map_large_files_in_small_pages);
}

// Giving mapped pages back costs every other CPU that runs one of the
// search's threads a flush of its TLB, which it answers between its own
// work: on 2 threads in 1 MiB chunks, 2 MiB at a time took 1.15 times as
// long as 16 MiB. One thread flushes its own alone.
size_t LetGoStretchFor(int threads) { return threads > 1 ? 8 * kHugePage : kHugePage; }
