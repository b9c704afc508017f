#include "data/run_time_error.h"

#include <unistd.h>

#include <cstdio>

#include "console/console.h"

void RunTimeError(int number, ErrorPlace place) {
  char report[48];
  int length = std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X!\r\n",
                             number % 1000, place.segment, place.offset);
  WriteTextUnchecked(report);
  // The screen is the terminal; standard output gets the report as well when
  // it goes somewhere else, such as a file.
  if (!isatty(STDOUT_FILENO) && write(STDOUT_FILENO, report, static_cast<size_t>(length)) < 0) {
  }
  ConsoleExit(number);
}
