// SPDX-License-Identifier: MIT
// The vector maskers of a 64-byte window, each in a file built for its
// instruction set and run only where the CPU has it.
#pragma once

#include "checker/byte_masks.h"

ByteMasks MaskWindowAvx2(const uint8_t* window, const HighByteSet& shown);
WindowCount CountWindowsAvx2(const uint8_t* bytes, size_t windows, bool cr_before);
void RecordRowsAvx2(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                    bool every_high_byte, RecordRows& rows);
ByteMasks MaskWindowAvx512(const uint8_t* window, const HighByteSet& shown);
WindowCount CountWindowsAvx512(const uint8_t* bytes, size_t windows, bool cr_before);
void RecordRowsAvx512(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                      bool every_high_byte, RecordRows& rows);
RecordRun PlainRecordsAvx512(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                             bool every_high_byte);
