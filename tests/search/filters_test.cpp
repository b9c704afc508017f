// SPDX-License-Identifier: MIT
#include "search/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A class as the bytes it passes, in order: "[Ss\xD0\xF0]" for S in a folded
// key, "[\r ]" for CR or a blank.
std::string Bytes(const ByteClass& c) {
  std::string passed;
  for (int b = 0; b < 256; ++b) {
    if (!InClass(c, static_cast<uint8_t>(b))) continue;
    passed += b == '\r'   ? std::string("\\r")
              : b == '\n' ? std::string("\\n")
                          : std::string(1, static_cast<char>(b));
  }
  return "[" + passed + "]";
}

// What a filter looks for: the first class, then each later one at its distance.
std::string LooksFor(const ScanFilter& f) {
  std::string text = Bytes(f.first);
  if (f.distance > 0) text += " +" + std::to_string(f.distance) + " " + Bytes(f.second);
  if (f.third_distance > 0) text += " +" + std::to_string(f.third_distance) + " " + Bytes(f.third);
  return text;
}

struct FilterCase {
  const char* query;
  SearchKind kind;
  Plan plan;
  std::vector<std::string> options;  // what each allowed filter looks for, in order
};

}  // namespace

TEST(Filters, AQueryAllowsTheFiltersThatEveryMatchPasses) {
  // clang-format off
  const FilterCase cases[] = {
      // No key holds a CR or a Ctrl-Z, and an empty query matches nothing.
      {"", SearchKind::ByName, Plan::kNothingMatches, {}},
      {"A\rB", SearchKind::ByName, Plan::kNothingMatches, {}},
      {"A\x1A", SearchKind::ByUsername, Plan::kNothingMatches, {}},
      // A lone blank is the joint of every name; two need a stored one.
      {" ", SearchKind::ByName, Plan::kEveryRecord, {}},
      {"  ", SearchKind::ByName, Plan::kCandidates, {"[ ]"}},
      // The rarest pairs by letter frequency, and the widest; a folded key
      // passes either case and the Lithuanian letters that fold to one.
      {"xavier", SearchKind::ByName, Plan::kCandidates,
       {"[Xx] +2 [Vv]", "[Xx] +5 [Rr]", "[Xx] +4 [Ee\xC6\xCB\xE6\xEB]"}},
      {"xavier", SearchKind::ByUsername, Plan::kCandidates,
       {"[Xx] +2 [Vv]", "[Xx] +5 [Rr]", "[Xx] +4 [Ee\xC6\xCB\xE6\xEB]"}},
      {"sar", SearchKind::ByName, Plan::kCandidates,
       {"[Ss\xD0\xF0] +2 [Rr]", "[Aa\xC0\xE0] +1 [Rr]", "[Ss\xD0\xF0] +1 [Aa\xC0\xE0]"}},
      {"e", SearchKind::ByName, Plan::kCandidates, {"[Ee\xC6\xCB\xE6\xEB]"}},
      {"\xD5", SearchKind::ByName, Plan::kCandidates, {"[\xD5]"}},  // the console's š stays itself
      // A number is compared as stored, by three bytes unless two lie far apart.
      {"xavier", SearchKind::ByLspNumber, Plan::kCandidates,
       {"[X] +2 [V] +5 [R]", "[X] +5 [R]", "[X] +4 [E]"}},
      {"20051234", SearchKind::ByLspNumber, Plan::kCandidates,
       {"[1] +3 [4]", "[1] +1 [2] +2 [3]", "[1] +1 [2] +3 [4]", "[2] +7 [4]"}},
      // No pair spans a blank of a name query; a part beside it is also looked
      // for with the line end, line start or blank that the joint leaves.
      {"jonas kaz", SearchKind::ByName, Plan::kCandidates,
       {"[Kk] +2 [Zz\xDE\xFE]", "[Jj] +1 [Oo]", "[Aa\xC0\xE0] +1 [Zz\xDE\xFE]",
        "[Jj] +4 [Ss\xD0\xF0]", "[Jj] +5 [\\r ]", "[\\n\\r ] +3 [Zz\xDE\xFE]"}},
  };
  // clang-format on

  for (const FilterCase& c : cases) {
    FilterChoice choice;
    ChooseFilters({NormaliseQuery(MakeText(c.query)), c.kind}, choice);
    std::vector<std::string> options;
    for (int k = 0; k < choice.option_count; ++k)
      options.push_back(LooksFor(choice.options[k].filter));
    EXPECT_EQ(choice.plan, c.plan) << c.query;
    EXPECT_EQ(options, c.options) << c.query;
  }
}
