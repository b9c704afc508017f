// SPDX-License-Identifier: MIT
// The mapped search: pages lost under the mapping, the window, a file that
// grows, is cut or tells less than it holds, and the bus-error handler put
// back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/text_conversion.h"
#include "search/kernels/scan_kernel.h"
#include "search/result_list.h"
#include "search/search.h"
#include "search/tuning.h"
#include "signals/fatal_signals.h"
#include "tests/support/search_fixture.h"

bool cut_done = false;

// A mapped search lands a page the file lost meanwhile through the fatal
// signals' handling, which the program installs at its start.
void HearLostPages() { InstallFatalSignalHandlers(); }

TEST_F(SearchTest, AFileCutShortUnderTheMappingIsReadAgainWhereItEnds) {
  HearLostPages();
  // The search maps the file; pages cut off meanwhile fault where they are
  // touched, in whichever thread scans them, and the round is read again the
  // ordinary way, as is the rest of the search; rounds mapped ahead meanwhile
  // land alike.
  std::vector<Student> students;
  for (int i = 0; i < 1000; ++i) students.push_back({"Tomas", Numbered("N", i), "1", "G", "u"});
  std::vector<Student> others(1000, {"Other", "Person", "2", "G", "v"});
  for (auto [threads, chunk] : {std::pair{1, 0}, std::pair{3, 4096}, std::pair{5, 1024}}) {
    for (bool matches_after_the_cut : {false, true}) {
      UseStudents(matches_after_the_cut ? others : students);
      if (matches_after_the_cut) {  // the only match lies past the cut
        WriteFile("ZORVEK~1.dat", FileOf(others) + FileOf({students[0]}));
        ASSERT_EQ(OpenDataFile(), 0);
      }
      tuning.threads = threads;
      tuning.chunk = static_cast<size_t>(chunk);
      cut_done = false;
      tuning.after_mapping = [] {
        if (cut_done) return;
        cut_done = true;
        ASSERT_EQ(truncate("ZORVEK~1.dat", 8192), 0);  // whole pages go
      };
      struct sigaction before, after;
      sigaction(SIGBUS, nullptr, &before);
      const Found found = Scan("tomas", SearchKind::ByName);
      tuning.after_mapping = nullptr;
      sigaction(SIGBUS, nullptr, &after);
      const std::string what = std::to_string(threads) + " threads, " +
                               (matches_after_the_cut ? "the match past the cut" : "matches");
      EXPECT_TRUE(cut_done) << what;
      EXPECT_EQ(after.sa_handler, before.sa_handler) << what << ": the handler from before is back";
      EXPECT_EQ(found, PlainScan("tomas", SearchKind::ByName)) << what;
      EXPECT_EQ(found.records.size(), matches_after_the_cut ? 0u : 22u) << what;
      EXPECT_EQ(LiveResultNodes(), 0) << what;
    }
  }
}

namespace {

// Scans as the CPU's own kernel does, then, the first time it scans more
// than the filter sample's 4 KiB pieces, cuts the file to two pages: the
// pages the matching then looks at are lost.
std::atomic<bool> cut_after_scan{false};
void ScanThenCut(const uint8_t* bytes, size_t length, const ScanFilter& filter, BlockScan& out) {
  ChosenScanKernel()(bytes, length, filter, out);
  if (cut_after_scan || length <= 8192) return;
  cut_after_scan = true;
  if (truncate("ZORVEK~1.dat", 8192) != 0) std::abort();
}

}  // namespace

TEST_F(SearchTest, APageLostWhileARoundIsMatchedUndoesTheRoundsMatches) {
  HearLostPages();
  // One chunk holds the whole file; its matches before the cut are taken
  // before the matching meets the lost page, and must not be kept twice
  // when the round is read again. On several threads the chunk is scanned
  // by whichever takes it, and the matching meets the loss on the caller.
  std::vector<Student> students;
  for (int i = 0; i < 1000; ++i)
    students.push_back(i % 40 == 3 ? Student{"Tomas", Numbered("N", i), "1", "G", "u"}
                                   : Student{"Other", "Person", "2", "G", "v"});
  for (int threads : {1, 3}) {
    UseStudents(students);
    tuning.threads = threads;
    tuning.chunk = 1 << 20;
    tuning.kernel = ScanThenCut;
    cut_after_scan = false;
    const Found found = Scan("tomas", SearchKind::ByName);
    ASSERT_TRUE(cut_after_scan) << threads << " threads";
    tuning.kernel = nullptr;
    const Found plain = PlainScan("tomas", SearchKind::ByName);
    EXPECT_GT(plain.records.size(), 2u) << "matches before the cut";
    EXPECT_EQ(found, plain) << threads << " threads";
    EXPECT_EQ(LiveResultNodes(), 0);
  }
}

