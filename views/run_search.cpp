// SPDX-License-Identifier: MIT
#include "views/run_search.h"

#include "views/result_view.h"

void RunSearch(const Text& query, SearchKind kind) {
  ResultList list = CollectMatches(query, kind);
  BrowseResults(list);
  ReleaseResults(list);
}
