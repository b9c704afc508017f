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
  const int last_start = key.length - query.length;
  for (int at = 0; at <= last_start; ++at) {
    if (key.bytes[at] != first) continue;
    if (std::memcmp(key.bytes + at + 1, query.bytes + 1, query.length - 1u) == 0) return true;
  }
  return false;
}

// Folds bytes into the key after what it holds, as far as its capacity allows.
void AppendFolded(Text& key, const Text& text) {
  const int room = kTextCapacity - key.length;
  const int n = text.length < room ? text.length : room;
  char* out = key.bytes + key.length;
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<char>(kSearchFoldTable[static_cast<uint8_t>(text.bytes[i])]);
  key.length = static_cast<uint8_t>(key.length + n);
}

void BuildKey(const StudentRecord& record, SearchKind kind, Text& key) {
  key.length = 0;
  switch (kind) {
    case SearchKind::ByName:
      AppendFolded(key, record.name1);
      Append(key, ' ');
      AppendFolded(key, record.name2);
      break;
    case SearchKind::ByLspNumber:
      Append(key, View(record.lsp_number));  // matched exactly as stored
      break;
    case SearchKind::ByUsername:
      AppendFolded(key, record.username);
      break;
  }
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

// Rough letter frequencies in names, for picking the rarest pair to look for.
int Commonness(uint8_t c) {
  static constexpr const char* kByFrequency = "AISENURTOLKVMDGPJBZCYHFWXQ";
  for (int rank = 0; kByFrequency[rank] != '\0'; ++rank)
    if (kByFrequency[rank] == c) return 26 - rank;
  return c == ' ' ? 30 : 0;
}

// Every raw byte that the key of the kind shows as c.
int BytesShownAs(uint8_t c, SearchKind kind, uint8_t* bytes) {
  if (kind == SearchKind::ByLspNumber) {
    bytes[0] = c;
    return 1;
  }
  int count = 0;
  for (int b = 0; b < 256; ++b)
    if (kSearchFoldTable[b] == c && count < 8) bytes[count++] = static_cast<uint8_t>(b);
  return count;
}

// Two neighbouring bytes of the query, as rare as can be found, that any
// matching record holds in its raw lines. The blank a name key puts between
// its two parts is not in the file, so a pair holding a blank is never
// chosen for names. False when no pair will do; the scan then reads every record.
bool BuildFilter(const Text& query, SearchKind kind, RecordFilter& filter) {
  if (query.length == 0) {  // matches nothing: every record may be passed over
    filter.first_count = 0;
    filter.second_count = 0;
    return true;
  }
  int best = -1, best_score = 1 << 30;
  const bool pairs = query.length >= 2;
  for (int i = 0; i + (pairs ? 1 : 0) < query.length; ++i) {
    uint8_t a = static_cast<uint8_t>(query.bytes[i]);
    uint8_t b = pairs ? static_cast<uint8_t>(query.bytes[i + 1]) : 0;
    if (kind == SearchKind::ByName && (a == ' ' || (pairs && b == ' '))) continue;
    int score = Commonness(a) * 32 + (pairs ? Commonness(b) : 0);
    if (score < best_score) {
      best_score = score;
      best = i;
    }
  }
  if (best < 0) return false;
  filter.first_count = BytesShownAs(static_cast<uint8_t>(query.bytes[best]), kind, filter.first);
  filter.second_count =
      pairs ? BytesShownAs(static_cast<uint8_t>(query.bytes[best + 1]), kind, filter.second) : 0;
  // A byte that nothing shows as cannot occur in any key: nothing can match.
  if (pairs && filter.second_count == 0) filter.first_count = 0;
  return true;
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
  BuildKey(record, kind, key);
  return key;
}

ResultList CollectMatches(const Text& query, SearchKind kind) {
  const Text wanted = NormaliseQuery(query);
  RewindDataFile();
  ResultList list;
  StudentRecord record;
  Text key;
  RecordFilter filter;
  const bool filtered = BuildFilter(wanted, kind, filter);
  // Before each record the end of the data is asked first, then the limit:
  // the scan ends once more than 21 matches are held.
  while (!AtEndOfData() && list.count <= kMostMatchesHeld - 1) {
    if (filtered) {
      SkipRecordsWithout(filter);  // records that cannot match need no copy
      if (AtEndOfData()) break;
    }
    ReadRecord(record);
    BuildKey(record, kind, key);
    if (Contains(key, wanted)) AppendMatch(list, record);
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
