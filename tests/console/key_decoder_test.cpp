// SPDX-License-Identifier: MIT
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// In a byte string below, kPause stands for the wait running out.
constexpr char kPause = '\xFE';

std::vector<KeyPress> Decode(const std::string& bytes) {
  KeyDecoder decoder;
  std::vector<KeyPress> keys;
  auto drain = [&] {
    KeyPress key;
    while (TakeKey(decoder, &key)) keys.push_back(key);
  };
  for (char b : bytes) {
    if (b == kPause) {
      FeedKeyPause(decoder);
    } else {
      FeedKeyByte(decoder, static_cast<uint8_t>(b));
    }
    drain();
  }
  FeedKeyPause(decoder);
  drain();
  return keys;
}

std::string Describe(const std::vector<KeyPress>& keys) {
  std::string text;
  for (const KeyPress& key : keys) {
    char piece[16];
    if (key.code == 0) {
      std::snprintf(piece, sizeof piece, "[0,%02X]", key.scan);
    } else {
      std::snprintf(piece, sizeof piece, "%02X ", key.code);
    }
    text += piece;
  }
  return text;
}

struct DecodeCase {
  const char* bytes;
  const char* keys;  // as Describe writes them
};

}  // namespace

TEST(KeyDecoder, DecodesWhatTerminalsSend) {
  // clang-format off
  const DecodeCase cases[] = {
      // Cursor keys in normal and application mode, and modified.
      {"\x1b[A", "[0,48]"}, {"\x1bOA", "[0,48]"}, {"\x1b[B", "[0,50]"}, {"\x1bOB", "[0,50]"},
      {"\x1b[C", "[0,4D]"}, {"\x1bOC", "[0,4D]"}, {"\x1b[D", "[0,4B]"}, {"\x1bOD", "[0,4B]"},
      {"\x1b[1;2A", "[0,48]"}, {"\x1b[1;5A", "[0,8D]"}, {"\x1b[1;5D", "[0,73]"},
      {"\x1b[1;3C", "[0,9D]"},
      // F7 and F10 in the xterm, PuTTY VT100+ and SCO forms.
      {"\x1b[18~", "[0,41]"}, {"\x1b[21~", "[0,44]"}, {"\x1bOV", "[0,41]"}, {"\x1bOY", "[0,44]"},
      {"\x1b[S", "[0,41]"}, {"\x1b[V", "[0,44]"},
      // F1-F4: xterm, rxvt/PuTTY, Linux console; the rest of the row.
      {"\x1bOP", "[0,3B]"}, {"\x1bOS", "[0,3E]"}, {"\x1b[11~", "[0,3B]"}, {"\x1b[14~", "[0,3E]"},
      {"\x1b[[A", "[0,3B]"}, {"\x1b[[E", "[0,3F]"}, {"\x1b[15~", "[0,3F]"}, {"\x1b[17~", "[0,40]"},
      {"\x1b[19~", "[0,42]"}, {"\x1b[20~", "[0,43]"}, {"\x1b[23~", "[0,85]"}, {"\x1b[24~", "[0,86]"},
      // Modified function keys.
      {"\x1b[18;2~", "[0,5A]"}, {"\x1b[18;5~", "[0,64]"}, {"\x1b[18;3~", "[0,6E]"},
      {"\x1b[21;2~", "[0,5D]"}, {"\x1b[1;2P", "[0,54]"}, {"\x1b[24;5~", "[0,8A]"},
      // Editing keys in their several forms.
      {"\x1b[1~", "[0,47]"}, {"\x1b[H", "[0,47]"}, {"\x1bOH", "[0,47]"}, {"\x1b[7~", "[0,47]"},
      {"\x1b[4~", "[0,4F]"}, {"\x1b[F", "[0,4F]"}, {"\x1bOF", "[0,4F]"}, {"\x1b[8~", "[0,4F]"},
      {"\x1b[2~", "[0,52]"}, {"\x1b[3~", "[0,53]"}, {"\x1b[5~", "[0,49]"}, {"\x1b[6~", "[0,51]"},
      {"\x1b[Z", "[0,0F]"}, {"\x1bOM", "0D "},
      // Plain bytes.
      {"\r", "0D "}, {"\x7f", "08 "}, {"\b", "08 "}, {"\t", "09 "}, {"\x13", "13 "},
      {"\x1c", "1C "}, {"aZ1", "61 5A 31 "},
      // Esc alone, Esc Esc, Esc and a pause before the next byte.
      {"\x1b", "1B "}, {"\x1b\x1b", "1B 1B "}, {"\x1b\xfe[A", "1B 5B 41 "},
      {"\x1b\x1b\xfe" "x", "1B 1B 78 "},
      // UTF-8 letters arrive as code page 775 bytes; others are dropped.
      {"\xc4\x85", "D0 "}, {"\xc4\x84", "B5 "}, {"\xc5\xa1", "D5 "}, {"\xe2\x95\x90", "CD "},
      {"\xc2\xa0", "FF "}, {"\xe2\x82\xac", ""}, {"\xf0\x9f\x98\x80", ""},
      // Broken and unknown input is dropped whole, never shown as text.
      {"\x1b[99~", ""}, {"\x1b[?1;2c", ""}, {"\x1b[1;2;3;4;5;6A", ""}, {"\x1b[12", ""},
      {"\x1b[12\xfe" "A", "41 "}, {"\x1b[1\x18" "A", "41 "}, {"\x1b[1\x1b[B", "[0,50]"},
      {"\x1b[1\r", "0D "}, {"\xc4", ""}, {"\xc4" "a", "61 "}, {"\x85", ""}, {"\xc0\x80", ""},
      {"\xed\xa0\x80", ""}, {"\xe0\x80\x80", ""},
      // Overlong forms of letters that have a glyph (a, and ą in three bytes).
      {"\xc1\xa1", ""}, {"\xe0\x84\x85", ""}, {"\xff", ""}, {"\x1bOz", ""},
      {"\x1b[1234567890123;5A", "[0,8D]"},
  };
  // clang-format on
  for (const DecodeCase& c : cases)
    EXPECT_EQ(Describe(Decode(c.bytes)), c.keys) << "bytes: " << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, EscAtOnceFollowedByAKeyIsAltWithThatKey) {
  // clang-format off
  const DecodeCase cases[] = {
      // Letters in either case, digits, and each row's ends.
      {"\x1bq", "[0,10]"}, {"\x1bp", "[0,19]"}, {"\x1b" "a", "[0,1E]"}, {"\x1bl", "[0,26]"},
      {"\x1bz", "[0,2C]"}, {"\x1bm", "[0,32]"}, {"\x1bx", "[0,2D]"}, {"\x1b" "D", "[0,20]"},
      {"\x1b" "d", "[0,20]"}, {"\x1bQ", "[0,10]"}, {"\x1b" "1", "[0,78]"}, {"\x1b" "9", "[0,80]"},
      {"\x1b" "0", "[0,81]"}, {"\x1b-", "[0,82]"}, {"\x1b=", "[0,83]"}, {"\x1b!", "[0,78]"},
      {"\x1b+", "[0,83]"}, {"\x1b{", "[0,1A]"}, {"\x1b}", "[0,1B]"}, {"\x1b;", "[0,27]"},
      {"\x1b\"", "[0,28]"}, {"\x1b`", "[0,29]"}, {"\x1b\\" "a", "[0,2B]61 "},
      {"\x1b,", "[0,33]"}, {"\x1b?", "[0,35]"},
      // Keys with a control byte of their own.
      {"\x1b\x7f", "[0,0E]"}, {"\x1b\b", "[0,0E]"}, {"\x1b\r", "[0,1C]"}, {"\x1b\t", "[0,A5]"},
      // Introducers of sequences and strings, when nothing follows at once.
      {"\x1b[", "[0,1A]"}, {"\x1bO", "[0,18]"}, {"\x1b]", "[0,1B]"}, {"\x1bP", "[0,19]"},
      {"\x1b_", "[0,82]"}, {"\x1b^", "[0,7D]"}, {"\x1bX", "[0,2D]"},
      {"\x1b]\xfe" "a", "[0,1B]61 "},
      // No extended key on a PC keyboard: dropped, and the next key stands.
      {"\x1b ", ""}, {"\x1b\x01", ""}, {"\x1b\n", ""}, {"\x1b\xc4\x85", ""},
      {"\x1b\xc4\x85" "a", "61 "}, {"\x1b\x85" "a", "61 "},
      // Alt keys typed one after another.
      {"\x1b" "a\x1b" "b\x1b" "D", "[0,1E][0,30][0,20]"},
  };
  // clang-format on
  for (const DecodeCase& c : cases)
    EXPECT_EQ(Describe(Decode(c.bytes)), c.keys) << "bytes: " << testing::PrintToString(c.bytes);
  EXPECT_EQ(Describe(Decode(std::string("\x1b\0a", 3))), "61 ") << "Alt with Ctrl-@";
}

