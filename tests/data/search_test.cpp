// SPDX-License-Identifier: MIT
#include "data/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data/text_conversion.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/screen_snapshot.h"
#include "tests/support/temp_dir.h"

namespace {

struct Student {
  std::string name1, name2, lsp_number, group, username;
};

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

class SearchTest : public TempDirTest {
 protected:
  // The first field of each match, in the order the list holds them.
  std::vector<std::string> Find(const std::string& query, SearchKind kind) {
    ResultList list = CollectMatches(MakeText(query), kind);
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
    ReleaseResults(list);
    EXPECT_EQ(LiveResultNodes(), 0);
    return found;
  }

  void TearDown() override {
    SetReadFaultForTests(-1, 0);
    SetSearchThreads(0);
    SetSearchChunkSize(0);
    UseScanKernel(nullptr);
    PickSearchFilterForTests(-1);
    AllowSearchMappingForTests(true);
    AfterSearchMapsForTests(nullptr);
    TempDirTest::TearDown();
  }

  void UseStudents(const std::vector<Student>& students) {
    WriteFile("ZORVEK~1.dat", FileOf(students));
    ASSERT_EQ(OpenDataFile(), 0);
  }
};

using Names = std::vector<std::string>;

}  // namespace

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
      {"", SearchKind::ByName, {}},
      {"", SearchKind::ByLspNumber, {}},
      {"", SearchKind::ByUsername, {}},
      {"a longer query than any key here", SearchKind::ByName, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Find(c.query, c.kind), c.found) << c.query << " kind " << static_cast<int>(c.kind);
}

TEST_F(SearchTest, TheNameKeyIsCutAt255Bytes) {
  UseStudents({{std::string(250, 'a'), "bcdefgh", "1", "G", "u"}});
  EXPECT_EQ(Find("A BCDE", SearchKind::ByName).size(), 1u);  // 250 + blank + 4 = 255
  EXPECT_EQ(Find("A BCDEF", SearchKind::ByName).size(), 0u);
}

namespace {

// Built with snprintf: GCC 12 warns falsely on string + to_string here.
std::string Numbered(const char* prefix, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%d", prefix, i);
  return text;
}

}  // namespace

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
  SetReadFaultForTests(static_cast<long long>((records22 / 128 + 1) * 128), EIO);
  for (int threads : {1, 2, 5}) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{128}, size_t{0}}) {
      SetSearchThreads(threads);
      SetSearchChunkSize(chunk);
      const ScriptOutcome& outcome = RunScript([] {
        ResetScreen();
        ResultList list = CollectMatches(MakeText("TOMAS"), SearchKind::ByName);
        if (list.count != 22) ConsoleExit(1);
      });
      EXPECT_EQ(outcome.end, ScriptOutcome::End::kReturned)
          << threads << " threads, chunk " << chunk;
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

TEST_F(SearchTest, NoMemoryForANodeEndsWithError203) {
  UseStudents(kStudents);
  FailResultNodesAfter(1);
  const ScriptOutcome& outcome = RunScript([] {
    ResetScreen();
    CollectMatches(MakeText("as"), SearchKind::ByName);  // three matches
  });
  FailResultNodesAfter(-1);
  EXPECT_EQ(outcome.end, ScriptOutcome::End::kExited);
  EXPECT_EQ(outcome.exit_code, 203);
  EXPECT_EQ(RowGlyphs(outcome.screen, 1).substr(0, 31), "Runtime error 203 at 0003:0052!");
}

TEST_F(SearchTest, QueryIsOnlyUpperCasedForAToZ) {
  EXPECT_EQ(View(NormaliseQuery(MakeText("az AZ 09 \xF0\xE0"))), "AZ AZ 09 \xF0\xE0");
}

namespace {

// Random files of the shapes that trouble a reader: mixed line ends, lone
// LFs, long lines, Ctrl-Z, Lithuanian letters, noise.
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
  static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\r\n\r\n"};
  std::string file;
  const int lines = static_cast<int>(random() % 400);
  for (int i = 0; i < lines; ++i) {
    const int pieces = static_cast<int>(random() % 4);
    for (int p = 0; p < pieces; ++p) file += kPieces[random() % std::size(kPieces)];
    if (random() % 50 == 0) file += std::string(random() % 400, "xA \r"[random() % 4]);
    if (random() % 60 == 0) file += std::string(250 + random() % 12, 'a');  // cut in the key
    file += kEnds[random() % std::size(kEnds)];
  }
  if (random() % 10 == 0) file.insert(random() % (file.size() + 1), "\x1A");
  return file;
}

bool PlainContains(const Text& key, const Text& query) {
  return query.length > 0 && View(key).find(View(query)) != std::string_view::npos;
}

std::string Describe(const StudentRecord& r) {
  return std::string(View(r.name1)) + "|" + std::string(View(r.name2)) + "|" +
         std::string(View(r.lsp_number)) + "|" + std::string(View(r.group)) + "|" +
         std::string(View(r.username));
}

// The plain scan: every record read through the 128-byte read-ahead, keyed
// and compared, stopping before the next record once 22 are held.
std::vector<std::string> PlainScan(const char* query, SearchKind kind) {
  std::vector<std::string> found;
  const Text wanted = NormaliseQuery(MakeText(query));
  SetReadAheadSize(128);
  RewindDataFile();
  StudentRecord record;
  while (!AtEndOfData() && found.size() < 22) {
    ReadRecord(record);
    if (PlainContains(SearchKey(record, kind), wanted)) found.push_back(Describe(record));
  }
  return found;
}

std::vector<std::string> Scan(const char* query, SearchKind kind) {
  ResultList list = CollectMatches(MakeText(query), kind);
  std::vector<std::string> found;
  for (const ResultNode* node = list.first; node != nullptr; node = node->next)
    found.push_back(Describe(node->record));
  ReleaseResults(list);
  return found;
}

// How the search is run: a kernel, a number of threads and a chunk size.
struct Setting {
  ScanKernel kernel;
  const char* kernel_name;
  int threads;
  size_t chunk;
};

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

void Use(const Setting& setting) {
  UseScanKernel(setting.kernel);
  SetSearchThreads(setting.threads);
  SetSearchChunkSize(setting.chunk);
}

std::string Name(const Setting& s) {
  return std::string(s.kernel_name) + ", " + std::to_string(s.threads) + " threads, chunk " +
         std::to_string(s.chunk);
}

}  // namespace

