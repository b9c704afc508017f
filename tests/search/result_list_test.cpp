// SPDX-License-Identifier: MIT
#include "search/result_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/tuning.h"

namespace {

// Only the first name is filled in; it carries the number by which Walk tells the nodes and their
// order.
StudentRecord Numbered(int i) {
  StudentRecord r{};
  r.name1 = MakeText("N" + std::to_string(i));
  return r;
}

// The names from first to last, each node's links checked on the way.
std::vector<std::string> Walk(const ResultList& list) {
  std::vector<std::string> names;
  const ResultNode* previous = nullptr;
  for (const ResultNode* node = list.first; node != nullptr; node = node->next) {
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(node->prev, previous);
    names.push_back(std::string(View(node->record.name1)));
    previous = node;
  }
  // For an empty list this asks for a null `last`, and the next line for a count of 0.
  EXPECT_EQ(list.last, previous);
  EXPECT_EQ(list.count, static_cast<int>(names.size()));
  return names;
}

// At namespace scope, so the hook's lambda can read it without a capture.
bool refuse_now = false;

}  // namespace

// Tries each pair of held and kept up to four, so cutting nothing and cutting everything are both
// met.
TEST(ResultList, CutsBackToAnyNodeAndFreesTheRest) {
  for (int held = 0; held <= 4; ++held) {
    for (int kept = 0; kept <= held; ++kept) {
      ResultList list;
      std::vector<ResultNode*> nodes;
      for (int i = 0; i < held; ++i) {
        ASSERT_TRUE(AppendMatch(list, Numbered(i)));
        nodes.push_back(list.last);
      }
      // Takes the last node to keep, or null to keep none. The pointers in `nodes` past it dangle
      // from here on and are not used again.
      CutBackTo(list, kept == 0 ? nullptr : nodes[kept - 1], kept);
      std::vector<std::string> want;
      for (int i = 0; i < kept; ++i) want.push_back("N" + std::to_string(i));
      EXPECT_EQ(Walk(list), want) << held << " held, " << kept << " kept";
      EXPECT_EQ(LiveResultNodes(), kept) << held << " held, " << kept << " kept";
      ASSERT_TRUE(AppendMatch(list, Numbered(9)));  // the list goes on from the cut
      want.push_back("N9");
      EXPECT_EQ(Walk(list), want);
      // Has to empty the list in every pass, since the live nodes are counted across all lists and
      // the next pass expects its own alone.
      ReleaseResults(list);
      EXPECT_EQ(Walk(list), std::vector<std::string>{});
      EXPECT_EQ(LiveResultNodes(), 0);
    }
  }
}

TEST(ResultList, ANodeRefusedChangesNothing) {
  ResultList list;
  ASSERT_TRUE(AppendMatch(list, Numbered(0)));
  SearchTuning tuning;
  tuning.node_refused = [] { return refuse_now; };
  SetSearchTuningForTests(tuning);
  refuse_now = true;
  // A refusal is told by the result alone; the walk and the live count then show that N0 is intact
  // and no node was left over.
  EXPECT_FALSE(AppendMatch(list, Numbered(1)));
  EXPECT_EQ(Walk(list), std::vector<std::string>{"N0"});
  EXPECT_EQ(LiveResultNodes(), 1);
  refuse_now = false;
  SetSearchTuningForTests(SearchTuning{});
  ReleaseResults(list);
  EXPECT_EQ(LiveResultNodes(), 0);
}
