// Turns the bytes a terminal sends into the keys of a DOS keyboard: a
// character code, or 0 and a scan code. Fed one byte at a time, so a sequence
// split across reads decodes the same; its state is a few fixed-size fields.
#pragma once

#include <cstdint>

#include "console/terminal.h"

enum class DecoderState : uint8_t { kGround, kEscape, kCsi, kCsiLinux, kSs3, kUtf8 };

struct KeyDecoder {
  DecoderState state = DecoderState::kGround;
  int params[4] = {};       // numeric parameters of a control sequence
  int param_count = 0;      // parameters begun so far
  bool unknown = false;     // the sequence holds bytes no key we know sends
  uint32_t code_point = 0;  // UTF-8 decoded so far
  int utf8_needed = 0;      // continuation bytes still to come
  int utf8_length = 0;
  KeyPress queue[4];  // decoded keys not yet taken
  int queued = 0;
};

void FeedKeyByte(KeyDecoder& decoder, uint8_t byte);

// The wait for the next byte ran out: a lone Esc is the Esc key, and an
// unfinished sequence is dropped.
void FeedKeyPause(KeyDecoder& decoder);

// How long to wait for the next byte before FeedKeyPause; -1 to wait for ever.
int KeyPauseMilliseconds(const KeyDecoder& decoder);

bool TakeKey(KeyDecoder& decoder, KeyPress* key);

void ResetKeyDecoder(KeyDecoder& decoder);
