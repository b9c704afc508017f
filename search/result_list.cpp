// SPDX-License-Identifier: MIT
#include "search/result_list.h"

#include <new>

#include "search/tuning.h"

namespace {

// Builds, shortens and frees lists of matches; nodes are made and deleted only through two
// helpers, which keep one unlocked count across all lists, so calls must not overlap between
// threads.
int live_nodes = 0;

ResultNode* NewNode() {
  if (Tuning().node_refused != nullptr && Tuning().node_refused()) return nullptr;
  ResultNode* node = new (std::nothrow) ResultNode;
  if (node != nullptr) ++live_nodes;
  return node;
}

void FreeFrom(ResultNode* node) {
  while (node != nullptr) {
    ResultNode* next = node->next;
    delete node;
    --live_nodes;
    node = next;
  }
}

}  // namespace

bool AppendMatch(ResultList& list, const StudentRecord& record) {
  ResultNode* node = NewNode();
  if (node == nullptr) return false;
  node->prev = list.last;
  node->record = record;
  node->next = nullptr;
  if (list.last != nullptr) {
    list.last->next = node;
  } else {
    list.first = node;
  }
  list.last = node;
  ++list.count;
  return true;
}

void CutBackTo(ResultList& list, ResultNode* last, int count) {
  // Must run before last->next is cleared, or the nodes after it could not be reached. The count
  // is taken as given: cutting five matches back to the third needs count 3.
  FreeFrom(last != nullptr ? last->next : list.first);
  list.last = last;
  list.count = count;
  if (last != nullptr) {
    last->next = nullptr;
  } else {
    list.first = nullptr;
  }
}

void ReleaseResults(ResultList& list) {
  FreeFrom(list.first);
  list = ResultList{};
}

int LiveResultNodes() { return live_nodes; }
