// SPDX-License-Identifier: MIT
// Code page 775 as the terminal shows it: one UTF-8 glyph per byte value.
#pragma once

#include <cstdint>
#include <string_view>

// The glyph for every byte. 0x80-0xFF are code page 775 itself; the control
// range shows the classic PC glyphs, since a control byte must never reach
// the terminal as a control.
std::string_view GlyphUtf8(uint8_t byte);

// The byte 0x80-0xFF whose glyph is the code point, or -1 if code page 775
// has none. ASCII is not looked up here: it is its own byte.
int CodePageByteFor(uint32_t code_point);
