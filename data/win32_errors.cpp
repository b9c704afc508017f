// SPDX-License-Identifier: MIT
#include "data/win32_errors.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Win32's numbers, which never change: written out so that the table builds
// on any system.
constexpr unsigned long kFileNotFound = 2;
constexpr unsigned long kPathNotFound = 3;
constexpr unsigned long kTooManyOpenFiles = 4;
constexpr unsigned long kAccessDenied = 5;
constexpr unsigned long kInvalidHandle = 6;
constexpr unsigned long kNotEnoughMemory = 8;
constexpr unsigned long kInvalidDrive = 15;
constexpr unsigned long kNotReady = 21;
constexpr unsigned long kCrc = 23;
constexpr unsigned long kSeek = 25;
constexpr unsigned long kSectorNotFound = 27;
constexpr unsigned long kReadFault = 30;
constexpr unsigned long kGenFailure = 31;
constexpr unsigned long kSharingViolation = 32;
constexpr unsigned long kLockViolation = 33;
// ReadFile given an explicit offset, as pread does, fails with this at or past the end of the file
// instead of succeeding with 0 bytes.
constexpr unsigned long kHandleEof = 38;
constexpr unsigned long kBadNetPath = 53;
constexpr unsigned long kDevNotExist = 55;
constexpr unsigned long kBadNetName = 67;
constexpr unsigned long kInvalidParameter = 87;
constexpr unsigned long kInvalidName = 123;
constexpr unsigned long kBadPathName = 161;
constexpr unsigned long kFileNameTooLong = 206;
constexpr unsigned long kDirectory = 267;
constexpr unsigned long kNoMediaInDrive = 1112;
constexpr unsigned long kIoDevice = 1117;
constexpr unsigned long kCantResolveFilename = 1921;

#ifdef _WIN32
// Checked only where the SDK's names exist: a mistyped number stops the Windows build but passes
// unnoticed elsewhere. A constant added above needs its own clause here.
static_assert(kFileNotFound == ERROR_FILE_NOT_FOUND && kPathNotFound == ERROR_PATH_NOT_FOUND &&
              kTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES &&
              kAccessDenied == ERROR_ACCESS_DENIED && kInvalidHandle == ERROR_INVALID_HANDLE &&
              kNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY && kInvalidDrive == ERROR_INVALID_DRIVE &&
              kNotReady == ERROR_NOT_READY && kCrc == ERROR_CRC && kSeek == ERROR_SEEK &&
              kSectorNotFound == ERROR_SECTOR_NOT_FOUND && kReadFault == ERROR_READ_FAULT &&
              kGenFailure == ERROR_GEN_FAILURE && kSharingViolation == ERROR_SHARING_VIOLATION &&
              kLockViolation == ERROR_LOCK_VIOLATION && kHandleEof == ERROR_HANDLE_EOF &&
              kBadNetPath == ERROR_BAD_NETPATH && kDevNotExist == ERROR_DEV_NOT_EXIST &&
              kBadNetName == ERROR_BAD_NET_NAME && kInvalidParameter == ERROR_INVALID_PARAMETER &&
              kInvalidName == ERROR_INVALID_NAME && kBadPathName == ERROR_BAD_PATHNAME &&
              kFileNameTooLong == ERROR_FILENAME_EXCED_RANGE && kDirectory == ERROR_DIRECTORY &&
              kNoMediaInDrive == ERROR_NO_MEDIA_IN_DRIVE && kIoDevice == ERROR_IO_DEVICE &&
              kCantResolveFilename == ERROR_CANT_RESOLVE_FILENAME);
#endif

}  // namespace

// Only returns the value: errno is left for the caller to set. The argument must be fetched with
// GetLastError before another Win32 call can replace it, which is why pread keeps it in a local
// first. For example, 32 gives EACCES.
int ErrnoOfWin32Error(unsigned long win32_error) {
  switch (win32_error) {
    case kFileNotFound:
    case kBadNetName:
      return ENOENT;
    // A bad directory, drive or server part is kept apart from a missing file: 2 gives ENOENT, but
    // 3 gives ENOTDIR.
    case kPathNotFound:
    case kInvalidDrive:
    case kBadNetPath:
    case kInvalidName:
    case kBadPathName:
    case kDirectory:
      return ENOTDIR;
    case kFileNameTooLong:
      return ENAMETOOLONG;
    case kCantResolveFilename:  // a loop of links
      return ELOOP;
    case kTooManyOpenFiles:
      return EMFILE;
    // After this a denied permission and another program's lock look the same to the caller.
    case kAccessDenied:
    case kSharingViolation:  // held open by another program with no sharing
    case kLockViolation:
      return EACCES;
    // MapFile also sets ENXIO itself, for an offset at or past the end of the file.
    case kNotReady:
    case kNoMediaInDrive:
    case kDevNotExist:
      return ENXIO;
    case kCrc:
    case kSeek:
    case kSectorNotFound:
    case kReadFault:
    case kGenFailure:
    case kIoDevice:
      return EIO;
    case kNotEnoughMemory:
      return ENOMEM;
    // The same errno that pread and FstatOf set when the descriptor has no handle.
    case kInvalidHandle:
      return EBADF;
    case kInvalidParameter:
      return EINVAL;
    // pread answers this code itself, with 0 bytes read, before it would call here.
    case kHandleEof:
      return 0;  // not an error: the end of the file
    // Zero, Win32's "no error", lands here too and gives EINVAL, so call this only after a
    // failure.
    default:
      return EINVAL;  // no error code of its own: "any other failure"
  }
}
