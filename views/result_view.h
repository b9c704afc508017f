// SPDX-License-Identifier: MIT
#pragma once

#include "data/data_file.h"
#include "search/search.h"

// Shows the outcome of a search and pages through it with Left and Right.
// Returns on Enter, F10 or capital D; Esc ends the program.
void BrowseResults(const ResultList& list);

// Draws one whole state of the view, status bars included: the record box for
// a total of 1 to 20, else the no-matches (0) or too-broad box. record is read
// only for the record box.
void ShowResult(int x, int y, int position, int total, const StudentRecord* record);
