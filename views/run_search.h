// SPDX-License-Identifier: MIT
#pragma once

#include "data/text.h"
#include "search/search.h"

// Answers a query: scans the data file, shows the outcome in the result view
// and releases the matches once the view is left. Does not return when the
// user ends the program in the view or when the file or memory fails.
void RunSearch(const Text& query, SearchKind kind);
