// The fuzz targets write their data file into a fresh directory of their own,
// in memory where the machine allows, and work from there.
#pragma once

#include <stdlib.h>
#include <unistd.h>

inline void EnterFreshWorkDir() {
  char in_memory[] = "/dev/shm/zorvek-fuzz.XXXXXX";
  char on_disk[] = "/tmp/zorvek-fuzz.XXXXXX";
  const char* made = mkdtemp(in_memory);
  if (made == nullptr) made = mkdtemp(on_disk);
  if (made == nullptr || chdir(made) != 0) abort();
}
