// SPDX-License-Identifier: MIT
#include "data/text_conversion.h"

#include <array>

namespace {

struct LithuanianLetter {
  uint8_t windows_1257;
  uint8_t code_page_775;
  char folded;
};

// One table drives both conversions. Three of the code page 775 bytes are
// Windows-1257 letters too (0xD0, 0xD8, 0xC6), so a conversion must never be
// looked up a second time: each table is read once per byte of the argument.
constexpr LithuanianLetter kLetters[] = {
    {0xE0, 0xD0, 'A'}, {0xE8, 0xD1, 'C'}, {0xE6, 0xD2, 'E'}, {0xEB, 0xD3, 'E'}, {0xE1, 0xD4, 'I'},
    {0xF0, 0xD5, 'S'}, {0xF8, 0xD6, 'U'}, {0xFB, 0xD7, 'U'}, {0xFE, 0xD8, 'Z'}, {0xC0, 0xB5, 'A'},
    {0xC8, 0xB6, 'C'}, {0xC6, 0xB7, 'E'}, {0xCB, 0xB8, 'E'}, {0xC1, 0xBD, 'I'}, {0xD0, 0xBE, 'S'},
    {0xD8, 0xC6, 'U'}, {0xDB, 0xC7, 'U'}, {0xDE, 0xCF, 'Z'},
};

constexpr std::array<uint8_t, 256> Identity() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 256> kToConsole = [] {
  auto table = Identity();
  for (const LithuanianLetter& letter : kLetters) table[letter.windows_1257] = letter.code_page_775;
  return table;
}();

constexpr std::array<uint8_t, 256> kFold = [] {
  auto table = Identity();
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 0x20);
  for (const LithuanianLetter& letter : kLetters)
    table[letter.windows_1257] = static_cast<uint8_t>(letter.folded);
  return table;
}();

Text Translate(const Text& text, const std::array<uint8_t, 256>& table) {
  Text result;
  result.length = text.length;
  for (int i = 0; i < text.length; ++i)
    result.bytes[i] = static_cast<char>(table[static_cast<uint8_t>(text.bytes[i])]);
  return result;
}

}  // namespace

const std::array<uint8_t, 256> kSearchFoldTable = kFold;

Text ToConsoleCodePage(const Text& text) { return Translate(text, kToConsole); }

Text FoldForSearch(const Text& text) { return Translate(text, kFold); }

Text ShortenField(const Text& text) {
  constexpr int kFieldColumns = 24;
  constexpr int kKeptBytes = 21;
  if (text.length <= kFieldColumns) return text;
  Text result;
  Append(result, std::string_view(text.bytes, kKeptBytes));
  Append(result, "...");
  return result;
}