namespace {

int rounds_mapped = 0;

}  // namespace

TEST_F(SearchTest, AFileThatGrowsUnderTheMappingIsMappedToItsNewEnd) {
  // A record appended while the first round is mapped lies past the size
  // the search began with; the rounds up to it are mapped, the size asked
  // again, rather than read. On several threads the rounds mapped ahead wait
  // for the size to be asked again until the rounds before them are matched.
  std::vector<Student> students(600, {"Other", "Person", "2", "G", "v"});
  for (int threads : {1, 2, 3}) {
    UseStudents(students);
    tuning.threads = threads;
    tuning.chunk = 4096;
    rounds_mapped = 0;
    tuning.after_mapping = [] {
      if (rounds_mapped++ > 0) return;
      FILE* out = std::fopen("ZORVEK~1.dat", "ab");
      ASSERT_NE(out, nullptr);
      std::fputs("Tomas\r\nLast\r\n1\r\nG\r\nu\r\n", out);
      ASSERT_EQ(std::fclose(out), 0);
    };
    const Found found = Scan("tomas", SearchKind::ByName);
    tuning.after_mapping = nullptr;
    EXPECT_EQ(found, PlainScan("tomas", SearchKind::ByName)) << threads << " threads";
    EXPECT_EQ(found.records.size(), 1u) << threads << " threads";
    struct stat grown;
    ASSERT_EQ(stat("ZORVEK~1.dat", &grown), 0);
    const long round_bytes = 4096L * threads;
    EXPECT_EQ(rounds_mapped, (grown.st_size + round_bytes - 1) / round_bytes)
        << threads << " threads";
  }
}

namespace {

// Gives nothing back to the system: the range stays reserved, unreadable,
// so that a mapping made after it lands elsewhere and a pointer into it
// faults instead of reading what was mapped there next.
int KeepUnmappedRangeReserved(void* at, size_t length) { return mprotect(at, length, PROT_NONE); }

}  // namespace

TEST_F(SearchTest, TheWindowMovesOnlyOnceNoRoundInFlightLiesInIt) {
  // Rounds past the size the search began with wait for the rounds before
  // them to be matched before the window moves to hold the file's new end:
  // moved earlier, the pool would scan the old window's pages after they
  // were given back.
  std::vector<Student> students(6000, {"Other", "Person", "2", "G", "v"});
  UseStudents(students);
  const Found before_growth = PlainScan("tomas", SearchKind::ByName);
  ASSERT_EQ(before_growth.records.size(), 0u);
  EXPECT_EXIT(
      {
        tuning.threads = 4;
        tuning.chunk = 4096;
        tuning.calls.munmap = KeepUnmappedRangeReserved;
        rounds_mapped = 0;
        tuning.after_mapping = [] {
          if (rounds_mapped++ != 0) return;
          FILE* out = std::fopen("ZORVEK~1.dat", "ab");
          for (int i = 0; i < 3000; ++i) std::fputs("Tomas\r\nLast\r\n1\r\nG\r\nu\r\n", out);
          std::fclose(out);
        };
        const Found found = Scan("tomas", SearchKind::ByName);
        tuning = SearchTuning{};
        _exit(found == PlainScan("tomas", SearchKind::ByName) && found.records.size() == 22 ? 0
                                                                                            : 1);
      },
      testing::ExitedWithCode(0), "");
}

namespace {

// Scans as the CPU's own kernel does, then turns a letter in every 64 into
// a CR, as a mapped file that another process rewrites meanwhile can change
// between the scan and the matching: the matching then meets line ends the
// round was not counted with.
void ScanThenChangeTheBytes(const uint8_t* bytes, size_t length, const ScanFilter& filter,
                            BlockScan& out) {
  ChosenScanKernel()(bytes, length, filter, out);
  auto* changed = const_cast<uint8_t*>(bytes);
  for (size_t at = 5; at < length; at += 64)
    if (changed[at] == 'a') changed[at] = '\r';
}

}  // namespace

