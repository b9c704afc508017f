// SPDX-License-Identifier: MIT
// The search's memory: a result node refused, the pages a search holds, too
// little memory for every thread, and many searches leaving the address
// space and the descriptors as they found them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "search/reads.h"
#include "search/result_list.h"
#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/fault_plan.h"
#include "tests/support/search_fixture.h"

TEST_F(SearchTest, NoMemoryForANodeEndsWithError203) {
  UseStudents(kStudents);
  PlantNodeRefusal(tuning, {2, 0, ENOMEM});                  // the second node and every later one
  SearchOutcome outcome = Search("as", SearchKind::ByName);  // three matches
  EXPECT_EQ(outcome.error, 203);
  EXPECT_EQ(outcome.place, kPlaceResultNode);
  EXPECT_EQ(outcome.list.count, 0);
  EXPECT_EQ(LiveResultNodes(), 0) << "the matches before are let go";
}

namespace {

// A field of /proc/self/status, in KiB; -1 when the system has none.
long StatusKib(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, field, length) == 0) kib = std::atol(line + length + 1);
  std::fclose(status);
  return kib;
}

// Sets the peak resident size back to the present one.
bool ClearPeakResidentSize() {
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return false;
  const bool cleared = std::fputs("5", clear) >= 0;
  return std::fclose(clear) == 0 && cleared;
}

}  // namespace

TEST_F(SearchTest, ASearchHoldsFewOfTheFilesPagesWhateverItsSize) {
  // The mapped pages a search has passed count as its memory until they are
  // given back: one thread gives them back 2 MiB at a time, several 16 MiB
  // at a time (each time costs the others' CPUs a flush of their TLB), with
  // the rounds in flight ahead; a copying search holds its buffers alone.
  // Beside them, the huge-pages probe maps 2 MiB at each spot of a batch for
  // a moment, a huge page each where the cache holds the file in them.
  const long probed_mib = 2 * kHugePagesProbeBatch;
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow of the pages read counts as resident";
#endif
  std::string records;
  while (records.size() < 96u << 20)
    records += "Ona\r\nMaironyte\r\n20051234\r\nIF-05/1\r\nonamai\r\n";
  WriteFile("ZORVEK~1.dat", records);
  ASSERT_EQ(OpenDataFile(), 0);
  for (bool maps : {true, false}) {
    tuning.map_large_files_in_small_pages = maps;  // a file just written is held in them
    tuning.mapping_allowed = maps;
    for (auto [threads, most_mib] : {std::pair{1, 8}, std::pair{4, 32}}) {
      tuning.threads = threads;
      const long before = StatusKib("VmRSS");
      if (before < 0 || !ClearPeakResidentSize()) GTEST_SKIP() << "no peak resident size to read";
      EXPECT_EQ(Scan("xavier", SearchKind::ByName).records.size(), 0u);
      EXPECT_LT(StatusKib("VmHWM") - before, (most_mib + probed_mib) * 1024)
          << threads << " threads" << (maps ? ", mapped" : ", copied");
    }
  }
}

namespace {

// The search's own memory, as under a small address space: what it holds at
// once may not pass the budget. The file's mappings, and the room a mapping
// reserves before the file is mapped into it, are let be.
struct MemoryBudget {
  size_t left = 0;
  std::vector<std::pair<void*, size_t>> given;
} budget;

void* MmapWithinBudget(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  const bool own = (flags & MAP_ANONYMOUS) != 0 && protection != PROT_NONE;
  if (own && length > budget.left) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* got = mmap(at, length, protection, flags, fd, offset);
  if (own && got != MAP_FAILED) {
    budget.left -= length;
    budget.given.push_back({got, length});
  }
  return got;
}

int MunmapWithinBudget(void* at, size_t length) {
  for (auto given = budget.given.begin(); given != budget.given.end(); ++given)
    if (given->first == at) {
      budget.left += given->second;
      budget.given.erase(given);
      break;
    }
  return munmap(at, length);
}

}  // namespace

