// SPDX-License-Identifier: MIT
// The search's results: the key of each kind, the 22-result cap, file order,
// and every kernel, thread count and chunk size against the plain reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "search/result_list.h"
#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sleep.h"

TEST_F(SearchTest, MatchesTheKeyOfEachKind) {
  UseStudents(kStudents);
  struct Case {
    std::string query;
    SearchKind kind;
    Names found;
  };
  const std::string sarunas =
      "\xD0"
      "ar\xFBnas Petrauskas";
  const std::string egle = "Egl\xEB \xD0imkut\xEB";
  const Case cases[] = {
      {"jon", SearchKind::ByName, {"Jonas Kazlauskas", "Tomas Jonaitis"}},
      {"JON", SearchKind::ByName, {"Jonas Kazlauskas", "Tomas Jonaitis"}},
      {"jonas", SearchKind::ByName, {"Jonas Kazlauskas"}},
      {"sarunas", SearchKind::ByName, {sarunas}},
      {"SIMKUTE", SearchKind::ByName, {egle}},
      {"\xD5", SearchKind::ByName, {}},  // the console's own byte for š is not folded
      {"NAS KAZ", SearchKind::ByName, {"Jonas Kazlauskas"}},  // across the blank
      {"Jonas Kazlauskas", SearchKind::ByName, {"Jonas Kazlauskas"}},
      {"Jonas  Kazlauskas", SearchKind::ByName, {}},
      {"20051234", SearchKind::ByLspNumber, {"Jonas Kazlauskas"}},
      {"2005", SearchKind::ByLspNumber, {"Jonas Kazlauskas", sarunas, egle, "Tomas Jonaitis"}},
      {"a77", SearchKind::ByLspNumber, {}},  // the query is upper-cased, the number is not
      {"IF-05", SearchKind::ByLspNumber, {}},
      {"EGLSIM", SearchKind::ByUsername, {egle}},
      {"tom", SearchKind::ByUsername, {"Tomas Jonaitis"}},
      {"Jonas", SearchKind::ByUsername, {}},
      {"a longer query than any key here", SearchKind::ByName, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Find(c.query, c.kind), c.found) << c.query << " kind " << static_cast<int>(c.kind);
  for (const SearchKindRules& rules : kSearchKinds)  // an empty query, of every kind
    EXPECT_EQ(Find("", rules.kind), Names{}) << "kind " << static_cast<int>(rules.kind);
}

TEST_F(SearchTest, TheNameKeyIsCutAt255Bytes) {
  UseStudents({{std::string(250, 'a'), "bcdefgh", "1", "G", "u"}});
  EXPECT_EQ(Find("A BCDE", SearchKind::ByName).size(), 1u);  // 250 + blank + 4 = 255
  EXPECT_EQ(Find("A BCDEF", SearchKind::ByName).size(), 0u);
}

TEST_F(SearchTest, HoldsAtMost22MatchesInFileOrder) {
  for (int matches : {0, 1, 20, 21, 22, 30}) {
    std::vector<Student> students;
    for (int i = 0; i < matches; ++i) {
      students.push_back({"Tomas", Numbered("N", i), "1", "G", "u"});
      students.push_back({"Other", "Person", "2", "G", "v"});
    }
    UseStudents(students);
    Names found = Find("tomas", SearchKind::ByName);
    ASSERT_EQ(static_cast<int>(found.size()), std::min(matches, 22)) << matches;
    for (size_t i = 0; i < found.size(); ++i)
      EXPECT_EQ(found[i], Numbered("Tomas N", static_cast<int>(i)));
  }
}

TEST_F(SearchTest, StopsReadingAtThe22ndMatch) {
  // Past the block that holds the 23rd record's first byte lies a read fault:
  // the scan must stop before it, on every number of threads and chunk size.
  std::vector<Student> students(30, {"Tomas", "N", "1", "G", "u"});
  const std::string file = FileOf(students);
  const size_t records22 = FileOf(std::vector<Student>(22, students[0])).size();
  WriteFile("ZORVEK~1.dat", file + std::string(4096, 'x'));
  ASSERT_EQ(OpenDataFile(), 0);
  FaultReads(static_cast<long long>((records22 / 128 + 1) * 128), EIO);
  for (int threads : {1, 2, 5}) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{128}, size_t{0}}) {
      tuning.threads = threads;
      tuning.chunk = chunk;
      SearchOutcome outcome = Search("TOMAS", SearchKind::ByName);
      EXPECT_EQ(outcome.error, 0) << threads << " threads, chunk " << chunk;
      EXPECT_EQ(outcome.list.count, 22) << threads << " threads, chunk " << chunk;
      ReleaseResults(outcome.list);
    }
  }
}