TEST(KeyDecoder, EscBeforeAWholeKeySequenceIsAltWithThatKey) {
  // clang-format off
  const DecodeCase cases[] = {
      // Cursor keys, both modes, and their PC Alt codes.
      {"\x1b\x1b[A", "[0,98]"}, {"\x1b\x1b[B", "[0,A0]"}, {"\x1b\x1b[D", "[0,9B]"},
      {"\x1b\x1b[C", "[0,9D]"}, {"\x1b\x1bOA", "[0,98]"}, {"\x1b\x1bOB", "[0,A0]"},
      {"\x1b\x1bOD", "[0,9B]"}, {"\x1b\x1bOC", "[0,9D]"},
      // Function keys in each form: Alt-F1 to Alt-F10 are 0x68 to 0x71.
      {"\x1b\x1bOP", "[0,68]"}, {"\x1b\x1bOS", "[0,6B]"}, {"\x1b\x1b[11~", "[0,68]"},
      {"\x1b\x1b[15~", "[0,6C]"}, {"\x1b\x1b[17~", "[0,6D]"}, {"\x1b\x1b[18~", "[0,6E]"},
      {"\x1b\x1b[19~", "[0,6F]"}, {"\x1b\x1b[20~", "[0,70]"}, {"\x1b\x1b[21~", "[0,71]"},
      {"\x1b\x1b[23~", "[0,8B]"}, {"\x1b\x1b[24~", "[0,8C]"}, {"\x1b\x1b[[A", "[0,68]"},
      {"\x1b\x1b[[E", "[0,6C]"}, {"\x1b\x1b[V", "[0,71]"}, {"\x1b\x1bOY", "[0,71]"},
      // Editing keys, keypad Enter, and a sequence that carries its own modifier.
      {"\x1b\x1b[H", "[0,97]"}, {"\x1b\x1b[1~", "[0,97]"}, {"\x1b\x1b[4~", "[0,9F]"},
      {"\x1b\x1b[5~", "[0,99]"}, {"\x1b\x1b[6~", "[0,A1]"}, {"\x1b\x1b[2~", "[0,A2]"},
      {"\x1b\x1b[3~", "[0,A3]"}, {"\x1b\x1bOM", "[0,A6]"}, {"\x1b\x1b[1;5A", "[0,98]"},
      {"\x1b\x1b[18;2~", "[0,6E]"},
      // A key we have no code for, with Alt: dropped whole.
      {"\x1b\x1b[99~", ""}, {"\x1b\x1bOz", ""}, {"\x1b\x1b[200~", ""},
      // No key after Esc Esc: the first Esc was a press, and the rest as without it.
      {"\x1b\x1b\xfe[A", "1B 1B 5B 41 "}, {"\x1b\x1b[", "1B [0,1A]"}, {"\x1b\x1bx", "1B [0,2D]"},
      {"\x1b\x1b[24;80R", "1B "}, {"\x1b\x1b[I", "1B "}, {"\x1b\x1b[?1;2c", "1B "},
      {"\x1b\x1b[1", "1B "}, {"\x1b\x1b[1\x1b[B", "1B [0,50]"}, {"\x1b\x1b[1\x18" "a", "1B 61 "},
      {"\x1b\x1b[1\r", "1B 0D "}, {"\x1b\x1b]0;t\a" "a", "1B 61 "},
      // Three Escs: one press, then Alt with the key; Alt keys in a row.
      {"\x1b\x1b\x1b[A", "1B [0,98]"}, {"\x1b\x1b\x1b\xfe", "1B 1B 1B "},
      {"\x1b\x1b[A\x1b\x1bOB\x1b[A", "[0,98][0,A0][0,48]"},
  };
  // clang-format on
  for (const DecodeCase& c : cases)
    EXPECT_EQ(Describe(Decode(c.bytes)), c.keys) << "bytes: " << testing::PrintToString(c.bytes);
}

