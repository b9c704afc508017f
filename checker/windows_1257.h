// SPDX-License-Identifier: MIT
// Windows-1257, the data file's character set, as Unicode code points: what
// the clerk meant by each byte, beside what the screen shows of it.
#pragma once

#include <cstdint>

// The character of a byte; 0 for the bytes the code page leaves undefined.
// Bytes below 0x80 are ASCII.
uint32_t Windows1257CodePoint(uint8_t byte);

// The byte that holds the code point, or -1 where Windows-1257 has none.
int Windows1257ByteFor(uint32_t code_point);
