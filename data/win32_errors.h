// SPDX-License-Identifier: MIT
// What a Win32 error code means for the data file's reader: the errno value
// the POSIX-shaped calls it makes report it as, so that the one table from
// errno values to error codes (DataFileErrorCode) serves Windows too. Built
// on every system, so that the table is tested everywhere.
#pragma once

// The errno value for a Win32 error code (GetLastError); EINVAL, which the
// data file reports as any other failure, for one the table does not know;
// 0 for ERROR_HANDLE_EOF, the end of a file and no error.
int ErrnoOfWin32Error(unsigned long win32_error);
