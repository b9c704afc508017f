// SPDX-License-Identifier: MIT
// The few POSIX signal names the fatal path and the search's fault landing
// are written with, on Windows, where a fault is an exception: a vectored
// exception handler hears it and hands it on as the SIGBUS or SIGSEGV it
// stands for. The masks are no-ops there, since nothing is delivered to a
// thread the way a signal is.
#pragma once

#ifdef _WIN32

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#ifndef SIGBUS
#define SIGBUS 10
#endif
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGQUIT
#define SIGQUIT 3
#endif

// A lost page of a file's view (EXCEPTION_IN_PAGE_ERROR) is BUS_OBJERR, an
// access violation inside the view BUS_ADRERR, as on Linux. The other codes
// never come from an exception, but the landing's rule names them.
#define SI_USER 0
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3
#define BUS_MCEERR_AR 4
#define BUS_MCEERR_AO 5

struct siginfo_t {
  int si_signo;
  int si_code;  // > 0: raised by the processor
  void* si_addr;
};

// The jump out of a fault skips the exception's own unwinding, as siglongjmp
// skips a signal handler's return: GCC's builtins save only the frame, the
// stack and the place, and unwind nothing on the way back.
using sigjmp_buf = void* [5];
#define sigsetjmp(env, save_mask) __builtin_setjmp(env)
#define siglongjmp(env, value) __builtin_longjmp((env), 1)

#ifndef SIG_BLOCK
#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2
#endif

#ifndef _POSIX
using sigset_t = _sigset_t;
#endif
inline int sigemptyset(sigset_t* set) { return *set = 0, 0; }
inline int sigfillset(sigset_t* set) { return *set = ~sigset_t{0}, 0; }
inline int sigaddset(sigset_t* set, int number) { return *set |= sigset_t{1} << number, 0; }
inline int sigdelset(sigset_t* set, int number) { return *set &= ~(sigset_t{1} << number), 0; }

#undef pthread_sigmask
inline int pthread_sigmask(int, const sigset_t*, sigset_t*) { return 0; }

#endif  // _WIN32
