// SPDX-License-Identifier: MIT
#include "search/mapped_fault_landing.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "signals/fatal_signals.h"

namespace {

thread_local sigjmp_buf* landing_now = nullptr;

// The search's mapping of the file, [from, to): a fault anywhere else is no
// lost page of the file, however it was raised.
std::atomic<uintptr_t> window_from{0};
std::atomic<uintptr_t> window_to{0};

static_assert(std::atomic<uintptr_t>::is_always_lock_free);

bool InMappedWindow(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  return at >= window_from.load() && at < window_to.load();
}

}  // namespace

void StartLandingMappedFaults() { SetMappedFaultLanding(LandMappedFault); }

void StopLandingMappedFaults() { SetMappedFaultLanding(nullptr); }

void SetFaultLanding(sigjmp_buf* landing) { landing_now = landing; }

sigjmp_buf* FaultLanding() { return landing_now; }

void AfterFaultLanding() {
  landing_now = nullptr;
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
}

void SetMappedWindow(const void* start, size_t length) {
  // Emptied first, so that a fault between the two stores is never taken
  // for one inside a window that is only half set.
  window_to = 0;
  window_from = reinterpret_cast<uintptr_t>(start);
  window_to = reinterpret_cast<uintptr_t>(start) + length;
}

bool LandMappedFault(const siginfo_t& info) {
  if (landing_now == nullptr) return false;
  // A page the file no longer has is BUS_ADRERR; one the disk cannot read,
  // BUS_OBJERR. Memory errors (BUS_MCEERR_*) and misaligned access are not
  // the file's to mend.
  if (info.si_code != BUS_ADRERR && info.si_code != BUS_OBJERR) return false;
  if (!InMappedWindow(info.si_addr)) return false;
  siglongjmp(*landing_now, 1);
}
