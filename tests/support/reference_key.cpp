// SPDX-License-Identifier: MIT
#include "tests/support/reference_key.h"

#include <cstdint>
#include <utility>

// Builds the key in the plainest way, with no care for speed: the kind's fields are joined, cut,
// and only then folded. Folding puts one byte for one byte, so it never changes the length.
std::string ReferenceKey(const StudentRecord& r, SearchKind kind) {
  static const std::pair<uint8_t, char> kLetters[] = {
      {0xE0, 'A'}, {0xE8, 'C'}, {0xE6, 'E'}, {0xEB, 'E'}, {0xE1, 'I'}, {0xF0, 'S'},
      {0xF8, 'U'}, {0xFB, 'U'}, {0xFE, 'Z'}, {0xC0, 'A'}, {0xC8, 'C'}, {0xC6, 'E'},
      {0xCB, 'E'}, {0xC1, 'I'}, {0xD0, 'S'}, {0xD8, 'U'}, {0xDB, 'U'}, {0xDE, 'Z'}};
  auto fold = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      // Going on after a replacement does no harm, since a plain capital is no letter of the
      // table.
      for (auto [letter, plain] : kLetters)
        if (static_cast<uint8_t>(c) == letter) c = plain;
    }
    return text;
  };
  const SearchKindRules& rules = RulesOf(kind);
  std::string key;
  for (int line = rules.first_key_line; line < rules.first_key_line + rules.key_lines; ++line) {
    // The blank goes in even beside an empty field.
    if (line > rules.first_key_line) key += ' ';
    key += View(r.*kFieldOfLine[line]);
  }
  key = key.substr(0, 255);
  return rules.folds ? fold(key) : key;
}
