// SPDX-License-Identifier: MIT
#include "data/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/iconv_byte.h"

namespace {

// Checks the byte-for-byte conversions of a Text to the console's code page and to a search key,
// the shortening of a field and the length limit of Text itself. Inputs are built with MakeText or
// OneByte, and S turns results back into std::string so they compare with plain literals. Only the
// console letters are judged by iconv, which decodes both the stored and the shown byte to UTF-8.
std::string S(const Text& text) { return std::string(View(text)); }

std::string Convert(const char* from, uint8_t byte) { return IconvByteToUtf8(from, byte); }

// The 18 Lithuanian letters outside ASCII, in Windows-1257.
const std::string kLetters =
    "\xE0\xE8\xE6\xEB\xE1\xF0\xF8\xFB\xFE\xC0\xC8\xC6\xCB\xC1\xD0\xD8\xDB\xDE";

// The string is built by count, so byte 0 gives a text of one byte and not an empty one.
Text OneByte(int b) { return MakeText(std::string(1, static_cast<char>(b))); }

}  // namespace

TEST(TextConversion, LettersShowAsTheSameLetterOnTheConsole) {
  // Without this check, two failed conversions would both give an empty string and compare as
  // equal.
  if (Convert("CP1257", 0xE0).empty() || Convert("CP775", 0xD0).empty())
    GTEST_SKIP() << "this system's iconv lacks CP1257 or CP775";
  for (char letter : kLetters) {
    uint8_t stored = static_cast<uint8_t>(letter);
    uint8_t shown = static_cast<uint8_t>(ToConsoleCodePage(OneByte(stored)).bytes[0]);
    EXPECT_EQ(Convert("CP775", shown), Convert("CP1257", stored)) << std::hex << int(stored);
  }
}

TEST(TextConversion, EveryOtherByteIsLeftAsItIs) {
  for (int b = 0; b < 256; ++b) {
    if (kLetters.find(static_cast<char>(b)) != std::string::npos) continue;
    EXPECT_EQ(S(ToConsoleCodePage(OneByte(b))), S(OneByte(b))) << std::hex << b;
    // Only a to z move: 'a' is 0x61 and folds to 0x41, 'A'.
    int folded = b >= 'a' && b <= 'z' ? b - 0x20 : b;
    EXPECT_EQ(S(FoldForSearch(OneByte(b))), S(OneByte(folded))) << std::hex << b;
  }
}

TEST(TextConversion, FoldingGivesTheBaseCapitals) {
  // The nine small letters come first and their nine capitals after them, so the same nine base
  // letters appear twice.
  EXPECT_EQ(S(FoldForSearch(MakeText(kLetters))), "ACEEISUUZACEEISUUZ");
  EXPECT_EQ(S(FoldForSearch(MakeText("abc xyz 123"))), "ABC XYZ 123");
  EXPECT_EQ(S(FoldForSearch(MakeText("\xE4"))), "\xE4");  // a with diaeresis is not Lithuanian
}

TEST(TextConversion, ConversionNeverChains) {
  // 0xD0, 0xD8 and 0xC6 are results and letters at once.
  EXPECT_EQ(S(ToConsoleCodePage(MakeText("\xE0\xFE\xD8"))), "\xD0\xD8\xC6");
  EXPECT_EQ(S(ToConsoleCodePage(MakeText("Az\xC4\xE4"))), "Az\xC4\xE4");
}

TEST(TextConversion, ShortenFieldCutsAfter21BytesAndAddsDots) {
  EXPECT_EQ(S(ShortenField(MakeText(""))), "");
  // 24 bytes still fit whole; 25 become 21 plus three dots, which is 24 again.
  EXPECT_EQ(S(ShortenField(MakeText(std::string(24, 'a')))), std::string(24, 'a'));
  EXPECT_EQ(S(ShortenField(MakeText(std::string(25, 'a')))), std::string(21, 'a') + "...");
  EXPECT_EQ(S(ShortenField(MakeText(std::string(255, ' ')))), std::string(21, ' ') + "...");
  const Text long_name = MakeText("\xE0" + std::string(30, 'b'));
  // Conversion replaces byte for byte, so the 31 bytes shorten to 24 in either order.
  EXPECT_EQ(ShortenField(ToConsoleCodePage(long_name)).length,
            ToConsoleCodePage(ShortenField(long_name)).length);
}

TEST(TextConversion, EmptyStaysEmpty) {
  EXPECT_EQ(ToConsoleCodePage(Text{}).length, 0);
  EXPECT_EQ(FoldForSearch(Text{}).length, 0);
}

TEST(Text, KeepsItsFirst255Bytes) {
  Text text = MakeText(std::string(300, 'q'));
  EXPECT_EQ(text.length, 255);
  Append(text, 'z');
  EXPECT_EQ(text.length, 255);
  EXPECT_EQ(text.bytes[254], 'q');
}
