// SPDX-License-Identifier: MIT
#include "tests/support/fault_plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Which of six calls fail under the plan: 'x' failed with the plan's errno, '.' passed.
std::string Pattern(const FaultPlan& plan) {
  SearchSystemCalls calls = SystemCallsOfTheSystem();
  PlantFault(calls, Call::kFstat, plan);
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::string pattern;
  for (int call = 0; call < 6; ++call) {
    struct stat info;
    errno = 0;
    const bool failed = calls.fstat(fd, &info) != 0;
    pattern += failed && errno == plan.errno_value ? 'x' : failed ? '?' : '.';
  }
  close(fd);
  return pattern;
}

}  // namespace

TEST(FaultPlan, FailsTheCallsFromTheNthOnceForTimesOrAlways) {
  const struct {
    FaultPlan plan;
    const char* pattern;
  } cases[] = {
      {{0, 0, EIO}, "......"},                                // planted nowhere
      {{1, 0, EIO}, "xxxxxx"},                                // always
      {{1, 1, EIO}, "x....."},                                // once
      {{3, 1, EBADF}, "..x..."},  {{2, 3, EINTR}, ".xxx.."},  // a few in a row
      {{4, 0, ENOSPC}, "...xxx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pattern(c.plan), c.pattern)
        << "from " << c.plan.from << ", " << c.plan.times << " times";
}

TEST(FaultPlan, PlantedTwiceInOneTableItStillReachesTheSystem) {
  SearchSystemCalls calls = SystemCallsOfTheSystem();
  PlantFault(calls, Call::kFstat, {1, 1, EIO});
  PlantFault(calls, Call::kFstat, {2, 1, EIO});  // not itself as what it calls on a pass
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct stat info;
  EXPECT_EQ(calls.fstat(fd, &info), 0);
  EXPECT_NE(calls.fstat(fd, &info), 0);
  EXPECT_EQ(calls.fstat(fd, &info), 0);
  close(fd);
}