// What terminals send on their own, or in answer to a query of another
// program: consumed whole, whatever comes next stays a key.
const char* const kTerminalReplies[] = {
    "\x1b]11;rgb:0000/0000/0000\a",      // colour, ended by BEL
    "\x1b]10;rgb:ffff/ffff/ffff\x1b\\",  // ended by ST
    "\x1b]4;1;rgb:cd00/0000/0000\a",
    "\x1bP1$r0;1m\x1b\\",  // DCS: a setting reported
    "\x1bP>|xterm(388)\x1b\\",
    "\x1b_Gi=1;OK\x1b\\",          // APC: a graphics reply
    "\x1b^private\x1b\\",          // PM
    "\x1bXstart of string\x1b\\",  // SOS
    "\x1b]0;a title: \xc4\x85, a tab\t and [A\a",
    "\x1b[?64;1;2;6;9;15;18;21;22c",  // device attributes
    "\x1b[?1;2c",
    "\x1b[>41;388;0c",
    "\x1b[24;80R",  // cursor position
    "\x1b[1;1R",
    "\x1b[I",  // focus in and out
    "\x1b[O",
    "\x1b[200~",  // bracketed paste markers
    "\x1b[201~",
    "\x1b[?2004;2$y",  // a mode reported
};

TEST(KeyDecoder, TerminalRepliesAreDroppedWhole) {
  for (const char* reply : kTerminalReplies) {
    const std::string bytes = reply;
    EXPECT_EQ(Describe(Decode(bytes + "a")), "61 ") << testing::PrintToString(bytes);
    EXPECT_EQ(Describe(Decode("\r" + bytes + "\x1b[A")), "0D [0,48]")
        << testing::PrintToString(bytes);
  }
  // Two replies in one read, the first ended only by the start of the next.
  EXPECT_EQ(Describe(Decode("\x1b]11;rgb:0/0/0\x1b]10;rgb:f/f/f\a"
                            "D")),
            "44 ");
  // CAN cancels a string, and what follows is typed.
  EXPECT_EQ(Describe(Decode("\x1b]11;rgb\x18"
                            "ab")),
            "61 62 ");
}

