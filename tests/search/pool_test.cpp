// SPDX-License-Identifier: MIT
#include "search/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <vector>

namespace {

// What the jobs saw: each chunk's runs, and whether chunk 0 ran on the caller.
struct Seen {
  std::atomic<int> runs[8];
  pthread_t caller;
  std::atomic<bool> chunk0_elsewhere{false};
};

void CountRun(void* context, int chunk) {
  Seen& seen = *static_cast<Seen*>(context);
  seen.runs[chunk].fetch_add(1);
  if (chunk == 0 && !pthread_equal(pthread_self(), seen.caller)) seen.chunk0_elsewhere = true;
}

}  // namespace

TEST(Pool, RunsEachChunksJobOnceARoundAndReturnsWhenAllAreDone) {
  for (int chunks : {1, 2, 5, 8}) {
    for (bool more_than_cpus : {false, true}) {  // spinning, or sleeping at once
      Seen seen;
      for (auto& runs : seen.runs) runs = 0;
      seen.caller = pthread_self();
      Pool pool;
      std::vector<PoolWorker> workers(static_cast<size_t>(chunks));
      ASSERT_EQ(StartPool(pool, {CountRun, &seen}, chunks, workers.data(), more_than_cpus), chunks);
      for (int round = 1; round <= 200; ++round) {
        RunRound(pool);
        for (int k = 0; k < chunks; ++k)
          ASSERT_EQ(seen.runs[k].load(), round) << chunks << " chunks, chunk " << k;
      }
      StopPool(pool);
      EXPECT_FALSE(seen.chunk0_elsewhere) << "chunk 0 is the calling thread's";
      for (int k = chunks; k < 8; ++k) EXPECT_EQ(seen.runs[k].load(), 0);
    }
  }
}
