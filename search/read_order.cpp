// SPDX-License-Identifier: MIT
#include "search/read_order.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "search/system_calls.h"

// Parallel reads at spread offsets defeat the kernel's own read-ahead on a
// file that is not in memory, and a round then waits for the disk chunk by
// chunk; read in order by one thread, the round comes as fast as the disk
// gives, and the others still scan it. So a round the page cache does not
// hold whole is read in order.

namespace {

// How many pages of [offset, offset + length), as far as the file reached
// when the search began, the page cache holds, beside how many there are;
// false when the system will not say.
bool AskPageCache(const ReadOrder& order, int fd, uint64_t offset, uint64_t length,
                  uint64_t& cached, uint64_t& pages) {
  const uint64_t end = std::min(offset + length, order.size_at_start);
  cached = pages = 0;
  if (end <= offset) return true;
  CacheStatRange range = {offset, end - offset};
  CacheStat stat{};
  if (System().cachestat(fd, &range, &stat) != 0) return false;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  cached = stat.cached;
  pages = (end + page - 1) / page - offset / page;
  return true;
}

// Where the system will not say, a round slower than this came from the
// disk, and the search goes on reading in order: a round that the kernel's
// read-ahead had ready would otherwise switch it back to the spread reads
// that outrun the read-ahead. That guess can be wrong both ways (a thread
// kept waiting, a few pages gone), so it is only the fallback.
constexpr uint64_t kBytesPerNsFromMemory = 3;

// While the cache holds them, the rounds are asked about a stretch of this
// many at a time, by the first of them: the system counts page by page, and
// asking about every page took a thirtieth of the time of a search on four
// CPUs, on the calling thread, which the others wait for. A stretch the
// file lost from the cache is mostly larger than a round.
constexpr uint64_t kRoundsAskedAhead = 8;

}  // namespace

bool ReadRoundInOrder(ReadOrder& order, int fd, int threads, uint64_t offset,
                      uint64_t round_bytes) {
  if (threads < 2) return false;  // one reader in order: the kernel reads ahead itself
  if (offset + round_bytes <= order.cached_until) return false;
  if (order.cache_untold) return order.met_the_disk;
  uint64_t cached = 0, pages = 0;
  if (!AskPageCache(order, fd, offset, round_bytes, cached, pages)) {
    order.cache_untold = true;
    return order.met_the_disk;
  }
  if (cached >= pages) {
    order.cached_until = offset + kRoundsAskedAhead * round_bytes;
    return false;
  }
  // A few pages gone cost the thread that meets them a read each; most of
  // a round gone would leave every thread waiting on the disk.
  return cached * 2 < pages;
}

void NoteRoundTime(ReadOrder& order, int threads, uint64_t round_bytes, uint64_t took_ns) {
  if (threads < 2 || !order.cache_untold) return;
  order.met_the_disk = order.met_the_disk || took_ns > round_bytes / kBytesPerNsFromMemory;
}

uint64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
