// SPDX-License-Identifier: MIT
// Byte texts of 0 to 255 bytes with an explicit length, as the data file and
// the screens use them. A longer text keeps its first bytes: the capacity
// makes that hold by construction, and a Text never allocates.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

constexpr int kTextCapacity = 255;

struct Text {
  uint8_t length = 0;
  char bytes[kTextCapacity];
};

inline std::string_view View(const Text& text) { return {text.bytes, text.length}; }

inline void Append(Text& text, std::string_view more) {
  size_t room = kTextCapacity - text.length;
  size_t n = more.size() < room ? more.size() : room;
  std::memcpy(text.bytes + text.length, more.data(), n);
  text.length = static_cast<uint8_t>(text.length + n);
}

inline void Append(Text& text, char byte) {
  if (text.length < kTextCapacity) text.bytes[text.length++] = byte;
}

inline Text MakeText(std::string_view bytes) {
  Text text;
  Append(text, bytes);
  return text;
}

inline bool operator==(const Text& a, const Text& b) { return View(a) == View(b); }
