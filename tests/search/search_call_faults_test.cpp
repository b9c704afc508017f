// SPDX-License-Identifier: MIT
// A fault in any of the search's system calls, and threads the system
// refuses to start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "search/result_list.h"
#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/fault_plan.h"
#include "tests/support/search_fixture.h"

namespace {

// The first read of the file's first byte fails; it and every later read
// work when tried again.
std::atomic<bool> start_failed{false};
ssize_t FailingFirstReadAtStart(int fd, void* bytes, size_t length, off_t offset) {
  if (offset == 0 && !start_failed.exchange(true)) {
    errno = ENXIO;
    return -1;
  }
  return pread(fd, bytes, length, offset);
}

// Long reads fail with one error, the 128-byte reads that look for the
// fault again with another, from the byte 128 on.
ssize_t TwoErrorsPread(int fd, void* bytes, size_t length, off_t offset) {
  if (static_cast<size_t>(offset) + length > 128) {
    errno = length > 128 ? EIO : ENXIO;
    return -1;
  }
  return pread(fd, bytes, length, offset);
}

}  // namespace

TEST_F(SearchTest, AFaultInAnyOfItsCallsEndsTheSearchAsTheReaderWouldOrChangesNothing) {
  UseStudents(kStudents);
  const Found plain = PlainScan("as", SearchKind::ByName);
  ASSERT_EQ(plain.records.size(), 3u);
  struct Case {
    const char* what;
    void (*plant)(SearchSystemCalls&);
    Found expected;  // no records and no error: what the plain scan finds
    // A mapped search reads only the byte past the data's end, to confirm it:
    // a fault there sends it to reading, which meets the fault as the reader
    // would; other read faults it never meets.
    bool mapped_meets_it = false;
    // The file is sampled for the filter; otherwise the first filter is taken,
    // so that the sample's reads (a pread where preadv2 is refused) leave the
    // planted fault to the search's own.
    bool sampled = false;
  };
  const Found kAsPlain;
  const Case cases[] = {
      {"the file removed meanwhile",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kReopen, {1, 0, ENOENT});
       },
       Failure(2, kPlaceReopenDataFile)},
      // The reopen's own calls, through the same table.
      {"no free handle to reopen it",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kOpen, {1, 0, EMFILE});
       },
       Failure(4, kPlaceReopenDataFile)},
      {"the reopened file's type unknown",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kFstat, {2, 1, EIO});
       },
       Failure(161, kPlaceReopenDataFile)},
      {"every read",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kPread, {1, 0, EIO});
       },
       Failure(161, kPlaceReadBeforeRecord), true},
      // The 128-byte reads find nothing wrong; the fault still stands where it was met.
      {"the first read only", [](SearchSystemCalls& c) { c.pread = FailingFirstReadAtStart; },
       Failure(152, kPlaceReadBeforeRecord)},
      {"long and short reads, each its own error",
       [](SearchSystemCalls& c) { c.pread = TwoErrorsPread; }, Failure(152, kPlaceReadRecord),
       true},
      {"the search's own memory",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kMemoryMmap, {1, 1, ENOMEM});
       },
       Failure(203, kPlaceResultNode)},
      {"all memory",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kMemoryMmap, {1, 0, ENOMEM});
       },
       Failure(203, kPlaceResultNode)},
      {"the file's mapping",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kFileMmap, {1, 0, ENODEV});
       },
       kAsPlain},
      // The reopen checks the file twice; every later fstat is the search's own.
      {"the file's size",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kFstat, {3, 0, EIO});
       },
       kAsPlain},
      {"the sample's reads",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kPreadv2, {1, 0, EIO});
       },
       kAsPlain, false, true},
      {"the advice",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kFadvise, {1, 0, EINVAL});
       },
       kAsPlain},
      {"the page advice",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kMadvise, {1, 0, EINVAL});
       },
       kAsPlain},
      {"the page cache's answer, as on an older kernel",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kCachestat, {1, 0, ENOSYS});
       },
       kAsPlain},
      {"the CPUs allowed",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kAffinity, {1, 0, EINVAL});
       },
       kAsPlain},
  };
  for (const Case& c : cases) {
    // One thread maps the file or reads it whole, three read it in chunks.
    for (auto [threads, maps] : {std::pair{1, true}, std::pair{1, false}, std::pair{3, false}}) {
      tuning = SearchTuning{};
      tuning.threads = threads;
      tuning.chunk = threads == 1 ? 0 : 64;
      tuning.mapping_allowed = maps;
      tuning.filter_pick = c.sampled ? -1 : 0;
      c.plant(tuning.calls);
      start_failed = false;
      const Found got = Scan("as", SearchKind::ByName);
      const bool met =
          c.expected != kAsPlain &&
          (!maps || c.mapped_meets_it || SystemCallsOfTheSystem().pread == tuning.calls.pread);
      EXPECT_EQ(got, met ? c.expected : plain)
          << c.what << ", " << threads << " threads" << (maps ? ", mapped" : "");
      EXPECT_EQ(LiveResultNodes(), 0) << c.what;
    }
  }
}

namespace {

std::atomic<int> cachestat_calls{0};
int CountedCachestat(int fd, CacheStatRange* range, CacheStat* stat) {
  ++cachestat_calls;
  return SystemCallsOfTheSystem().cachestat(fd, range, stat);
}

}  // namespace

TEST_F(SearchTest, ThreadsTheSystemRefusesLeaveTheirChunksToTheCallingThread) {
  // A few matches spread over many rounds of small chunks.
  std::vector<Student> students;
  for (int i = 0; i < 200; ++i) students.push_back(i % 23 == 5 ? kStudents[3] : kStudents[i % 3]);
  UseStudents(students);
  const Found plain = PlainScan("tomas", SearchKind::ByName);
  ASSERT_EQ(plain.records.size(), 9u);
  for (int threads : {2, 4, 8}) {
    for (bool maps : {false, true}) {
      // The n-th thread refused, and every one after, as when the system is
      // out of threads; 0: none.
      for (int refused_from = 0; refused_from < threads; ++refused_from) {
        tuning = SearchTuning{};
        tuning.threads = threads;
        tuning.chunk = 64;
        tuning.mapping_allowed = maps;
        PlantFault(tuning.calls, Call::kStartThread, {refused_from, 0, EAGAIN});
        tuning.calls.cachestat = CountedCachestat;
        cachestat_calls = 0;
        const std::string what = std::to_string(threads) + " threads, refused from " +
                                 std::to_string(refused_from) + (maps ? ", mapped" : "");
        EXPECT_EQ(Scan("tomas", SearchKind::ByName), plain) << what;
        // Alone, the calling thread leaves the read order to the kernel's
        // read-ahead, as a search on one thread does; with any other it asks
        // the page cache what it holds.
        if (!maps) {
          EXPECT_EQ(cachestat_calls > 0, refused_from != 1) << what;
        }
      }
    }
  }
}
