// SPDX-License-Identifier: MIT
// The student data file: five lines a record, Windows-1257, read only.
#pragma once

#include <cstdint>

#include "data/error_place.h"
#include "data/text.h"

struct StudentRecord {
  Text name1;
  Text name2;
  Text lsp_number;
  Text group;
  Text username;
};

// The field each line of a record is read into, by its place (0 to 4):
// record.*kFieldOfLine[line].
inline constexpr Text StudentRecord::*kFieldOfLine[] = {
    &StudentRecord::name1, &StudentRecord::name2, &StudentRecord::lsp_number, &StudentRecord::group,
    &StudentRecord::username};

// The names tried in the current directory, in order. Linux has no short
// aliases, so the long name is tried as well, then either name in any letter
// case. On Windows the alias may be a short name, the long file's own or
// another file's.
constexpr const char* kDataFileAlias = "ZORVEK~1.dat";
constexpr const char* kDataFileLongName = "ZORVEK_2006.dat";

// The name OpenDataFile binds: the first of those names that leads to
// something, the alias when none does. The text lasts until the next call.
const char* FindDataFileName();

// The first two steps of that order, from what the directory holds: whether
// the alias leads to something and the name the directory lists for it
// (where short names exist, the long name it is short for; elsewhere the
// alias itself), and whether the long name leads to something. The alias
// when it is a file's own name; the long name when the alias is the long
// file's short name, or another file's (ZORVEK_2005.dat made first takes
// ZORVEK~1), which is never the data file; nullptr when neither is there.
const char* DataFileNameAmong(bool alias_there, const char* alias_listed_as, bool long_there);

// Opens the data file for reading: 0, or the error code (2 not found, 3 path
// not found, 4 no free handle, 5 access denied or not a regular file, 152 not
// ready, 161 read fault, 100 any other failure). The name found here is the
// one every later search reopens.
int OpenDataFile();

// Closes the file and opens the same name again at its first byte: 0, or the
// error code as OpenDataFile gives it. The caller ends the program with the
// run-time error report on a failure, at kPlaceReopenDataFile.
int RewindDataFile();

// True when no record data remains: the end of the file or a Ctrl-Z next.
// A read failure ends the data, and ReadFailure then says what failed where.
bool AtEndOfData();

// Fills the five fields from the next five lines; fields past the end of the
// data are empty. A read failure ends the data, as in AtEndOfData.
void ReadRecord(StudentRecord& record);

// The first read failure since the file was last opened (error 0: none): the
// error code and the place, before a record or inside one. The caller ends
// the program with the run-time error report on it.
struct ReadFailureSeen {
  int error;
  ErrorPlace place;
};
ReadFailureSeen ReadFailure();

// The next line, at most its first 255 bytes; the rest of the line is skipped.
Text ReadDataLine();

// The error code of this platform's errno value.
int DataFileErrorCode(int errno_value);

// For tests: how many bytes each read from the file asks for. The reading
// rules hold for any size; the default makes the scan fast.
constexpr int kDefaultReadAhead = 64 * 1024;
void SetReadAheadSize(int bytes);

// For the search's own reading: the open file.
int DataFileDescriptor();

// One pread through the system-call table, for this reader and the search's
// alike, tried again while a signal interrupts it: the bytes read (0 at the
// end of the file, fewer than asked where the system gives fewer), or -1
// with errno set.
long ReadDataFileAt(int fd, uint8_t* bytes, size_t length, uint64_t offset);

// For tests: forgets the open file and the name found, as at program start.
void ResetDataFile();
