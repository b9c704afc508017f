// SPDX-License-Identifier: MIT
#include "search/keys.h"

#include <cstring>

#include "data/text_conversion.h"

namespace {

// Folds bytes into the key after what it holds, as far as its capacity allows.
void AppendFolded(Text& key, const Text& text) {
  // Once the key is full, room is 0 and nothing more is copied, so an overlong key is cut, not
  // refused.
  const int room = kTextCapacity - key.length;
  const int n = text.length < room ? text.length : room;
  char* out = key.bytes + key.length;
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<char>(kSearchFoldTable[static_cast<uint8_t>(text.bytes[i])]);
  key.length = static_cast<uint8_t>(key.length + n);
}

}  // namespace

Text NormaliseQuery(const Text& query) {
  Text normal = query;
  for (int i = 0; i < normal.length; ++i) {
    char c = normal.bytes[i];
    // Only a-z move, 'a' (0x61) to 'A' (0x41); bytes from 0x80 up stay as typed.
    if (c >= 'a' && c <= 'z') normal.bytes[i] = static_cast<char>(c - 0x20);
  }
  return normal;
}

void BuildKey(const StudentRecord& record, SearchKind kind, Text& key) {
  const SearchKindRules& rules = RulesOf(kind);
  key.length = 0;
  for (int line = rules.first_key_line; line < KeyedLines(kind); ++line) {
    // The blank goes in even when the field before it is empty, so a two-line key has its joint.
    if (line > rules.first_key_line) Append(key, ' ');
    const Text& field = record.*kFieldOfLine[line];
    if (rules.folds) {
      AppendFolded(key, field);
    } else {
      Append(key, View(field));
    }
  }
}

Text SearchKey(const StudentRecord& record, SearchKind kind) {
  Text key;
  BuildKey(record, kind, key);
  return key;
}

bool Contains(const Text& key, const Text& query) {
  // Also keeps last_start from going negative and the length less one below from wrapping.
  if (query.length == 0 || query.length > key.length) return false;
  const char first = query.bytes[0];
  // A key of 10 bytes and a query of 3 give 7, the last start whose bytes 7 to 9 still fit.
  const int last_start = key.length - query.length;
  for (int at = 0; at <= last_start; ++at) {
    if (key.bytes[at] != first) continue;
    if (std::memcmp(key.bytes + at + 1, query.bytes + 1, query.length - 1u) == 0) return true;
  }
  return false;
}

// Only the record's side is folded here, so `wanted` must already be normalised.
bool KeyHolds(const Query& query, const StudentRecord& record, Text& key) {
  BuildKey(record, query.kind, key);
  return Contains(key, query.wanted);
}

int KeyedLines(SearchKind kind) {
  const SearchKindRules& rules = RulesOf(kind);
  return rules.first_key_line + rules.key_lines;
}

bool FieldIsKeyed(SearchKind kind, uint64_t field) {
  return field >= static_cast<uint64_t>(RulesOf(kind).first_key_line) &&
         field < static_cast<uint64_t>(KeyedLines(kind));
}
