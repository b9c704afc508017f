// SPDX-License-Identifier: MIT
// The system's iconv, as a check on our own fixed tables.
#pragma once

#include <cstdint>
#include <string>

// The UTF-8 that iconv (on Windows, the system's code page tables) makes of
// one byte in the code page ("CP775"); empty when the system has no such code
// page or the byte has no character in it.
std::string IconvByteToUtf8(const char* code_page, uint8_t byte);
