// SPDX-License-Identifier: MIT
#include "tests/support/iconv_byte.h"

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
  iconv_close(converter);
  // The converter is already closed here, so a byte that has no character does not leak it.
  if (done == static_cast<size_t>(-1)) return "";
  // iconv has moved out_at past what it wrote, so the distance is the length.
  return std::string(out, static_cast<size_t>(out_at - out));
}
