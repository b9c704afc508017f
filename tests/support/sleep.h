// SPDX-License-Identifier: MIT
// A short sleep, for tests that play a slow disk or a thread the system
// does not run.
#pragma once

#include <time.h>

inline void SleepMicroseconds(long us) {
  timespec pause = {us / 1000000, us % 1000000 * 1000};
  nanosleep(&pause, nullptr);
}
