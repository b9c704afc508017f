// SPDX-License-Identifier: MIT
#include "search/pool.h"

#include <signal.h>

#ifdef _WIN32
#include <windows.h>

#include "signals/posix_signals_win.h"
#endif

#include "search/system_calls.h"

namespace {

// Without a futex (mingw's), libstdc++ 12 waits on an atomic through a
// table of condition variables that loses a notify now and then, and a
// search hangs; Windows' own waits on an address lose none.
#ifdef _WIN32
void SleepWhile(std::atomic<uint32_t>& word, uint32_t seen) {
  WaitOnAddress(&word, &seen, sizeof seen, INFINITE);
}
void WakeOneOn(std::atomic<uint32_t>& word) { WakeByAddressSingle(&word); }
void WakeAllOn(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }
#else
void SleepWhile(std::atomic<uint32_t>& word, uint32_t seen) {
  word.wait(seen, std::memory_order_seq_cst);
}
void WakeOneOn(std::atomic<uint32_t>& word) { word.notify_one(); }
void WakeAllOn(std::atomic<uint32_t>& word) { word.notify_all(); }
#endif

// About one job's time: a thread that has waited this long for work, or the
// caller for a job, sleeps instead, so that a thread which holds the job but
// is not running can have the CPU, or one left idle can pull it over. On 14
// threads, 2^11 and 2^13 took the same time; 2^10 was two to seven times
// slower in three runs of seven, and 2^7 ten times slower in every run, the
// threads falling asleep between rounds.
constexpr int kSpins = 1 << 11;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The first job offered and not claimed, claimed if it is no later than
// `last`; false otherwise. The caller claims none after the round it waits
// for: running one, it would keep back the offer that the threads then wait
// for (claiming any job, 14 threads took 1.1 times as long). Within the
// round it does: on two threads, claiming none after the job it waited for
// left every chunk to the other thread.
bool ClaimUpTo(JobPool& pool, uint64_t last, uint64_t& job) {
  uint64_t next = pool.next.load(std::memory_order_relaxed);
  for (;;) {
    if (next > last || next >= pool.offered.load(std::memory_order_acquire)) return false;
    if (pool.next.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
      job = next;
      return true;
    }
  }
}

// Why no wake-up is lost. A sleeper (the caller on `ends` until its job is
// done, a pool thread on `offers` until a job is offered) gives its word
// (caller_waits, waiting_for_offers), reads the count, checks again, and
// waits only while the count holds what it read. Its waker (Finish, WakeOne
// after an offer) makes the change (the job's mark, the offer), then looks
// for the word and bumps the count, in either order, and notifies after the
// bump. All of these but the job's mark are seq_cst, so they fall in one
// order, in which:
// - the look comes before the word: so does the change, which the check,
//   after the word, sees;
// - the look comes after the word, and the bump before the sleeper reads
//   the count: the check, after that read, sees the change;
// - the bump comes after that read: `wait` returns at once if the bump
//   came before it, and otherwise the notify after the bump finds it asleep.
// The job's mark is a release store that the caller's check reads with
// acquire: the check sees it because the caller read the count after a
// bump made after the mark. In the first case that holds only if the waker
// bumps before it looks, as Finish does; WakeOne may look first, since the
// offer is seq_cst itself. The tests put a waker's move at each PoolStep.
void Step(const JobPool& pool, int worker, PoolStep step) {
  if (pool.at_step != nullptr) pool.at_step(worker, step);
}

void Finish(JobPool& pool, uint64_t job, int worker) {
  pool.finished[job % pool.slots].store(job + 1, std::memory_order_release);
  pool.ends.fetch_add(1, std::memory_order_seq_cst);
  Step(pool, worker, PoolStep::kCounted);
  if (pool.caller_waits.load(std::memory_order_seq_cst)) WakeOneOn(pool.ends);
}

bool Done(const JobPool& pool, uint64_t job) {
  return pool.finished[job % pool.slots].load(std::memory_order_acquire) >= job + 1;
}

// One sleeping thread woken, if any sleeps: the offer's value changes, or
// it would sleep on. The offer is made before this is called.
void WakeOne(JobPool& pool, int worker) {
  if (pool.waiting_for_offers.load(std::memory_order_seq_cst) == 0) return;
  pool.offers.fetch_add(1, std::memory_order_seq_cst);
  Step(pool, worker, PoolStep::kCounted);
  WakeOneOn(pool.offers);
}

// Until a job is offered, or the pool stops: false then.
bool AwaitOffer(JobPool& pool, int worker, uint64_t& job) {
  for (int spin = 0;; ++spin) {
    if (pool.quit.load(std::memory_order_acquire)) return false;
    if (ClaimUpTo(pool, UINT64_MAX, job)) {
      // Threads wake one another while jobs are left, so that the caller
      // wakes one at most for each offer.
      if (pool.next.load(std::memory_order_seq_cst) < pool.offered.load(std::memory_order_seq_cst))
        WakeOne(pool, worker);
      return true;
    }
    if (spin < kSpins) {
      Pause();
      continue;
    }
    // A sleeper's steps: their order is why no wake-up is lost (above Finish).
    Step(pool, worker, PoolStep::kFoundNothing);
    pool.waiting_for_offers.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t seen = pool.offers.load(std::memory_order_seq_cst);
    Step(pool, worker, PoolStep::kReadTheCount);
    const bool none =
        !pool.quit.load(std::memory_order_seq_cst) &&
        pool.next.load(std::memory_order_seq_cst) >= pool.offered.load(std::memory_order_seq_cst);
    if (none) {
      Step(pool, worker, PoolStep::kCheckedAgain);
      SleepWhile(pool.offers, seen);
    }
    pool.waiting_for_offers.fetch_sub(1, std::memory_order_seq_cst);
    spin = 0;
  }
}

void* Work(void* argument) {
  const JobPool::Worker& worker = *static_cast<JobPool::Worker*>(argument);
  JobPool& pool = *worker.pool;
  uint64_t job;
  while (AwaitOffer(pool, worker.number, job)) {
    if (pool.before_job != nullptr) pool.before_job(worker.number, job);
    pool.run(pool.context, job, worker.number);
    Finish(pool, job, worker.number);
  }
  return nullptr;
}

}  // namespace

