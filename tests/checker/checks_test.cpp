// SPDX-License-Identifier: MIT
#include "checker/checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "checker/windows_1257.h"
#include "tests/support/iconv_byte.h"
#include "tests/support/temp_dir.h"

namespace {

// One slip in a file otherwise clean: the kind it is reported as, how many
// times, and the line and words of the first report.
struct SlipCase {
  const char* what;
  std::string file;
  ProblemKind kind;
  // Only this kind's count is compared. One slip may raise other kinds too: a blank line between
  // records is both a blank line and a shifted record, and has a case for each.
  uint64_t count;
  // Counted from 1; 0 stands for a problem of the file as a whole, such as mixed line ends.
  uint64_t line;
  // Looked for anywhere in the message, so the rest of the wording may change freely.
  const char* says;
};

// The literal is cut after \xC8 because a hex escape takes in each hex digit that follows, and the
// "e" would become part of it. kRecord2 is cut before its "a" for the same reason.
const std::string kRecord1 =
    "\xC0\xFEuolas\r\n\xC8"
    "epaitis\r\n20051000\r\nIF-05/1\r\nazucep\r\n";
const std::string kRecord2 =
    "\xD0"
    "ar\xFBnas\r\nJonaitis\r\n20051001\r\nIF-05/2\r\nsarjon\r\n";
const std::string kClean = kRecord1 + kRecord2;

// Each kind found is followed by a blank, so expected texts end in one; a report with no problems
// gives the empty string.
std::string Kinds(const CheckReport& report) {
  std::string kinds;
  for (int kind = 0; kind < kProblemKindCount; ++kind)
    if (report.count[kind] > 0)
      kinds +=
          std::string(kProblemKindNames[kind]) + "=" + std::to_string(report.count[kind]) + " ";
  return kinds;
}

// The pointer goes into report.kept, so it holds only while the report lives and is unchanged.
// Null when no problem of the kind was kept.
const Problem* FirstOf(const CheckReport& report, ProblemKind kind) {
  for (const Problem& problem : report.kept)
    if (problem.kind == kind) return &problem;
  return nullptr;
}

// Changes the first occurrence only. If `from` is absent, find gives npos and replace throws, so a
// mistyped case fails instead of quietly testing the clean file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the text put in, so a replacement is not itself searched. `from` must
  // not be empty, or the loop would never end.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(Checks, CleanFilesHaveNoProblems) {
  // clang-format off
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"two records", kClean},
      {"no final line end", kClean.substr(0, kClean.size() - 2)},
      {"lone CR ends throughout", ReplaceAll(kClean, "\r\n", "\r")},
      {"a Ctrl-Z as the last byte", kClean + "\x1A"},
      {"every Lithuanian letter", "\xE0\xE8\xE6\xEB\xE1\xF0\xF8\xFB\xFE\r\n\xC0\xC8\xC6\xCB\xC1\xD0\xD8\xDB\xDE\r\n"
                                  "1\r\nG1\r\nu\r\n"},
      {"a name of 24 bytes with its blank", "Aaaaaaaaaaa\r\nBbbbbbbbbbbb\r\n1\r\nG1\r\nu\r\n"},
  };
  // clang-format on
  for (const auto& [what, file] : cases) {
    // Pieces of one byte part each CR from its LF; the largest piece takes the whole file at once.
    // The result must not depend on the cuts.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      const CheckReport report = CheckText(file, piece);
      EXPECT_EQ(Kinds(report), "") << what << ", pieces of " << piece;
    }
  }
}