TEST_F(SearchTest, TwoSearchesInARowGiveTheSameList) {
  UseStudents(kStudents);
  const Names want = {"Jonas Kazlauskas",
                      "\xD0"
                      "ar\xFBnas Petrauskas",
                      "Tomas Jonaitis"};
  EXPECT_EQ(Find("as", SearchKind::ByName), want);
  EXPECT_EQ(Find("as", SearchKind::ByName), want);
  UseStudents({});
  EXPECT_EQ(Find("as", SearchKind::ByName), Names{});
}

TEST_F(SearchTest, QueryIsOnlyUpperCasedForAToZ) {
  EXPECT_EQ(View(NormaliseQuery(MakeText("az AZ 09 \xF0\xE0"))), "AZ AZ 09 \xF0\xE0");
}

TEST_F(SearchTest, FindsWhatThePlainScanFindsWhateverTheThreadsAndChunks) {
  std::mt19937 random(1257);
  const char* const kQueries[] = {"xavier",    "XA",       "x",      "a s",    "as ka", " ",
                                  "",          "2005",     "ier",    "\xD5",   "a\tx",  "v",
                                  "jonas kaz", "  ",       "\n",     "s\r",    "kaz",   "AV",
                                  "sar\xFB",   "20059999", "0599",   "as ",    " ka",   "aa xa",
                                  "a  v",      "s \nka",   "ier  a", "x ier a"};
  const std::vector<Setting> settings = AllSettings();
  int searches = 0;
  for (int round = 0; round < kRandomFiles; ++round) {
    WriteFile("ZORVEK~1.dat", RandomFile(random));
    ASSERT_EQ(OpenDataFile(), 0);
    for (const char* query : kQueries) {
      for (const SearchKindRules& rules : kSearchKinds) {
        const SearchKind kind = rules.kind;
        const Found expected = PlainScan(query, kind);
        // Every setting in turn across the searches, and the default each time.
        for (const Setting& setting : {settings[searches % settings.size()], Setting{}}) {
          Use(setting);
          // Each filter the query allows in turn, and the one the sample picks.
          tuning.filter_pick = searches % 9 - 1;
          tuning.mapping_allowed = searches % 2 == 0;  // a single thread maps, or reads
          ASSERT_EQ(Scan(query, kind), expected)
              << "round " << round << " query '" << query << "' kind " << static_cast<int>(kind)
              << ", " << Name(setting) << ", filter " << searches % 9 - 1;
        }
        ++searches;
      }
    }
  }
  std::printf("figure: %d random searches compared with the plain scan\n", searches);
}

namespace {

// A thread that the system does not run for a while, as on a busy machine.
void FirstThreadStallsAtTheStart(int worker, uint64_t job) {
  if (worker == 1 && job < 12) SleepMicroseconds(3000);
}
void FirstThreadStallsOften(int worker, uint64_t job) {
  if (worker == 1 && job % 3 == 0) SleepMicroseconds(300);
}
void EveryThreadStallsNowAndThen(int, uint64_t job) {
  if (job % 4 == 1) SleepMicroseconds(200);
}

}  // namespace

