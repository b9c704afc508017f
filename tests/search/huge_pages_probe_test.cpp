// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "search/reads.h"
#include "search/tuning.h"
#include "tests/support/temp_dir.h"

namespace {

// What smaps_rollup tells: FilePmdMapped is 1000 KiB before the probe, and
// `first` or `later` KiB more while the first or a later batch of its spots
// is faulted in (each is given back before the next).
struct Rollup {
  long first = 0;
  long later = 0;
  bool readable = true;
  // Counts only the reads that succeed; a refused one returns before the count goes up.
  int looks = 0;
} rollup;

ssize_t FakeRollup(const char* path, char* bytes, size_t room) {
  if (std::string(path) != "/proc/self/smaps_rollup" || !rollup.readable) {
    errno = ENOENT;
    return -1;
  }
  const long mapped = 1000 + (rollup.looks == 0   ? 0
                              : rollup.looks == 1 ? rollup.first
                                                  : rollup.later);
  ++rollup.looks;
  return std::snprintf(bytes, room, "Rss: 100 kB\nFilePmdMapped: %ld kB\nShared: 0 kB\n", mapped);
}

int RefusedAdvice(void*, size_t, int) {
  errno = EINVAL;  // a kernel before MADV_POPULATE_READ
  return -1;
}

class HugePagesProbeTest : public TempDirTest {};

}  // namespace

TEST_F(HugePagesProbeTest, SaysYesOnlyWhereMapping2MiBAtEachSpotAddsAHugePage) {
  // A look before the first batch and after each; a batch that falls short
  // ends the probe.
  constexpr long kBatch = kHugePagesProbeBatch * 2048L;
  constexpr int kAllLooks =
      1 + (kHugePagesProbeSpots + kHugePagesProbeBatch - 1) / kHugePagesProbeBatch;
  static_assert(kAllLooks > 2, "the cases below take two batches at least");
  WriteFile("big", std::string(5 << 20, 'x'));
  WriteFile("small", std::string((4 << 20) - 1, 'x'));
  const struct {
    const char* case_name;
    const char* file;
    long first, later;  // KiB more in huge pages with a batch faulted in
    bool readable;
    bool advice_refused;
    bool expected;
    int looks;
  } kCases[] = {
      {"held in huge pages", "big", kBatch, kBatch, true, false, true, kAllLooks},
      {"held in small pages", "big", 0, 0, true, false, false, 2},
      {"one spot of the first batch in small pages", "big", kBatch - 2048, kBatch, true, false,
       false, 2},
      {"one spot of a later batch in small pages", "big", kBatch, kBatch - 2048, true, false, false,
       3},
      {"only part of a huge page more", "big", kBatch - 1024, kBatch, true, false, false, 2},
      {"the system will not say", "big", kBatch, kBatch, false, false, false, 0},
      {"the pages cannot be faulted in ahead", "big", kBatch, kBatch, true, true, false, 2},
      {"a file under two huge pages is not asked", "small", kBatch, kBatch, true, false, false, 0},
  };
  for (const auto& c : kCases) {
    rollup = {c.first, c.later, c.readable, 0};
    SearchTuning tuning;
    tuning.calls.read_system_file = FakeRollup;
    if (c.advice_refused) tuning.calls.madvise = RefusedAdvice;
    SetSearchTuningForTests(tuning);
    const int fd = open(c.file, O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t size = lseek(fd, 0, SEEK_END);
    EXPECT_EQ(FileHeldInHugePages(fd, static_cast<uint64_t>(size)), c.expected) << c.case_name;
    EXPECT_EQ(rollup.looks, c.looks) << c.case_name;
    close(fd);
  }
  SetSearchTuningForTests(SearchTuning{});
}

TEST_F(HugePagesProbeTest, LeavesTheAddressSpaceAsItFoundItWhateverTheFilesSize) {
  // The probe maps the whole file at a huge page's boundary, from a
  // reservation trimmed to it: a file that ends within a page must not leave
  // the reservation's tail behind.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator maps areas of its own meanwhile";
#endif
  const auto maps = [] {
    std::string text;
    if (FILE* file = std::fopen("/proc/self/maps", "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, file) != nullptr) text += line;
      std::fclose(file);
    }
    return text;
  };
  for (size_t size : {size_t{5} << 20, (size_t{5} << 20) + 3, (size_t{9} << 20) - 1}) {
    WriteFile("file", std::string(size, 'x'));
    const int fd = open("file", O_RDONLY);
    ASSERT_GE(fd, 0);
    FileHeldInHugePages(fd, size);  // whatever the C library sets up the first time
    const std::string before = maps();
    FileHeldInHugePages(fd, size);
    EXPECT_EQ(maps(), before) << size << " bytes";
    close(fd);
  }
}
