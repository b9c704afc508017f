// SPDX-License-Identifier: MIT
// Turns the bytes a terminal sends into the keys of a DOS keyboard: a
// character code, or 0 and a scan code. Fed one byte at a time, so a sequence
// split across reads decodes the same; its state is a few fixed-size fields.
#pragma once

#include <cstdint>

#include "console/terminal.h"

// kEscapeEscape: Esc Esc, which is Alt with a key if a key's sequence
// follows at once, else two presses of Esc; kString: a terminal's string
// (OSC, DCS, APC, PM, SOS), never a key; kStringEscape: an Esc inside one,
// which may begin its terminator.
enum class DecoderState : uint8_t {
  kGround,
  kEscape,
  kEscapeEscape,
  kCsi,
  kCsiLinux,
  kSs3,
  kString,
  kStringEscape,
  kUtf8
};

struct KeyDecoder {
  DecoderState state = DecoderState::kGround;
  uint8_t introducer = 0;   // the byte after Esc that began the sequence or string
  int length = 0;           // bytes of the sequence or string after its introducer
  int params[4] = {};       // numeric parameters of a control sequence
  int param_count = 0;      // parameters begun so far
  bool unknown = false;     // the sequence holds bytes no key we know sends
  bool with_alt = false;    // an Esc came before it: Alt with its key, or else an Esc press
  uint32_t code_point = 0;  // UTF-8 decoded so far
  int utf8_needed = 0;      // continuation bytes still to come
  int utf8_length = 0;
  bool utf8_with_alt = false;  // Esc came first: Alt with a letter no PC key has
  KeyPress queue[4];           // decoded keys not yet taken
  int queued = 0;
};

void FeedKeyByte(KeyDecoder& decoder, uint8_t byte);

// The wait for the next byte ran out: a lone Esc is the Esc key, Esc and an
// introducer alone are Alt with that key, and an unfinished sequence or
// string is dropped.
void FeedKeyPause(KeyDecoder& decoder);

// How long to wait for the next byte before FeedKeyPause; -1 to wait for ever.
int KeyPauseMilliseconds(const KeyDecoder& decoder);

bool TakeKey(KeyDecoder& decoder, KeyPress* key);

// The scan code a PC keyboard gives for Alt with the key that sends the
// ASCII byte (either case, shifted or not); -1 where it gives none.
int AltScanCode(uint8_t byte);

void ResetKeyDecoder(KeyDecoder& decoder);
