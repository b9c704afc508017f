// SPDX-License-Identifier: MIT
// Threads that run numbered jobs for one caller, which takes their results in
// the jobs' order. A job is claimed by whichever thread is free first, so a
// thread the system does not run holds up only the job it holds, and the
// caller runs jobs itself while it waits. It knows nothing of what a job does.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Runs the job; `worker` is 0 for the caller, 1 and up for the pool's threads.
using JobFunction = void (*)(void* context, uint64_t job, int worker);

constexpr int kMostPoolThreads = 128;

// For tests: the steps of a thread on its way to sleep, and of one that wakes
// it, at which a test may hold it to put the other's move between them.
enum class PoolStep {
  kFoundNothing,  // its job not done, or none offered: it will sleep
  kReadTheCount,  // it has read the count it sleeps on
  kCheckedAgain,  // still nothing: it waits next
  kCounted,       // a job's end or an offer counted, no sleeper woken yet
};

struct JobPool {
  JobFunction run = nullptr;
  void* context = nullptr;
  uint64_t slots = 1;                // jobs that may be under way or waiting to be taken at once
  std::atomic<uint64_t> next{0};     // the first job no thread has claimed
  std::atomic<uint64_t> offered{0};  // jobs below this may be claimed
  // Each job's slot holds the number of the last job finished in it, plus one.
  std::atomic<uint64_t>* finished = nullptr;
  // Bumped at each offer and at each job's end, for the threads that sleep
  // until one comes.
  std::atomic<uint32_t> offers{0};
  std::atomic<uint32_t> ends{0};
  std::atomic<int> waiting_for_offers{0};
  std::atomic<bool> caller_waits{false};
  std::atomic<bool> quit{false};
  struct Worker {
    JobPool* pool;
    int number;
    pthread_t thread;
  } workers[kMostPoolThreads];
  int started = 0;
  // For tests: called in a pool thread before each of its jobs.
  void (*before_job)(int worker, uint64_t job) = nullptr;
  // For tests: called at each step by the thread that takes it.
  void (*at_step)(int worker, PoolStep step) = nullptr;
};

// Starts up to `threads` threads to run jobs of `slots` at once; `finished`
// has room for `slots`. Returns the threads started: fewer where the system
// refuses one, as it then would the rest; the caller runs every job that no
// thread takes, so a pool of none still runs them all. The threads block
// every signal but their own faults.
int StartJobPool(JobPool& pool, int threads, uint64_t slots, std::atomic<uint64_t>* finished,
                 JobFunction run, void* context);

// Lets the jobs before `end` be claimed. The caller offers job j only once
// it is done with job j - slots, whose slot j takes.
void OfferJobsBefore(JobPool& pool, uint64_t end);

// Returns once the job is done, running unclaimed jobs up to `last` on the
// calling thread meanwhile. The job must have been offered.
void WaitForJob(JobPool& pool, uint64_t job, uint64_t last);

// Lets the jobs under way end and stops the threads; the jobs offered and
// not claimed are not run.
void StopJobPool(JobPool& pool);
