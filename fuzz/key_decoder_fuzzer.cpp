// SPDX-License-Identifier: MIT
// The key decoder fed one byte at a time; 0xFE (never part of UTF-8) stands
// for the pause after which a lone Esc counts. Only codes the screens can
// be given come out, whatever the bytes, and the state stays bounded. A
// terminal reply put before the input and after it changes none of its keys.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/key_decoder.h"

namespace {

constexpr uint8_t kPause = 0xFE;

bool ValidScanCode(int scan) {
  static const int kScans[] = {0x03, 0x0F, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43,
                               0x44, 0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52,
                               0x53, 0x73, 0x74, 0x75, 0x76, 0x77, 0x84, 0x85, 0x86, 0x87, 0x88,
                               0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8F, 0x91, 0x92, 0x93, 0x97, 0x98,
                               0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA6};
  for (int s : kScans)
    if (s == scan) return true;
  // Alt with a key of the letter rows, the digit row, Backspace, Enter and Tab.
  if ((scan >= 0x0E && scan <= 0x1C && scan != 0x0F) || (scan >= 0x1E && scan <= 0x29) ||
      (scan >= 0x2B && scan <= 0x35) || (scan >= 0x78 && scan <= 0x83) || scan == 0xA5)
    return true;
  // Shift, Ctrl and Alt with F1-F10.
  return scan >= 0x54 && scan <= 0x71;
}

void Check(const KeyDecoder& d, const KeyPress& key) {
  bool valid = key.code == 0 ? ValidScanCode(key.scan) : key.code >= 1 && key.code <= 255;
  if (!valid) {
    std::fprintf(stderr, "decoder gave code %d scan %d\n", key.code, key.scan);
    abort();
  }
  if (d.queued > 2 || d.param_count > 5 || d.utf8_needed > 3 || d.length > 4096) abort();
  for (int p : d.params)
    if (p < 0 || p > 9999) abort();
}

std::vector<KeyPress> Decode(const uint8_t* data, size_t size, size_t drain_every) {
  KeyDecoder decoder;
  std::vector<KeyPress> keys;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == kPause) {
      FeedKeyPause(decoder);
    } else {
      FeedKeyByte(decoder, data[i]);
    }
    if (drain_every == 1 && decoder.queued > 2) abort();  // one byte gives two keys at most
    if ((i + 1) % drain_every != 0 && i + 1 != size) continue;
    KeyPress key;
    while (TakeKey(decoder, &key)) {
      Check(decoder, key);
      keys.push_back(key);
    }
  }
  FeedKeyPause(decoder);
  KeyPress key;
  while (TakeKey(decoder, &key)) keys.push_back(key);
  return keys;
}

bool Same(const std::vector<KeyPress>& a, const std::vector<KeyPress>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].code != b[i].code || a[i].scan != b[i].scan) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<KeyPress> one_by_one = Decode(data, size, 1);
  // Taken two bytes at a time the keys must be the same: nothing is lost
  // while the queue waits.
  const std::vector<KeyPress> in_pairs = Decode(data, size, 2);
  if (!Same(one_by_one, in_pairs)) abort();
  // Replies arrive between keys: one ahead of the input changes none of its
  // keys (after a pause, since the input may begin in the middle of a sequence).
  static const uint8_t kReplies[] =
      "\x1b]11;rgb:0000/0000/0000\a\x1bP1$r0m\x1b\\\x1b[?1;2c"
      "\x1b[24;80R\x1b[I\x1b[O\x1b[200~\x1b[201~\xfe";
  std::vector<uint8_t> with_replies(kReplies, kReplies + sizeof kReplies - 1);
  with_replies.insert(with_replies.end(), data, data + size);
  if (!Same(Decode(with_replies.data(), with_replies.size(), 1), one_by_one)) abort();
  return 0;
}
