// SPDX-License-Identifier: MIT
#include "search/read_plan.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "search/own_memory.h"
#include "search/reads.h"
#include "search/tuning.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// 1 GiB, the size of the largest cases and of the sparse file behind them.
constexpr uint64_t kLarge = 1024 * kMiB;

// The machine a plan is made on: the CPUs the process may use, the tasks
// running on the whole system (the search among them), and whether the
// page cache holds the file in huge pages; the probe's looks are counted.
struct Machine {
  int cpus = 1;
  // The search counts as one, so 1 means an otherwise idle system, and 5 means four tasks compete
  // with it.
  int running = 1;
  bool huge = false;
  int probe_looks = 0;
  // The total the next look will report, in KiB; it grows only where `huge` is set.
  long pmd_mapped_kib = 0;
} machine;

// Allows the CPUs from 0 up, as many as the machine has; FakeOnline gives the same number, so the
// two sources agree.
int FakeAffinity(cpu_set_t* set) {
  CPU_ZERO(set);
  for (int cpu = 0; cpu < machine.cpus; ++cpu) CPU_SET(cpu, set);
  return 0;
}

long FakeOnline() { return machine.cpus; }

// Stands in for three files under /proc; for another path `n` stays -1 and the caller gets ENOENT,
// as for a file that does not exist.
ssize_t FakeSystemFile(const char* path, char* bytes, size_t room) {
  const std::string name = path;
  int n = -1;
  if (name == "/proc/loadavg") {
    // The running tasks are the number before the slash in the fourth field; the other numbers are
    // filler.
    n = std::snprintf(bytes, room, "0.00 0.00 0.00 %d/100 4242\n", machine.running);
  } else if (name == "/proc/self/smaps_rollup") {
    ++machine.probe_looks;
    // Printed before the total grows, so the first look gives the starting 1000. With `huge` set
    // the second is higher by 2048 KiB, one huge page, for each spot of a batch; otherwise every
    // look reads 1000.
    n = std::snprintf(bytes, room, "FilePmdMapped: %ld kB\n", machine.pmd_mapped_kib);
    // Each look after the probe faulted its spots in finds them all mapped huge.
    if (machine.huge) machine.pmd_mapped_kib += kHugePagesProbeBatch * 2048;
  } else if (name == "/proc/self/cgroup") {
    // The process sits in the root of the cgroup v2 tree. A limit file looked for through this
    // fake would get ENOENT, so no quota lowers the CPU count.
    n = std::snprintf(bytes, room, "0::/\n");
  }
  if (n < 0) errno = ENOENT;
  return n;
}

class ReadPlanTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A sparse file as large as the largest case: the probe maps spots of it.
    fd_ = open("big", O_RDWR | O_CREAT | O_TRUNC, 0600);
    // A fatal failure in SetUp keeps the test's body from running, so no plan is made on a bad
    // descriptor.
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(ftruncate(fd_, static_cast<off_t>(kLarge)), 0);
  }

  // Resets the tuning here rather than in the tests, so the fakes go even when a test stops early.
  void TearDown() override {
    close(fd_);
    SetSearchTuningForTests(SearchTuning{});
    TempDirTest::TearDown();
  }

  int fd_ = -1;
};

}  // namespace

// Unforced, the threads are the CPUs less the other running tasks, from 1 to 16: 8 CPUs with 5
// running leave 8 - 4 = 4, and 4 CPUs with 9 running would leave -4, so 1. A forced count passes
// over both the CPUs and the 16, up to kMostForcedThreads, but does not bring the probe to a small
// file.
TEST_F(ReadPlanTest, ThreadsAreTheCpusFreeAndTheProbeIsAskedWhereMappingMayWin) {
  const struct {
    const char* what;
    uint64_t size;
    // 0 forces nothing.
    int forced;
    int cpus;
    int running;
    bool huge;
    int threads;
    bool asked;
    bool in_huge_pages;
  } kCases[] = {
      {"a file under 16 MiB: one thread, never asked", 16 * kMiB - 1, 0, 8, 1, true, 1, false,
       false},
      {"one CPU, huge pages", kLarge, 0, 1, 1, true, 1, true, true},
      {"one CPU, small pages", kLarge, 0, 1, 1, false, 1, true, false},
      {"two CPUs", kLarge, 0, 2, 1, true, 2, true, true},
      {"four CPUs, small pages", kLarge, 0, 4, 1, false, 4, true, false},
      {"nine CPUs, huge pages", kLarge, 0, 9, 1, true, 9, true, true},
      {"every CPU of a large machine: at most 16", kLarge, 0, 64, 1, false, 16, true, false},
      {"half the CPUs busy with others", kLarge, 0, 8, 5, true, 4, true, true},
      {"every CPU busy: one", kLarge, 0, 4, 9, false, 1, true, false},
      {"forced threads past the CPUs", kLarge, 6, 2, 1, true, 6, true, true},
      {"forced past the most", kLarge, 1000, 2, 1, true, kMostForcedThreads, true, true},
      {"forced on a small file", kMiB, 3, 1, 1, true, 3, false, false},
  };
  for (const auto& c : kCases) {
    // The total starts at 1000 rather than 0: huge pages mapped before the probe must not pass for
    // the file's, only a rise between looks counts.
    machine = {c.cpus, c.running, c.huge, 0, 1000};
    SearchTuning tuning;
    tuning.threads = c.forced;
    tuning.calls.sched_getaffinity = FakeAffinity;
    tuning.calls.online_cpus = FakeOnline;
    tuning.calls.read_system_file = FakeSystemFile;
    SetSearchTuningForTests(tuning);
    // The size comes from the case, not from the descriptor, whose file is 1 GiB throughout.
    const ThreadPlan plan = PlanThreads(fd_, c.size);
    EXPECT_EQ(plan.threads, c.threads) << c.what;
    EXPECT_EQ(machine.probe_looks > 0, c.asked) << c.what;
    EXPECT_EQ(plan.in_huge_pages, c.in_huge_pages) << c.what;
  }
}

