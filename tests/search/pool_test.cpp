// SPDX-License-Identifier: MIT
#include "search/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "signals/fatal_signals.h"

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

void SayTerminalGivenBack() {
  static const char kText[] = "terminal given back\n";
  if (write(STDERR_FILENO, kText, sizeof kText - 1) < 0) {
  }
}

// Chunk 1 runs on a thread of the pool: there it touches a page it may not.
void FaultInChunkOne(void* context, int chunk) {
  if (chunk == 1) *static_cast<volatile char*>(context) = 1;
}

void FaultInAThreadOfThePool() {
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  SetTerminalRestorer(SayTerminalGivenBack);
  InstallFatalSignalHandlers();
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const PoolJob job = {FaultInChunkOne, page};
  Pool pool;
  PoolWorker workers[2];
  if (StartPool(pool, job, 2, workers, false) != 2) _exit(120);
  RunRound(pool);
  _exit(0);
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

TEST(Pool, AFaultInOneOfItsThreadsGivesTheTerminalBackFirst) {
  EXPECT_EXIT(FaultInAThreadOfThePool(), testing::KilledBySignal(SIGSEGV), "terminal given back");
}
