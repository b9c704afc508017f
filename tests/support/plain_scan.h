// SPDX-License-Identifier: MIT
// How a search ended, found the plain reader's way and the search's own, so
// that a test can hold one against the other.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "search/keys.h"
#include "search/search.h"

// The records a search held, or the run-time error the program then ends with.
struct Found {
  std::vector<std::string> records;
  int error = 0;
  ErrorPlace place = {0, 0};
  bool operator==(const Found& other) const {
    return records == other.records && error == other.error && place == other.place;
  }
};

std::ostream& operator<<(std::ostream& out, const Found& found);

Found Failure(int error, ErrorPlace place);

// The five fields joined by '|'.
std::string Describe(const StudentRecord& record);

// The plain scan of the open data file: every record read through the
// 128-byte read-ahead, keyed by the rules and compared, stopping before the
// next record once 22 are held.
Found PlainScan(const char* query, SearchKind kind);

// The outcome's records or error; its list is released.
Found FoundOf(SearchOutcome& outcome);

// From now on every read of the byte at `offset` fails with errno_value, the
// plain reader's and, through ReadWithPlantedFault in the search's table,
// the search's own; a read that starts before it stops short there. A
// negative offset clears it.
void PlantReadFault(long long offset, int errno_value);
ssize_t ReadWithPlantedFault(int fd, void* bytes, size_t length, off_t offset);
