// SPDX-License-Identifier: MIT
// Read faults met where the 128-byte block reader would meet them, and
// interrupted or short reads read on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/fault_plan.h"
#include "tests/support/search_fixture.h"

TEST_F(SearchTest, MeetsAReadFaultWhereTheBlockReaderWould) {
  // 30 matches, a Ctrl-Z later; faults at every byte around the stop after the
  // 22nd match, around the Ctrl-Z, and at the start.
  std::string file;
  for (int i = 0; i < 30; ++i)
    file += (i % 3 == 0 ? "Tomas\r\nN\r\n1\r\nG\r" : "Tomas\r\nN\r\n1\r\nG\r\n") +
            std::string(i % 2 == 1 ? "u\r\n" : "u\r");
  const size_t stop = [&] {
    size_t lines = 0, at = 0;
    while (lines < 22 * 5) lines += file[at++] == '\r';
    return at + (file[at] == '\n' ? 1 : 0);
  }();
  const size_t ctrl_z = file.size() + 40;
  file += std::string(40, 'y') + "\x1A" + std::string(300, 'z');
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  std::vector<long long> faults = {0, 1, 127, 128};
  for (long long at = static_cast<long long>(stop) - 140; at < static_cast<long long>(stop) + 140;
       at += std::abs(at - static_cast<long long>(stop)) < 8 ? 1 : 3)
    faults.push_back(at);
  for (long long at = static_cast<long long>(ctrl_z) - 5; at < static_cast<long long>(ctrl_z) + 140;
       at += 7)
    faults.push_back(at);
  const std::vector<Setting> settings = AllSettings();
  int i = 0, seen = 0;
  for (long long fault : faults) {
#if defined(__SANITIZE_THREAD__)
    if (++seen % 5 != 0) continue;
#endif
    (void)seen;
    for (const char* query : {"tomas", "nothing"}) {
      FaultReads(fault, EIO);
      const Found expected = PlainScan(query, SearchKind::ByName);
      const Setting& setting = settings[i++ % settings.size()];
      Use(setting);
      ASSERT_EQ(Scan(query, SearchKind::ByName), expected)
          << "fault at " << fault << " " << query << ", " << Name(setting);
    }
  }
}

TEST_F(SearchTest, MeetsAReadFaultAtARecordsEdgeWhereTheBlockReaderWould) {
  // A record that ends in a lone CR, one whose first line begins with an LF,
  // and a 22nd match that ends in a lone CR, with a fault at every byte near
  // them. A chunk of a byte puts a round's edge before each of them, where
  // the bytes before the fault come from the round before.
  std::string file = std::string("A\r\nB\r\n1\r\nG\r\nu\r") + "C\r\nD\r\n2\r\nG\r\nv\r\n" +
                     "\nE\rF\r3\rG\rw\r\n" + "H\r\nI\r\n4\r\nG\r\nx\r\n";
  const size_t edges = file.size();
  for (int i = 0; i < 22; ++i)
    file += i == 21 ? "Tomas\r\nN\r\n1\r\nG\r\nu\r" : "Tomas\rN\r1\rG\ru\r\n";
  const size_t stop = file.size();
  file += "Tomas\r\nN\r\n1\r\nG\r\nu\r\n";
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  struct Fault {
    size_t at;
    const char* query;
  };
  std::vector<Fault> faults;
  for (size_t at = 0; at <= edges; ++at) faults.push_back({at, "nothing"});
  for (size_t at = stop - 3; at <= stop + 3; ++at) faults.push_back({at, "tomas"});
  const Setting settings[] = {{nullptr, "chosen", 1, 1},
                              {nullptr, "chosen", 1, 2},
                              {nullptr, "chosen", 2, 3},
                              {nullptr, "chosen", 3, 7}};
  size_t turn = 0;
  for (const Fault& fault : faults) {
    FaultReads(static_cast<long long>(fault.at), EIO);
    const Found expected = PlainScan(fault.query, SearchKind::ByName);
    for (size_t k = 0; k < kSettingsPerFault; ++k) {
      const Setting& setting = settings[turn++ % std::size(settings)];
      Use(setting);
      ASSERT_EQ(Scan(fault.query, SearchKind::ByName), expected)
          << "fault at " << fault.at << " " << fault.query << ", " << Name(setting);
    }
  }
}

