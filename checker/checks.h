// SPDX-License-Identifier: MIT
// The slips a data file typed by hand can hold, found in one pass over its
// bytes: the file's encoding and line ends, lines that shift the records,
// blanks at a field's ends, bytes the screen shows as other characters, a
// Ctrl-Z before the end, fields longer than the screen or the reader keeps.
//
// Lines are counted as an editor counts them (CR LF, a CR alone or an LF
// alone ends one), so the numbers match what the clerk sees; zorvek itself
// takes a lone LF for a byte of the line, which the line-end check reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum ProblemKind {
  kEncoding,
  kLineEnds,
  kBlankLine,
  kShiftedRecord,
  kBlankAtFieldEnd,
  kShownOtherwise,
  kEarlyCtrlZ,
  kLongerThanScreen,
  kLongerThanReader,
  kFileNames,
  kProblemKindCount
};

// The kinds' names in reports and in --json.
extern const char* const kProblemKindNames[kProblemKindCount];

// The fields' names, in the order of a record's lines.
extern const char* const kFieldNames[5];

struct Problem {
  ProblemKind kind;
  uint64_t line;    // 1-based; 0 for the file as a whole
  uint64_t record;  // 1-based; 0 for none
  int field;        // 0 to 4; -1 for none
  std::string message;
};

// A 1 GiB file with a slip on every line must not print millions of lines:
// each kind keeps its first problems and counts the rest.
constexpr int kProblemsKeptPerKind = 10;

struct CheckReport {
  uint64_t bytes = 0;    // the file's, Ctrl-Z and what follows it included
  uint64_t lines = 0;    // up to the end of the data
  uint64_t records = 0;  // as zorvek groups the lines, five to a record
  bool utf8 = false;     // the bytes beyond ASCII are valid UTF-8, and there are some
  bool byte_order_mark = false;
  uint64_t count[kProblemKindCount] = {};
  std::vector<Problem> kept;  // the first kProblemsKeptPerKind of each kind, in file order
};

uint64_t ProblemTotal(const CheckReport& report);

// The state of one pass; fill it with CheckBytes, in pieces of any size, then
// FinishCheck.
struct Checker {
  CheckReport report;
  // For tests: every byte through the byte-at-a-time pass, which the fast
  // path for plain lines must agree with.
  bool byte_by_byte = false;
  uint64_t offset = 0;         // of the next byte in the file
  bool data_ended = false;     // a Ctrl-Z was seen
  uint64_t ctrl_z_line = 0;    // where it was
  uint64_t ctrl_z_offset = 0;  // and its offset in the file
  bool pending_cr = false;     // the last byte closed a line with a CR
  uint64_t ends_crlf = 0, ends_cr = 0, ends_lf = 0;
  // The line being read.
  bool in_line = false;
  uint64_t line_length = 0;
  uint32_t line_flags = 0;
  uint8_t first_byte = 0, last_byte = 0;
  char line_kept[256];  // its first bytes, up to 256
  size_t kept_length = 0;
  uint64_t shown_otherwise_in_line = 0;
  uint8_t shown_otherwise_byte = 0;
  // The record being read.
  uint64_t name1_length = 0;
  bool record_reported_shifted = false;
  // UTF-8 across pieces.
  int utf8_continuations = 0;  // still owed by the sequence begun
  bool utf8_broken = false;
  uint64_t utf8_characters = 0;
  uint64_t utf8_first_line = 0;
  uint8_t first_three[3] = {};
};

void CheckBytes(Checker& checker, const uint8_t* bytes, size_t length);
void FinishCheck(Checker& checker);

// The whole check of bytes in memory, fed in pieces of `piece` bytes.
CheckReport CheckText(const std::string& bytes, size_t piece = 1 << 20, bool byte_by_byte = false);

// How a file's check is cut into chunks for the threads (checker/chunks.h);
// tests shrink the chunks to make many edges.
struct CheckTuning {
  uint64_t chunk = 4 << 20;
  int threads = 0;            // 0: as many as the CPUs the process may use
  bool byte_by_byte = false;  // no fast path: see Checker::byte_by_byte
  // A file is mapped where the page cache holds it in huge pages (0), and
  // read otherwise; tests map it always (1) or never (-1).
  int map = 0;
  // Where a chunk's check begins is guessed while the lines before it are
  // not known (0); tests guess always (1), or always wrong (2).
  int guess = 0;
  // For tests: called as each chunk's check begins.
  void (*before_chunk)(uint64_t chunk) = nullptr;
};

// The whole check of bytes in memory cut as a file's is.
CheckReport CheckTextInChunks(const std::string& bytes, const CheckTuning& tuning);

// Reads the file at `path` read-only into the checker: 0, or the errno of
// what failed (EISDIR, EINVAL for a FIFO, device or socket, which zorvek
// refuses as well).
int CheckFile(const char* path, Checker& checker, const CheckTuning& tuning = {});

// In the current directory: whether the names zorvek looks for lead to more
// than one file; `chosen` is the one it opens.
void CheckDataFileNames(CheckReport& report, const char* chosen);

// The bytes of a field as the clerk typed them, in UTF-8 for the terminal,
// cut after `most` bytes with "...".
std::string FieldForReport(std::string_view bytes, size_t most = 40);

// A code point in UTF-8.
void AppendUtf8(std::string& out, uint32_t code_point);
