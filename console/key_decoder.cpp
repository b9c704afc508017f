// SPDX-License-Identifier: MIT
#include "console/key_decoder.h"

#include "console/glyphs.h"
#include "console/key_codes.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBel = 0x07;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;
constexpr int kEscapePauseMs = 100;    // a lone Esc is told from a sequence by this pause
constexpr int kSequencePauseMs = 500;  // a slow link may split a sequence this long
constexpr int kParamLimit = 9999;
// A string that runs on this long is taken for a stray introducer and dropped,
// so that typing is not swallowed for long; terminal replies are far shorter.
constexpr int kStringLimit = 4096;

// The four rows of a PC keyboard whose keys have an Alt scan code, unshifted
// and shifted (Alt with Shift gives the same code), with the first row's code.
struct AltRow {
  const char* plain;
  const char* shifted;
  int first_scan;
};
constexpr AltRow kAltRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", kScanAlt1},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

}  // namespace

// Where there is none, Alt with Space or with a Ctrl key: no extended key.
int AltScanCode(uint8_t byte) {
  switch (byte) {
    case 0x7F:
    case 0x08:
      return kScanAltBackspace;
    case 0x0D:
      return kScanAltEnter;
    case 0x09:
      return kScanAltTab;
  }
  for (const AltRow& row : kAltRows)
    for (int i = 0; row.plain[i] != '\0'; ++i)
      if (row.plain[i] == byte || row.shifted[i] == byte) return row.first_scan + i;
  return -1;
}

namespace {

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

void PushAlt(KeyDecoder& d, uint8_t byte) {
  int scan = AltScanCode(byte);
  if (scan >= 0) PushScan(d, scan);
}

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
      int base = mods.alt ? 0x8B : mods.ctrl ? 0x89 : mods.shift ? 0x87 : kScanF11;
      return base + (f - 10);
    }
    int base = mods.alt ? 0x68 : mods.ctrl ? 0x5E : mods.shift ? 0x54 : kScanF1;
    return base + f;
  }
  struct Row {
    Key key;
    int plain, ctrl, alt;
  };
  static constexpr Row kRows[] = {
      {Key::kUp, kScanUp, 0x8D, 0x98},
      {Key::kDown, kScanDown, 0x91, 0xA0},
      {Key::kLeft, kScanLeft, 0x73, 0x9B},
      {Key::kRight, kScanRight, 0x74, 0x9D},
      {Key::kHome, kScanHome, 0x77, 0x97},
      {Key::kEnd, kScanEnd, 0x75, 0x9F},
      {Key::kPageUp, kScanPageUp, 0x84, 0x99},
      {Key::kPageDown, kScanPageDown, 0x76, 0xA1},
      {Key::kInsert, kScanInsert, 0x92, 0xA2},
      {Key::kDelete, kScanDelete, 0x93, 0xA3},
      {Key::kCentre, kScanCentre, 0x8F, 0x8F},
      {Key::kShiftTab, kScanShiftTab, kScanShiftTab, kScanShiftTab},
  };
  for (const Row& row : kRows)
    if (row.key == key) return mods.alt ? row.alt : mods.ctrl ? row.ctrl : row.plain;
  return -1;
}

void PushKey(KeyDecoder& d, Key key, Modifiers mods) {
  if (key == Key::kNone) return;
  if (key == Key::kEnter) {
    if (mods.alt) {
      PushScan(d, kScanAltKeypadEnter);
    } else {
      Push(d, 13, 0);
    }
    return;
  }
  int scan = ScanCodeOf(key, mods);
  if (scan >= 0) PushScan(d, scan);
}

