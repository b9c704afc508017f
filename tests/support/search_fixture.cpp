// SPDX-License-Identifier: MIT
#include "tests/support/search_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

#include "data/data_file.h"
#include "search/result_list.h"
#include "tests/support/fault_plan.h"

// Writes data files, runs the search on them and turns its outcome into plain values a test can
// compare. The helpers share one global tuning: Use and FaultReads change it, and Search installs
// it before each run. UseStudents, or a test's own file, has to come first. Find and Scan release
// the result list themselves, while a caller of Search has to do it. TearDown puts the default
// tuning back, so no fault or setting reaches the next test.
std::string FileOf(const std::vector<Student>& students) {
  std::string file;
  for (const Student& s : students)
    file += s.name1 + "\r\n" + s.name2 + "\r\n" + s.lsp_number + "\r\n" + s.group + "\r\n" +
            s.username + "\r\n";
  return file;
}

// Windows-1257: š is 0xF0, Š 0xD0, ū 0xFB, ė 0xEB, ą 0xE0.
const std::vector<Student> kStudents = {
    {"Jonas", "Kazlauskas", "20051234", "IF-05/1", "jonkaz"},
    {"\xD0"
     "ar\xFBnas",
     "Petrauskas", "20054321", "IF-05/2", "sarpet"},
    {"Egl\xEB", "\xD0imkut\xEB", "2005a77", "IS-05/1", "egl\xF0im"},
    {"Tomas", "Jonaitis", "20050001", "IF-05/1", "tomjon"},
};

SearchTuning tuning;

void FaultReads(long long offset, int errno_value, bool whole_reads_fail) {
  PlantBadSpot(tuning.calls, {offset, errno_value, whole_reads_fail});
  tuning.mapping_allowed = false;
  // Installed at once, not left to the next Search, so that a PlainScan called first meets the
  // fault as well.
  SetSearchTuningForTests(tuning);
}

SearchOutcome Search(const std::string& query, SearchKind kind) {
  SetSearchTuningForTests(tuning);
  return CollectMatches(MakeText(query), kind);
}

// Gives "Jonas Kazlauskas" for a match, in the file's own Windows-1257 bytes. On the way it checks
// the list itself: every prev link, the last node and the count. No other outcome may still hold
// nodes when this is called, because after the release the number of live nodes must be 0.
std::vector<std::string> SearchTest::Find(const std::string& query, SearchKind kind) {
  SearchOutcome outcome = Search(query, kind);
  EXPECT_EQ(outcome.error, 0) << query;
  const ResultList& list = outcome.list;
  std::vector<std::string> found;
  const ResultNode* previous = nullptr;
  for (const ResultNode* node = list.first; node != nullptr; node = node->next) {
    EXPECT_EQ(node->prev, previous);
    previous = node;
    found.push_back(std::string(View(node->record.name1)) + " " +
                    std::string(View(node->record.name2)));
  }
  EXPECT_EQ(list.last, previous);
  EXPECT_EQ(list.count, static_cast<int>(found.size()));
  ReleaseResults(outcome.list);
  EXPECT_EQ(LiveResultNodes(), 0);
  return found;
}

void SearchTest::TearDown() {
  // The global outlives the test object, so it is reset here as well as in the search.
  tuning = SearchTuning{};
  SetSearchTuningForTests(tuning);
  TempDirTest::TearDown();
}

void SearchTest::UseStudents(const std::vector<Student>& students) {
  WriteFile("ZORVEK~1.dat", FileOf(students));
  ASSERT_EQ(OpenDataFile(), 0);
}

// Built with snprintf: GCC 12 warns falsely on string + to_string here.
std::string Numbered(const char* prefix, int i) {
  // Room for 31 characters; snprintf cuts a longer text.
  char text[32];
  std::snprintf(text, sizeof text, "%s%d", prefix, i);
  return text;
}

// All choices come from the caller's generator, so a test that seeds it alike gets the same file
// again from the same build.
std::string RandomFile(std::mt19937& random) {
  static const char* const kPieces[] = {"Jonas",
                                        "Xavier",
                                        "xa",
                                        "XAV",
                                        ("\xD0"
                                         "ar\xFBnas"),
                                        "Kazlauskas",
                                        "\xC0\xFE",
                                        "as",
                                        "a s",
                                        "2005",
                                        "20059999",
                                        " ",
                                        "-",
                                        "\t",
                                        "ier",
                                        "vier",
                                        "Xa",
                                        "\xE0",
                                        "v"};
  // CR LF stands here three times to make up half of the line ends. The last entry adds an empty
  // line.
  static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\r\n\r\n"};
  std::string file;
  const int lines = static_cast<int>(random() % 400);
  for (int i = 0; i < lines; ++i) {
    // From 0 to 3 pieces, so empty lines are common.
    const int pieces = static_cast<int>(random() % 4);
    for (int p = 0; p < pieces; ++p) file += kPieces[random() % std::size(kPieces)];
    if (random() % 50 == 0) file += std::string(random() % 400, "xA \r"[random() % 4]);
    // 250 to 261 bytes, lengths on both sides of the 255 at which a key is cut.
    if (random() % 60 == 0) file += std::string(250 + random() % 12, 'a');  // cut in the key
    file += kEnds[random() % std::size(kEnds)];
  }
  // The + 1 lets the Ctrl-Z land at the very end, and keeps the divisor from being 0 when the file
  // is empty.
  if (random() % 10 == 0) file.insert(random() % (file.size() + 1), "\x1A");
  return file;
}

Found Scan(const char* query, SearchKind kind) {
  // Kept in a variable because FoundOf takes it by reference and releases its list.
  SearchOutcome outcome = Search(query, kind);
  return FoundOf(outcome);
}

// The settings keep the name pointers that UsableScanKernels gave, not copies of the names.
std::vector<Setting> AllSettings() {
  ScanKernel kernels[4];
  const char* names[4];
  const int n = UsableScanKernels(kernels, names, 4);
  std::vector<Setting> settings;
  // A chunk of a byte or two puts a chunk edge between every two bytes; it
  // costs a read a byte, so it runs on one thread.
  for (int k = 0; k < n; ++k)
    for (int threads : {1, 2, 3, 8})
      for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{129},
                           size_t{1000}, size_t{0}})
        if (chunk > 2 || threads == 1) settings.push_back({kernels[k], names[k], threads, chunk});
  return settings;
}

// Changes these three fields only, so a fault planted by FaultReads stays in place from one
// setting to the next. It takes effect at the next Search.
void Use(const Setting& setting) {
  tuning.kernel = setting.kernel;
  tuning.threads = setting.threads;
  tuning.chunk = setting.chunk;
}

std::string Name(const Setting& s) {
  return std::string(s.kernel_name) + ", " + std::to_string(s.threads) + " threads, chunk " +
         std::to_string(s.chunk);
}
