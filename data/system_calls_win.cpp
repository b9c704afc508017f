// SPDX-License-Identifier: MIT
// The system-call table on Windows, and the POSIX-shaped calls posix_win.h
// declares: descriptors are the C runtime's, each over a Win32 handle.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "data/data_file.h"
#include "data/posix_win.h"
#include "data/system_calls.h"
#include "data/win32_errors.h"

namespace {

void SetErrnoFromLastError() { errno = ErrnoOfWin32Error(GetLastError()); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Never creates, never writes; shared with every other reader and writer,
// as a file opened on Linux is.
int OpenOf(const char* path, int) {
  HANDLE handle =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// A disk file is a regular one; a console, a printer, NUL or a pipe is not.
// The size is the handle's, 64 bits wide whatever the C runtime's stat has.
int FstatOf(int fd, struct stat* info) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  std::memset(info, 0, sizeof *info);
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    SetErrnoFromLastError();
    return -1;
  }
  info->st_mode = type == FILE_TYPE_DISK ? S_IFREG : type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR;
  LARGE_INTEGER size;
  if (type == FILE_TYPE_DISK && GetFileSizeEx(handle, &size)) info->st_size = size.QuadPart;
  return 0;
}

int NoFadvise(int, off_t, off_t, int) { return 0; }

// Windows does not tell what the cache holds: the search then judges the
// reads by their time.
int NoCacheStat(int, CacheStatRange*, CacheStat*) {
  errno = ENOSYS;
  return -1;
}

int AffinityOf(cpu_set_t* cpus) {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    SetErrnoFromLastError();
    return -1;
  }
  cpus->bits = process;
  return 0;
}

// Windows has no /proc or /sys: every such file is missing.
ssize_t NoSystemFile(const char*, char*, size_t) {
  errno = ENOENT;
  return -1;
}

long OnlineCpus() { return static_cast<long>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); }

SearchSystemCalls current = SystemCallsOfTheSystem();

}  // namespace

long sysconf(int name) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  switch (name) {
    case _SC_PAGESIZE:
      return static_cast<long>(info.dwPageSize);
    case _SC_NPROCESSORS_ONLN:
      return OnlineCpus();
    default:
      errno = EINVAL;
      return -1;
  }
}

ssize_t pread(int fd, void* bytes, size_t length, off_t offset) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  const DWORD wanted = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
  DWORD got = 0;
  if (ReadFile(handle, bytes, wanted, &got, &at)) return static_cast<ssize_t>(got);
  const DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) return 0;
  errno = ErrnoOfWin32Error(error);
  return -1;
}

// No read that takes only what is in memory: the caller reads plainly.
ssize_t preadv2(int, const iovec*, int, off_t, int) {
  errno = EOPNOTSUPP;
  return -1;
}

int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
  return NoFadvise(fd, offset, length, advice);
}

namespace {

// Address space for `length` bytes that nothing holds: Windows cannot give
// back part of a reservation, so a reservation to be cut down (the search's
// way to an aligned address) is only an address, mapped at with MAP_FIXED.
void* FreeAddressFor(size_t length) {
  void* at = VirtualAlloc(nullptr, length, MEM_RESERVE, PAGE_NOACCESS);
  if (at == nullptr) return MAP_FAILED;
  VirtualFree(at, 0, MEM_RELEASE);
  return at;
}

// A view of the file's bytes from `offset` (a multiple of 64 KiB), as far
// as the file goes: past its end Windows maps nothing, where Linux maps the
// rest of the last page with zeros, and Windows zeros that rest too.
void* MapFile(void* at, size_t length, int fd, off_t offset, bool fixed) {
  HANDLE file = HandleOf(fd);
  LARGE_INTEGER size;
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
    errno = EBADF;
    return MAP_FAILED;
  }
  const uint64_t from = static_cast<uint64_t>(offset);
  const uint64_t file_size = static_cast<uint64_t>(size.QuadPart);
  if (from >= file_size) {
    errno = ENXIO;
    return MAP_FAILED;
  }
  const uint64_t room = file_size - from;
  const size_t mapped = room < length ? static_cast<size_t>(room) : length;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    SetErrnoFromLastError();
    return MAP_FAILED;
  }
  void* view = MapViewOfFileEx(mapping, FILE_MAP_READ, static_cast<DWORD>(from >> 32),
                               static_cast<DWORD>(from), mapped, fixed ? at : nullptr);
  if (view == nullptr) SetErrnoFromLastError();
  CloseHandle(mapping);  // the view holds the mapping
  return view != nullptr ? view : MAP_FAILED;
}

}  // namespace

void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  const bool fixed = (flags & MAP_FIXED) != 0;
  if ((flags & MAP_ANONYMOUS) == 0) return MapFile(at, length, fd, offset, fixed);
  if (protection == PROT_NONE) return FreeAddressFor(length);
  void* memory = VirtualAlloc(fixed ? at : nullptr, length, MEM_RESERVE | MEM_COMMIT,
                              (protection & PROT_WRITE) != 0 ? PAGE_READWRITE : PAGE_READONLY);
  if (memory == nullptr) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return memory;
}

// Gives back a whole view or a whole allocation; a part of one (the rest of
// an address that was only looked up) holds nothing to give back.
int munmap(void* at, size_t) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(at, &info, sizeof info) == 0 || info.State == MEM_FREE) return 0;
  if (info.AllocationBase != at) return 0;
  if (info.Type == MEM_MAPPED) return UnmapViewOfFile(at) ? 0 : -1;
  return VirtualFree(at, 0, MEM_RELEASE) ? 0 : -1;
}

// No advice is taken; pages a search has passed stay in the view until it
// goes, as the system's cache holds them anyway. A view holds no page past
// the file's end, so every page of it can be read in.
int madvise(void*, size_t, int advice) {
  if (advice == MADV_HUGEPAGE) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

void* memrchr(const void* bytes, int byte, size_t length) {
  const unsigned char* start = static_cast<const unsigned char*>(bytes);
  for (size_t i = length; i > 0; --i)
    if (start[i - 1] == static_cast<unsigned char>(byte))
      return const_cast<unsigned char*>(start + i - 1);
  return nullptr;
}

SearchSystemCalls SystemCallsOfTheSystem() {
  return {RewindDataFile, OpenOf,       pread,      preadv2,       FstatOf,
          posix_fadvise,  mmap,         munmap,     madvise,       NoCacheStat,
          AffinityOf,     NoSystemFile, OnlineCpus, pthread_create};
}

const SearchSystemCalls& System() { return current; }

void SetSystemCallsForTests(const SearchSystemCalls& calls) { current = calls; }