// Some expected numbers are sums over the clean records. The early Ctrl-Z leaves 6 + 9 + 8 = 23
// bytes unread: the rest of its line, the group and the username, with their line ends. The long
// name is 7 + 1 + 20 = 28 bytes, the two parts and the blank that joins them.
TEST(Checks, FindsEachSlipWithItsLine) {
  const std::string lf_only = ReplaceAll(kClean, "\r\n", "\n");
  const std::string k256(256, 'x');
  // clang-format off
  const SlipCase cases[] = {
      {"UTF-8", "\xC4\x84\xC5\xBEuolas\r\nB\r\n1\r\nG1\r\nu\r\n", kEncoding, 1, 1, "the file is UTF-8"},
      {"UTF-8 after ASCII lines", "A\r\nB\r\n1\r\nG1\r\nu\r\nJos\xC3\xA9\r\nB\r\n1\r\nG1\r\nu\r\n",
       kEncoding, 1, 6, "UTF-8 (1 characters"},
      {"a byte-order mark", "\xEF\xBB\xBF" "A\r\nB\r\n1\r\nG1\r\nu\r\n", kEncoding, 2, 1,
       "\xE2\x80\x99\xE2\x95\x97\xE2\x94\x90"},  // the mark as the screen shows it: ’╗┐
      {"LF ends", lf_only, kLineEnds, 10, 1, "LF alone"},
      {"one LF among CR LF", Replace(kClean, "IF-05/2\r\n", "IF-05/2\n"), kLineEnds, 2, 0,
       "9 CR LF, 0 CR alone, 1 LF alone"},
      {"CR and CR LF mixed", Replace(kClean, "Jonaitis\r\n", "Jonaitis\r"), kLineEnds, 1, 0,
       "9 CR LF, 1 CR alone, 0 LF alone"},
      {"a blank line between records", kRecord1 + "\r\n" + kRecord2, kBlankLine, 1, 6, "blank line"},
      {"blanks alone on a line", Replace(kClean, "20051001", " \t "), kBlankLine, 1, 8, "empty"},
      {"a blank line shifts the next record", kRecord1 + "\r\n" + kRecord2, kShiftedRecord, 2, 8,
       "\"Jonaitis\" cannot be the LSP number"},
      {"an extra line at the end", kClean + "x\r\n", kShiftedRecord, 1, 11, "not a multiple of five"},
      {"a username with a blank", Replace(kClean, "sarjon", "sar jon"), kShiftedRecord, 1, 10,
       "username (it holds a blank)"},
      {"a group without a digit", Replace(kClean, "IF-05/1", "IF"), kShiftedRecord, 1, 4, "no digit"},
      {"a name with digits", Replace(kClean, "Jonaitis", "20051001"), kShiftedRecord, 1, 7, "digits"},
      {"a blank after a name", Replace(kClean, "Jonaitis", "Jonaitis "), kBlankAtFieldEnd, 1, 7,
       "a blank at the end"},
      {"a tab before an LSP number", Replace(kClean, "20051000", "\t20051000"), kBlankAtFieldEnd, 1,
       3, "a tab at the start"},
      {"Windows-1257 E macron", Replace(kClean, "Jonaitis", "\xC7riks"), kShownOtherwise, 1, 7,
       "0xC7 (Windows-1257 \"\xC4\x92\") shows as \"\xC5\xAA\""},  // Ē shows as Ū
      {"Windows-1257 capital O tilde", Replace(kClean, "Jonaitis", "\xD5ie"), kShownOtherwise, 1, 7,
       "shows as \"\xC5\xA1\""},  // õ shows as š
      {"a byte with no character", Replace(kClean, "Jonaitis", "J\x81"), kShownOtherwise, 1, 7,
       "no Windows-1257 character"},
      {"a tab inside a name", Replace(kClean, "Jonaitis", "Jon\taitis"), kShownOtherwise, 1, 7,
       "a tab inside"},
      {"a control byte", Replace(kClean, "Jonaitis", "Jon\x01"), kShownOtherwise, 1, 7, "control byte"},
      {"a Ctrl-Z before the end", Replace(kClean, "20051001", "2005\x1A" "1001"), kEarlyCtrlZ, 1, 8,
       "never reads the 23 bytes"},
      {"a username longer than the screen", Replace(kClean, "sarjon", std::string(25, 'u')),
       kLongerThanScreen, 1, 10, "25 bytes"},
      {"a name longer than the screen", Replace(kClean, "Jonaitis", "Jonaitis-Petraitiene"),
       kLongerThanScreen, 1, 7, "the name is 28 bytes"},
      {"a line longer than the reader keeps", Replace(kClean, "sarjon", k256), kLongerThanReader, 1,
       10, "256 bytes"},
  };
  // clang-format on
  for (const SlipCase& c : cases) {
    // Pieces of one and two bytes also cut through the three bytes of the byte-order mark and
    // through UTF-8 sequences.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{1} << 20}) {
      const CheckReport report = CheckText(c.file, piece);
      EXPECT_EQ(report.count[c.kind], c.count)
          << c.what << ", pieces of " << piece << ": " << Kinds(report);
      const Problem* first = FirstOf(report, c.kind);
      // Must stop here on null, since the next lines read through the pointer.
      ASSERT_NE(first, nullptr) << c.what;
      EXPECT_EQ(first->line, c.line) << c.what;
      EXPECT_NE(first->message.find(c.says), std::string::npos) << c.what << ": " << first->message;
    }
  }
}

