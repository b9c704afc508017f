// SPDX-License-Identifier: MIT
#include "tests/support/fault_plan.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "data/data_file.h"

namespace {

// Swaps entries of a system-call table for functions that count each call, fail the ones a plan
// picks and pass the rest to the entry they replaced. The entries are plain function pointers with
// no room for context, so plans, counts and replaced entries live in globals shared by every table
// planted. Planting sets the plan first and then swaps the entry. The bad spot and the short reads
// wrap pread in the same way but keep their replaced entry apart, so the layers can be stacked,
// the one planted last being called first.
struct Planted {
  std::atomic<int> calls{0};
  FaultPlan plan;
};

// Indexed by the value of Call, so kResultNode has to stay the last enumerator.
Planted planted[static_cast<int>(Call::kResultNode) + 1];

// What the table held before the failing calls were put in its place.
SearchSystemCalls next;
SearchSystemCalls under_bad_spot;
// A negative offset means no bad spot.
BadSpot bad_spot = {-1, 0};

// Counts the call; true, with errno set, when the plan fails it.
bool FailsNow(Call kind) {
  Planted& p = planted[static_cast<int>(kind)];
  // The atomic increment gives each call its own number even when several threads read at once.
  // With from = 3 and times = 2, calls 3 and 4 fail and call 5 goes through; with times = 0, every
  // call from 3 on fails.
  const int call = ++p.calls;
  const FaultPlan& plan = p.plan;
  if (plan.from == 0 || call < plan.from) return false;
  if (plan.times > 0 && call >= plan.from + plan.times) return false;
  errno = plan.errno_value;
  return true;
}

// Unlike its neighbours, reopen reports failure as a code made from errno, not as -1.
int FailingReopen() { return FailsNow(Call::kReopen) ? DataFileErrorCode(errno) : next.reopen(); }
int FailingOpen(const char* path, int flags) {
  return FailsNow(Call::kOpen) ? -1 : next.open(path, flags);
}
ssize_t FailingPread(int fd, void* bytes, size_t length, off_t offset) {
  return FailsNow(Call::kPread) ? -1 : next.pread(fd, bytes, length, offset);
}
ssize_t FailingPreadv2(int fd, const iovec* pieces, int count, off_t offset, int flags) {
  return FailsNow(Call::kPreadv2) ? -1 : next.preadv2(fd, pieces, count, offset, flags);
}
int FailingFstat(int fd, struct stat* info) {
  return FailsNow(Call::kFstat) ? -1 : next.fstat(fd, info);
}
int FailingFadvise(int fd, off_t offset, off_t length, int advice) {
  // posix_fadvise gives its error rather than setting errno.
  return FailsNow(Call::kFadvise) ? errno : next.fadvise(fd, offset, length, advice);
}
void* FailingMmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  // Memory without a file behind it is mapped with MAP_ANONYMOUS, which tells the two counts
  // apart.
  const Call kind = (flags & MAP_ANONYMOUS) != 0 ? Call::kMemoryMmap : Call::kFileMmap;
  return FailsNow(kind) ? MAP_FAILED : next.mmap(at, length, protection, flags, fd, offset);
}
int FailingMadvise(void* at, size_t length, int advice) {
  return FailsNow(Call::kMadvise) ? -1 : next.madvise(at, length, advice);
}
int FailingCachestat(int fd, CacheStatRange* range, CacheStat* stat) {
  return FailsNow(Call::kCachestat) ? -1 : next.cachestat(fd, range, stat);
}
int FailingAffinity(cpu_set_t* cpus) {
  return FailsNow(Call::kAffinity) ? -1 : next.sched_getaffinity(cpus);
}
int FailingStartThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                       void* argument) {
  // pthread_create gives its error rather than setting errno.
  return FailsNow(Call::kStartThread) ? errno
                                      : next.start_thread(thread, attributes, run, argument);
}
bool NodeRefused() { return FailsNow(Call::kResultNode); }

