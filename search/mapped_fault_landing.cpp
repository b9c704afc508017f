#include "search/mapped_fault_landing.h"

#include <pthread.h>

#include "search/system_calls.h"

namespace {

thread_local sigjmp_buf* landing_now = nullptr;
struct sigaction before;
bool started = false;

void OnBusError(int, siginfo_t* info, void*) {
  if (LandMappedFault(*info)) return;
  // Not a page of ours: the access faults again under the handler from before.
  System().sigaction(SIGBUS, &before, nullptr);
}

}  // namespace

void StartLandingMappedFaults() {
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  started = System().sigaction(SIGBUS, &action, &before) == 0;
}

void StopLandingMappedFaults() {
  if (started) System().sigaction(SIGBUS, &before, nullptr);
  started = false;
}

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
