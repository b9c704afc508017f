// SPDX-License-Identifier: MIT
#include "views/run_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "console/console.h"
#include "search/tuning.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/fault_plan.h"
#include "tests/support/screen_snapshot.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks that a search that fails ends the program with the right exit code and with its report on
// the screen where the cursor stood. Each case opens a good data file first and breaks something
// inside the script, just before RunSearch. A tuning installed by a case stays in force for the
// cases after it, until TearDown puts the default back.
class RunSearchTest : public TempDirTest {
 protected:
  void TearDown() override {
    SetSearchTuningForTests(SearchTuning{});
    TempDirTest::TearDown();
  }
};

void RefuseNodesAfter(int successes) {
  SearchTuning tuning;
  // Counted from 1, and 0 times means for good: after 1 success, the second node and those after
  // it are refused.
  PlantNodeRefusal(tuning, {successes + 1, 0, ENOMEM});
  SetSearchTuningForTests(tuning);
}

}  // namespace

TEST_F(RunSearchTest, AFailedSearchEndsTheProgramWithTheReportAtTheCursor) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    int code;
    const char* report;
  };
  const Case cases[] = {
      {"the file removed after start-up", [] { unlink("ZORVEK~1.dat"); }, 2,
       "Runtime error 002 at 0002:0041!"},
      {"no memory for the second node", [] { RefuseNodesAfter(1); }, 203,
       "Runtime error 203 at 0003:0052!"},
  };
  for (const Case& c : cases) {
    // Written anew for each case, since the first one removes it.
    WriteFile("ZORVEK~1.dat", "Jonas\r\nKazlauskas\r\n1\r\nG\r\nu\r\nTomas\r\nJonaitis\r\n2\r\n");
    ASSERT_EQ(OpenDataFile(), 0);
    const ScriptOutcome& outcome = RunScript([&c] {
      ResetScreen();
      c.fail();
      MoveTo(3, 12);
      RunSearch(MakeText("as"), SearchKind::ByName);  // two matches
    });
    EXPECT_EQ(outcome.end, ScriptOutcome::End::kExited) << c.what;
    EXPECT_EQ(outcome.exit_code, c.code) << c.what;
    // The report starts at column 3, after two blanks; 2 + 31 + 2 makes the 35 columns compared.
    EXPECT_EQ(RowGlyphs(outcome.screen, 12).substr(0, 35), "  " + std::string(c.report) + "  ")
        << c.what;
    EXPECT_EQ(outcome.screen.cursor_x, 1) << c.what;
    EXPECT_EQ(outcome.screen.cursor_y, 13) << c.what;
  }
}
