// SPDX-License-Identifier: MIT
#include "search/cpu_budget.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "search/system_calls.h"

namespace {

// CPUs that `quota` microseconds of every `period` give, rounded up; 0 for none.
int CpusOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int>((quota + period - 1) / period);
}

// cgroup v2: "max 100000" or "QUOTA PERIOD".
int CpusOfCpuMax(const std::string& dir) {
  const std::string text = SystemFileText(dir + "/cpu.max");
  if (text.empty() || text.compare(0, 3, "max") == 0) return 0;
  char* end = nullptr;
  const long long quota = std::strtoll(text.c_str(), &end, 10);
  return CpusOf(quota, std::strtoll(end, nullptr, 10));
}

// cgroup v1: a quota of -1 is none.
int CpusOfCfsQuota(const std::string& dir) {
  const std::string quota = SystemFileText(dir + "/cpu.cfs_quota_us");
  const std::string period = SystemFileText(dir + "/cpu.cfs_period_us");
  if (quota.empty() || period.empty()) return 0;
  return CpusOf(std::atoll(quota.c_str()), std::atoll(period.c_str()));
}

int Fewer(int a, int b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

// The cgroup at `path` under `mount` and every one above it: a parent's
// quota binds its children too.
int CpusOfQuotaAbove(const std::string& mount, std::string path, bool v2) {
  int cpus = 0;
  for (;;) {
    const std::string dir = mount + path;
    cpus = Fewer(cpus, v2 ? CpusOfCpuMax(dir) : CpusOfCfsQuota(dir));
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return cpus;
    path.resize(slash == 0 ? 1 : slash);
  }
}

bool ListsCpuController(const std::string& controllers) {
  size_t from = 0;
  for (;;) {
    const size_t comma = controllers.find(',', from);
    if (controllers.compare(from, comma - from, "cpu") == 0) return true;
    if (comma == std::string::npos) return false;
    from = comma + 1;
  }
}

}  // namespace

int CpusOfQuota(const char* cgroup_list, const char* root) {
  // Each line: hierarchy-ID:controllers:path; v2's is 0 with no controllers.
  const std::string list = cgroup_list;
  int cpus = 0;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      cpus = Fewer(cpus, CpusOfQuotaAbove(root, path, true));
    } else if (ListsCpuController(controllers)) {
      cpus = Fewer(cpus, CpusOfQuotaAbove(std::string(root) + "/" + controllers, path, false));
    }
  }
  return cpus;
}

namespace {

// The flags' bits, as Windows's headers have them.
constexpr uint32_t kRateControlEnable = 0x1;
constexpr uint32_t kRateControlWeightBased = 0x2;
constexpr uint32_t kRateControlHardCap = 0x4;
constexpr uint32_t kRateControlMinMaxRate = 0x10;
constexpr uint64_t kWholeSystem = 10000;  // hundredths of a percent

}  // namespace

int CpusOfJobCpuRate(const JobCpuRate& rate, long online) {
  const uint32_t flags = rate.control_flags;
  if ((flags & kRateControlEnable) == 0 || (flags & kRateControlWeightBased) != 0 || online <= 0)
    return 0;
  uint64_t share = 0;
  if ((flags & kRateControlMinMaxRate) != 0) {
    share = rate.rate >> 16;  // the maximum; the minimum is only a reserve
  } else if ((flags & kRateControlHardCap) != 0) {
    share = rate.rate;
  }
  if (share == 0) return 0;
  if (share > kWholeSystem) share = kWholeSystem;
  return static_cast<int>((share * static_cast<uint64_t>(online) + kWholeSystem - 1) /
                          kWholeSystem);
}

#ifdef _WIN32
// mingw-w64's headers stop short of the minimum and maximum rate (Windows
// 10's): its flag is 0x10, and the two rates are the halves of the word that
// holds a hard cap's rate.
static_assert(kRateControlEnable == JOB_OBJECT_CPU_RATE_CONTROL_ENABLE &&
              kRateControlWeightBased == JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED &&
              kRateControlHardCap == JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP);

JobCpuRate JobCpuRateOfThisProcess() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION info{};
  // No handle: the job the calling process is in. Outside any job, or where
  // the system keeps no rate, the call fails and nothing limits the process.
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &info, sizeof info,
                                 nullptr))
    return {};
  return {static_cast<uint32_t>(info.ControlFlags), static_cast<uint32_t>(info.CpuRate)};
}
#endif

int OthersRunning(const char* loadavg) {
  // "0.15 0.03 0.01 2/123 4567": the fourth field counts what runs now.
  const char* slash = std::strchr(loadavg, '/');
  if (slash == nullptr) return 0;
  const char* start = slash;
  while (start > loadavg && start[-1] >= '0' && start[-1] <= '9') --start;
  const int running = std::atoi(start);
  return running > 1 ? running - 1 : 0;
}

int CpusForASearch() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int usable = 1;
  if (System().sched_getaffinity(&set) == 0) usable = CPU_COUNT(&set);
  // One CPU is the least there is: no quota or load can make it fewer.
  if (usable <= 1) return 1;
  long online = System().online_cpus();
#ifdef _WIN32
  const int quota = CpusOfJobCpuRate(JobCpuRateOfThisProcess(), online);
#else
  const int quota = CpusOfQuota(SystemFileText("/proc/self/cgroup").c_str(), "/sys/fs/cgroup");
#endif
  if (quota > 0 && quota < usable) usable = quota;
  // The system counts what runs anywhere. The scheduler moves what may run
  // elsewhere off the CPUs this process is held to while others are idle,
  // so only the others beyond the CPUs outside its set are taken as busy
  // here: pinned to 4 of 15 CPUs while builds ran on others, a search that
  // took their share as its own ran on half its CPUs, 1.3 times as long.
  if (online < usable) online = usable;
  const long others = OthersRunning(SystemFileText("/proc/loadavg").c_str());
  const long busy = std::max(0L, others - (online - usable));
  return usable - busy < 1 ? 1 : static_cast<int>(usable - busy);
}