// However a reply is cut into reads, no part of it comes out as a key: after
// every proper prefix the decoder still waits for the rest.
TEST(KeyDecoder, RepliesSplitAtEveryByteStayWhole) {
  for (const char* reply : kTerminalReplies) {
    const std::string bytes = reply;
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      KeyDecoder decoder;
      KeyPress key;
      for (size_t i = 0; i < cut; ++i) FeedKeyByte(decoder, static_cast<uint8_t>(bytes[i]));
      EXPECT_FALSE(TakeKey(decoder, &key)) << testing::PrintToString(bytes) << " cut at " << cut;
      EXPECT_NE(KeyPauseMilliseconds(decoder), -1)
          << testing::PrintToString(bytes) << " cut at " << cut;
      for (size_t i = cut; i < bytes.size(); ++i)
        FeedKeyByte(decoder, static_cast<uint8_t>(bytes[i]));
      EXPECT_FALSE(TakeKey(decoder, &key)) << testing::PrintToString(bytes) << " cut at " << cut;
      EXPECT_EQ(KeyPauseMilliseconds(decoder), -1) << testing::PrintToString(bytes);
    }
  }
}

TEST(KeyDecoder, AnUnfinishedStringEndsAtAPauseOrItsLengthLimit) {
  // A pause drops it; the keys after the pause are typed.
  EXPECT_EQ(Describe(Decode("\x1b]11;rgb:00\xfe"
                            "ab")),
            "61 62 ");
  // So does running on too long, and the rest is typed (4096 bytes of string).
  const std::string long_string = "\x1b]" + std::string(4096, 'x');
  EXPECT_EQ(Describe(Decode(long_string + "ab")), "61 62 ");
  EXPECT_EQ(Describe(Decode(long_string.substr(0, long_string.size() - 1) + "ab")), "62 ");
  // Inside a string the wait is the long one, right after its introducer the short one.
  KeyDecoder decoder;
  for (char b : std::string("\x1b]")) FeedKeyByte(decoder, static_cast<uint8_t>(b));
  EXPECT_EQ(KeyPauseMilliseconds(decoder), 100);
  FeedKeyByte(decoder, '1');
  EXPECT_EQ(KeyPauseMilliseconds(decoder), 500);
  FeedKeyByte(decoder, 0x1b);  // most likely the first half of ST: no Esc key
  EXPECT_EQ(KeyPauseMilliseconds(decoder), 500);
  FeedKeyPause(decoder);
  KeyPress key;
  EXPECT_FALSE(TakeKey(decoder, &key));
}

TEST(KeyDecoder, NulIsCtrlAtAsDosReportedIt) {
  EXPECT_EQ(Describe(Decode(std::string("\0", 1))), "[0,03]");
}

TEST(KeyDecoder, WaitsLongerInsideASequenceThanAfterALoneEsc) {
  KeyDecoder decoder;
  EXPECT_EQ(KeyPauseMilliseconds(decoder), -1);
  FeedKeyByte(decoder, 0x1b);
  EXPECT_EQ(KeyPauseMilliseconds(decoder), 100);
  FeedKeyByte(decoder, '[');  // so far it may still be Alt with [
  EXPECT_EQ(KeyPauseMilliseconds(decoder), 100);
  FeedKeyByte(decoder, '1');
  EXPECT_EQ(KeyPauseMilliseconds(decoder), 500);
  FeedKeyByte(decoder, 'A');
  EXPECT_EQ(KeyPauseMilliseconds(decoder), -1);
}

TEST(KeyDecoder, KeysTypedTogetherDecodeOneByOne) {
  EXPECT_EQ(Describe(Decode("ab\x1b[A\r\x1b[21~D")), "61 62 [0,48]0D [0,44]44 ");
}
