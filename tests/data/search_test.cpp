#include "data/search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

TEST_F(SearchTest, HoldsAtMost22MatchesInFileOrder) {
  for (int matches : {0, 1, 20, 21, 22, 30}) {
    std::vector<Student> students;
    for (int i = 0; i < matches; ++i) {
      students.push_back({"Tomas", "N" + std::to_string(i), "1", "G", "u"});
      students.push_back({"Other", "Person", "2", "G", "v"});
    }
    UseStudents(students);
    Names found = Find("tomas", SearchKind::ByName);
    ASSERT_EQ(static_cast<int>(found.size()), std::min(matches, 22)) << matches;
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], "Tomas N" + std::to_string(i));
  }
}

TEST_F(SearchTest, StopsReadingAtThe22ndMatch) {
  // The record after the 22nd match is never read, so a fault there goes unseen.
  std::vector<Student> students(22, {"Tomas", "N", "1", "G", "u"});
  WriteFile("ZORVEK~1.dat", FileOf(students) + std::string(4096, 'x'));
  ASSERT_EQ(OpenDataFile(), 0);
  SetReadAheadSize(128);
  ResultList list = CollectMatches(MakeText("TOMAS"), SearchKind::ByName);
  EXPECT_EQ(list.count, 22);
  ReleaseResults(list);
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
    file += kEnds[random() % std::size(kEnds)];
  }
  if (random() % 10 == 0) file.insert(random() % (file.size() + 1), "\x1A");
  return file;
}

bool PlainContains(const Text& key, const Text& query) {
  return query.length > 0 && View(key).find(View(query)) != std::string_view::npos;
}

}  // namespace

TEST_F(SearchTest, PassesOverOnlyRecordsThatCannotMatch) {
  std::mt19937 random(1257);
  const char* const kQueries[] = {"xavier", "XA",  "x",    "a s",  "as ka", " ",        "",
                                  "2005",   "ier", "\xD5", "a\tx", "v",     "jonas kaz"};
  int searches = 0;
  for (int round = 0; round < 150; ++round) {
    WriteFile("ZORVEK~1.dat", RandomFile(random));
    for (int read_ahead : {128, 1000, kDefaultReadAhead}) {
      SetReadAheadSize(read_ahead);
      ASSERT_EQ(OpenDataFile(), 0);
      for (const char* query : kQueries) {
        for (SearchKind kind :
             {SearchKind::ByName, SearchKind::ByLspNumber, SearchKind::ByUsername}) {
          // The plain scan: every record read, keyed and compared.
          std::vector<std::string> expected;
          const Text wanted = NormaliseQuery(MakeText(query));
          RewindDataFile();
          StudentRecord record;
          while (!AtEndOfData() && expected.size() < 22) {
            ReadRecord(record);
            if (PlainContains(SearchKey(record, kind), wanted))
              expected.push_back(std::string(View(record.name1)) + "|" +
                                 std::string(View(record.name2)) + "|" +
                                 std::string(View(record.username)));
          }
          ResultList list = CollectMatches(MakeText(query), kind);
          std::vector<std::string> found;
          for (const ResultNode* node = list.first; node != nullptr; node = node->next)
            found.push_back(std::string(View(node->record.name1)) + "|" +
                            std::string(View(node->record.name2)) + "|" +
                            std::string(View(node->record.username)));
          ReleaseResults(list);
          ASSERT_EQ(found, expected) << "round " << round << " query '" << query << "' kind "
                                     << static_cast<int>(kind) << " read-ahead " << read_ahead;
          ++searches;
        }
      }
    }
  }
  std::printf("figure: %d random searches compared with the plain scan\n", searches);
}
