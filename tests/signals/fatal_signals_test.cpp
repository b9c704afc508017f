// SPDX-License-Identifier: MIT
#include "signals/fatal_signals.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/fatal_path.h"

namespace {

// What the kernel does with the signal under its default action, seen in a
// child that sends it to itself.
bool DefaultActionEndsProcess(int signal_number) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

// A page of a file that was cut to nothing after it was mapped: touching it
// is a real SIGBUS. The file can be given its page back.
struct ShrunkMapping {
  int fd;
  volatile char* page;
};

ShrunkMapping MapThenShrink() {
  const long page_size = sysconf(_SC_PAGESIZE);
  const int fd = memfd_create("shrunk", 0);
  if (ftruncate(fd, page_size) != 0) _exit(120);
  void* page = mmap(nullptr, static_cast<size_t>(page_size), PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(121);
  return {fd, static_cast<volatile char*>(page)};
}

ShrunkMapping mapping;
sigjmp_buf landing_spot;

bool InsideTheMapping(const siginfo_t& info) {
  const char* address = static_cast<const char*>(info.si_addr);
  const char* page = const_cast<const char*>(mapping.page);
  return (info.si_code == BUS_ADRERR || info.si_code == BUS_OBJERR) && address >= page &&
         address < page + sysconf(_SC_PAGESIZE);
}

bool LandOwnFault(const siginfo_t& info) {
  if (!InsideTheMapping(info)) return false;
  siglongjmp(landing_spot, 1);
}

bool GiveThePageBack(const siginfo_t& info) {
  if (!InsideTheMapping(info)) return false;
  return ftruncate(mapping.fd, sysconf(_SC_PAGESIZE)) == 0;
}

// Exit code 7 when no signal that ends the process is left blocked.
[[noreturn]] void ExitSevenIfNothingBlocked() {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  for (int s = 1; s < NSIG; ++s)
    if (EndsProcessByDefault(s) && sigismember(&blocked, s)) _exit(8);
  _exit(7);
}

}  // namespace

TEST(FatalSignals, NamesEverySignalWhoseDefaultEndsTheProcess) {
  for (int s = 1; s < NSIG; ++s) {
    // Neither can be handled; the C library keeps the two below SIGRTMIN for itself.
    if (s == SIGKILL || s == SIGSTOP || (s > SIGSYS && s < SIGRTMIN)) continue;
    EXPECT_EQ(EndsProcessByDefault(s), DefaultActionEndsProcess(s))
        << "signal " << s << " (" << strsignal(s) << ")";
  }
}

TEST(FatalSignals, RealFaultsEndByTheirSignalWithTheTerminalGivenBack) {
  EXPECT_EXIT(
      {
        InstallFatalPathForTests();
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char*>(page) = 1;
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "terminal given back");
  EXPECT_EXIT(
      {
        InstallFatalPathForTests();
        mapping = MapThenShrink();
        (void)mapping.page[0];
        _exit(0);
      },
      testing::KilledBySignal(SIGBUS), "terminal given back");
#if defined(__x86_64__) || defined(__i386__)
  // Only x86 traps a floating-point division by zero once it is asked to.
  EXPECT_EXIT(
      {
        InstallFatalPathForTests();
        feenableexcept(FE_DIVBYZERO);
        volatile double zero = 0.0;
        volatile double quotient = 1.0 / zero;
        (void)quotient;
        _exit(0);
      },
      testing::KilledBySignal(SIGFPE), "terminal given back");
#endif
  // The trap instruction is an illegal one on x86 and a breakpoint on ARM.
#if defined(__x86_64__) || defined(__i386__)
  constexpr int kTrapSignal = SIGILL;
#else
  constexpr int kTrapSignal = SIGTRAP;
#endif
  EXPECT_EXIT(
      {
        InstallFatalPathForTests();
        __builtin_trap();
      },
      testing::KilledBySignal(kTrapSignal), "terminal given back");
}

TEST(FatalSignals, FaultKindsSentByAnotherProcessEndTheProgramToo) {
  // A sent one never comes again by itself, as a fault does when the handler returns.
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    EXPECT_EXIT(
        {
          InstallFatalPathForTests();
          kill(getpid(), s);
          _exit(0);
        },
        testing::KilledBySignal(s), "terminal given back")
        << strsignal(s);
    EXPECT_EXIT(
        {
          InstallFatalPathForTests();
          sigqueue(getpid(), s, sigval{});
          _exit(0);
        },
        testing::KilledBySignal(s), "terminal given back")
        << strsignal(s) << " by sigqueue";
  }
}

TEST(FatalSignals, AMappedReadLandsWhereItsSearchSaid) {
  // Its own fault: the landing jumps, and no signal stays blocked after it.
  EXPECT_EXIT(
      {
        InstallFatalPathForTests();
        mapping = MapThenShrink();
        SetMappedFaultLanding(LandOwnFault);
        if (sigsetjmp(landing_spot, 0) == 0) (void)mapping.page[0];
        ExitSevenIfNothingBlocked();
      },
      testing::ExitedWithCode(7), "");
  // The landing mends the mapping: the access is tried again and goes through.
  EXPECT_EXIT(
      {
        InstallFatalPathForTests();
        mapping = MapThenShrink();
        SetMappedFaultLanding(GiveThePageBack);
        (void)mapping.page[0];
        _exit(7);
      },
      testing::ExitedWithCode(7), "");
  // A fault outside the mapping is not the search's.
  EXPECT_EXIT(
      {
        InstallFatalPathForTests();
        ShrunkMapping other = MapThenShrink();
        mapping = MapThenShrink();
        SetMappedFaultLanding(LandOwnFault);
        if (sigsetjmp(landing_spot, 0) == 0) (void)other.page[0];
        _exit(7);
      },
      testing::KilledBySignal(SIGBUS), "terminal given back");
  // A sent SIGBUS is never the mapping's, whatever its address field holds.
  EXPECT_EXIT(
      {
        InstallFatalPathForTests();
        mapping = MapThenShrink();
        SetMappedFaultLanding([](const siginfo_t&) -> bool { siglongjmp(landing_spot, 1); });
        if (sigsetjmp(landing_spot, 0) == 0) kill(getpid(), SIGBUS);
        _exit(7);
      },
      testing::KilledBySignal(SIGBUS), "terminal given back");
}
