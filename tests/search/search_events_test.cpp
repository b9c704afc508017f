// SPDX-License-Identifier: MIT
// The console's events served while a search runs.
#include <gtest/gtest.h>

#include <string>

#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/search_fixture.h"

namespace {

// At namespace scope because the test's callback captures nothing and could not reach a local
// counter.
int events_served = 0;

}  // namespace

TEST_F(SearchTest, TheConsoleIsHeardAtTheStartAndEveryFewMegabytes) {
  std::string records;
  // Just over 9 MiB, so the 8 MiB mark falls before the file's end.
  while (records.size() < 9u << 20)
    records += "Ona\r\nMaironyte\r\n20051234\r\nIF-05/1\r\nonamai\r\n";
  WriteFile("ZORVEK~1.dat", records);
  ASSERT_EQ(OpenDataFile(), 0);
  for (int threads : {1, 4}) {
    tuning.threads = threads;
    SetSearchTuningForTests(tuning);
    events_served = 0;
    // No record holds this name, so no full result list ends the search before it passes both
    // marks.
    SearchOutcome outcome =
        CollectMatches(MakeText("xavier"), SearchKind::ByName, [] { ++events_served; });
    EXPECT_EQ(outcome.error, 0);
    EXPECT_GE(events_served, 3) << threads << " threads: at the start, after 4 and after 8 MiB";
  }
}
