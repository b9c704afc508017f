// SPDX-License-Identifier: MIT
#include "search/system_calls.h"

// Asks for at most 4096 bytes in one call, so longer text is cut there.
std::string SystemFileText(const std::string& path) {
  char bytes[4096];
  const ssize_t n = System().read_system_file(path.c_str(), bytes, sizeof bytes);
  return n > 0 ? std::string(bytes, static_cast<size_t>(n)) : std::string();
}
