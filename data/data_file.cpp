// SPDX-License-Identifier: MIT
#include "data/data_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/system_calls.h"

#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr int kErrorAccessDenied = 5;
constexpr size_t kCopyChunk = 32;

// The program's one long-lived resource.
struct DataFile {
  char name[256];  // bound at start-up, reopened by every search
  bool named;
  int fd = -1;
  bool exhausted;     // a read found the end of the file
  uint64_t position;  // of the file's byte after the last one read
  size_t next;        // the next unread byte of buffer
  size_t end;         // one past the last byte read into buffer
  size_t read_ahead = kDefaultReadAhead;
  // The tail lets a short line be copied in one fixed-size move, and the pass
  // over records load a whole chunk, without reading past the array.
  alignas(64) uint8_t buffer[kDefaultReadAhead + 2 * kCopyChunk];
};

DataFile data_file;

// Which operation is reading, for the place in a run-time error report.
ErrorPlace reading_for = kPlaceReadRecord;
ReadFailureSeen failure = {0, {0, 0}};

// A name counts when it leads to something: a dangling link is no file, while
// a directory or a device under the name is there (and fails to open later).
bool FileExists(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 || (errno != ENOENT && errno != ELOOP);
}

void BindName() {
  std::snprintf(data_file.name, sizeof data_file.name, "%s", FindDataFileName());
  data_file.named = true;
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The open handle of a regular file, or minus the error code.
int CheckedRegularFile(int fd) {
  struct stat info;
  int code = 0;
  if (System().fstat(fd, &info) != 0) {
    code = DataFileErrorCode(errno);
  } else if (!S_ISREG(info.st_mode)) {
    code = kErrorAccessDenied;
  }
  if (code == 0) return fd;
  close(fd);
  return -code;
}

// Opening a node can act on it (a socket refuses, a FIFO waits for a writer,
// a device may rewind a tape), so the type behind the name is learnt first
// from a handle that opens nothing, and only a regular file is then opened,
// through that same handle: a node swapped in meanwhile cannot slip past.
// The open handle, or minus the error code.
int OpenRegularFile(const char* name) {
#ifdef _WIN32
  // Opening a name for reading acts on nothing but a few devices, which the
  // name's type, checked once it is open, then turns away.
  const int fd = System().open(name, kReadFlags);
  return fd < 0 ? -DataFileErrorCode(errno) : CheckedRegularFile(fd);
#else
  int path_fd = System().open(name, O_PATH | O_CLOEXEC);
  if (path_fd < 0) return -DataFileErrorCode(errno);
  int checked = CheckedRegularFile(path_fd);
  if (checked < 0) return checked;
  char reopen[32];
  std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", path_fd);
  int fd = System().open(reopen, kReadFlags);
  int open_errno = errno;
  // Without /proc, or without a second descriptor to spare (ulimit -n), the
  // first is given back and the name opened again: what it now leads to is
  // checked again, on the descriptor that is read.
  if (fd < 0 && (open_errno == ENOENT || open_errno == EMFILE)) {
    close(path_fd);
    path_fd = -1;
    fd = System().open(name, kReadFlags);
    open_errno = errno;
  }
  if (path_fd >= 0) close(path_fd);
  return fd < 0 ? -DataFileErrorCode(open_errno) : CheckedRegularFile(fd);
#endif
}

int OpenBoundName() {
  const int fd = OpenRegularFile(data_file.name);
  if (fd < 0) return -fd;
  data_file.fd = fd;
  data_file.exhausted = false;
  data_file.position = 0;
  data_file.next = data_file.end = 0;
  failure = {0, {0, 0}};
  return 0;
}

// Refills the read-ahead when it is used up; false at the end of the file.
bool HaveByte() {
  if (data_file.next < data_file.end) return true;
  if (data_file.exhausted || data_file.fd < 0) return false;
  long n = ReadDataFileAt(data_file.fd, data_file.buffer, data_file.read_ahead, data_file.position);
  if (n < 0) failure = {DataFileErrorCode(errno), reading_for};
  if (n <= 0) {
    data_file.exhausted = true;
    return false;
  }
  data_file.position += static_cast<uint64_t>(n);
  data_file.next = 0;
  data_file.end = static_cast<size_t>(n);
  return true;
}

// The offset of the first CR or Ctrl-Z in bytes[0, length), or length.
size_t FindLineStop(const uint8_t* bytes, size_t length) {
  size_t i = 0;
#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i ctrl_z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  for (; i + 16 <= length; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, ctrl_z)));
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < length; ++i)
    if (bytes[i] == kCr || bytes[i] == kCtrlZ) return i;
  return length;
}

// The common case, a whole line and its line end in the buffer, in one pass;
// false, having taken nothing, for everything else.
bool ReadWholeLineInBuffer(Text& line) {
  const uint8_t* bytes = data_file.buffer + data_file.next;
  const size_t available = data_file.end - data_file.next;
  const size_t stop =
      FindLineStop(bytes, available < kTextCapacity + 1 ? available : kTextCapacity + 1);
  if (stop > kTextCapacity || stop + 1 >= available) return false;  // too long, or its end unseen
  if (stop <= kCopyChunk) {
    std::memcpy(line.bytes, bytes, kCopyChunk);  // a fixed size: two moves, no call
  } else {
    std::memcpy(line.bytes, bytes, stop);
  }
  line.length = static_cast<uint8_t>(stop);
  if (bytes[stop] == kCtrlZ) {
    data_file.next += stop;  // left unread: it ends the data
  } else {
    data_file.next += stop + 1 + (bytes[stop + 1] == kLf ? 1 : 0);
  }
  return true;
}