// A sequence after Esc Esc that turned out to be no key: the first Esc was
// a press of its own.
void KeepEscBeforeSequence(KeyDecoder& d) {
  if (d.with_alt) Push(d, kKeyEsc, 0);
  d.with_alt = false;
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

// Replies the terminal sends on its own: a cursor position report (which
// xterm's modified F3 resembles; no screen needs F3) and focus in and out
// (the SCO F3 resembles focus out).
bool IsTerminalReply(const KeyDecoder& d, uint8_t final) {
  if (d.state == DecoderState::kSs3 || d.state == DecoderState::kCsiLinux) return false;
  return final == 'R' || ((final == 'I' || final == 'O') && d.param_count == 0);
}

Key KeyOfSequence(const KeyDecoder& d, uint8_t final) {
  if (d.state == DecoderState::kCsiLinux)
    return final >= 'A' && final <= 'E' ? static_cast<Key>(static_cast<int>(Key::kF1) + final - 'A')
                                        : Key::kNone;
  if (final == '~') return d.param_count >= 1 ? TildeKey(d.params[0]) : Key::kNone;
  return LetterKey(final, d.state == DecoderState::kSs3, d.param_count > 0);
}

int ModifierParam(const KeyDecoder& d) {
  if (d.state == DecoderState::kCsiLinux) return 0;
  return d.param_count >= 2 ? d.params[1] : (d.state == DecoderState::kSs3 ? d.params[0] : 0);
}

void FinishSequence(KeyDecoder& d, uint8_t final) {
  if (d.unknown || IsTerminalReply(d, final)) {
    d.state = DecoderState::kGround;
    KeepEscBeforeSequence(d);
    return;
  }
  const Key key = KeyOfSequence(d, final);
  Modifiers mods = ModifiersFrom(ModifierParam(d));
  // Alt with a key whose sequence has no room for a modifier comes as Esc
  // and the whole sequence; a key with no Alt code is dropped.
  mods.alt = mods.alt || d.with_alt;
  d.state = DecoderState::kGround;
  d.with_alt = false;
  PushKey(d, key, mods);
}

void StartSequence(KeyDecoder& d, DecoderState state, uint8_t introducer) {
  d.state = state;
  d.introducer = introducer;
  d.length = 0;
  d.param_count = 0;
  d.unknown = false;
  d.with_alt = false;
  for (int& p : d.params) p = 0;
}

void FeedGround(KeyDecoder& d, uint8_t byte);
void FeedEscape(KeyDecoder& d, uint8_t byte);

void FeedSequence(KeyDecoder& d, uint8_t byte) {
  if (byte == kEsc) {  // a new sequence cuts the old one off
    KeepEscBeforeSequence(d);
    d.state = DecoderState::kEscape;
    return;
  }
  if (byte == kCan || byte == kSub) {  // cancel a sequence
    KeepEscBeforeSequence(d);
    d.state = DecoderState::kGround;
    return;
  }
  if (byte < 0x20 || byte >= 0x7F) {  // not part of any sequence: the sequence is broken
    KeepEscBeforeSequence(d);
    d.state = DecoderState::kGround;
    FeedGround(d, byte);
    return;
  }
  if (d.length < kStringLimit) ++d.length;  // only whether any byte came matters here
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

// Everything up to BEL or ST (Esc \) is the string's; its bytes are no keys.
void FeedString(KeyDecoder& d, uint8_t byte) {
  if (d.state == DecoderState::kStringEscape) {
    if (byte == '\\') {
      d.state = DecoderState::kGround;
      return;
    }
    // An Esc that is not ST ends the string and begins a sequence of its own.
    if (byte == kEsc) {
      d.state = DecoderState::kEscape;
    } else {
      FeedEscape(d, byte);
    }
    return;
  }
  if (byte == kBel || byte == kCan || byte == kSub) {
    d.state = DecoderState::kGround;
  } else if (byte == kEsc) {
    d.state = DecoderState::kStringEscape;
  } else if (++d.length >= kStringLimit) {
    d.state = DecoderState::kGround;
  }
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
  if (d.utf8_with_alt) return;  // Alt with a letter no PC keyboard key sends
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const uint32_t cp = d.code_point;
  if (cp < kSmallest[d.utf8_length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  int byte_775 = CodePageByteFor(cp);
  if (byte_775 >= 0) Push(d, byte_775, 0);  // characters code page 775 lacks are dropped
}

bool StartsUtf8(uint8_t byte) { return byte >= 0xC2 && byte <= 0xF4; }

void StartUtf8(KeyDecoder& d, uint8_t byte, bool with_alt) {
  d.state = DecoderState::kUtf8;
  d.utf8_with_alt = with_alt;
  d.utf8_length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
  d.utf8_needed = d.utf8_length - 1;
  d.code_point = byte & (0x7F >> d.utf8_length);
}

void FeedGround(KeyDecoder& d, uint8_t byte) {
  if (byte == kEsc) {
    d.state = DecoderState::kEscape;
  } else if (byte == 0x7F) {
    Push(d, kKeyBackspace, 0);  // most terminals send DEL for Backspace
  } else if (byte == 0x00) {
    PushScan(d, kScanCtrlAt);  // Ctrl-@ (Ctrl-Space), as DOS reported it
  } else if (byte < 0x80) {
    Push(d, byte, 0);
  } else if (StartsUtf8(byte)) {
    StartUtf8(d, byte, false);
  }
  // Any other byte cannot start a character in UTF-8: dropped.
}

// The byte that came at once after an Esc: a sequence or a string begins, or
// it is Alt with a key (a terminal sends Alt-x as Esc x).
void FeedEscape(KeyDecoder& d, uint8_t byte) {
  switch (byte) {
    case '[':
      StartSequence(d, DecoderState::kCsi, byte);
      return;
    case 'O':
      StartSequence(d, DecoderState::kSs3, byte);
      return;
    case ']':  // OSC
    case 'P':  // DCS
    case '_':  // APC
    case '^':  // PM
    case 'X':  // SOS
      StartSequence(d, DecoderState::kString, byte);
      return;
    case kEsc:
      d.state = DecoderState::kEscapeEscape;
      return;
  }
  if (StartsUtf8(byte)) {
    StartUtf8(d, byte, true);
    return;
  }
  d.state = DecoderState::kGround;
  PushAlt(d, byte);
}

// Esc Esc, then at once a cursor or function key's sequence: Alt with that
// key, as xterm and others send it when Alt sends Esc. Anything else: the
// first Esc was a press, and the second goes on as any Esc does.
void FeedEscapeEscape(KeyDecoder& d, uint8_t byte) {
  if (byte == '[' || byte == 'O') {
    StartSequence(d, byte == '[' ? DecoderState::kCsi : DecoderState::kSs3, byte);
    d.with_alt = true;
    return;
  }
  Push(d, kKeyEsc, 0);
  FeedEscape(d, byte);
}

}  // namespace

void FeedKeyByte(KeyDecoder& d, uint8_t byte) {
  switch (d.state) {
    case DecoderState::kGround:
      FeedGround(d, byte);
      return;
    case DecoderState::kEscape:
      FeedEscape(d, byte);
      return;
    case DecoderState::kEscapeEscape:
      FeedEscapeEscape(d, byte);
      return;
    case DecoderState::kCsi:
    case DecoderState::kCsiLinux:
    case DecoderState::kSs3:
      FeedSequence(d, byte);
      return;
    case DecoderState::kString:
    case DecoderState::kStringEscape:
      FeedString(d, byte);
      return;
    case DecoderState::kUtf8:
      FeedUtf8(d, byte);
      return;
  }
}

namespace {

// Esc and an introducer with nothing after it: the user pressed Alt with it.
bool OnlyIntroducer(const KeyDecoder& d) {
  return (d.state == DecoderState::kCsi || d.state == DecoderState::kSs3 ||
          d.state == DecoderState::kString) &&
         d.length == 0;
}

}  // namespace

void FeedKeyPause(KeyDecoder& d) {
  switch (d.state) {
    case DecoderState::kGround:
      break;
    case DecoderState::kEscapeEscape:
      Push(d, kKeyEsc, 0);
      [[fallthrough]];
    case DecoderState::kEscape:
      Push(d, kKeyEsc, 0);
      break;
    default: {  // a sequence, a string or a character cut short
      const bool only_introducer = OnlyIntroducer(d);
      KeepEscBeforeSequence(d);
      if (only_introducer) PushAlt(d, d.introducer);
    }
  }
  d.state = DecoderState::kGround;
}

int KeyPauseMilliseconds(const KeyDecoder& d) {
  switch (d.state) {
    case DecoderState::kGround:
      return -1;
    case DecoderState::kEscape:
    case DecoderState::kEscapeEscape:
    case DecoderState::kUtf8:
      return kEscapePauseMs;
    default:
      return OnlyIntroducer(d) ? kEscapePauseMs : kSequencePauseMs;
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
