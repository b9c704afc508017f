// SPDX-License-Identifier: MIT
#include "search/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/plain_scan.h"
#include "tests/support/temp_dir.h"

namespace {

// Which call of one kind fails: the `nth` (from 1), and with `always` every
// one after it too. The offsets of the failed reads are noted, since the
// search then meets the fault at one of them.
struct Sweep {
  std::atomic<int> calls{0};
  int nth = 0;  // 0: none fails
  bool always = false;
  int errno_value = EIO;
  std::mutex mutex;
  std::set<long long> failed_reads;
} sweep;

bool FailsNow() {
  const int call = ++sweep.calls;
  if (sweep.nth == 0 || call < sweep.nth || (!sweep.always && call > sweep.nth)) return false;
  errno = sweep.errno_value;
  return true;
}

int Reopen() { return FailsNow() ? DataFileErrorCode(sweep.errno_value) : RewindDataFile(); }
ssize_t Pread(int fd, void* bytes, size_t length, off_t offset) {
  if (!FailsNow()) return pread(fd, bytes, length, offset);
  std::lock_guard<std::mutex> hold(sweep.mutex);
  sweep.failed_reads.insert(offset);
  errno = sweep.errno_value;
  return -1;
}
ssize_t Preadv2(int fd, const iovec* pieces, int count, off_t offset, int flags) {
  return FailsNow() ? -1 : preadv2(fd, pieces, count, offset, flags);
}
int Open(const char* path, int flags) {
  return FailsNow() ? -1 : SystemCallsOfTheSystem().open(path, flags);
}
int Fstat(int fd, struct stat* info) { return FailsNow() ? -1 : fstat(fd, info); }
int Fadvise(int fd, off_t offset, off_t length, int advice) {
  return FailsNow() ? sweep.errno_value : posix_fadvise(fd, offset, length, advice);
}
void* Mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  return FailsNow() ? MAP_FAILED : mmap(at, length, protection, flags, fd, offset);
}
int Munmap(void* at, size_t length) {
  // A failing munmap gives nothing back; the sweep still gives it back, so
  // that hundreds of searches do not fill the address space.
  const int result = munmap(at, length);
  return FailsNow() ? -1 : result;
}
int Madvise(void* at, size_t length, int advice) {
  return FailsNow() ? -1 : madvise(at, length, advice);
}
int Cachestat(int fd, CacheStatRange* range, CacheStat* stat) {
  return FailsNow() ? -1 : SystemCallsOfTheSystem().cachestat(fd, range, stat);
}
int Affinity(cpu_set_t* cpus) {
  return FailsNow() ? -1 : SystemCallsOfTheSystem().sched_getaffinity(cpus);
}
ssize_t ReadSystemFile(const char* path, char* bytes, size_t room) {
  return FailsNow() ? -1 : SystemCallsOfTheSystem().read_system_file(path, bytes, room);
}
long OnlineCpus() { return FailsNow() ? -1 : SystemCallsOfTheSystem().online_cpus(); }
int StartThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                void* argument) {
  return FailsNow() ? sweep.errno_value : pthread_create(thread, attributes, run, argument);
}

// What a search may end with when a call of the kind fails, beside the plain
// reader's results.
enum class Outcome {
  kAsPlain,       // the search goes on another way
  kReopenError,   // error 161 at the reopen; or, failing later, as kAsPlain
  kFaultAtARead,  // error 161 where the plain reader meets a fault at a failed read
  kOutOfMemory,   // error 203
};

struct Kind {
  const char* name;
  void (*plant)(SearchSystemCalls&);
  Outcome outcome;
  bool maps_memory;  // also failed with ENOMEM
};

const Kind kKinds[] = {
    {"reopen", [](SearchSystemCalls& c) { c.reopen = Reopen; }, Outcome::kReopenError, false},
    {"pread", [](SearchSystemCalls& c) { c.pread = Pread; }, Outcome::kFaultAtARead, false},
    {"preadv2", [](SearchSystemCalls& c) { c.preadv2 = Preadv2; }, Outcome::kAsPlain, false},
    // The data file is opened again, and its type checked, through the table too.
    {"open", [](SearchSystemCalls& c) { c.open = Open; }, Outcome::kReopenError, false},
    {"fstat", [](SearchSystemCalls& c) { c.fstat = Fstat; }, Outcome::kReopenError, false},
    {"fadvise", [](SearchSystemCalls& c) { c.fadvise = Fadvise; }, Outcome::kAsPlain, false},
    {"mmap", [](SearchSystemCalls& c) { c.mmap = Mmap; }, Outcome::kOutOfMemory, true},
    {"munmap", [](SearchSystemCalls& c) { c.munmap = Munmap; }, Outcome::kAsPlain, true},
    {"madvise", [](SearchSystemCalls& c) { c.madvise = Madvise; }, Outcome::kAsPlain, true},
    {"cachestat", [](SearchSystemCalls& c) { c.cachestat = Cachestat; }, Outcome::kAsPlain, false},
    {"sched_getaffinity", [](SearchSystemCalls& c) { c.sched_getaffinity = Affinity; },
     Outcome::kAsPlain, false},
    {"read_system_file", [](SearchSystemCalls& c) { c.read_system_file = ReadSystemFile; },
     Outcome::kAsPlain, false},
    {"online_cpus", [](SearchSystemCalls& c) { c.online_cpus = OnlineCpus; }, Outcome::kAsPlain,
     false},
    // The calling thread runs the chunks of a thread that was not started.
    {"start_thread", [](SearchSystemCalls& c) { c.start_thread = StartThread; }, Outcome::kAsPlain,
     false},
};

