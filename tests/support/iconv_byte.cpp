// SPDX-License-Identifier: MIT
#include "tests/support/iconv_byte.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

// Windows's own tables, a reference made apart from this program's as
// iconv's is: "CP775" is code page 775.
std::string IconvByteToUtf8(const char* code_page, uint8_t byte) {
  // Skips the two letters before the digits, so "CP775" gives 775.
  const unsigned number = static_cast<unsigned>(std::strtoul(code_page + 2, nullptr, 10));
  const char in = static_cast<char>(byte);
  wchar_t wide[2] = {};
  // With MB_ERR_INVALID_CHARS a byte that has no character makes the call return 0, and the result
  // is empty, instead of some substitute being passed off as its character.
  const int units = MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, &in, 1, wide, 2);
  if (units <= 0) return "";
  char out[8] = {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide, units, out, sizeof out, nullptr, nullptr);
  return length > 0 ? std::string(out, static_cast<size_t>(length)) : "";
}
#else
#include <iconv.h>

std::string IconvByteToUtf8(const char* code_page, uint8_t byte) {
  iconv_t converter = iconv_open("UTF-8", code_page);
  if (converter == reinterpret_cast<iconv_t>(-1)) return "";
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* in_at = in;
  char* out_at = out;
  size_t in_left = 1, out_left = sizeof out;
  size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  // Closed before the result is looked at, so the failing path releases the converter too.
  iconv_close(converter);
  if (done == static_cast<size_t>(-1)) return "";
  // iconv moves out_at past what it wrote, so its distance from out is the length in bytes.
  return std::string(out, static_cast<size_t>(out_at - out));
}
#endif
