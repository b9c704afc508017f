// SPDX-License-Identifier: MIT
// A one-thread search maps the file and lands its lost pages through the fatal
// path's registration; once it is done, a SIGBUS takes the fatal path again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "data/data_file.h"
#include "search/search.h"
#include "search/tuning.h"
#include "signals/fatal_signals.h"
#include "tests/support/fatal_path.h"
#include "tests/support/temp_dir.h"

namespace {

class SearchFatalSignalsTest : public TempDirTest {};

// Installs the fatal path, then runs a mapped search to its end, scanning
// with `kernel` (nullptr: the CPU's own).
void SearchWithTheFatalPathInstalled(ScanKernel kernel = nullptr) {
  InstallFatalPathForTests();
  ResetDataFile();
  if (OpenDataFile() != 0) _exit(120);
  SearchTuning tuning;
  tuning.threads = 1;
  tuning.kernel = kernel;
  SetSearchTuningForTests(tuning);
  Text query;
  query.bytes[0] = 'T';
  query.length = 1;
  SearchOutcome found = CollectMatches(query, SearchKind::ByName);
  if (found.error != 0 || found.list.count != 1) _exit(121);
  ReleaseResults(found.list);
}

// A page of a mapping of its own that the memory file behind it lost: a real
// SIGBUS, BUS_ADRERR, outside the search's mapping.
volatile char* LostPageElsewhere() {
  const int fd = memfd_create("shrunk", 0);
  if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(122);
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(123);
  return static_cast<volatile char*>(page);
}

volatile char* lost_page = nullptr;

// Kernels that meet a SIGBUS that is not the data file's, once, while the
// search scans its mapping (taken for a lost page, the round would be read
// again and the search end well), then scan as the CPU's own would.
void TouchALostPageElsewhere(const uint8_t* bytes, size_t length, const ScanFilter& filter,
                             BlockScan& out) {
  static bool touched = false;
  if (!touched) {
    touched = true;
    (void)lost_page[0];
  }
  ChosenScanKernel()(bytes, length, filter, out);
}

void SendItselfSigbus(const uint8_t* bytes, size_t length, const ScanFilter& filter,
                      BlockScan& out) {
  static bool sent = false;
  if (!sent) {
    sent = true;
    kill(getpid(), SIGBUS);
  }
  ChosenScanKernel()(bytes, length, filter, out);
}

}  // namespace

TEST_F(SearchFatalSignalsTest, AfterAMappedSearchSigbusTakesTheFatalPath) {
  WriteFile("ZORVEK~1.dat", "Tomas\r\nA\r\n1\r\nG\r\nu\r\n");
  EXPECT_EXIT(
      {
        SearchWithTheFatalPathInstalled();
        kill(getpid(), SIGBUS);
        _exit(0);
      },
      testing::KilledBySignal(SIGBUS), "terminal given back");
  EXPECT_EXIT(
      {
        SearchWithTheFatalPathInstalled();
        const int fd = memfd_create("shrunk", 0);
        if (ftruncate(fd, 4096) != 0) _exit(122);
        auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (ftruncate(fd, 0) != 0) _exit(123);
        (void)page[0];
        _exit(0);
      },
      testing::KilledBySignal(SIGBUS), "terminal given back");
}

TEST_F(SearchFatalSignalsTest, DuringAMappedSearchOnlyALostPageOfTheMappingIsMended) {
  WriteFile("ZORVEK~1.dat", "Tomas\r\nA\r\n1\r\nG\r\nu\r\n");
  for (ScanKernel kernel : {TouchALostPageElsewhere, SendItselfSigbus}) {
    EXPECT_EXIT(
        {
          lost_page = LostPageElsewhere();
          SearchWithTheFatalPathInstalled(kernel);
          _exit(0);
        },
        testing::KilledBySignal(SIGBUS), "terminal given back");
  }
}
