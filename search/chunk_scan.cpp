// SPDX-License-Identifier: MIT
#include "search/chunk_scan.h"

#include "search/record_reader.h"

namespace {

bool KeyHoldsQuery(const Query& query, const StudentRecord& record) {
  Text key;
  return KeyHolds(query, record, key);
}

// Whether the record of the candidate's line could match, judged from the
// chunk alone, before the line's place in its record is known: a key of
// two lines is tried with the line as its first and as its second.
bool MayMatch(const Query& query, const uint8_t* bytes, size_t limit, size_t at) {
  LineInChunk line;
  if (!LineOf(bytes, limit, at, line)) return true;
  StudentRecord record;
  record.name1.length = record.name2.length = record.lsp_number.length = 0;
  record.group.length = record.username.length = 0;
  const SearchKindRules& rules = RulesOf(query.kind);
  Text& first = record.*kFieldOfLine[rules.first_key_line];
  if (rules.key_lines == 1) {
    TakeLine(first, bytes, line);
    return KeyHoldsQuery(query, record);
  }
  Text& second = record.*kFieldOfLine[rules.first_key_line + 1];
  LineInChunk next, before;
  if (!LineAfter(bytes, limit, line.end, next)) return true;
  TakeLine(first, bytes, line);
  TakeLine(second, bytes, next);
  if (KeyHoldsQuery(query, record)) return true;
  if (!LineOf(bytes, limit, line.cr_before, before)) return true;
  TakeLine(first, bytes, before);
  TakeLine(second, bytes, line);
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
