// SPDX-License-Identifier: MIT
#include "search/merge.h"

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

// The round being matched, with the merge that carries on across rounds.
struct Round {
  Merge& merge;
  const RoundReads& reads;
  const RoundData& data;
};

int ByteBefore(const Merge& merge, const RoundData& round, size_t at, size_t back) {
  if (at >= back) return round.bytes[at - back];
  return merge.before[back - at - 1];
}

// Ends the search with the failure; true, for the search is over.
bool Fail(Merge& merge, int error, ErrorPlace place) {
  merge.error = error;
  merge.place = place;
  return true;
}

// The reader would have failed at the byte `at` of the round, with `lines`
// CRs before it: by the end-of-data question when that byte begins a record
// after a CR LF (or the file), else while reading a record.
bool FailAt(const Round& r, size_t at, uint64_t lines, int errno_value) {
  const bool at_record = r.reads.offset + at == 0 ||
                         (lines % kRecordLines == 0 && ByteBefore(r.merge, r.data, at, 1) == kLf &&
                          ByteBefore(r.merge, r.data, at, 2) == kCr);
  return Fail(r.merge, DataFileErrorCode(errno_value),
              at_record ? kPlaceReadBeforeRecord : kPlaceReadRecord);
}

// The data ends with the round: true, the search being over, with the
// failure of the read that ended it, if one did.
bool EndOfData(const Round& r) {
  if (r.data.fault) FailAt(r, r.data.limit, r.data.lines, r.data.fault_errno);
  return true;
}

// The byte `at` of the round as the reader would look at it: -1 past the end
// of the data, or where the read fails, which ends the search. Past the
// round, it is read from the file.
int LookAt(const Round& r, size_t at, uint64_t lines) {
  const RoundData& d = r.data;
  if (at < d.limit) return d.bytes[at];
  if (d.data_ends) {
    if (d.fault) FailAt(r, at, lines, d.fault_errno);
    return -1;
  }
  uint8_t byte;
  ChunkRead peek = {r.reads.offset + at, 1, 0, false, 0, false};
  ReadChunk(r.reads.fd, &byte, peek);
  if (!peek.fault) return peek.got == 1 ? byte : -1;
  // The bytes before it, for the place, are the round's last ones or the one just looked at.
  if (at > d.limit) {
    const bool at_record = lines % kRecordLines == 0;  // only reached after a CR LF
    Fail(r.merge, DataFileErrorCode(peek.fault_errno),
         at_record ? kPlaceReadBeforeRecord : kPlaceReadRecord);
  } else {
    FailAt(r, at, lines, peek.fault_errno);
  }
  return -1;
}

// Keys and matches a complete record; true once the search is over. After
// the last match the reader still looks at the byte after the record's line
// end for an LF and at the next record's first byte, and meets a fault there.
bool Take(const Round& r, const RecordReader& reader, Fed how, size_t end) {
  Merge& m = r.merge;
  if (!KeyHolds(m.query, reader.record, m.key)) return false;
  if (!AppendMatch(m.list, reader.record)) return Fail(m, kErrorOutOfMemory, kPlaceResultNode);
  if (m.list.count < kMostMatchesHeld) return false;
  if (how == Fed::kEndedWithData) return EndOfData(r);
  // `end` is just after the fifth CR: every CR before it is counted, so the
  // count there is a whole number of records.
  const uint64_t lines = (reader.index + 1) * kRecordLines;
  if (LookAt(r, end, lines) == kLf) LookAt(r, end + 1, lines);
  return true;
}

// Just after the CR that ends the record before the one of `index`, which
// starts in the round after its first record.
size_t StartOfRecord(const RoundData& round, uint64_t index) {
  return AfterCrsBefore(round.bytes, round.limit, round.lines - index * kRecordLines + 1);
}

