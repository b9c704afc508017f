// SPDX-License-Identifier: MIT
// On Windows, the POSIX names the system-call table is written with, each
// standing for its nearest Win32 call (system_calls_win.cpp): reads at an
// offset on a CRT descriptor's handle, file views for mappings, virtual
// memory for the search's own. What Windows has no counterpart for (the
// page cache's report, RWF_NOWAIT, huge pages, advice) fails or does
// nothing, and the callers take their fallbacks, as on an older Linux.
#pragma once

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "signals/posix_signals_win.h"

static_assert(sizeof(off_t) == 8, "the toolchain file sets _FILE_OFFSET_BITS=64");

#ifndef O_PATH
#define O_PATH 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

struct iovec {
  void* iov_base;
  size_t iov_len;
};
#define RWF_NOWAIT 0x8

// Up to 64 CPUs: one processor group, all that the process's affinity mask
// can name.
struct cpu_set_t {
  uint64_t bits;
};
inline void CPU_ZERO(cpu_set_t* set) { set->bits = 0; }
inline void CPU_SET(int cpu, cpu_set_t* set) { set->bits |= uint64_t{1} << cpu; }
inline int CPU_COUNT(const cpu_set_t* set) { return __builtin_popcountll(set->bits); }

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED (reinterpret_cast<void*>(-1))
#define MADV_SEQUENTIAL 2
#define MADV_DONTNEED 4
#define MADV_HUGEPAGE 14
#define MADV_POPULATE_READ 22
#define POSIX_FADV_SEQUENTIAL 2

#define _SC_PAGESIZE 30
#define _SC_NPROCESSORS_ONLN 84
long sysconf(int name);

ssize_t pread(int fd, void* bytes, size_t length, off_t offset);
ssize_t preadv2(int fd, const iovec* pieces, int count, off_t offset, int flags);
int posix_fadvise(int fd, off_t offset, off_t length, int advice);
void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* at, size_t length);
int madvise(void* at, size_t length, int advice);
void* memrchr(const void* bytes, int byte, size_t length);

#endif  // _WIN32
