// SPDX-License-Identifier: MIT
#include "search/pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "data/system_calls.h"
#include "tests/support/fatal_path.h"
#include "tests/support/fault_plan.h"
#include "tests/support/sleep.h"

namespace {

constexpr uint64_t kJobs = 3000;

// Each job leaves its number in its slot; the caller checks it there, in
// order, before the slot is offered again.
struct Jobs {
  uint64_t slots;
  std::vector<uint64_t> in_slot;
  std::atomic<int> runs[kJobs + 64];  // room for jobs never offered, which must not run
  std::atomic<int> last_worker{0};    // the highest numbered thread that ran a job
};

void LeaveNumber(void* context, uint64_t job, int worker) {
  Jobs& jobs = *static_cast<Jobs*>(context);
  jobs.in_slot[job % jobs.slots] = job;
  jobs.runs[job].fetch_add(1, std::memory_order_relaxed);
  int last = jobs.last_worker.load(std::memory_order_relaxed);
  while (worker > last && !jobs.last_worker.compare_exchange_weak(last, worker)) {
  }
}

// Stalls of the kinds a busy machine gives: one thread left out for long,
// one now and then, every thread a little.
void FirstThreadStallsOnce(int worker, uint64_t job) {
  if (worker == 1 && job < 40) SleepMicroseconds(20000);
}
void FirstThreadStallsOften(int worker, uint64_t job) {
  if (worker == 1 && job % 7 == 0) SleepMicroseconds(500);
}
void EveryThreadStalls(int, uint64_t job) {
  if (job % 5 == 0) SleepMicroseconds(100);
}

// A job that a thread of the pool runs touches a page it may not.
void FaultInAPoolThread(void* context, uint64_t, int worker) {
  if (worker != 0) *static_cast<volatile char*>(context) = 1;
}

void FaultInAThreadOfThePool() {
  InstallFatalPathForTests();
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  static JobPool pool;
  static std::atomic<uint64_t> finished[4];
  if (StartJobPool(pool, 1, 4, finished, FaultInAPoolThread, page) != 1) _exit(120);
  OfferJobsBefore(pool, 4);
  SleepMicroseconds(200000);  // the thread claims the jobs meanwhile
  for (uint64_t job = 0; job < 4; ++job) WaitForJob(pool, job, job);
  _exit(0);
}

// Runs kJobs jobs through a pool of `threads` as a search runs its rounds,
// the caller running the next two too; each job must be in its slot when the
// caller takes it, and run once. Returns the threads started.
int RunJobs(int threads, uint64_t slots, void (*stall)(int, uint64_t), const std::string& what) {
  Jobs jobs;
  jobs.slots = slots;
  jobs.in_slot.assign(slots, ~uint64_t{0});
  for (std::atomic<int>& runs : jobs.runs) runs.store(0);
  std::vector<std::atomic<uint64_t>> finished(slots);
  JobPool pool;
  pool.before_job = stall;
  const int started = StartJobPool(pool, threads, slots, finished.data(), LeaveNumber, &jobs);
  OfferJobsBefore(pool, slots);
  for (uint64_t job = 0; job < kJobs; ++job) {
    WaitForJob(pool, job, std::min(job + 2, kJobs - 1));
    EXPECT_EQ(jobs.in_slot[job % slots], job) << what;
    if (jobs.in_slot[job % slots] != job) break;
    OfferJobsBefore(pool, std::min(job + 1 + slots, kJobs));
  }
  StopJobPool(pool);
  for (uint64_t job = 0; job < kJobs + 64; ++job) {
    EXPECT_EQ(jobs.runs[job].load(), job < kJobs ? 1 : 0) << "job " << job << ", " << what;
    if (jobs.runs[job].load() != (job < kJobs ? 1 : 0)) break;
  }
  EXPECT_LE(jobs.last_worker.load(), started) << what;
  return started;
}

}  // namespace

TEST(JobPool, RunsEachJobOnceAndTheCallerHasThemInOrderWhateverStalls) {
  const struct {
    const char* name;
    void (*stall)(int, uint64_t);
  } kStalls[] = {{"none", nullptr},
                 {"one thread stalls once", FirstThreadStallsOnce},
                 {"one thread stalls often", FirstThreadStallsOften},
                 {"every thread stalls", EveryThreadStalls}};
  for (const auto& stall : kStalls)
    for (int threads : {0, 1, 3, 8})
      for (uint64_t slots : {uint64_t{1}, uint64_t{4}, uint64_t{24}})
        RunJobs(threads, slots, stall.stall,
                std::string(stall.name) + ", " + std::to_string(threads) + " threads, " +
                    std::to_string(slots) + " slots");
}

TEST(JobPool, ThreadsTheSystemRefusesLeaveTheirJobsToTheOthersAndTheCaller) {
  // The system refuses the n-th thread, and every one after, as when it is
  // out of threads; 0: none.
  for (int refused_from : {1, 2, 3, 0}) {
    SearchSystemCalls calls = SystemCallsOfTheSystem();
    PlantFault(calls, Call::kStartThread, {refused_from, 0, EAGAIN});
    SetSystemCallsForTests(calls);
    const int started =
        RunJobs(3, 4, FirstThreadStallsOften, "refused from " + std::to_string(refused_from));
    SetSystemCallsForTests(SystemCallsOfTheSystem());
    EXPECT_EQ(started, refused_from == 0 ? 3 : refused_from - 1);
  }
}

