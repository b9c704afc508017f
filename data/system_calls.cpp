// SPDX-License-Identifier: MIT
#include "data/system_calls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "data/data_file.h"

namespace {

// cachestat came with Linux 6.5 and is not in the C library of every system
// yet. Its number is the same on every architecture but alpha.
#if defined(SYS_cachestat)
constexpr long kCacheStatCall = SYS_cachestat;
#else
constexpr long kCacheStatCall = 451;
#endif

int CacheStatOf(int fd, CacheStatRange* range, CacheStat* stat) {
  return static_cast<int>(syscall(kCacheStatCall, fd, range, stat, 0));
}

int AffinityOf(cpu_set_t* cpus) { return sched_getaffinity(0, sizeof *cpus, cpus); }

int OpenOf(const char* path, int flags) { return open(path, flags); }

int FstatOf(int fd, struct stat* info) { return fstat(fd, info); }

ssize_t ReadSystemFile(const char* path, char* bytes, size_t room) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, bytes, room);
  close(fd);
  return n;
}

long OnlineCpus() { return sysconf(_SC_NPROCESSORS_ONLN); }

SearchSystemCalls current = SystemCallsOfTheSystem();

}  // namespace

SearchSystemCalls SystemCallsOfTheSystem() {
  return {RewindDataFile, OpenOf,         pread,      preadv2,       FstatOf,
          posix_fadvise,  mmap,           munmap,     madvise,       CacheStatOf,
          AffinityOf,     ReadSystemFile, OnlineCpus, pthread_create};
}

const SearchSystemCalls& System() { return current; }

void SetSystemCallsForTests(const SearchSystemCalls& calls) { current = calls; }
