// SPDX-License-Identifier: MIT
// A round's chunks into matches in file order: every record that a
// candidate lies in is read, keyed and matched, across the edges of chunks
// and rounds, and a failure is placed where the 128-byte reader would have
// met it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/error_place.h"
#include "search/filters.h"
#include "search/keys.h"
#include "search/reads.h"
#include "search/record_reader.h"
#include "search/result_list.h"

// What one round holds, once its chunks are read and scanned.
struct RoundData {
  const uint8_t* bytes;
  size_t limit;    // bytes of the round that are data
  bool data_ends;  // at limit: a Ctrl-Z, the end of the file, or a fault
  bool fault;      // a read of the byte at limit failed
  int fault_errno;
  uint64_t lines;  // CRs before limit, from the start of the file
  int chunks;      // that hold data
};

struct Merge {
  Query query;
  Plan plan;
  // Carried from one round to the next.
  uint64_t lines = 0;        // CRs before the round
  bool record_open = false;  // `reader` holds a record begun in an earlier round
  RecordReader reader;
  bool skip_lf = false;        // the round before ended on a CR that ends a record
  uint8_t before[2] = {0, 0};  // the two bytes before the round, the last first
  ResultList list;
  Text key;
  // What ended the search, where it did not end at the data's end or the
  // 22nd match: the run-time error's number (0: none) and place.
  int error = 0;
  ErrorPlace place = {0, 0};
};

// Where the round's data ends, its line count, each chunk's first line, and
// the candidates that lie across chunk edges, which no thread could see.
void GatherRound(RoundReads& reads, const ScanFilter& filter, uint64_t lines, RoundData& round);

// Matches the records of one round in file order; true when the search is over.
bool MatchRound(Merge& merge, const RoundReads& reads, const RoundData& round);

// What the next round needs of this one, which did not end the search.
void CarryOver(Merge& merge, const RoundData& round);

// What a round changes in the merge, to be put back when it is undone.
struct RoundStart {
  RecordReader reader;
  bool record_open;
  bool skip_lf;
  ResultNode* last;
  int count;
};

RoundStart Remember(const Merge& merge);
void GoBackTo(Merge& merge, const RoundStart& start);