// The candidates whose pair spans two chunks, which no thread could look at alone.
void AddPairsAcrossChunks(RoundReads& reads, const ScanFilter& f, const RoundData& round) {
  const size_t d = static_cast<size_t>(f.distance);
  const size_t d3 = static_cast<size_t>(f.third_distance);
  const size_t reach = d3 > d ? d3 : d;
  if (!f.any || reach == 0) return;
  for (int k = 0; k + 1 < round.chunks; ++k) {
    const size_t end = static_cast<size_t>(k + 1) * reads.chunk;  // chunk k is whole
    BlockScan& out = reads.slots[k].scan;
    const size_t from = end - (reach < reads.chunk ? reach : reads.chunk);
    size_t lines_after = 0;
    for (size_t at = from; at < end; ++at) lines_after += round.bytes[at] == kCr;
    for (size_t at = from; at < end; ++at) {
      const uint8_t byte = round.bytes[at];
      const size_t lines_from_here = lines_after;
      lines_after -= byte == kCr;
      if (at + reach >= round.limit) break;
      if (!InClass(f.first, byte) || !InClass(f.second, round.bytes[at + d]) ||
          (d3 > 0 && !InClass(f.third, round.bytes[at + d3])))
        continue;
      const uint32_t before = static_cast<uint32_t>(out.line_ends - lines_from_here);
      if (out.candidate_count > 0 &&
          out.candidates[out.candidate_count - 1].line_ends_before == before)
        continue;
      out.candidates[out.candidate_count++] = {static_cast<uint32_t>(at - (end - reads.chunk)),
                                               before};
    }
  }
}

enum class Next { kOver, kNextRound, kGoOn };

// Finishes the record an earlier round began, and finds where the first
// record that starts in this round starts, and its index.
Next FinishCarriedRecord(const Round& r, uint64_t& first_index, size_t& first_start) {
  Merge& m = r.merge;
  const RoundData& d = r.data;
  size_t at = 0;
  bool after_cr = m.skip_lf;
  if (m.record_open) {
    const Fed how = Feed(m.reader, d.bytes, at, d.limit, d.data_ends);
    if (how == Fed::kMore) return Next::kNextRound;  // the whole round lies in that record
    m.record_open = false;
    if (Take(r, m.reader, how, at)) return Next::kOver;
    first_index = m.reader.index + 1;
    after_cr = how == Fed::kEndedOnCr;
  } else {
    first_index = m.lines / kRecordLines;
  }
  m.skip_lf = false;
  if (after_cr) {
    if (at == d.limit && !d.data_ends) {
      m.skip_lf = true;
      return Next::kNextRound;
    }
    if (at < d.limit && d.bytes[at] == kLf) ++at;
  }
  first_start = at;
  return Next::kGoOn;
}

// Every record is read, where the query's filter would stop at every one.
bool MatchEveryRecord(const Round& r, uint64_t first_index, size_t at) {
  Merge& m = r.merge;
  const RoundData& d = r.data;
  for (uint64_t index = first_index; at < d.limit; ++index) {
    StartRecord(m.reader, index);
    const Fed how = Feed(m.reader, d.bytes, at, d.limit, d.data_ends);
    if (how == Fed::kMore) {
      m.record_open = true;
      return false;
    }
    if (Take(r, m.reader, how, at)) return true;
    if (how == Fed::kEndedOnCr && at < d.limit && d.bytes[at] == kLf) ++at;
    if (at == d.limit && how == Fed::kEndedOnCr && !d.data_ends && d.bytes[at - 1] == kCr)
      m.skip_lf = true;
  }
  return d.data_ends && EndOfData(r);
}

// Most candidates fail on their key: the lines after it are read only for
// a record whose key lines hold the query, or that ends before them.
bool KeyedLinesMayMatch(const Round& r, uint64_t index, size_t start, int keyed_lines) {
  Merge& m = r.merge;
  StartRecord(m.reader, index);
  if (Feed(m.reader, r.data.bytes, start, r.data.limit, r.data.data_ends, keyed_lines) !=
      Fed::kKeyed)
    return true;
  return KeyHolds(m.query, m.reader.record, m.key);
}

// The records the candidates lie in, in file order, each once; true when
// the search is over. Stops at a record the round ends in: the round's end
// goes on from there. Records below `checked` are done.
bool MatchCandidates(const Round& r, uint64_t first_index, size_t first_start, uint64_t& checked) {
  Merge& m = r.merge;
  const RoundData& d = r.data;
  const int keyed_lines = KeyedLines(m.query.kind);
  for (int k = 0; k < d.chunks; ++k) {
    const ChunkSlot& slot = r.reads.slots[k];
    const size_t base = static_cast<size_t>(k) * r.reads.chunk;
    for (size_t c = 0; c < slot.scan.candidate_count; ++c) {
      const Candidate& candidate = slot.scan.candidates[c];
      const uint64_t line = slot.lines_before + candidate.line_ends_before;
      const uint64_t index = line / kRecordLines;
      if (index < checked || !FieldIsKeyed(m.query.kind, line % kRecordLines)) continue;
      size_t start = index == first_index ? first_start
                                          : RecordStartBefore(d.bytes, base + candidate.offset,
                                                              line % kRecordLines, d.limit);
      if (keyed_lines < kRecordLines && !KeyedLinesMayMatch(r, index, start, keyed_lines)) {
        checked = index + 1;
        continue;
      }
      StartRecord(m.reader, index);
      const Fed how = Feed(m.reader, d.bytes, start, d.limit, d.data_ends);
      if (how == Fed::kMore) return false;
      if (Take(r, m.reader, how, start)) return true;
      checked = index + 1;
    }
  }
  return false;
}

