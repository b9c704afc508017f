// SPDX-License-Identifier: MIT
#include "app/run_time_error.h"

#include <cstdio>

#include "console/console.h"

// Formats the report in a local buffer: 5 and 1005 both print as 005, while the exit code gets the
// number uncut.
void RunTimeError(int number, ErrorPlace place) {
  char report[48];
  int length = std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X!\r\n",
                             number % 1000, place.segment, place.offset);
  ConsoleReportAndExit({report, static_cast<size_t>(length)}, number);
}
