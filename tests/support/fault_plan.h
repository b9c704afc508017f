// SPDX-License-Identifier: MIT
// Faults planted in the system-call table, by one rule wherever a test wants
// one: from the `from`-th call of a kind on (counted from 1), `times` calls
// (0: every one after) fail with errno_value; the calls before and after go
// to what the table held. The data file's reader and the search meet a
// planted fault alike, since both call through the table.
#pragma once

#include "data/system_calls.h"
#include "search/tuning.h"

// The kinds of call a fault is planted in; the file's mappings and the
// search's own memory share mmap but are counted apart.
enum class Call {
  kReopen,
  kOpen,
  kPread,
  kPreadv2,
  kFstat,
  kFadvise,
  kFileMmap,
  kMemoryMmap,
  kMadvise,
  kCachestat,
  kAffinity,
  kStartThread,
  kResultNode,  // a result node, through SearchTuning::node_refused
};

struct FaultPlan {
  int from = 0;  // 0: no call fails
  int times = 0;
  int errno_value = 0;
};

// Puts the kind's call in `calls` under the plan, its count back at 0.
void PlantFault(SearchSystemCalls& calls, Call kind, const FaultPlan& plan);

// Result nodes refused by the same rule (errno_value is not used).
void PlantNodeRefusal(SearchTuning& tuning, const FaultPlan& plan);

// A bad spot of a disk: every read of the byte at `offset` fails with
// errno_value; a read that starts before it stops short there, or, with
// `whole_reads_fail`, fails whole, as a disk that returns nothing of a
// request that touches a bad sector.
struct BadSpot {
  long long offset;
  int errno_value;
  bool whole_reads_fail = false;
};

// Puts the bad spot under the table's pread.
void PlantBadSpot(SearchSystemCalls& calls, const BadSpot& spot);

// Every pread gives at most `most` bytes, as a pipe-backed or network file
// system may: short of the end of the file, a reader has to read on.
void PlantShortReads(SearchSystemCalls& calls, size_t most);
