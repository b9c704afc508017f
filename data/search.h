// SPDX-License-Identifier: MIT
// The scan behind every search: matching records, in file order, in a list.
#pragma once

#include <cstddef>

#include "data/data_file.h"
#include "data/scan_kernel.h"
#include "data/text.h"

// The menu option's number is the kind.
enum class SearchKind { ByName = 1, ByLspNumber = 2, ByUsername = 3 };

struct ResultNode {
  ResultNode* prev;
  StudentRecord record;  // as read: not converted, folded or shortened
  ResultNode* next;
};

struct ResultList {
  ResultNode* first = nullptr;
  ResultNode* last = nullptr;
  int count = 0;  // 0 to 22
};

// The scan stops once more than 21 matches are held; up to 20 can be browsed.
constexpr int kMostMatchesHeld = 22;
constexpr int kMostMatchesShown = 20;

// The query as the search uses it: a-z upper-cased, nothing else changed.
Text NormaliseQuery(const Text& query);

// The key a record is matched on for the kind.
Text SearchKey(const StudentRecord& record, SearchKind kind);

// Reads the data file from its first record and holds every record whose key
// contains the query, stopping before the next record once more than 21 are
// held. An empty query matches nothing. A file failure, or no memory for a
// node, ends the program with the run-time error report.
ResultList CollectMatches(const Text& query, SearchKind kind);

// How many threads a search may use: 0 lets it choose from the CPUs this
// process may run on and the file's size; a number forces that many, for
// tests and measurements.
void SetSearchThreads(int threads);

// For tests: the bytes each thread reads at a time (0: the default), and the
// kernel (nullptr: the one chosen for this CPU).
void SetSearchChunkSize(size_t bytes);
void UseScanKernel(ScanKernel kernel);
// For tests: which of the filters a query allows is used, counted round
// (-1: the one that a sample of the file passes least).
void PickSearchFilterForTests(int pick);
// For tests: whether a one-thread search may map the file (it does by
// default) or always reads it.
void AllowSearchMappingForTests(bool allowed);
// For tests: called each time a round's bytes have been mapped, before they
// are looked at (nullptr: nothing).
void AfterSearchMapsForTests(void (*hook)());

// Frees every node of the list and empties it.
void ReleaseResults(ResultList& list);

// For tests: nodes now allocated, and a way to make the next allocations fail
// (after `successes` more succeed; -1 never).
int LiveResultNodes();
void FailResultNodesAfter(int successes);
