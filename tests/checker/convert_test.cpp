// SPDX-License-Identifier: MIT
#include "checker/convert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checker/checks.h"
#include "checker/windows_1257.h"
#include "data/data_file.h"
#include "search/search.h"
#include "tests/support/temp_dir.h"

namespace {

using Fields = std::vector<std::string>;  // one record's five fields, in UTF-8

// What the clerk typed, as an editor shows it.
const std::vector<Fields> kClerksRecords = {
    {"Ąžuolas", "Čepaitis", "20051000", "IF-05/1", "azucep"},
    {"Šarūnas", "Jonaitis", "20051001", "IF-05/2", "sarjon"},
    {"Ėriks", "Žukauskaitė", "20051002", "IS-05/1", "erizuk"},
};

// The records saved by an editor: UTF-8, `end` after each line, `between`
// after each record, blanks after some names.
std::string Saved(const std::string& mark, const std::string& end, const std::string& between) {
  std::string file = mark;
  for (const Fields& record : kClerksRecords) {
    for (size_t i = 0; i < record.size(); ++i) file += record[i] + (i == 1 ? " \t" : "") + end;
    file += between;
  }
  return file;
}

std::string Utf8Of(const Text& text) {
  std::string out;
  for (char byte : View(text)) AppendUtf8(out, Windows1257CodePoint(static_cast<uint8_t>(byte)));
  return out;
}

Fields FieldsOf(const StudentRecord& r) {
  return {Utf8Of(r.name1), Utf8Of(r.name2), Utf8Of(r.lsp_number), Utf8Of(r.group),
          Utf8Of(r.username)};
}

class ConvertTest : public TempDirTest {
 protected:
  static ConvertOutcome Convert(const std::string& source, Converter& converter,
                                bool force = false) {
    Checker first;
    EXPECT_EQ(CheckFile(source.c_str(), first), 0);
    converter.source_is_utf8 = first.report.utf8;
    return ConvertFile(source.c_str(), "ZORVEK~1.dat", force, converter);
  }
};

}  // namespace

TEST_F(ConvertTest, CopyChecksCleanAndReadsAsTheClerkTypedIt) {
  const std::pair<const char*, std::string> sources[] = {
      {"UTF-8, CR LF", Saved("", "\r\n", "")},
      {"UTF-8 with the mark, LF", Saved("\xEF\xBB\xBF", "\n", "")},
      {"UTF-8, LF, blank lines between records", Saved("", "\n", "\n\n")},
      {"UTF-8 with the mark, lone CR, a blank line between", Saved("\xEF\xBB\xBF", "\r", "\r")},
  };
  for (const auto& [what, bytes] : sources) {
    SCOPED_TRACE(what);
    WriteFile("typed.txt", bytes);
    std::filesystem::remove("ZORVEK~1.dat");
    Converter converter;
    ASSERT_EQ(Convert("typed.txt", converter).error, 0);
    EXPECT_EQ(converter.unrepresentable_count, 0u);

    Checker check;
    ASSERT_EQ(CheckFile("ZORVEK~1.dat", check), 0);
    EXPECT_EQ(ProblemTotal(check.report), 0u) << check.report.kept[0].message;

    ResetDataFile();
    ASSERT_EQ(OpenDataFile(), 0);
    std::vector<Fields> read;
    StudentRecord record;
    while (!AtEndOfData()) {
      ReadRecord(record);
      read.push_back(FieldsOf(record));
    }
    EXPECT_EQ(read, kClerksRecords);

    // The search finds the record by its name typed without diacritics.
    SearchOutcome found = CollectMatches(MakeText("sarunas jon"), SearchKind::ByName);
    ASSERT_EQ(found.error, 0);
    ASSERT_EQ(found.list.count, 1);
    EXPECT_EQ(FieldsOf(found.list.first->record), kClerksRecords[1]);
    ReleaseResults(found.list);
  }
}

