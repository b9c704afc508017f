// SPDX-License-Identifier: MIT
// A fixed set of threads for one search that run one job per chunk of each
// round; the calling thread runs chunk 0 and waits for the others. It knows
// nothing of what a chunk holds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct PoolJob {
  void (*run)(void* context, int chunk);
  void* context;
};

struct Pool;

struct PoolWorker {
  Pool* pool;
  int chunk;
  pthread_t thread;
};

struct Pool {
  PoolJob job;
  int chunks = 1;  // a round's, the calling thread's included
  std::atomic<uint64_t> round{0};
  std::atomic<int> busy{0};
  std::atomic<bool> quit{false};
  PoolWorker* workers = nullptr;
  int started = 0;
  // Spinning helps only while every thread has a CPU of its own; with more
  // threads than CPUs it takes the time of the thread being waited for.
  int spin_limit;
  int spins;  // the calling thread's, as it waits for the others
};

// Starts a thread for each chunk but the first, as many as can be had, with
// room for them in `workers` (chunks - 1); the search then takes fewer
// chunks a round rather than fail. The threads block every signal, so that
// only the calling thread hears them. Returns the chunks a round has.
int StartPool(Pool& pool, PoolJob job, int chunks, PoolWorker* workers, bool more_than_cpus);

// Runs the job on every chunk and returns once all are done.
void RunRound(Pool& pool);

// Ends the threads.
void StopPool(Pool& pool);
