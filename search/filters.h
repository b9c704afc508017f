// SPDX-License-Identifier: MIT
// Which filters a query allows the scan kernels to look for, the likeliest
// to be rare first: what any matching record must hold on one of its raw
// lines. No I/O: filter_sample picks one of them by the file's bytes.
#pragma once

#include "data/text.h"
#include "search/kernels/scan_kernel.h"
#include "search/keys.h"

enum class Plan { kNothingMatches, kCandidates, kEveryRecord };

// A filter the query allows, with the run of classes its candidates are
// checked against in the block.
struct FilterOption {
  ScanFilter filter;
  ByteClass run[kTextCapacity + 1];
};

// The in-line pairs tried for each query, the rarest by letter frequency.
constexpr int kMostPairOptions = 3;
// The widest pair gives one more, each blank two, the first few blanks' alone.
constexpr int kMostOptions = kMostPairOptions + 1 + 8;

struct FilterChoice {
  Plan plan;
  FilterOption options[kMostOptions];
  int option_count;  // 0 unless the plan is kCandidates
};

// The plan for the query and, for kCandidates, its filters.
void ChooseFilters(const Query& query, FilterChoice& choice);

// A filter that looks for nothing but line ends and Ctrl-Z.
ScanFilter NoFilter();

// Whether the byte passes the class's tests.
bool InClass(const ByteClass& c, uint8_t byte);
