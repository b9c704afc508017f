// SPDX-License-Identifier: MIT
#include "console/glyphs.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/iconv_byte.h"

namespace {

// Checks the glyph of each byte, the upper half against the system's iconv and the lower half
// against ASCII and a few listed symbols, then the way back from a glyph's code point to its byte.
std::string IconvGlyph(uint8_t byte) { return IconvByteToUtf8("CP775", byte); }

// Expects a whole, valid sequence of one to three bytes and checks nothing. For E2 86 92 it gives
// 0x2000 + 0x180 + 0x12 = 0x2192, the right arrow.
uint32_t FirstCodePoint(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  if (b(0) < 0x80) return b(0);
  if (b(0) < 0xE0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

}  // namespace

TEST(Glyphs, UpperHalfIsCodePage775AsIconvHasIt) {
  if (IconvGlyph(0x80).empty()) GTEST_SKIP() << "this system's iconv has no CP775";
  for (int b = 0x80; b <= 0xFF; ++b)
    EXPECT_EQ(GlyphUtf8(static_cast<uint8_t>(b)), IconvGlyph(static_cast<uint8_t>(b)))
        << std::hex << "byte 0x" << b;
}

TEST(Glyphs, LowerHalfIsAsciiWithPcGlyphsForTheControls) {
  for (int b = 0x20; b < 0x7F; ++b)
    EXPECT_EQ(GlyphUtf8(static_cast<uint8_t>(b)), std::string(1, static_cast<char>(b)));
  EXPECT_EQ(GlyphUtf8(0x00), " ");
  EXPECT_EQ(GlyphUtf8(0x01), "☺");
  EXPECT_EQ(GlyphUtf8(0x1A), "→");
  EXPECT_EQ(GlyphUtf8(0x1B), "←");
  EXPECT_EQ(GlyphUtf8(0x7F), "⌂");
  // From 0xA0 up, a glyph can be neither a control character nor plain ASCII.
  for (int b = 0x01; b < 0x20; ++b)
    EXPECT_GE(FirstCodePoint(GlyphUtf8(static_cast<uint8_t>(b))), 0xA0u) << b;
}

// This also proves that no two upper bytes share a glyph, since a code point leads back to one
// byte only.
TEST(Glyphs, EveryUpperByteIsFoundAgainFromItsGlyph) {
  for (int b = 0x80; b <= 0xFF; ++b)
    EXPECT_EQ(CodePageByteFor(FirstCodePoint(GlyphUtf8(static_cast<uint8_t>(b)))), b) << b;
  EXPECT_EQ(CodePageByteFor(0x20AC), -1);  // the euro sign is not in code page 775
}
