// SPDX-License-Identifier: MIT
// How many CPUs a search can count on having, from what the system says.
#pragma once

#include <cstdint>

// The CPUs this process may run on, no more than its CPU quota gives (on
// Windows, its job's CPU rate), less those that other work is keeping busy at
// this moment; at least 1.
int CpusForASearch();

// The fewest CPUs that the quota of any cgroup in `cgroup_list` (the text of
// /proc/self/cgroup) or above it gives, rounded up: cgroup v2's cpu.max, or
// v1's cpu.cfs_quota_us over cpu.cfs_period_us, looked for under `root`
// (/sys/fs/cgroup). 0 where no quota limits the process.
int CpusOfQuota(const char* cgroup_list, const char* root);

// A Windows job object's CPU rate control, as QueryInformationJobObject
// gives it: its flags (JOB_OBJECT_CPU_RATE_CONTROL_*) and the word that holds
// a hard cap's rate, or a minimum rate in its low half and a maximum in its
// high half, each in hundredths of a percent of all the system's cycles.
struct JobCpuRate {
  uint32_t control_flags;
  uint32_t rate;
};

// The fewest CPUs that a job's CPU rate leaves the process of `online` in
// all, rounded up: a hard cap or a maximum rate bind it; a weight, or a rate
// that is no hard cap, only shares out time that others want too. 0 where
// no rate limits the process.
int CpusOfJobCpuRate(const JobCpuRate& rate, long online);

#ifdef _WIN32
// The CPU rate control of the job this process is in; all zero outside a job.
JobCpuRate JobCpuRateOfThisProcess();
#endif

// The tasks running or ready to run on the whole system, the caller left out,
// from the text of /proc/loadavg; 0 when it cannot be read.
int OthersRunning(const char* loadavg);
