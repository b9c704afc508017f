// SPDX-License-Identifier: MIT
// The data-file reader through real file reads, record by record against a
// reference reader written from the reading rules, and the search's pass over
// records that cannot match against a plain scan by keys built from the
// rules. The first byte of an input picks the read-ahead, the query and the
// kind; the second the search's threads, chunk size and kernel; the rest is
// the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "fuzz/work_dir.h"
#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/reference_key.h"

namespace {

struct Record {
  std::string fields[5];
  bool operator==(const Record& other) const {
    for (int i = 0; i < 5; ++i)
      if (fields[i] != other.fields[i]) return false;
    return true;
  }
};

// Five lines a record from the first line; CR LF or CR ends a line, a lone
// LF is a byte; the first Ctrl-Z ends the data; a field keeps 255 bytes.
std::vector<Record> ReferenceRecords(const std::string& file) {
  const size_t end = std::min(file.find('\x1A'), file.size());
  std::vector<Record> records;
  size_t at = 0;
  while (at < end) {
    Record record;
    for (std::string& field : record.fields) {
      const size_t start = at;
      while (at < end && file[at] != '\r') ++at;
      field = file.substr(start, std::min<size_t>(at - start, 255));
      if (at < end) {
        ++at;
        if (at < end && file[at] == '\n') ++at;
      }
    }
    records.push_back(record);
  }
  return records;
}

std::string S(const Text& text) { return std::string(View(text)); }

Record FromStudent(const StudentRecord& r) {
  return {{S(r.name1), S(r.name2), S(r.lsp_number), S(r.group), S(r.username)}};
}

const char* const kQueries[] = {"",   "A",  "AS",    "XAVIER", "A A", " ",     "\xD5",
                                "20", "\n", "R\xFB", "AS ",    " A",  "A  AS", "A \nA"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterFreshWorkDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  const uint8_t setting = data[1];
  const std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
  FILE* out = std::fopen("ZORVEK~1.dat", "wb");
  if (out == nullptr) abort();
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);

  const int kReadAheads[] = {128, kDefaultReadAhead, 1, 7, 200};
  ResetDataFile();
  SetReadAheadSize(kReadAheads[choice % 5]);
  if (OpenDataFile() != 0) abort();
  const std::vector<Record> expected = ReferenceRecords(file);
  std::vector<Record> got;
  StudentRecord record;
  while (!AtEndOfData()) {
    ReadRecord(record);
    got.push_back(FromStudent(record));
    if (got.size() > expected.size()) break;
  }
  if (!(got == expected)) {
    std::fprintf(stderr, "reader gave %zu records, the rules %zu\n", got.size(), expected.size());
    abort();
  }

  const Text query = MakeText(kQueries[(choice / 5) % std::size(kQueries)]);
  const SearchKind kind = kSearchKinds[(choice / 50) % kSearchKindCount].kind;
  const Text wanted = NormaliseQuery(query);
  std::vector<Record> plain;
  for (const Record& r : expected) {
    if (plain.size() == kMostMatchesHeld) break;
    StudentRecord student;
    student.name1 = MakeText(r.fields[0]);
    student.name2 = MakeText(r.fields[1]);
    student.lsp_number = MakeText(r.fields[2]);
    student.group = MakeText(r.fields[3]);
    student.username = MakeText(r.fields[4]);
    if (wanted.length > 0 && ReferenceKey(student, kind).find(View(wanted)) != std::string::npos)
      plain.push_back(r);
  }
  ScanKernel kernels[4];
  const char* names[4];
  const int kernel_count = UsableScanKernels(kernels, names, 4);
  const size_t kChunks[] = {1, 2, 7, 64, 129, 0};
  SearchTuning tuning;
  tuning.threads = 1 + setting % 4;
  tuning.chunk = kChunks[(setting / 4) % 6];
  tuning.kernel = kernels[(setting / 24) % kernel_count];
  tuning.filter_pick = static_cast<int>(size % 6) - 1;
  SetSearchTuningForTests(tuning);
  SearchOutcome outcome = CollectMatches(query, kind);
  if (outcome.error != 0) abort();
  std::vector<Record> found;
  for (const ResultNode* node = outcome.list.first; node != nullptr; node = node->next)
    found.push_back(FromStudent(node->record));
  ReleaseResults(outcome.list);
  if (!(found == plain)) {
    std::fprintf(stderr, "search found %zu, a plain scan %zu\n", found.size(), plain.size());
    abort();
  }
  return 0;
}
