// SPDX-License-Identifier: MIT
#include "search/cpu_budget.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "search/tuning.h"
#include "tests/support/temp_dir.h"

namespace {

class CpuBudgetTest : public TempDirTest {
 protected:
  // Writes `text` to the file at `path` under the test's directory, making
  // the directories on the way.
  void Put(const std::string& path, const std::string& text) {
    // The search starts at 1 to skip the leading slash, so for "/case0/a/b/cpu.max" this makes
    // /case0, /case0/a and /case0/a/b in turn, each parent before its child. The result of mkdir
    // is ignored because a case's second file often finds its directories already there.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      mkdir((dir_ + path.substr(0, slash)).c_str(), 0755);
    WriteFile(dir_ + path, text);
  }
};

}  // namespace

// A quota divided by its period is rounded up, so 250000 over 100000 gives 3, and the smallest
// result wins: 600000 over 100000 in v1 beside 400000 over 100000 in v2 gives 4. An expected 0
// means that no quota applies, not that no CPU may be used.
TEST_F(CpuBudgetTest, TheQuotaIsTheFewestCpusOfTheCgroupOrAnyAboveIt) {
  const struct {
    const char* case_name;
    const char* cgroup_list;
    // Paths are relative to the case's root, which stands in for the cgroup mount.
    std::vector<std::pair<const char*, const char*>> files;
    int cpus;
  } kCases[] = {
      {"v2, no quota", "0::/a/b\n", {{"/a/b/cpu.max", "max 100000\n"}}, 0},
      {"v2, 2.5 CPUs round up", "0::/a\n", {{"/a/cpu.max", "250000 100000\n"}}, 3},
      {"v2, a parent's quota binds",
       "0::/a/b\n",
       {{"/a/b/cpu.max", "max 100000\n"}, {"/a/cpu.max", "200000 100000\n"}},
       2},
      {"v2, the child's is fewer",
       "0::/a/b\n",
       {{"/a/b/cpu.max", "100000 100000\n"}, {"/a/cpu.max", "400000 100000\n"}},
       1},
      {"v2, the root's own", "0::/\n", {{"/cpu.max", "50000 100000\n"}}, 1},
      {"v2, a cgroup the mount does not show (a container)",
       "0::/docker/x\n",
       {{"/cpu.max", "300000 100000\n"}},
       3},
      {"v2, no files", "0::/a\n", {}, 0},
      {"v1, no quota",
       "4:cpu,cpuacct:/s\n",
       {{"/cpu,cpuacct/s/cpu.cfs_quota_us", "-1\n"},
        {"/cpu,cpuacct/s/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1, 1.5 CPUs",
       "9:memory:/m\n1:cpu:/s\n",
       {{"/cpu/s/cpu.cfs_quota_us", "150000\n"}, {"/cpu/s/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1 beside v2, the fewer",
       "1:cpu:/s\n0::/a\n",
       {{"/cpu/s/cpu.cfs_quota_us", "600000\n"},
        {"/cpu/s/cpu.cfs_period_us", "100000\n"},
        {"/a/cpu.max", "400000 100000\n"}},
       4},
      {"v1, another controller's quota-like files count for nothing",
       "2:cpuacct:/s\n",
       {{"/cpuacct/s/cpu.cfs_quota_us", "100000\n"}, {"/cpuacct/s/cpu.cfs_period_us", "100000\n"}},
       0},
      {"not a list", "garbage", {}, 0},
  };
  int n = 0;
  for (const auto& c : kCases) {
    // A root of its own keeps a case from finding the files of an earlier one. A case with no
    // files never has its root made, so it also covers a mount that is not there.
    const std::string root = "/case" + std::to_string(n++);
    for (const auto& [path, text] : c.files) Put(root + path, text);
    EXPECT_EQ(CpusOfQuota(c.cgroup_list, (dir_ + root).c_str()), c.cpus) << c.case_name;
  }
}

// The count before the slash includes the caller, so 9/261 leaves 8. Empty text gives 0, not -1.
TEST(CpuBudget, OthersRunningLeavesTheCallerOut) {
  EXPECT_EQ(OthersRunning("0.15 0.03 0.01 9/261 9981\n"), 8);
  EXPECT_EQ(OthersRunning("0.15 0.03 0.01 1/261 9981\n"), 0);
  EXPECT_EQ(OthersRunning("0.15 0.03 0.01 12/261 9981\n"), 11);
  EXPECT_EQ(OthersRunning(""), 0);
}

namespace {

// What the system says, through the search's table of calls.
struct FakeSystem {
  int affinity;
  // May exceed the affinity; the difference is the CPUs outside the process's set.
  long online;
  const char* cgroup;
  const char* cpu_max;  // of /sys/fs/cgroup/a
  const char* loadavg;
} fake;

int FakeAffinity(cpu_set_t* cpus) {
  CPU_ZERO(cpus);
  for (int cpu = 0; cpu < fake.affinity; ++cpu) CPU_SET(cpu, cpus);
  return 0;
}

// Any other path fails with ENOENT, the parent cgroup's cpu.max included. An empty text is instead
// a successful read of 0 bytes.
ssize_t FakeSystemFile(const char* path, char* bytes, size_t room) {
  const std::string name = path;
  const char* text = name == "/proc/self/cgroup"          ? fake.cgroup
                     : name == "/sys/fs/cgroup/a/cpu.max" ? fake.cpu_max
                     : name == "/proc/loadavg"            ? fake.loadavg
                                                          : nullptr;
  if (text == nullptr) {
    errno = ENOENT;
    return -1;
  }
  // As with read(), text beyond the room is cut and no terminating NUL is added, so only the
  // returned count tells where the bytes end.
  const size_t n = std::min(std::strlen(text), room);
  std::memcpy(bytes, text, n);
  return static_cast<ssize_t>(n);
}

long FakeOnline() { return fake.online; }

}  // namespace

// Other running tasks fill the CPUs outside the set first. With 16 online, 8 in the set and 12
// running, there are 11 others; 8 fit outside, 3 are left, and 8 - 3 gives 5. The result never
// drops below 1, even with 29 others on 4 CPUs.
TEST(CpuBudget, ASearchCountsOnTheCpusItMayUseLessTheQuotaAndTheOthersThatCannotRunElsewhere) {
  const struct {
    const char* case_name;
    FakeSystem system;
    int cpus;
  } kCases[] = {
      {"idle", {8, 8, "0::/a\n", "max 100000\n", "0.1 0.1 0.1 1/200 9\n"}, 8},
      {"three others on this process's CPUs", {8, 8, "0::/a\n", "max\n", "0 0 0 4/200 9\n"}, 5},
      {"as many others as CPUs outside its set: none on its own",
       {8, 16, "0::/a\n", "max\n", "0 0 0 9/200 9\n"},
       8},
      {"more others than CPUs outside its set: the rest on its own",
       {8, 16, "0::/a\n", "max\n", "0 0 0 12/200 9\n"},
       5},
      {"the quota below the affinity", {8, 8, "0::/a\n", "300000 100000\n", "0 0 0 1/2 9\n"}, 3},
      {"every CPU busy: still one", {4, 4, "0::/a\n", "max\n", "0 0 0 30/200 9\n"}, 1},
      {"nothing readable", {6, 6, "", "", ""}, 6},
  };
  for (const auto& c : kCases) {
    fake = c.system;
    SearchTuning tuning;
    tuning.calls.sched_getaffinity = FakeAffinity;
    tuning.calls.read_system_file = FakeSystemFile;
    tuning.calls.online_cpus = FakeOnline;
    // CpusForASearch takes no arguments, so the fakes must be installed before it is called.
    SetSearchTuningForTests(tuning);
    EXPECT_EQ(CpusForASearch(), c.cpus) << c.case_name;
  }
  // The tuning outlives the test, so the defaults go back for whatever runs next. The loop uses
  // EXPECT_EQ, which lets a failed case still reach this line.
  SetSearchTuningForTests(SearchTuning{});
}
