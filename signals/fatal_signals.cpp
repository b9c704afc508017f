// SPDX-License-Identifier: MIT
#include "signals/fatal_signals.h"

#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// The default action of each is to end the process (SIGKILL and SIGSTOP
// cannot be handled at all). Linux has no SIGEMT or SIGLOST.
constexpr int kStandardTerminatingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Plain loads and stores of a pointer: a handler may read them at any moment.
std::atomic<void (*)()> terminal_restorer{nullptr};
std::atomic<MappedFaultLanding> mapped_fault_landing{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);
static_assert(std::atomic<MappedFaultLanding>::is_always_lock_free);

void SetDefaultAction(int signal_number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
}

// The signal is sent again under its default action, unblocked: the process
// ends here.
void DieOf(int signal_number) {
  SetDefaultAction(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the default action ends the process
}

// True when a search's mapping took the fault and mended it; a landing by
// siglongjmp does not return here at all.
bool MappingTookTheFault(const siginfo_t& info, void* context) {
  const MappedFaultLanding landing = mapped_fault_landing.load();
  if (landing == nullptr) return false;
  // The landing runs under the mask of the code that faulted, so that a
  // siglongjmp out of the handler leaves no signal blocked, with no mask saved.
  pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
  return landing(info);
}

void OnFatalSignal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const bool real_fault = IsRealFault(signal_number, *info);
  if (real_fault && signal_number == SIGBUS && MappingTookTheFault(*info, context)) {
    errno = saved_errno;
    return;
  }
  if (void (*give_back)() = terminal_restorer.load()) give_back();
  if (!real_fault) DieOf(signal_number);
  // The faulting instruction runs again on return and meets the default
  // action: the process dies where it failed, with its core if one is taken.
  SetDefaultAction(signal_number);
  errno = saved_errno;
}

}  // namespace

bool EndsProcessByDefault(int signal_number) {
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return true;
  for (int s : kStandardTerminatingSignals)
    if (s == signal_number) return true;
  return false;
}

bool IsRealFault(int signal_number, const siginfo_t& info) {
  // si_code <= 0 is kill, sigqueue, tgkill and the like; the kernel's own
  // fault reports are positive.
  if (info.si_code <= 0) return false;
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL;
}

void SetTerminalRestorer(void (*give_terminal_back)()) { terminal_restorer = give_terminal_back; }

void SetMappedFaultLanding(MappedFaultLanding landing) { mapped_fault_landing = landing; }

void InstallFatalSignalHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: nothing is resumed after these
  // One fatal signal at a time: a second one waits, and the first one's death
  // makes it moot.
  sigemptyset(&action.sa_mask);
  for (int s = 1; s < NSIG; ++s)
    if (EndsProcessByDefault(s)) sigaddset(&action.sa_mask, s);
  for (int s = 1; s < NSIG; ++s)
    if (EndsProcessByDefault(s)) sigaction(s, &action, nullptr);
}
