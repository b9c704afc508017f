// SPDX-License-Identifier: MIT
// What a record is matched on: its key by kind, and the query as matched.
#pragma once

#include "data/data_file.h"
#include "data/text.h"
#include "search/kinds.h"

// A query as the search matches it, with its kind.
struct Query {
  Text wanted;  // normalised
  SearchKind kind;
};

// The query as the search uses it: a-z upper-cased, nothing else changed.
Text NormaliseQuery(const Text& query);

// The key a record is matched on for the kind.
Text SearchKey(const StudentRecord& record, SearchKind kind);
void BuildKey(const StudentRecord& record, SearchKind kind, Text& key);

// Whether the query occurs in the key; an empty query occurs in none.
bool Contains(const Text& key, const Text& query);

// Whether the record's key holds the query; `key` is room to build it in.
bool KeyHolds(const Query& query, const StudentRecord& record, Text& key);

// The record's first lines that hold every field its key is made of.
int KeyedLines(SearchKind kind);

// Whether the line `field` (0 to 4) of a record goes into its key.
bool FieldIsKeyed(SearchKind kind, uint64_t field);
