// SPDX-License-Identifier: MIT
// Five-line records from bytes that arrive in pieces, read as the
// record-at-a-time reader reads them, and the walk back from a place in the
// bytes to the line or the record it lies in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/data_file.h"
#include "search/keys.h"

// One record read line by line from pieces of the file that arrive in order,
// as the record-at-a-time reader would read it: CR or CR LF ends a line, a
// field keeps the first 255 bytes of its line, and at the end of the data the
// fields left are empty.
struct RecordReader {
  StudentRecord record;
  int field;
  bool lf_may_follow;  // the last byte taken was a CR ending a line inside the record
  uint64_t index;      // of the record in the file
};

void StartRecord(RecordReader& reader, uint64_t index);

// kKeyed: the lines a key is made of are read, and the reader was asked to
// stop there.
enum class Fed { kMore, kEndedOnCr, kEndedWithData, kKeyed };

// Takes bytes[at, limit), all of them data; `data_ends` says no data follows
// `limit`. Returns where it stopped and whether the record is complete: after
// its fifth CR (an LF after it not taken), or at the end of the data.
Fed Feed(RecordReader& reader, const uint8_t* bytes, size_t& at, size_t limit, bool data_ends,
         int lines = kRecordLines);

// A line of a chunk, as the reader takes it: from just after a CR (and the
// LF of a CR LF) to the next CR, both in the chunk.
struct LineInChunk {
  size_t cr_before, start, end;  // end: the CR that ends it
};

// The line after the CR at `cr`; false when it does not end in bytes[0, limit).
bool LineAfter(const uint8_t* bytes, size_t limit, size_t cr, LineInChunk& line);

// The line a candidate at `at` lies on: after the last CR before it (a CR
// candidate is on the line it ends, an LF after a CR on the line after it).
bool LineOf(const uint8_t* bytes, size_t limit, size_t at, LineInChunk& line);

// The line's bytes as the field, as far as a field holds.
void TakeLine(Text& field, const uint8_t* bytes, const LineInChunk& line);

// Just after the `crs`-th CR before `at`, or 0 where the bytes hold fewer.
// The kernel counted them, but a mapped file's bytes can change under the
// search (a page cut off meanwhile reads as NULs); the record then starts
// at the round's start rather than the search running off its bytes.
size_t AfterCrsBefore(const uint8_t* bytes, size_t at, uint64_t crs);

// The start of the record whose line `line` holds the byte at `at`: just
// after the CR that ends the line before the record, found walking back.
size_t RecordStartBefore(const uint8_t* bytes, size_t at, uint64_t lines_into_record, size_t limit);