int StartJobPool(JobPool& pool, int threads, uint64_t slots, std::atomic<uint64_t>* finished,
                 JobFunction run, void* context) {
  pool.run = run;
  pool.context = context;
  pool.slots = slots;
  pool.finished = finished;
  for (uint64_t s = 0; s < slots; ++s) finished[s].store(0, std::memory_order_relaxed);
  // Signals go to the calling thread alone, which serves them, but for a
  // thread's own faults: a fault cannot wait while blocked, and the kernel
  // would end the process past the handler that gives the terminal back.
  sigset_t all, previous;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  if (threads > kMostPoolThreads) threads = kMostPoolThreads;
  for (int k = 0; k < threads; ++k) {
    JobPool::Worker& worker = pool.workers[k];
    worker.pool = &pool;
    worker.number = k + 1;
    if (System().start_thread(&worker.thread, nullptr, Work, &worker) != 0) break;
    ++pool.started;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pool.started;
}

// Waking every sleeping thread at each offer cost the caller, where it was
// the slowest (a line of 1 GiB, whose bytes it goes through alone), 1.4
// times the search's time: a wake-up of a thread on an idle CPU costs it
// tens of microseconds.
void OfferJobsBefore(JobPool& pool, uint64_t end) {
  pool.offered.store(end, std::memory_order_seq_cst);
  WakeOne(pool, 0);
}

void WaitForJob(JobPool& pool, uint64_t job, uint64_t last) {
  for (int spin = 0; !Done(pool, job); ++spin) {
    uint64_t other;
    if (ClaimUpTo(pool, last, other)) {
      pool.run(pool.context, other, 0);
      Finish(pool, other, 0);
      spin = 0;
      continue;
    }
    if (spin < kSpins) {
      Pause();
      continue;
    }
    // A sleeper's steps: their order is why no wake-up is lost (above Finish).
    Step(pool, 0, PoolStep::kFoundNothing);
    pool.caller_waits.store(true, std::memory_order_seq_cst);
    const uint32_t seen = pool.ends.load(std::memory_order_seq_cst);
    Step(pool, 0, PoolStep::kReadTheCount);
    if (!Done(pool, job)) {
      Step(pool, 0, PoolStep::kCheckedAgain);
      SleepWhile(pool.ends, seen);
    }
    pool.caller_waits.store(false, std::memory_order_seq_cst);
    spin = 0;
  }
}

void StopJobPool(JobPool& pool) {
  pool.quit.store(true, std::memory_order_seq_cst);
  pool.offers.fetch_add(1, std::memory_order_seq_cst);
  WakeAllOn(pool.offers);
  for (int k = 0; k < pool.started; ++k) pthread_join(pool.workers[k].thread, nullptr);
  pool.started = 0;
}