TEST_F(SearchTest, BytesThatChangeBetweenTheScanAndTheMatchingEndTheSearchAsAnyBytesWould) {
  // Whatever the matching meets, the search ends with at most 22 records,
  // and never reads a sixth line into a record the counts left open. Names
  // longer than a round leave a record open at nearly every round's end.
  std::vector<Student> students;
  for (int i = 0; i < 300; ++i)
    students.push_back(i % 7 == 3 ? Student{"Tomas", Numbered("N", i), "1", "G", "u"}
                                  : Student{std::string(3000, 'a'), "Maironyte", "2", "H", "v"});
  UseStudents(students);
  for (auto [threads, chunk] : {std::pair{1, 4096}, std::pair{1, 1000}, std::pair{3, 700}}) {
    tuning.threads = threads;
    tuning.chunk = static_cast<size_t>(chunk);
    tuning.mapping_allowed = false;  // the round's own copy, which the kernel may change
    tuning.kernel = ScanThenChangeTheBytes;
    const Found found = Scan("tomas", SearchKind::ByName);
    EXPECT_EQ(found.error, 0) << threads << " threads, chunk " << chunk;
    EXPECT_LE(found.records.size(), 22u) << threads << " threads, chunk " << chunk;
  }
}

TEST_F(SearchTest, AFileCutShortOrGrownDuringASearchEndsIt) {
  HearLostPages();
  // Another process cuts the file and writes it again while searches run:
  // every search ends, with at most 22 records.
  std::string record = "Tomas\r\nN\r\n1\r\nG\r\nu\r\n";
  std::string other = "Ona\r\nM\r\n2\r\nH\r\nv\r\n";
  std::string file;
  for (int i = 0; i < 40000; ++i) file += i % 5000 == 4999 ? record : other;
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  tuning.chunk = 4096;
  std::atomic<bool> done{false};
  std::thread cutter([&] {
    std::mt19937 random(9);
    while (!done) {
      if (truncate("ZORVEK~1.dat", static_cast<off_t>(random() % file.size())) != 0) break;
      FILE* out = std::fopen("ZORVEK~1.dat", "r+b");
      if (out == nullptr) break;
      std::fwrite(file.data(), 1, file.size(), out);
      std::fclose(out);
    }
  });
  for (int search = 0; search < 40; ++search) {
    tuning.threads = search % 2 == 0 ? 4 : 1;  // one thread maps the file
    const Found outcome = Scan("tomas", SearchKind::ByName);
    ASSERT_EQ(outcome.error, 0);
    const std::vector<std::string>& found = outcome.records;
    ASSERT_LE(found.size(), 22u);
    // Bytes read while the kernel cuts the file can come back as NULs, so a
    // record may be any bytes; it was still taken by the rules.
    for (const std::string& match : found) {
      std::string name = match.substr(0, match.find('|', match.find('|') + 1));
      name[name.find('|')] = ' ';
      ASSERT_NE(View(FoldForSearch(MakeText(name))).find("TOMAS"), std::string_view::npos) << match;
    }
  }
  done = true;
  cutter.join();
}

namespace {

void SentinelBusHandler(int) {}
int maps_seen = 0;

}  // namespace

TEST_F(SearchTest, AMappedSearchPutsBackTheBusErrorHandlerItFound) {
  UseStudents(kStudents);
  struct sigaction sentinel = {}, before, after;
  sentinel.sa_handler = SentinelBusHandler;
  sigemptyset(&sentinel.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &sentinel, &before), 0);
  maps_seen = 0;
  tuning.threads = 1;
  tuning.after_mapping = [] { ++maps_seen; };
  const Found found = Scan("as", SearchKind::ByName);
  sigaction(SIGBUS, &before, &after);
  EXPECT_GT(maps_seen, 0) << "the search mapped the file";
  EXPECT_EQ(found, PlainScan("as", SearchKind::ByName));
  EXPECT_EQ(after.sa_handler, SentinelBusHandler);
}

namespace {

// The size the file says it has, as a share of what it holds, in eighths;
// a /proc file says 0.
int told_eighths = 8;

int FstatTellingLess(int fd, struct stat* info) {
  const int result = fstat(fd, info);
  info->st_size = info->st_size * told_eighths / 8;
  return result;
}

}  // namespace

TEST_F(SearchTest, AFileThatTellsLessThanItHoldsIsReadToItsEnd) {
  // The only match is the last record, past every size told.
  std::vector<Student> students(300, {"Other", "Person", "2", "G", "v"});
  students.push_back({"Tomas", "Last", "1", "G", "u"});
  UseStudents(students);
  for (int eighths : {0, 1, 7}) {
    for (auto [threads, maps] : {std::pair{1, true}, std::pair{1, false}, std::pair{3, false}}) {
      tuning = SearchTuning{};
      tuning.threads = threads;
      tuning.mapping_allowed = maps;
      tuning.calls.fstat = FstatTellingLess;
      told_eighths = eighths;
      EXPECT_EQ(Find("tomas", SearchKind::ByName), Names{"Tomas Last"})
          << eighths << "/8 told, " << threads << " threads" << (maps ? ", mapped" : "");
    }
  }
}
