// SPDX-License-Identifier: MIT
// The three text functions between the file's Windows-1257, the console's
// code page 775 and the search key. Each returns a new text of its own.
#pragma once

#include <array>
#include <cstdint>

#include "data/text.h"

// The 18 Lithuanian letters outside ASCII become their code page 775 bytes;
// every other byte is copied as it is.
Text ToConsoleCodePage(const Text& text);

// The 18 letters become their plain ASCII capitals and a-z become A-Z.
Text FoldForSearch(const Text& text);

// A text longer than 24 bytes becomes its first 21 bytes and "...".
Text ShortenField(const Text& text);

// The byte-for-byte tables behind the first two, for the scan's own loop.
extern const std::array<uint8_t, 256> kSearchFoldTable;
