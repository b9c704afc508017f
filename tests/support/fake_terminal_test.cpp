// SPDX-License-Identifier: MIT
// The test harness itself: a script's outcome is its own, and a script that
// never asks for a key is stopped instead of hanging the suite.
#include "tests/support/fake_terminal.h"

#include <gtest/gtest.h>

#include "console/console.h"

TEST(RunScript, EachOutcomeIsTheCallersOwn) {
  QueueKey('a');
  const ScriptOutcome first = RunScript([] {
    ResetScreen();
    WriteChar(static_cast<uint8_t>(ReadKey()));
  });
  const ScriptOutcome second = RunScript([] { ConsoleExit(7); });
  EXPECT_EQ(first.end, ScriptOutcome::End::kReturned);
  EXPECT_EQ(first.screen.cells[0][0].glyph, 'a');
  EXPECT_TRUE(Ended(second, 7));
  EXPECT_FALSE(Ended(first, 7));
  EXPECT_FALSE(WaitsForKeys(second));
}

TEST(RunScript, AScriptThatNeverEndsIsStopped) {
  const ScriptOutcome outcome = RunScript(
      [] {
        for (;;) MoveTo(1, 1);
      },
      1);
  EXPECT_EQ(outcome.end, ScriptOutcome::End::kTimedOut) << Describe(outcome);
  EXPECT_NE(Describe(outcome).find("ran out of time"), std::string::npos);
}

TEST(RunScript, ACrashIsReported) {
  const ScriptOutcome outcome = RunScript([] { std::abort(); });
  EXPECT_EQ(outcome.end, ScriptOutcome::End::kCrashed);
}