namespace {

// How the waker's move (a job's end, an offer) meets a sleeper held at a step
// of its way to sleep.
enum class Move {
  kWhole,         // made whole while the sleeper is held
  kWhileAsleep,   // made once it has gone on to sleep
  kCountedFirst,  // counted while it is held, the notify once it has gone on
};

struct Meeting {
  const char* what;
  PoolStep step;
  Move move;
};

const Meeting kMeetings[] = {
    {"before it gives its word", PoolStep::kFoundNothing, Move::kWhole},
    {"after it read the count", PoolStep::kReadTheCount, Move::kWhole},
    {"after its last check", PoolStep::kCheckedAgain, Move::kWhole},
    {"while it sleeps", PoolStep::kCheckedAgain, Move::kWhileAsleep},
    {"counted before it sleeps, notified after", PoolStep::kCheckedAgain, Move::kCountedFirst},
};

// Where a lost wake-up fails the test rather than hangs it.
constexpr long kLongestWaitUs = 5000000;
constexpr long kToSleepUs = 20000;  // ample for a thread to go on to sleep

bool AwaitFlag(const std::atomic<bool>& flag) {
  for (long us = 0; us < kLongestWaitUs; us += 100) {
    if (flag.load()) return true;
    SleepMicroseconds(100);
  }
  return false;
}

// One meeting's state, which the pool's hooks share with the test.
struct Held {
  JobPool* pool;
  int sleeper;  // 0: the caller, 1: the pool's thread
  Meeting meeting;
  std::atomic<bool> at_step{false};  // the sleeper is, or was, held at the step
  std::atomic<bool> moved{false};    // the waker's move is made, or may be
  std::atomic<bool> counted{false};  // the waker is held between its count and its notify
  std::atomic<int> ran_by{-1};
} held;

// The pool's thread holds job 0 until the caller lets it end.
void HeldJob(void*, uint64_t, int) {
  AwaitFlag(held.moved);
  if (held.meeting.move == Move::kWhileAsleep) SleepMicroseconds(kToSleepUs);
}

void NoteWorker(void*, uint64_t, int worker) { held.ran_by = worker; }

void HoldAtStep(int worker, PoolStep step) {
  const Move move = held.meeting.move;
  if (step == PoolStep::kCounted) {
    if (worker != held.sleeper && move == Move::kCountedFirst && held.at_step &&
        !held.counted.exchange(true))
      SleepMicroseconds(kToSleepUs);
    return;
  }
  if (worker != held.sleeper || step != held.meeting.step || held.at_step.exchange(true)) return;
  if (held.sleeper == 0) {
    // The caller lets its job end, whole or not.
    held.moved = true;
    if (move == Move::kWhole)
      while (held.pool->ends.load() == 0) SleepMicroseconds(100);
  } else if (move == Move::kWhole) {
    AwaitFlag(held.moved);  // the test offers meanwhile
  }
  if (move == Move::kCountedFirst) AwaitFlag(held.counted);
}

void StartMeeting(JobPool& pool, int sleeper, const Meeting& meeting) {
  held.pool = &pool;
  held.sleeper = sleeper;
  held.meeting = meeting;
  held.at_step = held.moved = held.counted = false;
  held.ran_by = -1;
  pool.at_step = HoldAtStep;
}

}  // namespace

TEST(JobPool, TheCallerNeverSleepsThroughTheEndOfTheJobItWaitsFor) {
  for (const Meeting& meeting : kMeetings) {
    JobPool pool;
    StartMeeting(pool, 0, meeting);
    std::atomic<uint64_t> finished[1];
    ASSERT_EQ(StartJobPool(pool, 1, 1, finished, HeldJob, nullptr), 1);
    OfferJobsBefore(pool, 1);
    while (pool.next.load() == 0) SleepMicroseconds(100);  // the pool's thread holds the job
    // A lost wake-up would leave the caller asleep for good: past the
    // longest wait, a watchdog wakes it.
    std::atomic<bool> returned{false}, woken_by_the_watchdog{false};
    std::thread watchdog([&] {
      for (long us = 0; !returned; us += 1000) {
        SleepMicroseconds(1000);
        if (us < kLongestWaitUs) continue;
        woken_by_the_watchdog = true;
        held.moved = true;
        pool.ends.fetch_add(1);
        pool.ends.notify_all();
      }
    });
    WaitForJob(pool, 0, 0);
    returned = true;
    watchdog.join();
    EXPECT_TRUE(held.at_step) << meeting.what;
    EXPECT_FALSE(woken_by_the_watchdog) << "the job ended " << meeting.what;
    StopJobPool(pool);
  }
}

TEST(JobPool, AThreadOfThePoolNeverSleepsThroughAnOffer) {
  for (const Meeting& meeting : kMeetings) {
    JobPool pool;
    StartMeeting(pool, 1, meeting);
    std::atomic<uint64_t> finished[1];
    ASSERT_EQ(StartJobPool(pool, 1, 1, finished, NoteWorker, nullptr), 1);
    ASSERT_TRUE(AwaitFlag(held.at_step)) << meeting.what;
    if (meeting.move == Move::kWhileAsleep) SleepMicroseconds(kToSleepUs);
    OfferJobsBefore(pool, 1);
    held.moved = true;
    // The caller never claims the job here: the pool's thread has to.
    for (long us = 0; held.ran_by < 0 && us < kLongestWaitUs; us += 100) SleepMicroseconds(100);
    EXPECT_EQ(held.ran_by.load(), 1) << "offered " << meeting.what;
    StopJobPool(pool);
  }
}

TEST(JobPool, AFaultInOneOfItsThreadsGivesTheTerminalBackFirst) {
  EXPECT_EXIT(FaultInAThreadOfThePool(), testing::KilledBySignal(SIGSEGV), "terminal given back");
}