TEST_F(ConvertTest, KeepsABlankLineInsideARecordAsAnEmptyField) {
  Converter converter;
  EXPECT_EQ(ConvertText(converter, "A\n\n1\nG1\nu\n\nB\nC\n2\nG2\nv\n"),
            "A\r\n\r\n1\r\nG1\r\nu\r\nB\r\nC\r\n2\r\nG2\r\nv\r\n");
  EXPECT_EQ(converter.blank_lines_dropped, 1u);
}

// The source is taken for UTF-8 from its bytes up to a Ctrl-Z, and an
// overlong sequence passes that look; a sequence that breaks off, or one
// longer than its code point needs, must give neither a line end inside a
// line nor a character made of the next one's bytes.
TEST_F(ConvertTest, BrokenOrOverlongUtf8GivesNoLineEndInsideALine) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string line;  // the second name part, as typed
  } cases[] = {
      {"a sequence broken off after a Ctrl-Z",
       "Jon\x1A\xE0\x00\x4A"
       "as"s},
      {"an overlong LF",
       "Jon\xE0\x80\x8A"
       "as"s},
      {"an overlong CR",
       "Jon\xC0\x8D"
       "as"s},
      {"an overlong Ctrl-Z, four bytes",
       "Jon\xF0\x80\x80\x9A"
       "as"s},
      {"a lead byte with one continuation of two",
       "Jon\xE2\x82"
       "as"s},
  };
  for (const auto& c : cases) {
    Converter converter;
    converter.source_is_utf8 = true;
    converter.lossy_byte = '?';
    const std::string copy =
        ConvertText(converter, "\xC4\x84\r\n" + c.line + "\r\n1\r\nG1\r\nu\r\n");
    const CheckReport report = CheckText(copy);
    EXPECT_EQ(report.lines, 5u) << c.what;
    EXPECT_EQ(report.count[kLineEnds], 0u) << c.what;
    EXPECT_EQ(report.count[kShiftedRecord], 0u) << c.what;
  }
}

TEST_F(ConvertTest, CharacterWithoutAByteFailsAndLeavesNothing) {
  WriteFile("typed.txt", "Łukasz\nJosá\n1\nG1\nu\n");
  Converter converter;
  EXPECT_EQ(Convert("typed.txt", converter).error, 0);
  ASSERT_EQ(converter.unrepresentable.size(), 1u);
  EXPECT_EQ(converter.unrepresentable[0].line, 2u);
  EXPECT_EQ(converter.unrepresentable[0].code_point, 0xE1u);  // á: Windows-1257 has Ł and é, not á
  EXPECT_FALSE(std::filesystem::exists("ZORVEK~1.dat"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);  // no temporary

  Converter lossy;
  lossy.lossy_byte = LossyByteFor("e");
  EXPECT_EQ(Convert("typed.txt", lossy).error, 0);
  ResetDataFile();
  ASSERT_EQ(OpenDataFile(), 0);
  EXPECT_EQ(View(ReadDataLine()), "\xD9ukasz");
  EXPECT_EQ(View(ReadDataLine()), "Jose");
}

TEST_F(ConvertTest, NeverReplacesAFileUnlessForcedAndNeverTheSource) {
  WriteFile("typed.txt", "A\nB\n1\nG1\nu\n");
  WriteFile("ZORVEK~1.dat", "old");
  Converter converter;
  EXPECT_STREQ(Convert("typed.txt", converter).failed, "exists");
  Converter forced;
  EXPECT_EQ(Convert("typed.txt", forced, true).error, 0);
  Converter again;
  EXPECT_STREQ(ConvertFile("ZORVEK~1.dat", "ZORVEK~1.dat", true, again).failed, "same file");
  ResetDataFile();
  ASSERT_EQ(OpenDataFile(), 0);
  EXPECT_EQ(View(ReadDataLine()), "A");
}

TEST(LossyByte, TakesOneCharacterWindows1257Has) {
  EXPECT_EQ(LossyByteFor("?"), '?');
  EXPECT_EQ(LossyByteFor("ž"), 0xFE);
  EXPECT_EQ(LossyByteFor(""), -1);
  EXPECT_EQ(LossyByteFor("ab"), -1);
  EXPECT_EQ(LossyByteFor("á"), -1);
  EXPECT_EQ(LossyByteFor("\n"), -1);
}