// A small file gets a chunk in whole 4 KiB pages, larger than the file itself: 10000 bytes take 3
// pages, 12288, and 300 KiB, exactly 75 pages, takes 76, 311296. For a large file the chunk drops
// to 512 KiB at nine threads, but only where it is not mapped.
TEST_F(ReadPlanTest, ChunksAndRoundsFollowTheThreadsAndTheByteSource) {
  const struct {
    int threads;
    uint64_t size;
    bool maps;
    size_t chunk;
  } kChunks[] = {
      {1, kLarge, false, 1024 * 1024},
      {1, kLarge, true, 1024 * 1024},
      {2, kLarge, false, 1024 * 1024},
      {8, kLarge, false, 1024 * 1024},
      {9, kLarge, false, 512 * 1024},
      {2, kLarge, true, 1024 * 1024},
      {16, kLarge, true, 1024 * 1024},
      {4, 10000, false, 12288},
      {1, 0, true, 4096},
      {4, 300 * 1024, true, 311296},
  };
  SetSearchTuningForTests(SearchTuning{});
  for (const auto& c : kChunks)
    EXPECT_EQ(ChunkFor(c.threads, c.size, c.maps), c.chunk)
        << c.threads << " threads, " << c.size << " bytes" << (c.maps ? ", mapped" : "");
  SearchTuning tuning;
  // No multiple of a page, so the check also shows that a forced chunk is not rounded.
  tuning.chunk = 777;
  SetSearchTuningForTests(tuning);
  EXPECT_EQ(ChunkFor(4, kLarge, true), 777u) << "the tuning's chunk wins";

  // A round is a chunk a thread up to four, then a quarter of the threads;
  // the rounds in flight hold twice the threads' chunks, two to eight.
  const struct {
    // Twenty threads: 20 / 4 = 5 chunks a round, and 40 / 5 = 8 rounds in flight. Fifteen: 4
    // chunks, and 30 / 4 rounds down to 7. One thread is the exception, with a single round.
    int threads, chunks, in_flight;
  } kRounds[] = {{1, 1, 1},  {2, 2, 2},  {3, 3, 2},  {4, 4, 2},  {5, 4, 2},   {8, 4, 4},
                 {14, 4, 7}, {15, 4, 7}, {16, 4, 8}, {20, 5, 8}, {128, 32, 8}};
  for (const auto& r : kRounds) {
    const RoundLayout layout = RoundLayoutFor(r.threads);
    EXPECT_EQ(layout.chunks, r.chunks) << r.threads << " threads";
    EXPECT_EQ(layout.in_flight, r.in_flight) << r.threads << " threads";
    // Bounds the chunks held at once, and so the memory for them; the rows above stay within twice
    // the threads even without the 2 added.
    EXPECT_LE(layout.chunks * layout.in_flight, 2 * r.threads + 2) << r.threads << " threads";
  }
}

// A refusal to map beats everything, the forcing included. Next, a small file is mapped whatever
// its pages; only a large one needs huge pages or the forcing.
TEST_F(ReadPlanTest, ALargeFileIsMappedOnlyWhereTheCacheHoldsItInHugePages) {
  const struct {
    const char* what;
    uint64_t size;
    bool in_huge_pages;
    bool mapping_allowed;
    bool forced_in_small_pages;
    bool maps;
  } kCases[] = {
      {"a small file", kMiB, false, true, false, true},
      {"a large one in huge pages", kLarge, true, true, false, true},
      {"a large one in small pages, or a mix", kLarge, false, true, false, false},
      {"forced in small pages", kLarge, false, true, true, true},
      {"mapping refused", kMiB, true, false, true, false},
  };
  for (const auto& c : kCases) {
    SearchTuning tuning;
    tuning.mapping_allowed = c.mapping_allowed;
    tuning.map_large_files_in_small_pages = c.forced_in_small_pages;
    SetSearchTuningForTests(tuning);
    EXPECT_EQ(MapsTheFile(c.size, c.in_huge_pages), c.maps) << c.what;
  }
  EXPECT_EQ(LetGoStretchFor(1), kHugePage) << "one thread flushes its own TLB alone";
  // With a second thread, other CPUs may hold the mapping in their TLBs too; a stretch eight times
  // as long needs an eighth as many flushes.
  EXPECT_EQ(LetGoStretchFor(2), 8 * kHugePage);
}
