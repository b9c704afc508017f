// SPDX-License-Identifier: MIT
// The fuzz targets write their data file into a fresh directory of their own,
// in memory where the machine allows, and work from there.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

inline char work_dir[64];

// Removes the directory and the data file in it when the fuzzer ends.
inline void RemoveWorkDir() {
  if (chdir("/") != 0) return;
  for (const char* name : {"/ZORVEK~1.dat", "/ZORVEK_2006.dat"}) {
    char path[96];
    snprintf(path, sizeof path, "%s%s", work_dir, name);
    unlink(path);
  }
  rmdir(work_dir);
}

inline void EnterFreshWorkDir() {
  snprintf(work_dir, sizeof work_dir, "/dev/shm/zorvek-fuzz.XXXXXX");
  if (mkdtemp(work_dir) == nullptr) {
    snprintf(work_dir, sizeof work_dir, "/tmp/zorvek-fuzz.XXXXXX");
    if (mkdtemp(work_dir) == nullptr) abort();
  }
  if (chdir(work_dir) != 0) abort();
  atexit(RemoveWorkDir);
}
