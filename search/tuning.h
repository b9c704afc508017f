// SPDX-License-Identifier: MIT
// How a search may be steered, for tests and measurements only: the program
// never sets it. One value holds it all, set before a search and read by it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/kernels/scan_kernel.h"
#include "search/system_calls.h"

struct SearchTuning {
  // 0 lets the search choose from the CPUs and the file's size; a number
  // forces that many, up to kMostForcedThreads (read_plan.h).
  int threads = 0;
  size_t chunk = 0;             // the bytes each thread reads at a time; 0: the default
  ScanKernel kernel = nullptr;  // nullptr: the one chosen for this CPU
  int filter_pick = -1;         // which allowed filter, counted round; -1: the sample's choice
  bool mapping_allowed = true;  // whether a one-thread search may map the file
  // Whether a one-thread search maps a large file even where the page cache
  // holds it in small pages (it reads it then).
  bool map_large_files_in_small_pages = false;
  // Called in a thread of the pool (numbered from 1) before each chunk it
  // reads and scans, the chunks of a search numbered from 0 in file order.
  void (*before_pool_job)(int worker, uint64_t job) = nullptr;
  void (*after_mapping)() = nullptr;  // each time a round's bytes are mapped, before they are read
  bool (*node_refused)() = nullptr;   // asked before each result node: true refuses it, as when
                                      // memory runs out
  SearchSystemCalls calls = SystemCallsOfTheSystem();  // the data file's reader's too
};

const SearchTuning& Tuning();

// For tests and benchmarks: every later search runs so. SearchTuning{} puts
// the program's own way back.
void SetSearchTuningForTests(const SearchTuning& tuning);
