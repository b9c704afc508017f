// SPDX-License-Identifier: MIT
#include "tests/support/fatal_path.h"

#include <sys/resource.h>
#include <unistd.h>

#include "signals/fatal_signals.h"

namespace {

// Async-signal-safe, as a restorer must be.
void SayTerminalGivenBack() {
  static const char kText[] = "terminal given back\n";
  // The literal's closing zero byte is left out of the count.
  if (write(STDERR_FILENO, kText, sizeof kText - 1) < 0) {
  }
}

}  // namespace

void InstallFatalPathForTests() {
  // Soft and hard limit are both zero, so a crash the test provokes leaves no core file.
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  SetTerminalRestorer(SayTerminalGivenBack);
  InstallFatalSignalHandlers();
}
