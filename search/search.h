// SPDX-License-Identifier: MIT
// The search behind every query: the records whose key holds the query, in
// file order, read from the data file afresh each time.
#pragma once

#include "data/error_place.h"
#include "data/text.h"
#include "search/keys.h"
#include "search/result_list.h"

// How a search ended: with its matches, or with the failure that stopped it,
// for which the caller ends the program with the run-time error report.
struct SearchOutcome {
  ResultList list;  // empty after a failure
  int error = 0;    // the run-time error's number; 0: none
  ErrorPlace place = {0, 0};
};

// Reads the data file from its first record and holds every record whose key
// contains the query, stopping before the next record once more than 21 are
// held. An empty query matches nothing. A failure of the file, or no memory,
// ends the search with the list empty. `serve_events`, where not nullptr, is
// called at the start and then every few MiB, between the search's steps, so
// that Ctrl-C, suspension and resizes are heard; it may end the program.
SearchOutcome CollectMatches(const Text& query, SearchKind kind, void (*serve_events)() = nullptr);