void StartPlan(Call kind, const FaultPlan& plan) {
  Planted& p = planted[static_cast<int>(kind)];
  p.plan = plan;
  p.calls = 0;
}

// Puts `failing` in the entry, keeping what it held to call on a pass; an
// entry planted already keeps what it held first.
template <class F>
void PutInPlace(F& entry, F& held, F failing) {
  // Without this test a second planting would save the failing function as its own successor, and
  // a passed call would recurse forever.
  if (entry != failing) held = entry;
  entry = failing;
}

ssize_t PreadAtBadSpot(int fd, void* bytes, size_t length, off_t offset) {
  const BadSpot& spot = bad_spot;
  // The end of the read is exclusive: with the spot at 100, 40 bytes from 60 pass untouched, while
  // 50 bytes from 60 are cut to 40. A read starting at or beyond 100 fails.
  if (spot.offset >= 0 &&
      static_cast<long long>(offset) + static_cast<long long>(length) > spot.offset) {
    if (offset >= spot.offset || spot.whole_reads_fail) {
      errno = spot.errno_value;
      return -1;
    }
    // At least one byte is left here, so the short read can't be taken for end of file.
    length = static_cast<size_t>(spot.offset - offset);
  }
  return under_bad_spot.pread(fd, bytes, length, offset);
}

size_t short_read_most = 0;
SearchSystemCalls under_short_reads;

ssize_t ShortPread(int fd, void* bytes, size_t length, off_t offset) {
  // A limit of 0 would make every read look like end of file.
  return under_short_reads.pread(fd, bytes, std::min(length, short_read_most), offset);
}

}  // namespace

void PlantFault(SearchSystemCalls& calls, Call kind, const FaultPlan& plan) {
  // The two kinds of mmap share the entry: a fresh table forgets both plans.
  if ((kind == Call::kFileMmap || kind == Call::kMemoryMmap) && calls.mmap != FailingMmap) {
    // Otherwise a plan left from an earlier table would fire for the other kind.
    StartPlan(Call::kFileMmap, {});
    StartPlan(Call::kMemoryMmap, {});
  }
  StartPlan(kind, plan);
  switch (kind) {
    case Call::kReopen:
      return PutInPlace(calls.reopen, next.reopen, FailingReopen);
    case Call::kOpen:
      return PutInPlace(calls.open, next.open, FailingOpen);
    case Call::kPread:
      return PutInPlace(calls.pread, next.pread, FailingPread);
    case Call::kPreadv2:
      return PutInPlace(calls.preadv2, next.preadv2, FailingPreadv2);
    case Call::kFstat:
      return PutInPlace(calls.fstat, next.fstat, FailingFstat);
    case Call::kFadvise:
      return PutInPlace(calls.fadvise, next.fadvise, FailingFadvise);
    case Call::kFileMmap:
    case Call::kMemoryMmap:
      return PutInPlace(calls.mmap, next.mmap, FailingMmap);
    case Call::kMadvise:
      return PutInPlace(calls.madvise, next.madvise, FailingMadvise);
    case Call::kCachestat:
      return PutInPlace(calls.cachestat, next.cachestat, FailingCachestat);
    case Call::kAffinity:
      return PutInPlace(calls.sched_getaffinity, next.sched_getaffinity, FailingAffinity);
    case Call::kStartThread:
      return PutInPlace(calls.start_thread, next.start_thread, FailingStartThread);
    case Call::kResultNode:
      return;  // not a system call: PlantNodeRefusal
  }
}

void PlantNodeRefusal(SearchTuning& tuning, const FaultPlan& plan) {
  StartPlan(Call::kResultNode, plan);
  tuning.node_refused = NodeRefused;
}

void PlantBadSpot(SearchSystemCalls& calls, const BadSpot& spot) {
  bad_spot = spot;
  PutInPlace(calls.pread, under_bad_spot.pread, PreadAtBadSpot);
}

void PlantShortReads(SearchSystemCalls& calls, size_t most) {
  short_read_most = most;
  PutInPlace(calls.pread, under_short_reads.pread, ShortPread);
}
