// SPDX-License-Identifier: MIT
#include "search/chunk_scan.h"

#include "search/record_reader.h"

namespace {

bool KeyHoldsQuery(const Query& query, const StudentRecord& record) {
  Text key;
  return KeyHolds(query, record, key);
}

// Whether the record of the candidate's line could match, judged from the
// chunk alone, before the line's place in its record is known: a name key
// is tried with the line as the first name line and as the second.
bool MayMatch(const Query& query, const uint8_t* bytes, size_t limit, size_t at) {
  LineInChunk line;
  if (!LineOf(bytes, limit, at, line)) return true;
  StudentRecord record;
  record.name1.length = record.name2.length = record.lsp_number.length = 0;
  record.group.length = record.username.length = 0;
  switch (query.kind) {
    case SearchKind::ByLspNumber:
      TakeLine(record.lsp_number, bytes, line);
      return KeyHoldsQuery(query, record);
    case SearchKind::ByUsername:
      TakeLine(record.username, bytes, line);
      return KeyHoldsQuery(query, record);
    case SearchKind::ByName:
      break;
  }
  LineInChunk next, before;
  if (!LineAfter(bytes, limit, line.end, next)) return true;
  TakeLine(record.name1, bytes, line);
  TakeLine(record.name2, bytes, next);
  if (KeyHoldsQuery(query, record)) return true;
  if (!LineOf(bytes, limit, line.cr_before, before)) return true;
  TakeLine(record.name1, bytes, before);
  TakeLine(record.name2, bytes, line);
  return KeyHoldsQuery(query, record);
}

void DropCandidatesThatCannotMatch(const Query& query, const uint8_t* bytes, size_t got,
                                   BlockScan& out) {
  const size_t limit = out.ctrl_z < got ? out.ctrl_z : got;
  size_t kept = 0;
  for (size_t c = 0; c < out.candidate_count; ++c)
    if (MayMatch(query, bytes, limit, out.candidates[c].offset))
      out.candidates[kept++] = out.candidates[c];
  out.candidate_count = kept;
}

}  // namespace

void ScanChunk(const ChunkScanner& scanner, const uint8_t* bytes, size_t got, Candidate* room,
               BlockScan& out) {
  out.candidates = room;
  scanner.kernel(bytes, got, scanner.filter, out);
  if (scanner.drops_candidates && scanner.plan == Plan::kCandidates && out.candidate_count > 0)
    DropCandidatesThatCannotMatch(scanner.query, bytes, got, out);
}
