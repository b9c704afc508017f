// SPDX-License-Identifier: MIT
#include "search/record_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/plain_scan.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

const char* NameOf(Fed fed) {
  switch (fed) {
    case Fed::kMore:
      return "more";
    case Fed::kEndedOnCr:
      return "ended on a CR";
    case Fed::kEndedWithData:
      return "ended with the data";
    case Fed::kKeyed:
      return "keyed";
  }
  return "?";
}

struct FeedCase {
  const char* what;
  std::string bytes;  // all of the data when `data_ends`
  bool data_ends;
  int lines;
  Fed fed;
  size_t stop;         // where the reader stopped
  std::string record;  // Describe's fields
};

// Fed whole, then cut into two pieces at every byte and into pieces of a
// byte each: the pieces must make no difference.
void ExpectFedAlikeInPieces(const FeedCase& c) {
  const size_t n = c.bytes.size();
  for (size_t cut = 0; cut <= n + 1; ++cut) {
    RecordReader reader;
    StartRecord(reader, 7);
    size_t at = 0;
    Fed fed = Fed::kMore;
    if (cut <= n) {  // two pieces, the first not the end of the data
      fed = Feed(reader, Bytes(c.bytes), at, cut, false, c.lines);
      if (fed == Fed::kMore) {
        EXPECT_EQ(at, cut) << c.what << ", cut at " << cut;
        fed = Feed(reader, Bytes(c.bytes), at, n, c.data_ends, c.lines);
      }
    } else {  // a byte at a time
      for (size_t end = 1; end <= n && fed == Fed::kMore; ++end)
        fed = Feed(reader, Bytes(c.bytes), at, end, c.data_ends && end == n, c.lines);
      if (n == 0) fed = Feed(reader, Bytes(c.bytes), at, 0, c.data_ends, c.lines);
    }
    EXPECT_STREQ(NameOf(fed), NameOf(c.fed)) << c.what << ", cut at " << cut;
    EXPECT_EQ(at, c.stop) << c.what << ", cut at " << cut;
    EXPECT_EQ(Describe(reader.record), c.record) << c.what << ", cut at " << cut;
    EXPECT_EQ(reader.index, 7u);
  }
}

}  // namespace

TEST(RecordReader, ReadsARecordAsTheRecordReaderDoesWhereverThePiecesEnd) {
  const std::string a300(300, 'a');
  const FeedCase cases[] = {
      {"CR LF: the last LF is left", "A\r\nB\r\n1\r\nG\r\nu\r\nX", false, 5, Fed::kEndedOnCr, 14,
       "A|B|1|G|u"},
      {"lone CRs", "A\rB\r1\rG\ru\rX", false, 5, Fed::kEndedOnCr, 10, "A|B|1|G|u"},
      {"an LF only after a CR is skipped", "A\r\n\nB\r1\rG\ru\r", false, 5, Fed::kEndedOnCr, 12,
       "A|\nB|1|G|u"},
      {"an LF alone is a byte", "A\nB\r1\rG\rH\ru\r", false, 5, Fed::kEndedOnCr, 12,
       "A\nB|1|G|H|u"},
      {"a field keeps 255 bytes", a300 + "\r\nB\r\n1\r\nG\r\nu\r\n", false, 5, Fed::kEndedOnCr, 313,
       std::string(255, 'a') + "|B|1|G|u"},
      {"the data ends inside the record", "A\r\nB\r\n1", true, 5, Fed::kEndedWithData, 7,
       "A|B|1||"},
      {"the data ends after a CR", "A\r\nB\r", true, 5, Fed::kEndedWithData, 5, "A|B|||"},
      {"the data ends after a CR LF", "A\r\nB\r\n", true, 5, Fed::kEndedWithData, 6, "A|B|||"},
      {"no data", "", true, 5, Fed::kEndedWithData, 0, "||||"},
      {"the data goes on", "A\r\nB\r\n1", false, 5, Fed::kMore, 7, "A|B|1||"},
      {"stops at the lines keyed", "A\r\nB\r\n1\r\nG\r\nu\r\n", false, 2, Fed::kKeyed, 5, "A|B|||"},
      {"the data ends before the lines keyed", "A\r\nB", true, 2, Fed::kEndedWithData, 4, "A|B|||"},
  };
  for (const FeedCase& c : cases) ExpectFedAlikeInPieces(c);
}

