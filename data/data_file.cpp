#include "data/data_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "data/run_time_error.h"

#if defined(__SSE2__)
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
  bool exhausted;  // a read found the end of the file
  size_t next;     // the next unread byte of buffer
  size_t end;      // one past the last byte read into buffer
  size_t read_ahead = kDefaultReadAhead;
  // The tail lets a short line be copied in one fixed-size move, and the pass
  // over records load a whole chunk, without reading past the array.
  alignas(64) uint8_t buffer[kDefaultReadAhead + 2 * kCopyChunk];
};

DataFile data_file;

// Which operation is reading, for the place in a run-time error report.
ErrorPlace reading_for = kPlaceReadRecord;

// A name counts when it leads to something: a dangling link is no file, while
// a directory or a device under the name is there (and fails to open later).
bool FileExists(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 || (errno != ENOENT && errno != ELOOP);
}

// The first name that is there: the alias, the long name, then either one in
// any letter case. Nothing there: the alias, which then fails to open.
void BindName() {
  const char* found = nullptr;
  if (FileExists(kDataFileAlias)) {
    found = kDataFileAlias;
  } else if (FileExists(kDataFileLongName)) {
    found = kDataFileLongName;
  }
  static char listed[256];
  if (found == nullptr) {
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
  }
  std::snprintf(data_file.name, sizeof data_file.name, "%s",
                found != nullptr ? found : kDataFileAlias);
  data_file.named = true;
}

// Opens without blocking and checks the type before anything is read, so a
// FIFO or a device under the data file's name can never hang the program.
int OpenBoundName() {
  int fd = open(data_file.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return DataFileErrorCode(errno);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    int code = DataFileErrorCode(errno);
    close(fd);
    return code;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return kErrorAccessDenied;
  }
  data_file.fd = fd;
  data_file.exhausted = false;
  data_file.next = data_file.end = 0;
  return 0;
}

// Refills the read-ahead when it is used up; false at the end of the file.
bool HaveByte() {
  if (data_file.next < data_file.end) return true;
  if (data_file.exhausted || data_file.fd < 0) return false;
  // A search of a large file must still hear Ctrl-C, Ctrl-Z and fg.
  ServeConsoleEvents();
  for (;;) {
    ssize_t n = read(data_file.fd, data_file.buffer, data_file.read_ahead);
    if (n > 0) {
      data_file.next = 0;
      data_file.end = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      data_file.exhausted = true;
      return false;
    }
    if (errno != EINTR) RunTimeError(DataFileErrorCode(errno), reading_for);
  }
}

// The offset of the first CR or Ctrl-Z in bytes[0, length), or length.
size_t FindLineStop(const uint8_t* bytes, size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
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

#if defined(__SSE2__)
struct ByteSet {
  __m128i bytes[8];
  int count;
};

ByteSet SpreadBytes(const uint8_t* set, int count) {
  ByteSet spread;
  spread.count = count;
  for (int i = 0; i < count; ++i) spread.bytes[i] = _mm_set1_epi8(static_cast<char>(set[i]));
  return spread;
}

__m128i MatchAny(__m128i chunk, const ByteSet& set) {
  __m128i hits = _mm_setzero_si128();
  for (int i = 0; i < set.count; ++i)
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, set.bytes[i]));
  return hits;
}
#endif

}  // namespace

void SkipRecordsWithout(const RecordFilter& filter) {
#if defined(__SSE2__)
  const uint8_t* buffer = data_file.buffer;
  const size_t start = data_file.next;
  const size_t end = data_file.end;
  if (end - start < 64) return;
  // Line ends are counted a chunk at a time, and only where the byte after
  // them is in the buffer too, so that an LF that belongs to the last one is
  // never cut off. Only the last chunk in which the count passed a multiple of
  // five is looked at bit by bit, at the end.
  const size_t limit = end - 1;
  const ByteSet first = SpreadBytes(filter.first, filter.first_count);
  const ByteSet second = SpreadBytes(filter.second, filter.second_count);
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i ctrl_z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  size_t lines = 0;
  size_t next_record_lines = 5;
  size_t crossing_at = 0;
  unsigned crossing_bits = 0;
  size_t lines_before_crossing = 0;
  for (size_t at = start; at < limit; at += 32) {
    unsigned stop_bits = 0, line_ends = 0;
    for (int half = 0; half < 2; ++half) {
      const uint8_t* bytes = buffer + at + 16 * half;
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      __m128i stops = MatchAny(chunk, first);
      if (second.count > 0) {
        __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1));
        stops = _mm_and_si128(stops, MatchAny(after, second));
      }
      stops = _mm_or_si128(stops, _mm_cmpeq_epi8(chunk, ctrl_z));
      stop_bits |= static_cast<unsigned>(_mm_movemask_epi8(stops)) << (16 * half);
      line_ends |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, cr)))
                   << (16 * half);
    }
    if (limit - at < 32) {
      const unsigned in_buffer = (1u << (limit - at)) - 1;
      stop_bits &= in_buffer;
      line_ends &= in_buffer;
    }
    if (stop_bits != 0) line_ends &= (1u << __builtin_ctz(stop_bits)) - 1;  // only those before it
    const size_t count = static_cast<size_t>(__builtin_popcount(line_ends));
    if (lines + count >= next_record_lines) {
      crossing_at = at;
      crossing_bits = line_ends;
      lines_before_crossing = lines;
      next_record_lines = ((lines + count) / 5 + 1) * 5;
    }
    lines += count;
    if (stop_bits != 0) break;
  }
  if (next_record_lines == 5) return;  // not one whole record
  // The line end that completes the last whole record is bit number
  // (records' lines - lines before) of the crossing chunk.
  const size_t wanted = (next_record_lines - 5) - lines_before_crossing;
  for (size_t i = 1; i < wanted; ++i) crossing_bits &= crossing_bits - 1;
  size_t record_end = crossing_at + static_cast<size_t>(__builtin_ctz(crossing_bits)) + 1;
  if (buffer[record_end] == kLf) ++record_end;
  data_file.next = record_end;
#else
  (void)filter;
#endif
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
    case ENOMEDIUM:
      return 152;  // drive not ready
    case EIO:
      return 161;  // device read fault
    default:
      return 100;
  }
}

int OpenDataFile() {
  if (data_file.fd >= 0) close(data_file.fd);
  data_file.fd = -1;
  BindName();
  return OpenBoundName();
}

void RewindDataFile() {
  if (data_file.fd >= 0) close(data_file.fd);
  data_file.fd = -1;
  if (!data_file.named) BindName();
  int code = OpenBoundName();
  if (code != 0) RunTimeError(code, kPlaceReopenDataFile);
}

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
