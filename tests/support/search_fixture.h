// SPDX-License-Identifier: MIT
// The search as a whole, run on a data file a test writes: the fixture of
// the search's tests, the students and files they search, and the settings
// (kernel, threads, chunk) they run the search at.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "search/kernels/scan_kernel.h"
#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/plain_scan.h"
#include "tests/support/temp_dir.h"

struct Student {
  std::string name1, name2, lsp_number, group, username;
};

std::string FileOf(const std::vector<Student>& students);

// Four students, with Lithuanian letters in Windows-1257.
extern const std::vector<Student> kStudents;

// What the next search runs with; each test starts from the program's own.
extern SearchTuning tuning;

// Every read of the byte at `offset` fails, the plain reader's and the
// search's; a mapping would not meet it, so the search reads.
void FaultReads(long long offset, int errno_value, bool whole_reads_fail = false);

SearchOutcome Search(const std::string& query, SearchKind kind);

class SearchTest : public TempDirTest {
 protected:
  // The first field of each match, in the order the list holds them.
  std::vector<std::string> Find(const std::string& query, SearchKind kind);

  void TearDown() override;

  void UseStudents(const std::vector<Student>& students);
};

using Names = std::vector<std::string>;

std::string Numbered(const char* prefix, int i);

// Random files of the shapes that trouble a reader: mixed line ends, lone
// LFs, long lines, Ctrl-Z, Lithuanian letters, noise.
std::string RandomFile(std::mt19937& random);

// The search's records or error, run with `tuning`.
Found Scan(const char* query, SearchKind kind);

// How the search is run: a kernel, a number of threads and a chunk size.
struct Setting {
  ScanKernel kernel;
  const char* kernel_name;
  int threads;
  size_t chunk;
};

// Every kernel the CPU can run, at every number of threads and chunk size.
std::vector<Setting> AllSettings();

void Use(const Setting& setting);

std::string Name(const Setting& s);

// ThreadSanitizer makes every search many times slower: fewer random files
// there still run every setting.
#if defined(__SANITIZE_THREAD__)
constexpr int kRandomFiles = 30;
constexpr size_t kSettingsPerFault = 1;
#else
constexpr int kRandomFiles = 150;
constexpr size_t kSettingsPerFault = 4;
#endif