TEST_F(SearchTest, FindsEveryMatchInFileOrderWhileAThreadOfThePoolStalls) {
  std::vector<Student> students;
  for (int i = 0; i < 400; ++i)
    students.push_back({i % 9 == 4 ? "Tomas" : "Jonas", Numbered("N", i), "1", "G", "u"});
  const std::string file = FileOf(students);
  void (*const kStalls[])(int, uint64_t) = {FirstThreadStallsAtTheStart, FirstThreadStallsOften,
                                            EveryThreadStallsNowAndThen};
  // The first 22 of 44 matches, and all of the 19 in the first half.
  for (const std::string& data : {file, file.substr(0, file.size() / 2)}) {
    WriteFile("ZORVEK~1.dat", data);
    ASSERT_EQ(OpenDataFile(), 0);
    const Found expected = PlainScan("tomas", SearchKind::ByName);
    ASSERT_GT(expected.records.size(), 18u);
    for (auto* stall : kStalls) {
      tuning.before_pool_job = stall;
      for (int threads : {2, 4, 8}) {
        for (size_t chunk : {size_t{7}, size_t{129}, size_t{1000}}) {
          tuning.threads = threads;
          tuning.chunk = chunk;
          ASSERT_EQ(Scan("tomas", SearchKind::ByName), expected)
              << threads << " threads, chunk " << chunk;
        }
      }
    }
  }
}

TEST_F(SearchTest, ANameQueryWithABlankFindsItAtEveryKindOfJoint) {
  // A query's blank is the joint between the two name lines or a blank
  // stored in one of them. The search looks for a part of the query beside
  // it with the byte the joint leaves in the file; each such filter, at every
  // setting, must still find each of these.
  const std::string rest = "\r\n1\r\nG\r\nu\r\n";
  const std::string other = "Other\r\nPerson" + rest;
  struct Case {
    std::string file;
    const char* query;
    size_t found;
  } const cases[] = {
      {other + "Jonas\r\nKazlauskas" + rest, "jonas kaz", 1},                   // CR LF
      {other + "Jonas\rKazlauskas\r1\rG\ru\r", "jonas kaz", 1},                 // lone CR
      {other + "Jonas\r\n\nKaz" + rest, "jonas kaz", 0},                        // a stored LF
      {other + "Jonas\r\n\nKaz" + rest, "jonas \nkaz", 1},                      //
      {other + "Al Jonas Kazys\r\nX" + rest, "jonas kaz", 1},                   // stored blanks
      {other + "X\r\nJonas Kazys" + rest, "jonas kaz", 1},                      //
      {other + "X\r\nJonas  Kazys" + rest, "jonas kaz", 0},                     //
      {other + std::string(253, 'a') + "\r\nKaz" + rest, "aa k", 1},            // 253 + 1 + 1
      {other + std::string(254, 'a') + "\r\nKaz" + rest, "aa k", 0},            // no room for K
      {other + std::string(254, 'a') + "\r\nKaz" + rest, "aa ", 1},             //
      {other + std::string(255, 'a') + "\r\nKaz" + rest, "aa ", 0},             // no joint
      {other + std::string(300, 'a') + " Kaz\r\nX" + rest, "aa ", 0},           // cut before it
      {other + "Jonas", "jonas ", 1},                                           // data ends
      {other + "Jonas\x1A\r\nKaz" + rest, "jonas ", 1},                         //
      {other + "Jonas\x1A\r\nKaz" + rest, "jonas k", 0},                        //
      {other + "Jonas\r\nKazlauskas", " kaz", 1},                               //
      {other + "Jonas\r\n", "jonas ", 1},                                       //
      {other + "Jonas\r\nKazlauskas" + rest + "Jonas\r\nKaz", "jonas kaz", 2},  //
  };
  const std::vector<Setting> settings = AllSettings();
  for (const Case& c : cases) {
    // A first record of every length up to a chunk of 8 moves each byte of
    // the case past every chunk edge.
    for (int shift = 0; shift < 8; ++shift) {
      WriteFile("ZORVEK~1.dat", std::string(static_cast<size_t>(shift), 'x') + c.file);
      ASSERT_EQ(OpenDataFile(), 0);
      const Found expected = PlainScan(c.query, SearchKind::ByName);
      ASSERT_EQ(expected.records.size(), c.found) << "the plain scan, query '" << c.query << "'";
      for (size_t k = 0; k < settings.size(); ++k) {
        Use(settings[k]);
        const int pick = static_cast<int>(k + static_cast<size_t>(shift)) % 7 - 1;
        tuning.filter_pick = pick;
        ASSERT_EQ(Scan(c.query, SearchKind::ByName), expected)
            << "query '" << c.query << "', shift " << shift << ", " << Name(settings[k])
            << ", filter " << pick;
      }
    }
  }
}
