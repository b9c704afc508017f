// SPDX-License-Identifier: MIT
#include "search/read_order.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "search/tuning.h"

namespace {

// A page cache that holds the file's bytes before `cached_below`, as
// cachestat tells it, or a system that will not tell.
struct FakeCache {
  // A byte offset, itself not cached: 0 is an empty cache, the file's size a full one.
  uint64_t cached_below = 0;
  bool told = true;
  // Counts the calls that fail too, so a case can tell that a refusal was met once and not asked
  // about again.
  int asks = 0;
  CacheStatRange last = {0, 0};
} cache;

// Keeps the system call's manner: 0 with `stat` filled in, or -1 with errno set. The descriptor is
// ignored, so the tests need no open file.
int FakeCachestat(int, CacheStatRange* range, CacheStat* stat) {
  ++cache.asks;
  cache.last = *range;
  if (!cache.told) {
    errno = ENOSYS;
    return -1;
  }
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // Clips the range asked about to its cached part, which may leave nothing, with `end` at or
  // before the offset.
  const uint64_t end = std::min(range->offset + range->length, cache.cached_below);
  *stat = {};
  // A page cached in part counts whole, as the end is rounded up. With 4 KiB pages, a round at 0
  // cached to kRound / 2 gives 32 of its 64 pages. Without the check, an end before the offset
  // would wrap the unsigned difference round to a huge count.
  if (end > range->offset) stat->cached = (end + page - 1) / page - range->offset / page;
  return 0;
}

constexpr uint64_t kRound = 64 * 4096;

}  // namespace

// The line lies at half the round: 32 of 64 pages cached is enough to read it out of order, 31 is
// not. A round at or past the size needs no question, yet still moves `cached_until` on by eight
// rounds.
TEST(ReadOrder, ARoundIsReadInOrderWhereThePageCacheLacksMostOfIt) {
  struct Case {
    const char* what;
    int threads;
    uint64_t cached_below;
    bool told;
    uint64_t offset;
    // The braces in the cases give, in turn, the file's size at the start, `cached_until`,
    // `cache_untold` and `met_the_disk`.
    ReadOrder before;
    bool in_order;
    int asks;
    ReadOrder after;
  };
  const uint64_t size = 100 * kRound;
  // clang-format off
  const Case cases[] = {
      {"one thread never asks", 1, 0, true, 0, {size, 0, false, false}, false, 0,
       {size, 0, false, false}},
      {"all cached: eight rounds taken as cached by the first", 4, size, true, 0,
       {size, 0, false, false}, false, 1, {size, 8 * kRound, false, false}},
      {"only the first round of eight cached: the first stands for them", 4, kRound, true, 0,
       {size, 0, false, false}, false, 1, {size, 8 * kRound, false, false}},
      {"known cached: not asked again", 4, 0, true, 7 * kRound, {size, 8 * kRound, false, false},
       false, 0, {size, 8 * kRound, false, false}},
      {"the round past what is known cached", 4, size, true, 8 * kRound,
       {size, 8 * kRound, false, false}, false, 1, {size, 16 * kRound, false, false}},
      {"nothing cached", 4, 0, true, 0, {size, 0, false, false}, true, 1,
       {size, 0, false, false}},
      {"half the round cached", 4, kRound / 2, true, 0, {size, 0, false, false}, false, 1,
       {size, 0, false, false}},
      {"less than half the round cached", 4, kRound / 2 - 4096, true, 0, {size, 0, false, false},
       true, 1, {size, 0, false, false}},
      {"the round past the size at the start", 4, 0, true, size, {size, 0, false, false}, false, 0,
       {size, size + 8 * kRound, false, false}},
      {"the system will not say", 4, 0, false, 0, {size, 0, false, false}, false, 1,
       {size, 0, true, false}},
      {"untold, after a round from the disk", 4, 0, false, 0, {size, 0, true, true}, true, 0,
       {size, 0, true, true}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SearchTuning tuning;
    tuning.calls.cachestat = FakeCachestat;
    SetSearchTuningForTests(tuning);
    // Sets the count of asks back to 0 too, so each case counts its own calls alone.
    cache = {c.cached_below, c.told, 0, {0, 0}};
    ReadOrder order = c.before;
    EXPECT_EQ(ReadRoundInOrder(order, 3, c.threads, c.offset, kRound), c.in_order) << c.what;
    EXPECT_EQ(cache.asks, c.asks) << c.what;
    EXPECT_EQ(order.cached_until, c.after.cached_until) << c.what;
    EXPECT_EQ(order.cache_untold, c.after.cache_untold) << c.what;
    EXPECT_EQ(order.met_the_disk, c.after.met_the_disk) << c.what;
    // Without a call `last` is still the zero range, and the check would say nothing.
    if (c.asks > 0) {
      EXPECT_LE(cache.last.offset + cache.last.length, size) << c.what << ": asked past the size";
    }
  }
  // The tuning outlives the test, so the fake must not stay in it for the tests that follow.
  SetSearchTuningForTests(SearchTuning{});
}

// kRound is 262144 bytes, and kRound / 3 rounds down to 87381 ns: three bytes for each make
// 262143, still within the round. One nanosecond more makes 262146, and the round counts as slow.
TEST(ReadOrder, WhereThePageCacheIsUntoldASlowRoundMeansTheDisk) {
  // A round from memory comes at 3 bytes a nanosecond or faster.
  const struct {
    const char* what;
    int threads;
    // `met_before` must stay set whatever the time; a slow round may set it only where the cache
    // is untold and more than one thread reads.
    bool untold, met_before;
    uint64_t took_ns;
    bool met_after;
  } cases[] = {
      {"as fast as memory", 4, true, false, kRound / 3, false},
      {"slower", 4, true, false, kRound / 3 + 1, true},
      {"once met, always", 4, true, true, 1, true},
      {"the cache told", 4, false, false, kRound * 10, false},
      {"one thread", 1, true, false, kRound * 10, false},
  };
  for (const auto& c : cases) {
    // Nothing is known to be cached here, so the outcome hangs on the two flags, the threads and
    // the time.
    ReadOrder order = {kRound * 100, 0, c.untold, c.met_before};
    NoteRoundTime(order, c.threads, kRound, c.took_ns);
    EXPECT_EQ(order.met_the_disk, c.met_after) << c.what;
  }
}
