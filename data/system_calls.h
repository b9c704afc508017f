// SPDX-License-Identifier: MIT
// Every call the data file's reader and the search make to the system, the
// start of the search's threads among them, in one table, so that a test can
// put its own in place of any of them: a fault in any call, with its own
// error, once or always, met alike wherever the file is read. Only the data
// file's and the search's files call through it.
#pragma once

#ifdef _WIN32
#include "data/posix_win.h"
#else
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#endif

#include <cstddef>
#include <cstdint>

// What the page cache holds of a range of a file, as cachestat tells it.
struct CacheStatRange {
  uint64_t offset;
  uint64_t length;
};

struct CacheStat {
  uint64_t cached;  // pages
  uint64_t dirty;
  uint64_t writeback;
  uint64_t evicted;
  uint64_t recently_evicted;
};

struct SearchSystemCalls {
  // The data file opened again at its first byte: 0, or the data file's error code.
  int (*reopen)();
  int (*open)(const char* path, int flags);  // never creates: no mode
  ssize_t (*pread)(int fd, void* bytes, size_t length, off_t offset);
  ssize_t (*preadv2)(int fd, const iovec* pieces, int count, off_t offset, int flags);
  int (*fstat)(int fd, struct stat* info);
  int (*fadvise)(int fd, off_t offset, off_t length, int advice);
  void* (*mmap)(void* at, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* at, size_t length);
  int (*madvise)(void* at, size_t length, int advice);
  int (*cachestat)(int fd, CacheStatRange* range, CacheStat* stat);
  int (*sched_getaffinity)(cpu_set_t* cpus);
  // The start of a small file of the system's own (/proc, /sys), at most
  // `room` bytes: the bytes read, or -1 with errno set.
  ssize_t (*read_system_file)(const char* path, char* bytes, size_t room);
  long (*online_cpus)();
  // pthread_create's: 0, or the error, errno left alone.
  int (*start_thread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                      void* argument);
};

// The system's own calls.
SearchSystemCalls SystemCallsOfTheSystem();

// The table everything calls through now.
const SearchSystemCalls& System();

// For tests: every later call goes through `calls`; SystemCallsOfTheSystem()
// puts the system's own back. SetSearchTuningForTests sets it too.
void SetSystemCallsForTests(const SearchSystemCalls& calls);