TEST_F(SearchTest, MeetsAFaultThatFailsWholeReadsInTheBlockThatHoldsIt) {
  // A read that touches a bad spot returns nothing, so the chunk that holds
  // it is read again block by block; the fault is met at the block reader's
  // block, not at the chunk or at a wider block, before and after the stop.
  std::string file;
  for (int i = 0; i < 80; ++i)
    file += i % 3 == 0 ? "Tomas\r\nN\r\n1\r\nG\r\nu\r\n" : "Ona\r\nM\r\n2\r\nH\r\nv\r\n";
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  const std::vector<Setting> settings = AllSettings();
  int i = 0;
  for (long long fault : {128, 512, 1024, 1280, 1408}) {
    for (const char* query : {"tomas", "nothing"}) {
      FaultReads(fault, EIO, true);
      const Found expected = PlainScan(query, SearchKind::ByName);
      for (size_t k = 0; k < 3 * kSettingsPerFault; ++k) {
        const Setting& setting = settings[i++ % settings.size()];
        Use(setting);
        ASSERT_EQ(Scan(query, SearchKind::ByName), expected)
            << "fault at " << fault << " " << query << ", " << Name(setting);
      }
    }
  }
}

TEST_F(SearchTest, LooksForAFailingReadAgainInBlocksCountedFromTheFilesStart) {
  // Records of 64 bytes, so that every 128-byte block of the file begins one.
  // A chunk that begins inside a block still looks for the fault block by
  // block from the file's start: met at 1024, a record's first byte, not at
  // the chunk's own 128 bytes (1000, inside a record).
  const std::string record = "Tomas\r\nN" + std::string(45, 'n') + "\r\n1\r\nG\r\nu\r\n";
  ASSERT_EQ(record.size(), 64u);
  std::string file;
  for (int i = 0; i < 40; ++i) file += record;
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  for (long long fault : {1100, 1030}) {
    FaultReads(fault, EIO, true);
    const Found expected = PlainScan("tomas", SearchKind::ByName);
    ASSERT_EQ(expected, Failure(161, kPlaceReadBeforeRecord));
    for (auto [threads, chunk] : {std::pair{1, 1000}, std::pair{3, 1000}, std::pair{2, 300}}) {
      tuning.threads = threads;
      tuning.chunk = static_cast<size_t>(chunk);
      EXPECT_EQ(Scan("tomas", SearchKind::ByName), expected)
          << "fault at " << fault << ", " << threads << " threads, chunk " << chunk;
    }
  }
}

TEST_F(SearchTest, AFaultPastTheRoundAfterThe22ndMatchIsMetAsTheReaderWould) {
  // The round ends on the 22nd match's last CR; the reader still looks at
  // the LF after it and at the next record's first byte, past the round.
  std::string file;
  for (int i = 0; i < 30; ++i) file += "Tomas\r\nN\r\n1\r\nG\r\nu\r\n";
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  const size_t last_cr = 22 * 19 - 2;  // the 22nd record's last CR
  for (size_t fault : {last_cr + 1, last_cr + 2, last_cr + 3}) {
    FaultReads(static_cast<long long>(fault), EIO);
    const Found expected = PlainScan("tomas", SearchKind::ByName);
    for (size_t round_end : {last_cr, last_cr + 1, last_cr + 2}) {
      tuning.threads = 1;
      tuning.chunk = round_end;
      EXPECT_EQ(Scan("tomas", SearchKind::ByName), expected)
          << "fault at " << fault << ", round's end at " << round_end;
    }
  }
}

TEST_F(SearchTest, AnInterruptedOrShortReadIsReadOnAndNotReported) {
  std::vector<Student> students;
  for (int i = 0; i < 400; ++i)
    students.push_back(i % 40 == 3 ? Student{"Tomas", Numbered("N", i), "1", "G", "u"}
                                   : Student{"Other", "Person", "2", "G", "v"});
  UseStudents(students);
  const Found plain = PlainScan("tomas", SearchKind::ByName);
  ASSERT_EQ(plain.records.size(), 10u);
  const struct {
    const char* what;
    void (*plant)(SearchSystemCalls&);
  } cases[] = {
      {"the first reads interrupted",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kPread, {1, 3, EINTR});
       }},
      {"reads interrupted further on",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kPread, {6, 4, EINTR});
       }},
      {"every read short", [](SearchSystemCalls& c) { PlantShortReads(c, 50); }},
      {"short and interrupted",
       [](SearchSystemCalls& c) {
         PlantShortReads(c, 30);
         PlantFault(c, Call::kPread, {2, 5, EINTR});
       }},
  };
  for (const auto& c : cases) {
    for (auto [threads, chunk] : {std::pair{1, 0}, std::pair{1, 1000}, std::pair{3, 1000}}) {
      tuning = SearchTuning{};
      tuning.threads = threads;
      tuning.chunk = static_cast<size_t>(chunk);
      tuning.mapping_allowed = false;  // a mapping makes no reads to interrupt
      c.plant(tuning.calls);
      EXPECT_EQ(Scan("tomas", SearchKind::ByName), plain)
          << c.what << ", " << threads << " threads, chunk " << chunk;
    }
  }
}
