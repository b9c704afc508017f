// SPDX-License-Identifier: MIT
// The matches of one search, in file order, in a doubly linked list.
#pragma once

#include "data/data_file.h"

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

// Appends a copy of the record; false, changing nothing, when no memory can be had.
bool AppendMatch(ResultList& list, const StudentRecord& record);

// Frees the nodes after `last` (all of them for nullptr), which leaves `count`.
void CutBackTo(ResultList& list, ResultNode* last, int count);

// Frees every node of the list and empties it.
void ReleaseResults(ResultList& list);

// For tests: result nodes allocated and not yet released.
int LiveResultNodes();
