// SPDX-License-Identifier: MIT
#include "search/read_plan.h"

#include <algorithm>

#include "search/cpu_budget.h"
#include "search/reads.h"
#include "search/tuning.h"

namespace {

// A job of the pool, and the whole of a round of a search on one
// thread. Big enough that a round's hand-over costs little, small enough to
// stay in the CPU's cache between the read and the scan: 128 KiB on 14
// threads took 0.55 of the time of 512 KiB on 8, in a third less memory.
constexpr size_t kDefaultChunk = 128 * 1024;
constexpr size_t kDefaultSingleChunk = 1024 * 1024;
// Files smaller than this are read on one thread: starting others costs more.
constexpr uint64_t kThreadsFrom = 16 * 1024 * 1024;
// With fewer CPUs than this a search may take one thread, which maps the
// file instead of copying it (see PlanThreads).
constexpr int kPoolFromCpus = 4;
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
// that changes how the file is read: a search on one thread maps a large
// file only then, and with a few CPUs one thread mapping it outruns the pool
// copying it (on two CPUs one took 0.061 s where two copying took 0.089; in
// small pages one took 0.182 and two 0.112). Asking takes up to 0.5 ms, a
// fiftieth of a search on all CPUs.
ThreadPlan PlanThreads(int fd, uint64_t file_size) {
  const auto in_huge_pages = [&] {
    return file_size >= kThreadsFrom && FileHeldInHugePages(fd, file_size);
  };
  const int forced = Tuning().threads;
  if (forced > 1) return {std::min(forced, kMostForcedThreads), false};
  if (forced == 1 || file_size < kThreadsFrom) return {1, in_huge_pages()};
  // Threads beyond the CPUs free now would wait for the work already there.
  const int usable = CpusForASearch();
  if (usable >= kPoolFromCpus) return {std::min(usable, kMostThreads), false};
  if (usable < 2) return {1, in_huge_pages()};
  return in_huge_pages() ? ThreadPlan{1, true} : ThreadPlan{usable, false};
}

size_t ChunkFor(int threads, uint64_t file_size) {
  if (Tuning().chunk > 0) return Tuning().chunk;
  const size_t chunk = threads > 1 ? kDefaultChunk : kDefaultSingleChunk;
  // A small file gets a buffer its size (one that grows meanwhile takes more rounds).
  return file_size < chunk ? static_cast<size_t>(file_size / 4096 + 1) * 4096 : chunk;
}

RoundLayout RoundLayoutFor(int threads) {
  if (threads < 2) return {1, 1};
  const int chunks = (threads + kThreadsToAChunkOfARound - 1) / kThreadsToAChunkOfARound;
  return {chunks, std::clamp(2 * threads / chunks, 2, kMostRoundsInFlight)};
}

// Only one thread maps. With threads on other CPUs, giving back the pages
// behind the search costs a TLB shootdown on each of them, and their faults
// meet on one lock: mapped, the pool took 1.3 times as long as it takes to
// copy (1.6 times with each round's pages mapped ahead by the calling
// thread). One thread maps a small file, and a large one held in huge pages
// (a search cut down to one thread for want of memory reads): held in small
// ones, mapping it took 1.5 times as long as reading it (0.418 s against
// 0.283 on one CPU), where in huge ones reading took 1.6 times as long
// (0.260 against 0.159).
bool MapsTheFile(uint64_t file_size, bool in_huge_pages) {
  return Tuning().mapping_allowed &&
         (file_size < kThreadsFrom || in_huge_pages || Tuning().map_large_files_in_small_pages);
}
