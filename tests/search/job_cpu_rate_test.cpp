// SPDX-License-Identifier: MIT
// The CPUs a Windows job's CPU rate leaves a search: the arithmetic alone,
// which runs on Linux as well.
#include <gtest/gtest.h>

#include "search/cpu_budget.h"

namespace {

// The flags' values, written out here rather than taken from the program, so
// that a wrong bit there shows.
constexpr uint32_t kEnable = 0x1;
constexpr uint32_t kWeightBased = 0x2;
constexpr uint32_t kHardCap = 0x4;
constexpr uint32_t kNotify = 0x8;
constexpr uint32_t kMinMaxRate = 0x10;

}  // namespace

TEST(JobCpuRate, AHardCapOrAMaximumRateGivesItsShareOfTheCpusRoundedUp) {
  const struct Case {
    const char* what;
    JobCpuRate rate;
    long online;
    int cpus;
  } kCases[] = {
      {"no rate control", {0, 5000}, 8, 0},
      {"a hard cap's flag without the control enabled", {kHardCap, 5000}, 8, 0},
      {"a rate that is no hard cap", {kEnable, 2500}, 8, 0},
      {"a weight", {kEnable | kWeightBased, 5}, 8, 0},
      {"a weight, though the hard cap's flag is there too",
       {kEnable | kWeightBased | kHardCap, 5},
       8,
       0},
      {"half of 8 CPUs", {kEnable | kHardCap, 5000}, 8, 4},
      {"30 % of 8 CPUs: 2.4", {kEnable | kHardCap, 3000}, 8, 3},
      {"a hundredth of a percent of 8", {kEnable | kHardCap, 1}, 8, 1},
      {"the whole system", {kEnable | kHardCap, 10000}, 8, 8},
      {"more than the whole system", {kEnable | kHardCap, 20000}, 8, 8},
      {"a hard cap of nothing: no rate the system would take", {kEnable | kHardCap, 0}, 8, 0},
      {"a hard cap with notices", {kEnable | kHardCap | kNotify, 2500}, 16, 4},
      {"a minimum of 10 % and a maximum of 25 %",
       {kEnable | kMinMaxRate, 2500u << 16 | 1000},
       16,
       4},
      {"the maximum is the high half of the word",
       {kEnable | kMinMaxRate, 1000u << 16 | 5000},
       16,
       2},
      {"a minimum rate alone binds nothing", {kEnable | kMinMaxRate, 1000}, 16, 0},
      {"64 CPUs, a hundredth of a percent short of all", {kEnable | kHardCap, 9999}, 64, 64},
      {"64 CPUs at 1 %", {kEnable | kHardCap, 100}, 64, 1},
      {"no CPUs online told", {kEnable | kHardCap, 5000}, 0, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(CpusOfJobCpuRate(c.rate, c.online), c.cpus) << c.what;
}
