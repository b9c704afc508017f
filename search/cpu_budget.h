// SPDX-License-Identifier: MIT
// How many CPUs a search can count on having, from what the system says.
#pragma once

// The CPUs this process may run on, no more than its CPU quota gives, less
// those that other work is keeping busy at this moment; at least 1.
int CpusForASearch();

// The fewest CPUs that the quota of any cgroup in `cgroup_list` (the text of
// /proc/self/cgroup) or above it gives, rounded up: cgroup v2's cpu.max, or
// v1's cpu.cfs_quota_us over cpu.cfs_period_us, looked for under `root`
// (/sys/fs/cgroup). 0 where no quota limits the process.
int CpusOfQuota(const char* cgroup_list, const char* root);

// The tasks running or ready to run on the whole system, the caller left out,
// from the text of /proc/loadavg; 0 when it cannot be read.
int OthersRunning(const char* loadavg);
