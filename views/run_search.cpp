// SPDX-License-Identifier: MIT
#include "views/run_search.h"

#include "app/run_time_error.h"
#include "console/console.h"
#include "views/result_view.h"

// Checks the error before opening the view, and releases the list only afterwards because
// BrowseResults walks its nodes.
void RunSearch(const Text& query, SearchKind kind) {
  SearchOutcome outcome = CollectMatches(query, kind, ServeConsoleEvents);
  if (outcome.error != 0) RunTimeError(outcome.error, outcome.place);
  BrowseResults(outcome.list);
  ReleaseResults(outcome.list);
}
