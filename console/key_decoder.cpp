#include "console/key_decoder.h"

#include "console/glyphs.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int kEscapePauseMs = 100;    // a lone Esc is told from a sequence by this pause
constexpr int kSequencePauseMs = 500;  // a slow link may split a sequence this long
constexpr int kParamLimit = 9999;

// Scan codes.
constexpr int kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D;
constexpr int kHome = 0x47, kEnd = 0x4F, kPageUp = 0x49, kPageDown = 0x51;
constexpr int kInsert = 0x52, kDelete = 0x53, kCentre = 0x4C, kShiftTab = 0x0F;
constexpr int kCtrlAt = 0x03;
constexpr int kF1 = 0x3B, kF11 = 0x85;

enum class Key : uint8_t {
  kNone,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kDelete,
  kCentre,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kShiftTab,
  kEnter
};

void Push(KeyDecoder& d, int code, int scan) {
  if (d.queued < 4) d.queue[d.queued++] = {code, scan};
}

void PushScan(KeyDecoder& d, int scan) { Push(d, 0, scan); }

// Modifier parameter m = 1 + Shift + 2 Alt + 4 Ctrl, as xterm sends it.
struct Modifiers {
  bool shift, alt, ctrl;
};

Modifiers ModifiersFrom(int m) {
  if (m < 2) return {false, false, false};
  int bits = m - 1;
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

// The DOS scan code of a key with its modifiers; Shift alone changes only the
// function keys.
int ScanCodeOf(Key key, Modifiers mods) {
  if (key >= Key::kF1 && key <= Key::kF12) {
    int f = static_cast<int>(key) - static_cast<int>(Key::kF1);  // 0..11
    if (f >= 10) {
      int base = mods.alt ? 0x8B : mods.ctrl ? 0x89 : mods.shift ? 0x87 : kF11;
      return base + (f - 10);
    }
    int base = mods.alt ? 0x68 : mods.ctrl ? 0x5E : mods.shift ? 0x54 : kF1;
    return base + f;
  }
  struct Row {
    Key key;
    int plain, ctrl, alt;
  };
  static constexpr Row kRows[] = {
      {Key::kUp, kUp, 0x8D, 0x98},         {Key::kDown, kDown, 0x91, 0xA0},
      {Key::kLeft, kLeft, 0x73, 0x9B},     {Key::kRight, kRight, 0x74, 0x9D},
      {Key::kHome, kHome, 0x77, 0x97},     {Key::kEnd, kEnd, 0x75, 0x9F},
      {Key::kPageUp, kPageUp, 0x84, 0x99}, {Key::kPageDown, kPageDown, 0x76, 0xA1},
      {Key::kInsert, kInsert, 0x92, 0xA2}, {Key::kDelete, kDelete, 0x93, 0xA3},
      {Key::kCentre, kCentre, 0x8F, 0x8F}, {Key::kShiftTab, kShiftTab, kShiftTab, kShiftTab},
  };
  for (const Row& row : kRows)
    if (row.key == key) return mods.alt ? row.alt : mods.ctrl ? row.ctrl : row.plain;
  return -1;
}

void PushKey(KeyDecoder& d, Key key, int modifier_param) {
  if (key == Key::kNone) return;
  if (key == Key::kEnter) {
    Push(d, 13, 0);
    return;
  }
  int scan = ScanCodeOf(key, ModifiersFrom(modifier_param));
  if (scan >= 0) PushScan(d, scan);
}

Key TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return Key::kHome;
    case 2:
      return Key::kInsert;
    case 3:
      return Key::kDelete;
    case 4:
    case 8:
      return Key::kEnd;
    case 5:
      return Key::kPageUp;
    case 6:
      return Key::kPageDown;
    case 11:
      return Key::kF1;
    case 12:
      return Key::kF2;
    case 13:
      return Key::kF3;
    case 14:
      return Key::kF4;
    case 15:
      return Key::kF5;
    case 17:
      return Key::kF6;
    case 18:
      return Key::kF7;
    case 19:
      return Key::kF8;
    case 20:
      return Key::kF9;
    case 21:
      return Key::kF10;
    case 23:
      return Key::kF11;
    case 24:
      return Key::kF12;
    default:
      return Key::kNone;
  }
}

Key LetterKey(uint8_t final, bool in_ss3, bool has_params) {
  switch (final) {
    case 'A':
      return Key::kUp;
    case 'B':
      return Key::kDown;
    case 'C':
      return Key::kRight;
    case 'D':
      return Key::kLeft;
    case 'E':
      return Key::kCentre;
    case 'H':
      return Key::kHome;
    case 'F':
      return Key::kEnd;
    case 'Z':
      return in_ss3 ? Key::kF11 : Key::kShiftTab;
  }
  if (in_ss3) {
    // xterm F1-F4; PuTTY's VT100+ mode goes on to F12.
    if (final == 'M') return Key::kEnter;
    if (final >= 'P' && final <= 'Y')
      return static_cast<Key>(static_cast<int>(Key::kF1) + final - 'P');
    if (final == '[') return Key::kF12;
    return Key::kNone;
  }
  // With parameters, xterm's modified F1-F4; without, the SCO function keys.
  if (has_params && final >= 'P' && final <= 'S')
    return static_cast<Key>(static_cast<int>(Key::kF1) + final - 'P');
  if (!has_params && final >= 'M' && final <= 'X')
    return static_cast<Key>(static_cast<int>(Key::kF1) + final - 'M');
  return Key::kNone;
}

