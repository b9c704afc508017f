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

TEST(JobPool, AFaultInOneOfItsThreadsGivesTheTerminalBackFirst) {
  EXPECT_EXIT(FaultInAThreadOfThePool(), testing::KilledBySignal(SIGSEGV), "terminal given back");
}