// ThreadSanitizer makes every search many times slower: fewer random files
// there still run every setting.
#if defined(__SANITIZE_THREAD__)
constexpr int kRandomFiles = 30;
constexpr size_t kSettingsPerFault = 1;  // each outcome is a child process, slow to start there
#else
constexpr int kRandomFiles = 150;
constexpr size_t kSettingsPerFault = 4;
#endif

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
      for (SearchKind kind :
           {SearchKind::ByName, SearchKind::ByLspNumber, SearchKind::ByUsername}) {
        const std::vector<std::string> expected = PlainScan(query, kind);
        // Every setting in turn across the searches, and the default each time.
        for (const Setting& setting : {settings[searches % settings.size()], Setting{}}) {
          Use(setting);
          // Each filter the query allows in turn, and the one the sample picks.
          PickSearchFilterForTests(searches % 9 - 1);
          AllowSearchMappingForTests(searches % 2 == 0);  // a single thread maps, or reads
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
      const std::vector<std::string> expected = PlainScan(query, SearchKind::ByName);
      for (int threads : {2, 3, 8}) {
        for (size_t chunk : {size_t{7}, size_t{1000}, size_t{5000}}) {
          SetSearchThreads(threads);
          SetSearchChunkSize(chunk);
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
      const std::vector<std::string> expected = PlainScan(c.query, SearchKind::ByName);
      ASSERT_EQ(expected.size(), c.found) << "the plain scan, query '" << c.query << "'";
      for (size_t k = 0; k < settings.size(); ++k) {
        Use(settings[k]);
        const int pick = static_cast<int>(k + static_cast<size_t>(shift)) % 7 - 1;
        PickSearchFilterForTests(pick);
        ASSERT_EQ(Scan(c.query, SearchKind::ByName), expected)
            << "query '" << c.query << "', shift " << shift << ", " << Name(settings[k])
            << ", filter " << pick;
      }
    }
  }
}

TEST_F(SearchTest, AFileCutShortUnderTheMappingIsReadAgainWhereItEnds) {
  // A one-thread search maps the file; pages cut off meanwhile fault where
  // they are touched, and the round is read again the ordinary way.
  std::vector<Student> students;
  for (int i = 0; i < 1000; ++i) students.push_back({"Tomas", Numbered("N", i), "1", "G", "u"});
  std::vector<Student> others(1000, {"Other", "Person", "2", "G", "v"});
  for (bool matches_after_the_cut : {false, true}) {
    UseStudents(matches_after_the_cut ? others : students);
    if (matches_after_the_cut) {  // the only match lies past the cut
      WriteFile("ZORVEK~1.dat", FileOf(others) + FileOf({students[0]}));
      ASSERT_EQ(OpenDataFile(), 0);
    }
    SetSearchThreads(1);
    AfterSearchMapsForTests([] {
      AfterSearchMapsForTests(nullptr);
      ASSERT_EQ(truncate("ZORVEK~1.dat", 8192), 0);  // whole pages go
    });
    struct sigaction before, after;
    sigaction(SIGBUS, nullptr, &before);
    const std::vector<std::string> found = Scan("tomas", SearchKind::ByName);
    AfterSearchMapsForTests(nullptr);
    sigaction(SIGBUS, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler from before is back";
    EXPECT_EQ(found, PlainScan("tomas", SearchKind::ByName)) << matches_after_the_cut;
    EXPECT_EQ(found.size(), matches_after_the_cut ? 0u : 22u);
    EXPECT_EQ(LiveResultNodes(), 0);
  }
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
  // The mapped pages a one-thread search has passed count as its memory
  // until they are given back; a copying search holds its buffers alone.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow of the pages read counts as resident";
#endif
  std::string records;
  while (records.size() < 48u << 20)
    records += "Ona\r\nMaironyte\r\n20051234\r\nIF-05/1\r\nonamai\r\n";
  WriteFile("ZORVEK~1.dat", records);
  ASSERT_EQ(OpenDataFile(), 0);
  for (int threads : {1, 4}) {
    SetSearchThreads(threads);
    const long before = StatusKib("VmRSS");
    if (before < 0 || !ClearPeakResidentSize()) GTEST_SKIP() << "no peak resident size to read";
    EXPECT_EQ(Scan("xavier", SearchKind::ByName).size(), 0u);
    EXPECT_LT(StatusKib("VmHWM") - before, 8 * 1024) << threads << " threads";
  }
}

TEST(ScanKernels, AgreeWithThePlainLoop) {
  // Blocks long enough for the vector kernels' line-end lanes to fill up,
  // with candidates, CRs and Ctrl-Z at every offset.
  std::mt19937 random(775);
  ScanKernel kernels[4];
  const char* names[4];
  const int n = UsableScanKernels(kernels, names, 4);
  ASSERT_STREQ(names[n - 1], "scalar");
#if defined(__aarch64__) && !defined(ZORVEK_NO_SIMD)
  ASSERT_STREQ(names[0], "neon");  // every AArch64 CPU has it: it must be the one compared
#endif
  const uint8_t kBytes[] = {'\r', '\n', 'a', 'A', 'x', 'X', 0xE0, 0xC0, 0xF0, 'q', ' '};
  std::vector<Candidate> want(40000), got(40000);
  for (int round = 0; round < 300; ++round) {
    const size_t length = random() % (round < 20 ? 40000 : 600);
    std::vector<uint8_t> bytes(length);
    // A share of CR bytes from none to all: a long run of CRs with nothing
    // to stop at fills the kernels' line-end lanes.
    const unsigned cr_share = static_cast<unsigned>(random() % 5);
    for (uint8_t& b : bytes)
      b = random() % 4 < cr_share ? '\r' : kBytes[random() % std::size(kBytes)];
    if (random() % 4 == 0 && length > 0) bytes[random() % length] = 0x1A;
    ScanFilter filter{};
    filter.any = random() % 5 != 0;
    filter.first = {static_cast<int>(1 + random() % 3), {0x20, 0, 0x20}, {'a', 'q', 0xE0}};
    filter.second = {static_cast<int>(random() % 4), {0x20, 0x20, 0}, {'x', 0xF0, ' '}};
    filter.distance = filter.second.count == 0 ? 0 : static_cast<int>(1 + random() % 40);
    if (random() % 4 == 0) filter.first = {3, {0, 0, 0}, {'\r', '\n', ' '}};  // a line start
    if (random() % 3 == 0) {  // three bytes, each compared as it is
      filter.first = {1, {0}, {'a'}};
      filter.second = {1, {0}, {'x'}};
      filter.third = {1, {0}, {'q'}};
      filter.distance = static_cast<int>(1 + random() % 20);
      filter.third_distance = static_cast<int>(1 + random() % 20);
    }
    BlockScan expected{0, 0, want.data(), 0};
    kernels[n - 1](bytes.data(), length, filter, expected);
    for (int k = 0; k < n - 1; ++k) {
      BlockScan out{0, 0, got.data(), 0};
      kernels[k](bytes.data(), length, filter, out);
      ASSERT_EQ(out.line_ends, expected.line_ends) << names[k] << " round " << round;
      ASSERT_EQ(out.ctrl_z, expected.ctrl_z) << names[k] << " round " << round;
      ASSERT_EQ(out.candidate_count, expected.candidate_count) << names[k] << " round " << round;
      for (size_t c = 0; c < out.candidate_count; ++c) {
        ASSERT_EQ(out.candidates[c].offset, expected.candidates[c].offset) << names[k];
        ASSERT_EQ(out.candidates[c].line_ends_before, expected.candidates[c].line_ends_before);
      }
    }
  }
}

TEST(ScanKernels, LookAtNoByteAfterTheBlock) {
  // Bytes after the block that would complete a pair or a third byte: a
  // kernel that loads past the block finds candidates the plain loop does not.
  ScanKernel kernels[4];
  const char* names[4];
  const int n = UsableScanKernels(kernels, names, 4);
  std::mt19937 random(31);
  std::vector<Candidate> want(400), got(400);
  for (size_t length = 0; length < 260; ++length) {
    for (int third : {0, 1}) {
      ScanFilter filter{};
      filter.any = true;
      filter.first = {1, {0}, {'a'}};
      filter.second = {1, {0}, {'x'}};
      filter.distance = static_cast<int>(1 + random() % 8);
      if (third == 1) {
        filter.third = {1, {0}, {'q'}};
        filter.third_distance = filter.distance + static_cast<int>(1 + random() % 30);
      }
      std::vector<uint8_t> bytes(length + 64, third == 1 ? 'q' : 'x');
      for (size_t i = 0; i < length; ++i) bytes[i] = "axq\r"[random() % 4];
      BlockScan expected{0, 0, want.data(), 0};
      kernels[n - 1](bytes.data(), length, filter, expected);
      for (int k = 0; k < n - 1; ++k) {
        BlockScan out{0, 0, got.data(), 0};
        kernels[k](bytes.data(), length, filter, out);
        ASSERT_EQ(out.candidate_count, expected.candidate_count)
            << names[k] << " length " << length << " distances " << filter.distance << ", "
            << filter.third_distance;
      }
    }
  }
}

namespace {

// A search in a child process, its outcome on the screen: the run-time error
// report, or the matches' count and a digest of their records.
ScriptOutcome Outcome(const std::function<std::vector<std::string>()>& search) {
  return RunScript([&search] {
    ResetScreen();
    std::vector<std::string> found = search();
    uint64_t digest = 1469598103934665603ull;
    for (const std::string& record : found)
      for (char c : record) digest = (digest ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    char text[64];
    std::snprintf(text, sizeof text, "%zu %016llx", found.size(),
                  static_cast<unsigned long long>(digest));
    WriteText(text);
  });
}

}  // namespace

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
    if (++seen % 5 != 0) continue;  // a process start is slow there
#endif
    (void)seen;
    for (const char* query : {"tomas", "nothing"}) {
      SetReadFaultForTests(fault, EIO);
      const ScriptOutcome expected = Outcome([&] { return PlainScan(query, SearchKind::ByName); });
      const Setting& setting = settings[i++ % settings.size()];
      Use(setting);
      const ScriptOutcome& got = Outcome([&] { return Scan(query, SearchKind::ByName); });
      ASSERT_EQ(got.exit_code, expected.exit_code) << "fault at " << fault << ", " << Name(setting);
      ASSERT_EQ(RowGlyphs(got.screen, 1), RowGlyphs(expected.screen, 1))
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
    SetReadFaultForTests(static_cast<long long>(fault.at), EIO);
    const ScriptOutcome expected =
        Outcome([&] { return PlainScan(fault.query, SearchKind::ByName); });
    for (size_t k = 0; k < kSettingsPerFault; ++k) {
      const Setting& setting = settings[turn++ % std::size(settings)];
      Use(setting);
      const ScriptOutcome& got = Outcome([&] { return Scan(fault.query, SearchKind::ByName); });
      ASSERT_EQ(got.exit_code, expected.exit_code)
          << "fault at " << fault.at << ", " << Name(setting);
      ASSERT_EQ(RowGlyphs(got.screen, 1), RowGlyphs(expected.screen, 1))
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
      SetReadFaultForTests(fault, EIO, true);
      const ScriptOutcome expected = Outcome([&] { return PlainScan(query, SearchKind::ByName); });
      for (size_t k = 0; k < 3 * kSettingsPerFault; ++k) {
        const Setting& setting = settings[i++ % settings.size()];
        Use(setting);
        const ScriptOutcome& got = Outcome([&] { return Scan(query, SearchKind::ByName); });
        ASSERT_EQ(RowGlyphs(got.screen, 1), RowGlyphs(expected.screen, 1))
            << "fault at " << fault << " " << query << ", " << Name(setting);
      }
    }
  }
}

TEST_F(SearchTest, AFileCutShortOrGrownDuringASearchEndsIt) {
  // Another process cuts the file and writes it again while searches run:
  // every search ends, with at most 22 records.
  std::string record = "Tomas\r\nN\r\n1\r\nG\r\nu\r\n";
  std::string other = "Ona\r\nM\r\n2\r\nH\r\nv\r\n";
  std::string file;
  for (int i = 0; i < 40000; ++i) file += i % 5000 == 4999 ? record : other;
  WriteFile("ZORVEK~1.dat", file);
  ASSERT_EQ(OpenDataFile(), 0);
  SetSearchChunkSize(4096);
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
    SetSearchThreads(search % 2 == 0 ? 4 : 1);  // one thread maps the file
    const std::vector<std::string> found = Scan("tomas", SearchKind::ByName);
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
