// SPDX-License-Identifier: MIT
#include "data/win32_errors.h"

#include <gtest/gtest.h>

#include "data/data_file.h"

namespace {

// Each Win32 error the data file can meet, through the errno value it is
// reported as, gives the error code the same failure gives on Linux.
TEST(Win32Errors, GiveTheDataFilesErrorCodes) {
  struct Case {
    unsigned long win32_error;
    int code;
  };
  const Case cases[] = {
      {2, 2},       // ERROR_FILE_NOT_FOUND
      {67, 2},      // ERROR_BAD_NET_NAME: a share that is not there
      {3, 3},       // ERROR_PATH_NOT_FOUND
      {15, 3},      // ERROR_INVALID_DRIVE
      {53, 3},      // ERROR_BAD_NETPATH
      {123, 3},     // ERROR_INVALID_NAME
      {161, 3},     // ERROR_BAD_PATHNAME
      {206, 3},     // ERROR_FILENAME_EXCED_RANGE
      {267, 3},     // ERROR_DIRECTORY
      {1921, 3},    // ERROR_CANT_RESOLVE_FILENAME: links in a loop
      {4, 4},       // ERROR_TOO_MANY_OPEN_FILES
      {5, 5},       // ERROR_ACCESS_DENIED, a directory's too
      {32, 5},      // ERROR_SHARING_VIOLATION
      {33, 5},      // ERROR_LOCK_VIOLATION
      {21, 152},    // ERROR_NOT_READY
      {1112, 152},  // ERROR_NO_MEDIA_IN_DRIVE
      {55, 152},    // ERROR_DEV_NOT_EXIST
      {23, 161},    // ERROR_CRC
      {25, 161},    // ERROR_SEEK
      {27, 161},    // ERROR_SECTOR_NOT_FOUND
      {30, 161},    // ERROR_READ_FAULT
      {31, 161},    // ERROR_GEN_FAILURE
      {1117, 161},  // ERROR_IO_DEVICE
      {8, 100},     // ERROR_NOT_ENOUGH_MEMORY
      {6, 100},     // ERROR_INVALID_HANDLE
      {87, 100},    // ERROR_INVALID_PARAMETER
      {50, 100},    // ERROR_NOT_SUPPORTED: not in the table
      {0xFFFF, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DataFileErrorCode(ErrnoOfWin32Error(c.win32_error)), c.code) << c.win32_error;
}

TEST(Win32Errors, TheEndOfAFileIsNoError) { EXPECT_EQ(ErrnoOfWin32Error(38), 0); }

}  // namespace
