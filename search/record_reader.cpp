// SPDX-License-Identifier: MIT
#include "search/record_reader.h"

#include <cstring>
#include <string_view>

#ifdef _WIN32
#include "data/posix_win.h"  // memrchr
#endif

namespace {

// Cuts CR-ended lines out of raw bytes in two ways. Going forward, the reader keeps the field
// number and a pending LF between calls, so a record may be split anywhere between pieces, once
// StartRecord has reset it. The other functions keep no state: they walk back to a CR, then step
// over one LF to reach the start of a line or record.
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

}  // namespace

// Only the lengths are reset: Feed appends at each length, so stale bytes are overwritten.
void StartRecord(RecordReader& reader, uint64_t index) {
  reader.record.name1.length = reader.record.name2.length = 0;
  reader.record.lsp_number.length = reader.record.group.length = 0;
  reader.record.username.length = 0;
  reader.field = 0;
  reader.lf_may_follow = false;
  reader.index = index;
}

Fed Feed(RecordReader& reader, const uint8_t* bytes, size_t& at, size_t limit, bool data_ends,
         int lines) {
  // A record with all its lines is whole. It can be carried over so only
  // where the bytes were matched by counts they no longer have: a mapped
  // file that another process rewrites can change between the scan and the
  // matching.
  if (reader.field >= kRecordLines) return Fed::kEndedOnCr;
  for (;;) {
    if (at == limit) return data_ends ? Fed::kEndedWithData : Fed::kMore;
    if (reader.lf_may_follow) {
      reader.lf_may_follow = false;
      // An LF that was the piece's last byte goes back to the top, where the end is reported.
      if (bytes[at] == kLf && ++at == limit) continue;
    }
    Text& text = reader.record.*kFieldOfLine[reader.field];
    const void* cr = std::memchr(bytes + at, kCr, limit - at);
    const size_t stop =
        cr != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - bytes) : limit;
    // A 300-byte line split 200 and 100 keeps 200, then 55; the rest is dropped, though `at` still
    // passes it.
    const size_t room = kTextCapacity - text.length;
    const size_t taken = stop - at < room ? stop - at : room;
    std::memcpy(text.bytes + text.length, bytes + at, taken);
    text.length = static_cast<uint8_t>(text.length + taken);
    at = stop;
    if (stop == limit) continue;
    ++at;
    if (++reader.field == kRecordLines) return Fed::kEndedOnCr;
    if (reader.field == lines) return Fed::kKeyed;
    reader.lf_may_follow = true;
  }
}

bool LineAfter(const uint8_t* bytes, size_t limit, size_t cr, LineInChunk& line) {
  line.cr_before = cr;
  line.start = cr + 1;
  if (line.start < limit && bytes[line.start] == kLf) ++line.start;
  // On false, `end` is left unset.
  if (line.start >= limit) return false;
  const void* next = std::memchr(bytes + line.start, kCr, limit - line.start);
  if (next == nullptr) return false;
  line.end = static_cast<size_t>(static_cast<const uint8_t*>(next) - bytes);
  return true;
}

bool LineOf(const uint8_t* bytes, size_t limit, size_t at, LineInChunk& line) {
  // The search covers bytes before `at` only, so a CR at `at` is not found.
  const void* cr_before = memrchr(bytes, kCr, at);
  if (cr_before == nullptr) return false;
  return LineAfter(bytes, limit,
                   static_cast<size_t>(static_cast<const uint8_t*>(cr_before) - bytes), line);
}

void TakeLine(Text& field, const uint8_t* bytes, const LineInChunk& line) {
  field.length = 0;
  Append(field, std::string_view(reinterpret_cast<const char*>(bytes) + line.start,
                                 line.end - line.start));
}

size_t AfterCrsBefore(const uint8_t* bytes, size_t at, uint64_t crs) {
  // Each CR found becomes the next exclusive bound, so none is counted twice.
  size_t x = at;
  for (; crs > 0; --crs) {
    const void* cr = memrchr(bytes, kCr, x);
    if (cr == nullptr) return 0;
    x = static_cast<size_t>(static_cast<const uint8_t*>(cr) - bytes);
  }
  return x + 1;
}

size_t RecordStartBefore(const uint8_t* bytes, size_t at, uint64_t lines_into_record,
                         size_t limit) {
  // One CR more than the lines into the record: from its third line, two CRs are its own and the
  // third ends the record before.
  size_t start = AfterCrsBefore(bytes, at, lines_into_record + 1);
  if (start < limit && bytes[start] == kLf) ++start;
  return start;
}
