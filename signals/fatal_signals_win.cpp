// SPDX-License-Identifier: MIT
// The fatal path on Windows. A processor fault is an exception there: a
// vectored exception handler hears it before any frame's own handler, asks
// the search's landing first about a page its view of the file lost, and
// otherwise lets the exception go on to the unhandled-exception filter,
// which gives the console back before the process ends. Ctrl-C and the
// console's closing are the console's, through its control handler.
#include <windows.h>

#include <atomic>

#include "signals/fatal_signals.h"

namespace {

std::atomic<void (*)()> terminal_restorer{nullptr};
std::atomic<MappedFaultLanding> mapped_fault_landing{nullptr};

// The signal an exception stands for, with what a kernel would have said of
// it; false for an exception that is no fault (a C++ throw, a debugger's).
bool SignalOfException(const EXCEPTION_RECORD& record, siginfo_t& info) {
  info = {0, 0, nullptr};
  switch (record.ExceptionCode) {
    case EXCEPTION_IN_PAGE_ERROR:  // the file could not give the page
      info = {SIGBUS, BUS_OBJERR, nullptr};
      break;
    case EXCEPTION_ACCESS_VIOLATION:
      info = {SIGSEGV, 1, nullptr};
      break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      info = {SIGILL, 1, nullptr};
      return true;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
      info = {SIGFPE, 1, nullptr};
      return true;
    default:
      return false;
  }
  // Both carry the address they could not read as their second parameter.
  if (record.NumberParameters >= 2)
    info.si_addr = reinterpret_cast<void*>(record.ExceptionInformation[1]);
  return true;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  siginfo_t info;
  if (!SignalOfException(*exception->ExceptionRecord, info)) return EXCEPTION_CONTINUE_SEARCH;
  const MappedFaultLanding landing = mapped_fault_landing.load();
  if (landing != nullptr && (info.si_signo == SIGBUS || info.si_signo == SIGSEGV)) {
    // A view of a file that the disk fails under raises an in-page error; a
    // view the file no longer backs, an access violation inside the view.
    siginfo_t as_bus = info;
    as_bus.si_signo = SIGBUS;
    if (info.si_signo == SIGSEGV) as_bus.si_code = BUS_ADRERR;
    if (landing(as_bus)) return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS*) {
  if (void (*give_back)() = terminal_restorer.load()) give_back();
  return EXCEPTION_CONTINUE_SEARCH;  // the process ends as Windows ends it
}

}  // namespace

bool EndsProcessByDefault(int signal_number) {
  switch (signal_number) {
    case SIGINT:
    case SIGILL:
    case SIGFPE:
    case SIGSEGV:
    case SIGTERM:
    case SIGBREAK:
    case SIGABRT:
    case SIGBUS:
      return true;
    default:
      return false;
  }
}

bool IsRealFault(int signal_number, const siginfo_t& info) {
  if (info.si_code <= 0) return false;
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL;
}

void SetTerminalRestorer(void (*give_terminal_back)()) { terminal_restorer = give_terminal_back; }

void SetMappedFaultLanding(MappedFaultLanding landing) { mapped_fault_landing = landing; }

void InstallFatalSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  AddVectoredExceptionHandler(1, OnException);
  SetUnhandledExceptionFilter(OnUnhandledException);
}
