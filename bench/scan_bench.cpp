// SPDX-License-Identifier: MIT
// The search scan on its own, for the side-by-side timing in scan_side_by_side.py:
//   scan_bench generate DIR BYTES   writes DIR/ZORVEK_2006.dat of about BYTES
//   scan_bench scan DIR QUERY RUNS [KIND [THREADS]]
//                                   times RUNS searches (the view left out) of KIND
//                                   1 name (default), 2 LSP number, 3 username, on
//                                   THREADS threads (0, the default: as the program
//                                   chooses); prints the best time, the count and
//                                   the peak memory
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "data/data_file.h"
#include "search/kernels/scan_kernel.h"
#include "search/search.h"
#include "search/tuning.h"
#include "signals/fatal_signals.h"

namespace {

const char* const kFirstNames[] = {"Aist\xEB",
                                   "Dovil\xEB",
                                   "Egl\xEB",
                                   "Ieva",
                                   "Just\xEB",
                                   "Karolina",
                                   "Laura",
                                   "Milda",
                                   "K\xE6stutis",
                                   "Mindaugas",
                                   "Darius",
                                   "\xDEilvinas",
                                   ("\xD0"
                                    "ar\xFBnas"),  // split: "\xD0a" would be one escape
                                   "Vytautas",
                                   "Linas",
                                   "Mantas",
                                   "Tomas",
                                   "Rokas",
                                   "Paulius",
                                   "Ignas"};
const char* const kSurnames[] = {"Kazlauskas",
                                 "Petrauskas",
                                 "Jankauskas",
                                 "\xDEukauskas",
                                 "Butkus",
                                 "Paulauskait\xEB",
                                 "Vasiliauskas",
                                 "Urbonas",
                                 "Navickas",
                                 "\xD0imkus",
                                 "Stankevi\xE8ius",
                                 "Ramanauskas",
                                 "Kavaliauskait\xEB",
                                 "Vaitkus",
                                 ("\xC8"
                                  "erniauskas"),
                                 "Mockus"};
const char* const kGroups[] = {"IF-05/1", "IF-05/2", "IS-05/1", "IS-05/2", "EF-05/1", "MF-05/2"};

int Generate(const std::string& dir, long long bytes) {
  std::string path = dir + "/ZORVEK_2006.dat";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 1;
  std::mt19937 random(2006);
  std::string chunk;
  long long written = 0;
  long number = 0;
  while (written < bytes) {
    chunk.clear();
    while (chunk.size() < (1 << 20)) {
      const char* first = kFirstNames[random() % std::size(kFirstNames)];
      const char* surname = kSurnames[random() % std::size(kSurnames)];
      chunk += first;
      chunk += "\r\n";
      chunk += surname;
      chunk += "\r\n";
      chunk += std::to_string(20050000 + number++ % 10000000);
      chunk += "\r\n";
      chunk += kGroups[random() % std::size(kGroups)];
      chunk += "\r\n";
      chunk += std::string(first, 3) + std::string(surname, 3) + std::to_string(number % 100);
      chunk += "\r\n";
    }
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    written += static_cast<long long>(chunk.size());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

int Scan(const std::string& dir, const std::string& query, int runs, SearchKind kind, int threads) {
  if (chdir(dir.c_str()) != 0 || OpenDataFile() != 0) {
    std::fprintf(stderr, "no data file in %s\n", dir.c_str());
    return 1;
  }
  // A mapped search lands a page the file lost meanwhile through the fatal
  // signals' handling, as in the program.
  InstallFatalSignalHandlers();
  SearchTuning tuning;
  tuning.threads = threads;
  // For trying chunk sizes: SCAN_BENCH_CHUNK=bytes.
  if (const char* chunk = std::getenv("SCAN_BENCH_CHUNK"))
    tuning.chunk = std::strtoul(chunk, nullptr, 10);
  // For comparing the kernels: SCAN_BENCH_KERNEL=avx512, avx2, sse2 or scalar.
  if (const char* wanted = std::getenv("SCAN_BENCH_KERNEL")) {
    ScanKernel kernels[8];
    const char* names[8];
    const int n = UsableScanKernels(kernels, names, 8);
    int k = 0;
    while (k < n && std::strcmp(names[k], wanted) != 0) ++k;
    if (k == n) {
      std::fprintf(stderr, "no kernel %s on this CPU\n", wanted);
      return 1;
    }
    tuning.kernel = kernels[k];
  }
  // For comparing a one-thread search that reads with one that maps: SCAN_BENCH_READ=1.
  if (std::getenv("SCAN_BENCH_READ") != nullptr) tuning.mapping_allowed = false;
  // And one that maps a large file whatever pages hold it: SCAN_BENCH_MAP=1.
  if (std::getenv("SCAN_BENCH_MAP") != nullptr) tuning.map_large_files_in_small_pages = true;
  SetSearchTuningForTests(tuning);
  // For telling a process's first search from the later ones: SCAN_BENCH_EACH=1.
  const bool each = std::getenv("SCAN_BENCH_EACH") != nullptr;
  double best = 1e9;
  int count = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    SearchOutcome outcome = CollectMatches(MakeText(query), kind);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (outcome.error != 0) {
      std::fprintf(stderr, "the search failed with error %d\n", outcome.error);
      return 1;
    }
    count = outcome.list.count;
    ReleaseResults(outcome.list);
    if (took.count() < best) best = took.count();
    if (each) std::fprintf(stderr, "search %d: %.4f s\n", run + 1, took.count());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.4f %d %ld\n", best, count, usage.ru_maxrss);  // seconds, matches, peak KiB
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 4) return Generate(argv[2], std::atoll(argv[3]));
  if (mode == "scan" && argc >= 5 && argc <= 7) {
    const int kind = argc > 5 ? std::atoi(argv[5]) : 1;
    const int threads = argc > 6 ? std::atoi(argv[6]) : 0;
    if (kind >= 1 && kind <= kSearchKindCount && threads >= 0)
      return Scan(argv[2], argv[3], std::atoi(argv[4]), static_cast<SearchKind>(kind), threads);
  }
  std::fprintf(stderr,
               "usage: scan_bench generate DIR BYTES | scan DIR QUERY RUNS [KIND [THREADS]]\n");
  return 2;
}