void FinishSequence(KeyDecoder& d, uint8_t final) {
  const bool in_ss3 = d.state == DecoderState::kSs3;
  const bool linux_console = d.state == DecoderState::kCsiLinux;
  d.state = DecoderState::kGround;
  if (d.unknown) return;
  if (linux_console) {
    if (final >= 'A' && final <= 'E')
      PushKey(d, static_cast<Key>(static_cast<int>(Key::kF1) + final - 'A'), 0);
    return;
  }
  const int modifier = d.param_count >= 2 ? d.params[1] : (in_ss3 ? d.params[0] : 0);
  if (final == '~') {
    if (d.param_count >= 1) PushKey(d, TildeKey(d.params[0]), modifier);
    return;
  }
  PushKey(d, LetterKey(final, in_ss3, d.param_count > 0), modifier);
}

void StartSequence(KeyDecoder& d, DecoderState state) {
  d.state = state;
  d.param_count = 0;
  d.unknown = false;
  for (int& p : d.params) p = 0;
}

void FeedGround(KeyDecoder& d, uint8_t byte);

void FeedSequence(KeyDecoder& d, uint8_t byte) {
  if (byte == kEsc) {  // a new sequence cuts the old one off
    d.state = DecoderState::kEscape;
    return;
  }
  if (byte == 0x18 || byte == 0x1A) {  // CAN and SUB cancel a sequence
    d.state = DecoderState::kGround;
    return;
  }
  if (byte < 0x20 || byte >= 0x7F) {  // not part of any sequence: the sequence is broken
    d.state = DecoderState::kGround;
    FeedGround(d, byte);
    return;
  }
  if (d.state == DecoderState::kCsi && byte == '[' && d.param_count == 0 && !d.unknown) {
    d.state = DecoderState::kCsiLinux;
    return;
  }
  if (byte >= '0' && byte <= '9' && d.state != DecoderState::kCsiLinux) {
    if (d.param_count == 0) d.param_count = 1;
    if (d.param_count <= 4) {
      int& p = d.params[d.param_count - 1];
      p = p * 10 + (byte - '0');
      if (p > kParamLimit) p = kParamLimit;
    }
    return;
  }
  if (byte == ';' && d.state != DecoderState::kCsiLinux) {
    if (d.param_count == 0) d.param_count = 1;
    if (d.param_count < 5) ++d.param_count;
    if (d.param_count > 4) d.unknown = true;
    return;
  }
  if (byte < 0x40) {  // private markers and intermediates: no key of ours
    d.unknown = true;
    return;
  }
  FinishSequence(d, byte);
}

void FeedUtf8(KeyDecoder& d, uint8_t byte) {
  if ((byte & 0xC0) != 0x80) {  // the character broke off: drop it
    d.state = DecoderState::kGround;
    FeedGround(d, byte);
    return;
  }
  d.code_point = (d.code_point << 6) | (byte & 0x3F);
  if (--d.utf8_needed > 0) return;
  d.state = DecoderState::kGround;
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const uint32_t cp = d.code_point;
  if (cp < kSmallest[d.utf8_length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  int byte_775 = CodePageByteFor(cp);
  if (byte_775 >= 0) Push(d, byte_775, 0);  // characters code page 775 lacks are dropped
}

void FeedGround(KeyDecoder& d, uint8_t byte) {
  if (byte == kEsc) {
    d.state = DecoderState::kEscape;
  } else if (byte == 0x7F) {
    Push(d, 8, 0);  // most terminals send DEL for Backspace
  } else if (byte == 0x00) {
    PushScan(d, kCtrlAt);  // Ctrl-@ (Ctrl-Space), as DOS reported it
  } else if (byte < 0x80) {
    Push(d, byte, 0);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    d.state = DecoderState::kUtf8;
    d.utf8_length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    d.utf8_needed = d.utf8_length - 1;
    d.code_point = byte & (0x7F >> d.utf8_length);
  }
  // Any other byte cannot start a character in UTF-8: dropped.
}

}  // namespace

void FeedKeyByte(KeyDecoder& d, uint8_t byte) {
  switch (d.state) {
    case DecoderState::kGround:
      FeedGround(d, byte);
      return;
    case DecoderState::kEscape:
      if (byte == '[') {
        StartSequence(d, DecoderState::kCsi);
      } else if (byte == 'O') {
        StartSequence(d, DecoderState::kSs3);
      } else {
        // Esc, then whatever came with it (Alt-x sends Esc x).
        Push(d, 27, 0);
        d.state = DecoderState::kGround;
        FeedGround(d, byte);
      }
      return;
    case DecoderState::kCsi:
    case DecoderState::kCsiLinux:
    case DecoderState::kSs3:
      FeedSequence(d, byte);
      return;
    case DecoderState::kUtf8:
      FeedUtf8(d, byte);
      return;
  }
}

void FeedKeyPause(KeyDecoder& d) {
  if (d.state == DecoderState::kEscape) Push(d, 27, 0);
  d.state = DecoderState::kGround;
}

int KeyPauseMilliseconds(const KeyDecoder& d) {
  switch (d.state) {
    case DecoderState::kGround:
      return -1;
    case DecoderState::kEscape:
    case DecoderState::kUtf8:
      return kEscapePauseMs;
    default:
      return kSequencePauseMs;
  }
}

bool TakeKey(KeyDecoder& d, KeyPress* key) {
  if (d.queued == 0) return false;
  *key = d.queue[0];
  for (int i = 1; i < d.queued; ++i) d.queue[i - 1] = d.queue[i];
  --d.queued;
  return true;
}

void ResetKeyDecoder(KeyDecoder& d) { d = KeyDecoder{}; }
