// SPDX-License-Identifier: MIT
// The kinds of search, a row each: everything that tells one kind from
// another. The key, the filters, the chunk scan, the menu and the query
// dialog all read their rules here, so a new kind is a new row.
#pragma once

#include <iterator>
#include <string_view>

constexpr int kRecordLines = 5;

// The menu option's number is the kind.
enum class SearchKind { ByName = 1, ByLspNumber = 2, ByUsername = 3 };

struct SearchKindRules {
  SearchKind kind;
  std::string_view menu_label;  // 38 columns; the blanks centre it in the options box
  std::string_view prompt;      // 37 columns, above the query dialog's field
  // The key is `key_lines` lines of a record from line `first_key_line`
  // (from 0), each cut to a field, joined by one blank, and cut at 255 bytes.
  // The filters and the chunk scan take that blank for a line end, so the
  // lines follow one another, and there are at most two of them.
  int first_key_line;
  int key_lines;
  // Through the fold table: letter case and the Lithuanian diacritics of the
  // stored text ignored. Else the stored bytes are matched as they are.
  bool folds;
  // A key of digits: they are few, so any two of them are common, and its
  // filters look for a third byte.
  bool numeric;
};

inline constexpr SearchKindRules kSearchKinds[] = {
    {SearchKind::ByName, "         [1] Search by Name           ",
     "Enter name:                          ", 0, 2, true, false},
    {SearchKind::ByLspNumber, "       [2] Search by LSP Number       ",
     "Enter LSP number:                    ", 2, 1, false, true},
    {SearchKind::ByUsername, "        [3] Search by Username        ",
     "Enter username:                      ", 4, 1, true, false},
};

inline constexpr int kSearchKindCount = static_cast<int>(std::size(kSearchKinds));

constexpr const SearchKindRules& RulesOf(SearchKind kind) {
  return kSearchKinds[static_cast<int>(kind) - 1];
}

// Whether the key joins two lines, so that a blank in a query may stand for
// the line end between them.
constexpr bool JoinsLines(SearchKind kind) { return RulesOf(kind).key_lines > 1; }

constexpr bool KindsAreWellFormed() {
  for (int i = 0; i < kSearchKindCount; ++i) {
    const SearchKindRules& rules = kSearchKinds[i];
    if (static_cast<int>(rules.kind) != i + 1) return false;  // RulesOf counts on the order
    if (rules.menu_label.size() != 38 || rules.prompt.size() != 37) return false;
    if (rules.key_lines < 1 || rules.key_lines > 2 || rules.first_key_line < 0 ||
        rules.first_key_line + rules.key_lines > kRecordLines)
      return false;
  }
  return true;
}
static_assert(KindsAreWellFormed(), "a kind out of order, a text of the wrong width or a bad key");