TEST(Checks, CountsRecordsAsZorvekGroupsLines) {
  const CheckReport report = CheckText(kRecord1 + "\r\n" + kRecord2);
  EXPECT_EQ(report.lines, 11u);
  EXPECT_EQ(report.records, 3u);
  const Problem* blank = FirstOf(report, kBlankLine);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->record, 2u);
  EXPECT_EQ(blank->field, 0);
}

TEST(Checks, KeepsTheFirstProblemsOfAKindAndCountsTheRest) {
  std::string file;
  for (int i = 0; i < 1000; ++i) file += "A \r\nB\r\n1\r\nG1\r\nu\r\n";
  const CheckReport report = CheckText(file);
  EXPECT_EQ(report.count[kBlankAtFieldEnd], 1000u);
  EXPECT_EQ(report.kept.size(), static_cast<size_t>(kProblemsKeptPerKind));
  EXPECT_EQ(report.kept.back().line, 5u * (kProblemsKeptPerKind - 1) + 1);
}

TEST(Checks, UtfEightFileIsOneEncodingProblemNotOnePerLetter) {
  const CheckReport report = CheckText(
      "\xC4\x84\xC5\xBEuolas\r\n\xC4\x8C"
      "epaitis\r\n1\r\nG1\r\nu\r\n");
  EXPECT_TRUE(report.utf8);
  // Comparing the whole text also proves that no other kind was raised: the bytes of the three
  // UTF-8 letters must not be reported again as Windows-1257 characters shown otherwise.
  EXPECT_EQ(Kinds(report), "encoding=1 ");
}

// The checker's idea of what each byte means, beside the system's iconv.
TEST(Checks, Windows1257TableAgreesWithIconv) {
  if (IconvByteToUtf8("CP1257", 0xC0).empty()) GTEST_SKIP() << "this libc's iconv has no CP1257";
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string expected = IconvByteToUtf8("CP1257", static_cast<uint8_t>(b));
    std::string ours;
    // Code point 0 marks a byte with no character. `ours` then stays empty, which must match the
    // empty string iconv's helper gives for it.
    if (Windows1257CodePoint(static_cast<uint8_t>(b)) != 0)
      AppendUtf8(ours, Windows1257CodePoint(static_cast<uint8_t>(b)));
    EXPECT_EQ(ours, expected) << std::hex << b;
    if (!ours.empty()) {
      // The way back must give the same byte, so no two bytes of this half may share a code point.
      EXPECT_EQ(Windows1257ByteFor(Windows1257CodePoint(static_cast<uint8_t>(b))), b);
    }
  }
}

class CheckNames : public TempDirTest {};

TEST_F(CheckNames, ReportsBothNamesAsDifferentFilesAndWhichWins) {
  WriteFile("ZORVEK_2006.dat", kClean);
  // One report serves both calls, so the count of 0 after the first shows that the problem comes
  // from the second file.
  CheckReport report;
  CheckDataFileNames(report, "ZORVEK_2006.dat");
  EXPECT_EQ(report.count[kFileNames], 0u);
  WriteFile("ZORVEK~1.dat", kRecord1);
  CheckDataFileNames(report, "ZORVEK~1.dat");
  // Stops the test unless there is a problem, since kept[0] is read next.
  ASSERT_EQ(report.count[kFileNames], 1u);
  EXPECT_NE(report.kept[0].message.find("zorvek opens ZORVEK~1.dat"), std::string::npos);
}

TEST_F(CheckNames, OneFileUnderBothNamesIsNoProblem) {
  WriteFile("ZORVEK_2006.dat", kClean);
  // A hard link gives one file two names, so the contents cannot differ. If the link failed there
  // would be a single name and the test would pass without trying anything, hence the ASSERT.
  ASSERT_EQ(link("ZORVEK_2006.dat", "zorvek~1.DAT"), 0);
  CheckReport report;
  CheckDataFileNames(report, "zorvek~1.DAT");
  EXPECT_EQ(report.count[kFileNames], 0u);
}
