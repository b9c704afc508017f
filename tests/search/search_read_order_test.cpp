// SPDX-License-Identifier: MIT
// The order the search reads a file in that the page cache does not hold,
// whether the system says so or the reads show it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sleep.h"

namespace {

// Drops the data file's pages from the page cache; false where the system
// keeps them (a file system in memory).
bool EvictDataFile() {
  const int fd = open("ZORVEK~1.dat", O_RDONLY);
  if (fd < 0) return false;
  struct stat info;
  bool evicted =
      fstat(fd, &info) == 0 && fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  const size_t length = static_cast<size_t>(info.st_size);
  void* mapped =
      evicted && length > 0 ? mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (mapped != MAP_FAILED) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + page - 1) / page);
    evicted = mincore(mapped, length, resident.data()) == 0;
    for (unsigned char in_memory : resident) evicted = evicted && (in_memory & 1) == 0;
    munmap(mapped, length);
  }
  close(fd);
  return evicted;
}

}  // namespace

TEST_F(SearchTest, AFileNotInMemoryIsReadInOrderWithTheSameResults) {
  // Rounds the page cache does not hold are read chunk by chunk by one
  // thread, for the kernel's read-ahead, and scanned by all.
  std::mt19937 random(1920);
  const char* const kQueries[] = {"xavier", "a s", "2005", "as ka", "x"};
  int searches = 0;
  for (int round = 0; round < 12; ++round) {
    WriteFile("ZORVEK~1.dat", RandomFile(random) + RandomFile(random) + RandomFile(random));
    ASSERT_EQ(OpenDataFile(), 0);
    for (const char* query : kQueries) {
      const Found expected = PlainScan(query, SearchKind::ByName);
      for (int threads : {2, 3, 8}) {
        for (size_t chunk : {size_t{7}, size_t{1000}, size_t{5000}}) {
          tuning.threads = threads;
          tuning.chunk = chunk;
          if (!EvictDataFile()) GTEST_SKIP() << "the page cache keeps this file system's pages";
          ASSERT_EQ(Scan(query, SearchKind::ByName), expected)
              << "round " << round << " query '" << query << "', " << threads << " threads, chunk "
              << chunk;
          ++searches;
        }
      }
    }
  }
  std::printf("figure: %d searches of a file not in memory\n", searches);
}

// Reads as slow as a disk's, on a system that will not say what its page
// cache holds: which thread made each, in the order they were made.
struct SlowRead {
  uint64_t offset;
  bool on_the_caller;
};
std::vector<SlowRead> slow_reads;
std::mutex slow_reads_taken;
pid_t searching_thread = 0;

ssize_t SlowPread(int fd, void* bytes, size_t length, off_t offset) {
  SleepMicroseconds(300);
  {
    std::lock_guard<std::mutex> taken(slow_reads_taken);
    slow_reads.push_back({static_cast<uint64_t>(offset), gettid() == searching_thread});
  }
  return pread(fd, bytes, length, offset);
}

int CacheStatRefused(int, CacheStatRange*, CacheStat*) {
  errno = ENOSYS;
  return -1;
}

// As the C library answers for RWF_NOWAIT where the system lacks preadv2.
ssize_t Preadv2Refused(int, const iovec*, int, off_t, int) {
  errno = EOPNOTSUPP;
  return -1;
}

TEST_F(SearchTest, AFileComingAsSlowlyAsFromADiskIsReadInOrderWhereThePageCacheIsUntold) {
  // Without cachestat the first rounds are timed: a round slower than memory
  // gives came from the disk, and the rest of the search reads in order.
  std::string file;
  for (int k = 0; k < 1000; ++k) {
    file += (k % 97 == 0 ? "Xavier\r\n" : "Jonas\r\n") + std::string("Kazlauskas\r\n") +
            std::to_string(20050000 + k) + "\r\nG\r\nuser\r\n";
  }
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  // Fewer than 22 matches, so that the search reads the whole file.
  const Found expected = PlainScan("xavier", SearchKind::ByName);
  for (int threads : {2, 4, 8}) {
    slow_reads.clear();
    searching_thread = gettid();
    tuning.threads = threads;
    tuning.chunk = 300;
    tuning.calls.pread = SlowPread;
    tuning.calls.cachestat = CacheStatRefused;
    tuning.calls.preadv2 = Preadv2Refused;  // as under qemu
    tuning.filter_pick = 0;                 // no sample of the file, read through pread then
    ASSERT_EQ(Scan("xavier", SearchKind::ByName), expected) << threads << " threads";
    // The rounds offered before the first was timed, at most two chunks a
    // thread, may be read by any thread; after them the calling thread reads.
    const uint64_t any_thread_before = 2 * static_cast<uint64_t>(threads) * tuning.chunk;
    ASSERT_GT(file.size(), 4 * any_thread_before) << "the file is too small to show it";
    uint64_t last_offset = 0;
    size_t in_order = 0;
    for (const SlowRead& read : slow_reads) {
      if (read.offset < any_thread_before) continue;
      EXPECT_TRUE(read.on_the_caller) << threads << " threads, offset " << read.offset;
      EXPECT_GT(read.offset, last_offset) << threads << " threads";
      last_offset = read.offset;
      ++in_order;
    }
    EXPECT_GT(in_order, 0u);
  }
}
