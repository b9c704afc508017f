// SPDX-License-Identifier: MIT
#include "search/mapped_fault_landing.h"

#include <pthread.h>

#include "signals/fatal_signals.h"

namespace {

thread_local sigjmp_buf* landing_now = nullptr;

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

bool LandMappedFault(const siginfo_t&) {
  if (landing_now == nullptr) return false;
  siglongjmp(*landing_now, 1);
}
