// SPDX-License-Identifier: MIT
// A corrected copy of a data file: Windows-1257, CR LF line ends, no blank
// lines between records, no blanks or tabs at a field's ends. Lines are
// split as an editor splits them, so the copy holds the lines the clerk saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Unrepresentable {
  uint64_t line;  // of the source
  uint32_t code_point;
};

struct Converter {
  bool source_is_utf8 = false;  // else the bytes are Windows-1257 already
  int lossy_byte = -1;          // put for a character Windows-1257 lacks; -1: none, fail
  // Results.
  std::vector<Unrepresentable> unrepresentable;  // the first kUnrepresentableListed
  uint64_t unrepresentable_count = 0;
  uint64_t lines_written = 0;
  uint64_t blank_lines_dropped = 0;
  uint64_t fields_trimmed = 0;
  uint64_t ctrl_z_dropped = 0;
  // State.
  uint64_t line = 0;  // lines of the source done
  uint64_t offset = 0;
  bool pending_cr = false;
  bool in_line = false;
  std::string current;  // the source line being gathered
  std::string encoded;  // reused for each line's Windows-1257 bytes
};

constexpr int kUnrepresentableListed = 100;

// Converts a piece of the source, appending the copy's bytes to `out`.
void ConvertBytes(Converter& converter, const uint8_t* bytes, size_t length, std::string& out);
void FinishConversion(Converter& converter, std::string& out);

// The copy of bytes in memory.
std::string ConvertText(Converter& converter, const std::string& bytes);

// The Windows-1257 byte for the --lossy character given in UTF-8 (one
// character), or -1.
int LossyByteFor(const std::string& utf8);

struct ConvertOutcome {
  int error = 0;            // errno of a failed read or write; 0: none
  const char* failed = "";  // what failed: "read", "write", "exists", "same file"
};

// Writes the copy of `source` to `target` through a temporary file beside it,
// so that a failure leaves nothing behind; never over an existing file unless
// `force`, never over the source. The copy is not written when characters
// lack a byte and the converter has no lossy byte.
ConvertOutcome ConvertFile(const char* source, const char* target, bool force,
                           Converter& converter);
