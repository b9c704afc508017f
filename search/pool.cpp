// SPDX-License-Identifier: MIT
#include "search/pool.h"

#include <signal.h>

#include <algorithm>

namespace {

// About a round's time: long enough to catch the next round without sleeping.
constexpr int kSpins = 1 << 14;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spinning pays while rounds come quickly; a thread that had to sleep anyway
// spins less the next time, so slow reads (a disk, holes in a sparse file)
// do not burn the CPU of the threads that wait for them.
int NextSpins(int spins, bool slept) {
  if (slept) return spins > kSpins / 8 ? spins / 2 : kSpins / 8;
  return spins < kSpins ? spins * 2 : kSpins;
}

void Work(Pool& pool, int k) {
  uint64_t seen = 0;
  int spins = pool.spin_limit;
  for (;;) {
    bool slept = false;
    for (int spin = 0; pool.round.load(std::memory_order_acquire) == seen; ++spin) {
      if (spin < spins) {
        Pause();
      } else {
        pool.round.wait(seen, std::memory_order_acquire);
        slept = true;
      }
    }
    spins = std::min(NextSpins(spins, slept), pool.spin_limit);
    if (pool.quit.load(std::memory_order_acquire)) return;
    ++seen;
    pool.job.run(pool.job.context, k);
    if (pool.busy.fetch_sub(1, std::memory_order_acq_rel) == 1) pool.busy.notify_one();
  }
}

void* RunWorker(void* argument) {
  PoolWorker& worker = *static_cast<PoolWorker*>(argument);
  Work(*worker.pool, worker.chunk);
  return nullptr;
}

}  // namespace

int StartPool(Pool& pool, PoolJob job, int chunks, PoolWorker* workers, bool more_than_cpus) {
  pool.job = job;
  pool.workers = workers;
  pool.spin_limit = pool.spins = more_than_cpus ? 0 : kSpins;
  // The threads hear no signal but their own faults: a fault cannot wait
  // while blocked, and the kernel would end the process past the handler
  // that gives the terminal back.
  sigset_t all, previous;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (int k = 1; k < chunks; ++k) {
    PoolWorker& worker = workers[pool.started];
    worker = {&pool, k, {}};
    if (pthread_create(&worker.thread, nullptr, RunWorker, &worker) != 0) break;
    ++pool.started;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pool.chunks = pool.started + 1;
  return pool.chunks;
}

void RunRound(Pool& pool) {
  if (pool.chunks > 1) {
    pool.busy.store(pool.chunks - 1, std::memory_order_relaxed);
    pool.round.fetch_add(1, std::memory_order_acq_rel);
    pool.round.notify_all();
  }
  pool.job.run(pool.job.context, 0);
  if (pool.chunks == 1) return;
  bool slept = false;
  for (int spin = 0;; ++spin) {
    const int busy = pool.busy.load(std::memory_order_acquire);
    if (busy == 0) break;
    if (spin < pool.spins) {
      Pause();
    } else {
      pool.busy.wait(busy, std::memory_order_acquire);
      slept = true;
    }
  }
  pool.spins = std::min(NextSpins(pool.spins, slept), pool.spin_limit);
}

void StopPool(Pool& pool) {
  pool.quit.store(true, std::memory_order_release);
  pool.round.fetch_add(1, std::memory_order_acq_rel);
  pool.round.notify_all();
  for (int k = 0; k < pool.started; ++k) pthread_join(pool.workers[k].thread, nullptr);
  pool.started = 0;
}