// The record the round ends in: matched where the data ends there, else
// read so far, to be finished by the next round.
bool MatchRecordAtRoundEnd(const Round& r, uint64_t first_index, size_t first_start,
                           uint64_t checked) {
  Merge& m = r.merge;
  const RoundData& d = r.data;
  const uint64_t index = d.lines / kRecordLines;
  size_t start = first_start;
  if (d.data_ends) {
    // The data may end in a name line, and its key then ends in the joint's
    // blank with no line end in the file to find it by.
    if (index < checked) return EndOfData(r);
    if (index != first_index) {
      start = StartOfRecord(d, index);
      if (start < d.limit && d.bytes[start] == kLf) ++start;
    }
    if (start < d.limit) {
      StartRecord(m.reader, index);
      const Fed how = Feed(m.reader, d.bytes, start, d.limit, true);
      if (Take(r, m.reader, how, start)) return true;
    }
    return EndOfData(r);
  }
  if (index != first_index) {
    start = StartOfRecord(d, index);
    if (start == d.limit) {
      m.skip_lf = true;
      return false;
    }
    if (d.bytes[start] == kLf) ++start;
  }
  StartRecord(m.reader, index);
  Feed(m.reader, d.bytes, start, d.limit, false);
  m.record_open = true;
  return false;
}

}  // namespace

void GatherRound(RoundReads& reads, const ScanFilter& filter, uint64_t lines, RoundData& round) {
  round.bytes = reads.round_bytes;
  round.limit = 0;
  round.data_ends = false;
  round.fault = false;
  round.chunks = 0;
  for (int k = 0; k < reads.chunks; ++k) {
    ChunkSlot& slot = reads.slots[k];
    slot.lines_before = lines;
    round.chunks = k + 1;
    lines += slot.scan.line_ends;
    const size_t base = static_cast<size_t>(k) * reads.chunk;
    if (slot.scan.ctrl_z < slot.read.got) {
      round.limit = base + slot.scan.ctrl_z;
      round.data_ends = true;
      break;
    }
    round.limit = base + slot.read.got;
    if (slot.read.got < slot.read.wanted) {
      round.data_ends = true;
      round.fault = slot.read.fault;
      round.fault_errno = slot.read.fault_errno;
      break;
    }
  }
  round.lines = lines;
  AddPairsAcrossChunks(reads, filter, round);
}

bool MatchRound(Merge& merge, const RoundReads& reads, const RoundData& round) {
  const Round r = {merge, reads, round};
  if (merge.plan == Plan::kNothingMatches) return round.data_ends && EndOfData(r);
  uint64_t first_index = 0;
  size_t first_start = 0;
  switch (FinishCarriedRecord(r, first_index, first_start)) {
    case Next::kOver:
      return true;
    case Next::kNextRound:
      return false;
    case Next::kGoOn:
      break;
  }
  if (merge.plan == Plan::kEveryRecord) return MatchEveryRecord(r, first_index, first_start);
  uint64_t checked = first_index;
  if (MatchCandidates(r, first_index, first_start, checked)) return true;
  return MatchRecordAtRoundEnd(r, first_index, first_start, checked);
}

void CarryOver(Merge& merge, const RoundData& round) {
  // Both bytes are read before anything is kept: a mapped page lost here
  // undoes the round whole, and it is read again from the same state.
  const int last = ByteBefore(merge, round, round.limit, 1);
  const int second_last = ByteBefore(merge, round, round.limit, 2);
  merge.lines = round.lines;
  merge.before[1] = static_cast<uint8_t>(second_last);
  merge.before[0] = static_cast<uint8_t>(last);
}

RoundStart Remember(const Merge& merge) {
  return {merge.reader, merge.record_open, merge.skip_lf, merge.list.last, merge.list.count};
}

void GoBackTo(Merge& merge, const RoundStart& start) {
  merge.reader = start.reader;
  merge.record_open = start.record_open;
  merge.skip_lf = start.skip_lf;
  merge.error = 0;
  CutBackTo(merge.list, start.last, start.count);
}
