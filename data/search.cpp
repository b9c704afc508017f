#include "data/search.h"

#include <cstring>
#include <new>

#include "data/run_time_error.h"
#include "data/text_conversion.h"

namespace {

int live_nodes = 0;
int allocations_before_failure = -1;

bool Contains(const Text& key, const Text& query) {
  if (query.length == 0 || query.length > key.length) return false;
  const char first = query.bytes[0];
  const char* at = key.bytes;
  const char* last_start = key.bytes + (key.length - query.length);
  while (at <= last_start) {
    at = static_cast<const char*>(std::memchr(at, first, static_cast<size_t>(last_start - at) + 1));
    if (at == nullptr) return false;
    if (std::memcmp(at + 1, query.bytes + 1, query.length - 1u) == 0) return true;
    ++at;
  }
  return false;
}

void FoldInPlace(Text& text) {
  for (int i = 0; i < text.length; ++i)
    text.bytes[i] = static_cast<char>(kSearchFoldTable[static_cast<uint8_t>(text.bytes[i])]);
}

ResultNode* NewNode() {
  if (allocations_before_failure == 0) return nullptr;
  if (allocations_before_failure > 0) --allocations_before_failure;
  ResultNode* node = new (std::nothrow) ResultNode;
  if (node != nullptr) ++live_nodes;
  return node;
}

void AppendMatch(ResultList& list, const StudentRecord& record) {
  ResultNode* node = NewNode();
  if (node == nullptr) RunTimeError(kErrorOutOfMemory, kPlaceResultNode);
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
}

}  // namespace

Text NormaliseQuery(const Text& query) {
  Text normal = query;
  for (int i = 0; i < normal.length; ++i) {
    char c = normal.bytes[i];
    if (c >= 'a' && c <= 'z') normal.bytes[i] = static_cast<char>(c - 0x20);
  }
  return normal;
}

Text SearchKey(const StudentRecord& record, SearchKind kind) {
  Text key;
  switch (kind) {
    case SearchKind::ByName:
      key = record.name1;
      Append(key, ' ');
      Append(key, View(record.name2));
      FoldInPlace(key);
      break;
    case SearchKind::ByLspNumber:
      key = record.lsp_number;  // matched exactly as stored
      break;
    case SearchKind::ByUsername:
      key = record.username;
      FoldInPlace(key);
      break;
  }
  return key;
}

ResultList CollectMatches(const Text& query, SearchKind kind) {
  const Text wanted = NormaliseQuery(query);
  RewindDataFile();
  ResultList list;
  StudentRecord record;
  // AtEndOfData comes first: at the end, no more than 22 matches ends the scan quietly.
  while (!AtEndOfData() && list.count <= kMostMatchesHeld - 1) {
    ReadRecord(record);
    if (Contains(SearchKey(record, kind), wanted)) AppendMatch(list, record);
  }
  return list;
}

void ReleaseResults(ResultList& list) {
  ResultNode* node = list.first;
  while (node != nullptr) {
    ResultNode* next = node->next;
    delete node;
    --live_nodes;
    node = next;
  }
  list = ResultList{};
}

int LiveResultNodes() { return live_nodes; }

void FailResultNodesAfter(int successes) { allocations_before_failure = successes; }