TEST_F(SearchTest, TooLittleMemoryForEveryThreadTakesFewerOrSmallerChunks) {
  std::vector<Student> students;
  for (int i = 0; i < 3000; ++i)
    students.push_back(i % 150 == 7 ? Student{"Tomas", Numbered("N", i), "1", "G", "u"}
                                    : Student{"Other", "Person", "2", "G", "v"});
  UseStudents(students);
  const Found plain = PlainScan("tomas", SearchKind::ByName);
  ASSERT_EQ(plain.records.size(), 20u);
  // 8 threads with 128 KiB chunks want some 7 MiB; one thread with a page's
  // chunk some 23 KiB beside the search's state.
  struct Case {
    size_t budget;
    bool found;  // else error 203: not even one thread's smallest chunk can be had
  } cases[] = {{size_t{1} << 30, true},
               {2 << 20, true},
               {256 << 10, true},
               {80 << 10, true},
               {50 << 10, false}};
  for (const Case& c : cases) {
    for (auto [threads, maps] : {std::pair{8, false}, std::pair{1, true}, std::pair{1, false}}) {
      tuning = SearchTuning{};
      tuning.threads = threads;
      tuning.chunk = 128 * 1024;
      tuning.mapping_allowed = maps;
      tuning.calls.mmap = MmapWithinBudget;
      tuning.calls.munmap = MunmapWithinBudget;
      budget = {c.budget, {}};
      EXPECT_EQ(Scan("tomas", SearchKind::ByName), c.found ? plain : Failure(203, kPlaceResultNode))
          << c.budget << " bytes, " << threads << " threads" << (maps ? ", mapped" : "");
      EXPECT_EQ(budget.given.size(), 0u) << "all given back";
      EXPECT_EQ(LiveResultNodes(), 0);
    }
  }
}

namespace {

// Lines of /proc/self/maps: the process's mappings; -1 when the system has none.
int Mappings() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(maps)) != EOF;) lines += c == '\n';
  std::fclose(maps);
  return lines;
}

// The mappings of the data file, by the file's path in /proc/self/maps.
int MappingsOfTheDataFile() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  int found = 0;
  for (char line[4096]; std::fgets(line, sizeof line, maps) != nullptr;)
    found += std::strstr(line, "ZORVEK~1.dat") != nullptr;
  std::fclose(maps);
  return found;
}

// The open descriptors, as /proc/self/fd lists them, with what each names.
std::vector<std::string> Descriptors() {
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error) continue;  // the listing's own, closed by now
    fds.push_back(entry.path().filename().string() + " " + target.string());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace

TEST_F(SearchTest, ManySearchesLeaveTheAddressSpaceAndTheDescriptorsAsTheyFoundThem) {
  // Each search maps the file or takes memory of its own straight from the
  // system, and one of a large file on one thread maps a piece of it to ask
  // how the page cache holds it: all of it goes back, on every path, or the
  // address space fills. A search opens no file of its own that stays open.
  if (Mappings() < 0) GTEST_SKIP() << "no /proc/self/maps";
  std::vector<Student> small(200, {"Other", "Person", "2", "G", "v"});
  small.push_back({"Tomas", "Last", "1", "G", "u"});
  // Past 16 MiB, with its matches at the start, so that the search ends early.
  std::string large = FileOf(std::vector<Student>(30, {"Tomas", "First", "1", "G", "u"}));
  large += std::string((17 << 20) - large.size(), 'x') + "\r\n";
  const struct {
    const char* what;
    std::string file;
    size_t found;
    int searches;
  } cases[] = {{"a small file", FileOf(small), 1, 200}, {"a file past 16 MiB", large, 22, 120}};
  for (const auto& c : cases) {
    WriteFile("ZORVEK~1.dat", c.file);
    ASSERT_EQ(OpenDataFile(), 0);
    // The first searches' lazy setup, and the threads' stacks, which the C
    // library keeps for the next threads.
    for (int threads : {1, 2, 3}) {
      tuning = SearchTuning{};
      tuning.chunk = 4096;
      tuning.threads = threads;
      ASSERT_EQ(Find("tomas", SearchKind::ByName).size(), c.found);
    }
    const int before = Mappings();
    const std::vector<std::string> descriptors = Descriptors();
    for (int search = 0; search < c.searches; ++search) {
      tuning = SearchTuning{};
      tuning.chunk = search % 4 == 3 ? 0 : 4096;
      tuning.threads = 1 + search % 3;
      tuning.mapping_allowed = search % 6 != 0;  // one thread maps the file, or reads it
      // Held in small pages, a large file is mapped only when told to.
      tuning.map_large_files_in_small_pages = search % 12 == 4;
      ASSERT_EQ(Find("tomas", SearchKind::ByName).size(), c.found) << c.what;
    }
    // The heap may map a few areas of its own meanwhile, AddressSanitizer's
    // a dozen; a search's mapping left behind would be one a search, or one
    // in every twelve where a single path of those below left it.
#if defined(__SANITIZE_ADDRESS__)
    const int heap_areas = 16;
#else
    const int heap_areas = 8;
#endif
    EXPECT_LE(Mappings(), before + heap_areas) << c.what;
    EXPECT_EQ(MappingsOfTheDataFile(), 0) << c.what;
    EXPECT_EQ(Descriptors(), descriptors) << c.what;
  }
}