TEST(RecordReader, FindsTheLineAndTheRecordAPlaceLiesIn) {
  // Offsets:        0 1 2 3 4 5 6 7 8 9 10 11
  const std::string s = "A\r\nBC\rD\r\n\rE";
  const struct {
    size_t at;
    bool found;
    size_t cr_before, start, end;
  } lines[] = {
      {0, false, 0, 0, 0},   // no CR before it
      {3, true, 1, 3, 5},    // after a CR LF
      {5, true, 1, 3, 5},    // a CR is on the line it ends
      {2, true, 1, 3, 5},    // the LF of a CR LF is on the line after it
      {6, true, 5, 6, 7},    // after a lone CR
      {9, true, 7, 9, 9},    // an empty line
      {11, false, 0, 0, 0},  // the last line has no CR in the bytes
  };
  for (const auto& l : lines) {
    LineInChunk line{};
    ASSERT_EQ(LineOf(Bytes(s), s.size(), l.at, line), l.found) << "at " << l.at;
    if (!l.found) continue;
    EXPECT_EQ(line.cr_before, l.cr_before) << "at " << l.at;
    EXPECT_EQ(line.start, l.start) << "at " << l.at;
    EXPECT_EQ(line.end, l.end) << "at " << l.at;
  }
  Text field = MakeText("old");
  LineInChunk line{};
  ASSERT_TRUE(LineAfter(Bytes(s), s.size(), 1, line));
  TakeLine(field, Bytes(s), line);
  EXPECT_EQ(View(field), "BC");

  const struct {
    size_t at;
    uint64_t crs;
    size_t after;
  } walks[] = {
      {11, 1, 10}, {11, 2, 8}, {11, 3, 6}, {11, 4, 2}, {11, 5, 0}, {11, 9, 0}, {5, 1, 2}, {6, 1, 6},
  };
  for (const auto& w : walks)
    EXPECT_EQ(AfterCrsBefore(Bytes(s), w.at, w.crs), w.after) << w.at << ", " << w.crs << " CRs";
  // The record's start skips the LF of a CR LF, never a byte of the record.
  EXPECT_EQ(RecordStartBefore(Bytes(s), 5, 0, s.size()), 3u);
  EXPECT_EQ(RecordStartBefore(Bytes(s), 7, 1, s.size()), 3u);
  EXPECT_EQ(RecordStartBefore(Bytes(s), 4, 1, s.size()), 0u);
  EXPECT_EQ(RecordStartBefore(Bytes(s), 11, 0, s.size()), 10u);
  EXPECT_EQ(RecordStartBefore(Bytes(s), 8, 0, 9), 9u) << "an LF that ends the bytes";
}

TEST(RecordReader, ARecordWithAllItsLinesTakesNoMore) {
  // Carried over whole where a round's counts disagree with its bytes: it
  // ends on the CR it already met, and no byte is looked at.
  RecordReader reader;
  StartRecord(reader, 7);
  const uint8_t record[] = "a\rb\rc\rd\re\r";
  size_t at = 0;
  ASSERT_EQ(Feed(reader, record, at, sizeof record - 1, false), Fed::kEndedOnCr);
  const size_t after = at;
  EXPECT_EQ(Feed(reader, nullptr, at, 100, false), Fed::kEndedOnCr);
  EXPECT_EQ(at, after);
  EXPECT_EQ(reader.index, 7u);
  EXPECT_EQ(std::string(View(reader.record.username)), "e");
}
