// SPDX-License-Identifier: MIT
#include "tests/support/plain_scan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "search/tuning.h"
#include "tests/support/reference_key.h"

namespace {

// Scans the data file one record at a time as a yardstick for the search, and brings both ways of
// searching to the same Found. The planted fault is shared state: PlantReadFault sets it, and it
// stays until a negative offset clears it. PlainScan puts ReadWithPlantedFault into the tuning
// only while it scans, then restores the tuning it met.
struct {
  long long offset = -1;
  int errno_value = 0;
} planted_fault;

}  // namespace

std::ostream& operator<<(std::ostream& out, const Found& found) {
  if (found.error != 0) {
    char place[16];
    std::snprintf(place, sizeof place, "%04X:%04X", found.place.segment, found.place.offset);
    return out << "error " << found.error << " at " << place;
  }
  out << found.records.size() << " records:";
  for (const std::string& record : found.records) out << " [" << record << "]";
  return out;
}

// A failure carries no records, so two failures are equal when error and place agree, however many
// matches came before.
Found Failure(int error, ErrorPlace place) { return {{}, error, place}; }

std::string Describe(const StudentRecord& r) {
  return std::string(View(r.name1)) + "|" + std::string(View(r.name2)) + "|" +
         std::string(View(r.lsp_number)) + "|" + std::string(View(r.group)) + "|" +
         std::string(View(r.username));
}

namespace {

Found ScanAsTheReaderDoes(const char* query, SearchKind kind) {
  Found found;
  const std::string wanted(View(NormaliseQuery(MakeText(query))));
  SetReadAheadSize(128);
  if (int code = RewindDataFile(); code != 0) return Failure(code, kPlaceReopenDataFile);
  StudentRecord record;
  for (;;) {
    const bool at_end = AtEndOfData();
    // Looked at before at_end and the limit: a failure met while testing for the end counts even
    // with 22 records held.
    if (ReadFailure().error != 0) return Failure(ReadFailure().error, ReadFailure().place);
    if (at_end || found.records.size() >= 22) return found;
    ReadRecord(record);
    if (ReadFailure().error != 0) return Failure(ReadFailure().error, ReadFailure().place);
    // An empty query matches nothing here; find alone would report it in every key.
    if (!wanted.empty() && ReferenceKey(record, kind).find(wanted) != std::string::npos)
      found.records.push_back(Describe(record));
  }
}

}  // namespace

// The reader reads through the system-call table, as the search does: the
// planted fault is put under whatever table is in force meanwhile.
Found PlainScan(const char* query, SearchKind kind) {
  const SearchTuning before = Tuning();
  SearchTuning planted = before;
  if (planted_fault.offset >= 0) planted.calls.pread = ReadWithPlantedFault;
  SetSearchTuningForTests(planted);
  const Found found = ScanAsTheReaderDoes(query, kind);
  SetSearchTuningForTests(before);
  return found;
}

Found FoundOf(SearchOutcome& outcome) {
  Found found;
  for (const ResultNode* node = outcome.list.first; node != nullptr; node = node->next)
    found.records.push_back(Describe(node->record));
  // The records were copied out above, as the nodes are gone after this. It comes before the error
  // check so that a failed search's list is released too.
  ReleaseResults(outcome.list);
  if (outcome.error != 0) return Failure(outcome.error, outcome.place);
  return found;
}

void PlantReadFault(long long offset, int errno_value) {
  planted_fault.offset = offset;
  planted_fault.errno_value = errno_value;
}

ssize_t ReadWithPlantedFault(int fd, void* bytes, size_t length, off_t offset) {
  const long long at = planted_fault.offset;
  if (at >= 0 && static_cast<long long>(offset) + static_cast<long long>(length) > at) {
    if (offset >= at) {
      errno = planted_fault.errno_value;
      return -1;
    }
    // With the fault at 100, a read of 64 bytes at 64 is cut to 36, and the next one, at 100,
    // fails.
    length = static_cast<size_t>(at - offset);
  }
  return pread(fd, bytes, length, offset);
}