void ReadLineInto(Text& line) {
  if (ReadWholeLineInBuffer(line)) return;
  line.length = 0;
  // Copy up to the line's end, a Ctrl-Z, the end of the file or 255 bytes.
  while (line.length < kTextCapacity && HaveByte()) {
    const uint8_t* bytes = data_file.buffer + data_file.next;
    size_t available = data_file.end - data_file.next;
    size_t room = kTextCapacity - line.length;
    size_t wanted = available < room ? available : room;
    size_t taken = FindLineStop(bytes, wanted);
    std::memcpy(line.bytes + line.length, bytes, taken);
    line.length = static_cast<uint8_t>(line.length + taken);
    data_file.next += taken;
    if (taken < wanted) break;  // stopped at a CR or Ctrl-Z
  }
  // Skip the rest of the line. HaveByte refills the buffer, so a CR that ends
  // one block still pairs with an LF that starts the next.
  while (HaveByte()) {
    const uint8_t* bytes = data_file.buffer + data_file.next;
    size_t available = data_file.end - data_file.next;
    size_t skipped = FindLineStop(bytes, available);
    data_file.next += skipped;
    if (skipped == available) continue;
    if (data_file.buffer[data_file.next] == kCtrlZ) return;  // left unread: it ends the data
    ++data_file.next;
    if (HaveByte() && data_file.buffer[data_file.next] == kLf) ++data_file.next;
    return;
  }
}

}  // namespace

namespace {

// The name the directory lists for what the alias leads to: on Windows the
// long name, where the alias is a short one.
std::string AliasListedAs() {
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(kDataFileAlias, &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    return found.cFileName;
  }
#endif
  return kDataFileAlias;
}

}  // namespace

const char* DataFileNameAmong(bool alias_there, const char* alias_listed_as, bool long_there) {
  if (alias_there)
    return strcasecmp(alias_listed_as, kDataFileAlias) == 0 ? kDataFileAlias : kDataFileLongName;
  return long_there ? kDataFileLongName : nullptr;
}

// The first name that is there: the alias (unless it is only some other
// file's short name), the long name, then either one in any letter case.
// Nothing there: the alias, which then fails to open.
const char* FindDataFileName() {
  const bool alias_there = FileExists(kDataFileAlias);
  const std::string alias_listed = alias_there ? AliasListedAs() : std::string(kDataFileAlias);
  if (const char* name =
          DataFileNameAmong(alias_there, alias_listed.c_str(), FileExists(kDataFileLongName)))
    return name;
  static char listed[256];
  const char* found = nullptr;
  if (DIR* directory = opendir(".")) {
    const char* wanted[] = {kDataFileAlias, kDataFileLongName};
    for (const char* name : wanted) {
      rewinddir(directory);
      while (dirent* entry = readdir(directory)) {
        if (strcasecmp(entry->d_name, name) != 0 || !FileExists(entry->d_name)) continue;
        std::snprintf(listed, sizeof listed, "%s", entry->d_name);
        found = listed;
        break;
      }
      if (found != nullptr) break;
    }
    closedir(directory);
  }
  return found != nullptr ? found : kDataFileAlias;
}

int DataFileErrorCode(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return 152;  // drive not ready
    case EIO:
      return 161;  // device read fault
    default:
      return 100;
  }
}

long ReadDataFileAt(int fd, uint8_t* bytes, size_t length, uint64_t offset) {
  for (;;) {
    const ssize_t n = System().pread(fd, bytes, length, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int DataFileDescriptor() { return data_file.fd; }

int OpenDataFile() {
  if (data_file.fd >= 0) close(data_file.fd);
  data_file.fd = -1;
  BindName();
  return OpenBoundName();
}

int RewindDataFile() {
  if (data_file.fd >= 0) close(data_file.fd);
  data_file.fd = -1;
  if (!data_file.named) BindName();
  return OpenBoundName();
}

ReadFailureSeen ReadFailure() { return failure; }

bool AtEndOfData() {
  reading_for = kPlaceReadBeforeRecord;
  if (!HaveByte()) return true;
  return data_file.buffer[data_file.next] == kCtrlZ;
}

Text ReadDataLine() {
  Text line;
  ReadLineInto(line);
  return line;
}

void ReadRecord(StudentRecord& record) {
  reading_for = kPlaceReadRecord;
  ReadLineInto(record.name1);
  ReadLineInto(record.name2);
  ReadLineInto(record.lsp_number);
  ReadLineInto(record.group);
  ReadLineInto(record.username);
}

void SetReadAheadSize(int bytes) {
  if (bytes < 1) bytes = 1;
  if (bytes > kDefaultReadAhead) bytes = kDefaultReadAhead;
  data_file.read_ahead = static_cast<size_t>(bytes);
}

void ResetDataFile() {
  if (data_file.fd >= 0) close(data_file.fd);
  data_file.fd = -1;
  data_file.named = false;
  data_file.next = data_file.end = 0;
}