struct Setting {
  int threads;  // 0: as the search chooses
  size_t chunk;
  bool maps;
};

class SystemCallsTest : public TempDirTest {
 protected:
  void TearDown() override {
    sweep.nth = 0;
    PlantReadFault(-1, 0);
    SetSearchTuningForTests(SearchTuning{});
    TempDirTest::TearDown();
  }

  // Every call of every kind failed in turn, once and from there on, at every
  // setting, until the searches make fewer calls of the kind than that; each
  // search must end as the plain reader does or with the kind's own error.
  void SweepEveryCall(const char* query, const std::vector<Setting>& settings) {
    const Found plain = PlainScan(query, SearchKind::ByName);
    int failed_searches = 0, searches = 0;
    std::string most_calls;
    for (const Kind& kind : kKinds) {
      int most = 0;
      for (int errno_value : {EIO, ENOMEM, EINTR}) {
        if (errno_value == ENOMEM && !kind.maps_memory) continue;
        // An interrupted read is read again, and changes nothing.
        if (errno_value == EINTR && kind.outcome != Outcome::kFaultAtARead) continue;
        for (bool always : {false, true}) {
          if (always && errno_value == EINTR) continue;
          for (const Setting& setting : settings) {
            for (int nth = 1;; ++nth) {
              SearchTuning tuning;
              tuning.threads = setting.threads;
              tuning.chunk = setting.chunk;
              tuning.mapping_allowed = setting.maps;
              kind.plant(tuning.calls);
              SetSearchTuningForTests(tuning);
              sweep.calls = 0;
              sweep.nth = nth;
              sweep.always = always;
              sweep.errno_value = errno_value;
              sweep.failed_reads.clear();
              SearchOutcome outcome = CollectMatches(MakeText(query), SearchKind::ByName);
              sweep.nth = 0;
              SetSearchTuningForTests(SearchTuning{});
              const Found got = FoundOf(outcome);
              const std::string what =
                  std::string(kind.name) + " call " + std::to_string(nth) +
                  (always ? " and after" : "") + ", errno " + std::to_string(errno_value) + ", " +
                  std::to_string(setting.threads) + " threads, chunk " +
                  std::to_string(setting.chunk) + (setting.maps ? ", mapped" : "");
              ASSERT_EQ(LiveResultNodes(), 0) << what;
              if (got != plain) {
                ++failed_searches;
                ASSERT_TRUE(EndsAsAllowed(kind, query, got)) << what << ": " << got;
              }
              ++searches;
              most = std::max(most, nth - 1);
              if (sweep.calls < nth) break;
            }
          }
        }
      }
      most_calls += std::string(" ") + kind.name + " " + std::to_string(most);
    }
    std::printf(
        "figure: %d searches failed a call, %d of them ended with an error; calls "
        "of each kind in one search at most:%s\n",
        searches, failed_searches, most_calls.c_str());
    EXPECT_GT(failed_searches, 0);
  }

 private:
  bool EndsAsAllowed(const Kind& kind, const char* query, const Found& got) {
    switch (kind.outcome) {
      case Outcome::kAsPlain:
        return false;
      case Outcome::kReopenError:
        return got == Failure(161, kPlaceReopenDataFile);
      case Outcome::kOutOfMemory:
        return got == Failure(203, kPlaceResultNode);
      case Outcome::kFaultAtARead:
        break;
    }
    if (got.error != 161 || sweep.errno_value == EINTR) return false;
    for (long long offset : sweep.failed_reads) {
      PlantReadFault(offset, EIO);
      const Found expected = PlainScan(query, SearchKind::ByName);
      PlantReadFault(-1, 0);
      if (got == expected) return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(SystemCallsTest, AFailureOfAnyCallEndsTheSearchAsTheReaderWouldOrChangesNothing) {
  // Matches in several rounds, a few short of the 22 that end a search.
  std::string file;
  for (int i = 0; i < 60; ++i)
    file += i % 4 == 1 ? "Tomas\r\nN" + std::to_string(i) + "\r\n1\r\nG\r\nu\r\n"
                       : "Ona\rM\r2\rH\rv\r\n";
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  SweepEveryCall("tomas", {{1, 256, true},
                           {1, 256, false},
                           {2, 256, false},
                           {2, 256, true},
                           {4, 128, false},
                           {4, 128, true}});
}

TEST_F(SystemCallsTest, AFailureOfAnyCallInALargeFilesSearchEndsItAsTheReaderWould) {
  // Over 16 MiB, a search chooses its threads from the CPUs and, on one
  // thread, asks how the page cache holds the file; 30 matches at its start
  // end the search early.
  std::string file;
  for (int i = 0; i < 30; ++i) file += "Tomas\r\nN" + std::to_string(i) + "\r\n1\r\nG\r\nu\r\n";
  file += std::string((17 << 20) - file.size(), 'x') + "\r\n";
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  SweepEveryCall("tomas", {{0, 4096, true}, {1, 4096, true}, {1, 0, false}});
}
