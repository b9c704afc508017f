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
      // Esc alone, Esc then a key, Esc Esc.
      {"\x1b", "1B "}, {"\x1bx", "1B 78 "}, {"\x1b\x1b", "1B 1B "},
      {"\x1b\xfe[A", "1B 5B 41 "},
      // UTF-8 letters arrive as code page 775 bytes; others are dropped.
      {"\xc4\x85", "D0 "}, {"\xc4\x84", "B5 "}, {"\xc5\xa1", "D5 "}, {"\xe2\x95\x90", "CD "},
      {"\xc2\xa0", "FF "}, {"\xe2\x82\xac", ""}, {"\xf0\x9f\x98\x80", ""},
      // Broken and unknown input is dropped whole, never shown as text.
      {"\x1b[99~", ""}, {"\x1b[?1;2c", ""}, {"\x1b[1;2;3;4;5;6A", ""}, {"\x1b[12", ""},
      {"\x1b[12\xfe" "A", "41 "}, {"\x1b[1\x18" "A", "41 "}, {"\x1b[1\x1b[B", "[0,50]"},
      {"\x1b[1\r", "0D "}, {"\xc4", ""}, {"\xc4" "a", "61 "}, {"\x85", ""}, {"\xc0\x80", ""},
      {"\xed\xa0\x80", ""}, {"\xe0\x80\x80", ""}, {"\xff", ""}, {"\x1bOz", ""},
      {"\x1b[1234567890123;5A", "[0,8D]"},
  };
  // clang-format on
  for (const DecodeCase& c : cases)
    EXPECT_EQ(Describe(Decode(c.bytes)), c.keys) << "bytes: " << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, NulIsCtrlAtAsDosReportedIt) {
  EXPECT_EQ(Describe(Decode(std::string("\0", 1))), "[0,03]");
}

TEST(KeyDecoder, WaitsLongerInsideASequenceThanAfterALoneEsc) {
  KeyDecoder decoder;
  EXPECT_EQ(KeyPauseMilliseconds(decoder), -1);
  FeedKeyByte(decoder, 0x1b);
  EXPECT_EQ(KeyPauseMilliseconds(decoder), 100);
  FeedKeyByte(decoder, '[');
  EXPECT_EQ(KeyPauseMilliseconds(decoder), 500);
  FeedKeyByte(decoder, 'A');
  EXPECT_EQ(KeyPauseMilliseconds(decoder), -1);
}

TEST(KeyDecoder, KeysTypedTogetherDecodeOneByOne) {
  EXPECT_EQ(Describe(Decode("ab\x1b[A\r\x1b[21~D")), "61 62 [0,48]0D [0,44]44 ");
}
