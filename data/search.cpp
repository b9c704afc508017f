// SPDX-License-Identifier: MIT
#include "data/search.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "console/console.h"
#include "data/run_time_error.h"
#include "data/scan_kernel.h"
#include "data/text_conversion.h"

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr int kRecordLines = 5;

int live_nodes = 0;
int allocations_before_failure = -1;
int threads_wanted = 0;
size_t chunk_wanted = 0;
ScanKernel kernel_wanted = nullptr;

// The reader the program had before this scan read 128 bytes at a time; a
// fault is met where that reader would have met it, so reads are retried in
// blocks of this size to find the first that fails.
constexpr uint64_t kFaultBlock = 128;

// Each thread's share of a round, and the whole share of a search on one
// thread. Big enough that a round's hand-over costs little, small enough to
// stay in the CPU's cache between the read and the scan: 128 KiB on 14
// threads took 0.55 of the time of 512 KiB on 8, in a third less memory.
constexpr size_t kDefaultChunk = 128 * 1024;
constexpr size_t kDefaultSingleChunk = 1024 * 1024;
// Files smaller than this are read on one thread: starting others costs more.
constexpr uint64_t kThreadsFrom = 16 * 1024 * 1024;
// With fewer CPUs than this a search takes one thread, which maps the file
// instead of copying it: on 1 GiB held in huge pages, one thread took 0.050 s
// where two copying took 0.104 and four 0.067; held in small pages, one
// thread mapping and two copying came out even (0.12-0.15 s).
constexpr int kPoolFromCpus = 4;
// More threads than this would only wait for memory: copies from the page
// cache still gained from 8 threads to 14, the most measured.
constexpr int kMostThreads = 16;
// The console hears Ctrl-C, suspension and resizes at least this often.
constexpr uint64_t kServeEvery = 4 * 1024 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
// About a round's time: long enough to catch the next round without sleeping.
constexpr int kSpins = 1 << 14;

bool Contains(const Text& key, const Text& query) {
  if (query.length == 0 || query.length > key.length) return false;
  const char first = query.bytes[0];
  const int last_start = key.length - query.length;
  for (int at = 0; at <= last_start; ++at) {
    if (key.bytes[at] != first) continue;
    if (std::memcmp(key.bytes + at + 1, query.bytes + 1, query.length - 1u) == 0) return true;
  }
  return false;
}

// Folds bytes into the key after what it holds, as far as its capacity allows.
void AppendFolded(Text& key, const Text& text) {
  const int room = kTextCapacity - key.length;
  const int n = text.length < room ? text.length : room;
  char* out = key.bytes + key.length;
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<char>(kSearchFoldTable[static_cast<uint8_t>(text.bytes[i])]);
  key.length = static_cast<uint8_t>(key.length + n);
}

void BuildKey(const StudentRecord& record, SearchKind kind, Text& key) {
  key.length = 0;
  switch (kind) {
    case SearchKind::ByName:
      AppendFolded(key, record.name1);
      Append(key, ' ');
      AppendFolded(key, record.name2);
      break;
    case SearchKind::ByLspNumber:
      Append(key, View(record.lsp_number));  // matched exactly as stored
      break;
    case SearchKind::ByUsername:
      AppendFolded(key, record.username);
      break;
  }
}

ResultNode* NewNode() {
  if (allocations_before_failure == 0) return nullptr;
  if (allocations_before_failure > 0) --allocations_before_failure;
  ResultNode* node = new (std::nothrow) ResultNode;
  if (node != nullptr) ++live_nodes;
  return node;
}

void AppendMatch(ResultList& list, const StudentRecord& record) {
  ResultNode* node = NewNode();
  if (node == nullptr) RunTimeError(kErrorOutOfMemory, kPlaceResultNode);
  node->prev = list.last;
  node->record = record;
  node->next = nullptr;
  if (list.last != nullptr) {
    list.last->next = node;
  } else {
    list.first = node;
  }
  list.last = node;
  ++list.count;
}

// Rough letter frequencies in names, for picking the rarest bytes to look
// for; lower is rarer. The first digits of a number are shared by many.
int Commonness(uint8_t c, int at, int length) {
  static constexpr const char* kByFrequency = "AISENURTOLKVMDGPJBZCYHFWXQ";
  for (int rank = 0; kByFrequency[rank] != '\0'; ++rank)
    if (kByFrequency[rank] == c) return 26 - rank;
  if (c >= '0' && c <= '9') return at < length / 2 ? 24 : 8;
  return c == ' ' ? 30 : 4;
}

// The tests that pick out every raw byte the key of the kind shows as c.
// False when that takes more tests than a class holds; the byte is then not
// looked for, whatever the fold table holds.
bool ClassOf(uint8_t c, SearchKind kind, ByteClass& out) {
  out.count = 0;
  if (kind == SearchKind::ByLspNumber) {
    out.count = 1;
    out.or_mask[0] = 0;
    out.value[0] = c;
    return true;
  }
  bool shown_as[256];
  for (int b = 0; b < 256; ++b) shown_as[b] = kSearchFoldTable[b] == c;
  for (int b = 0; b < 256; ++b) {
    if (!shown_as[b]) continue;
    shown_as[b] = false;
    uint8_t mask = 0, value = static_cast<uint8_t>(b);
    if (shown_as[b ^ 0x20]) {  // a letter and its other case in one test
      shown_as[b ^ 0x20] = false;
      mask = 0x20;
      value = static_cast<uint8_t>(b | 0x20);
    }
    if (out.count == ByteClass::kMostTests) return false;
    out.or_mask[out.count] = mask;
    out.value[out.count] = value;
    ++out.count;
  }
  return true;
}

bool InClass(const ByteClass& c, uint8_t byte) {
  for (int i = 0; i < c.count; ++i)
    if ((byte | c.or_mask[i]) == c.value[i]) return true;
  return false;
}

enum class Plan { kNothingMatches, kCandidates, kEveryRecord };

constexpr int kWidePair = 3;

// A filter the query allows, with the run of classes its candidates are
// checked against in the block.
struct FilterOption {
  ScanFilter filter;
  ByteClass run[kTextCapacity + 1];
};

// The in-line pairs tried for each query, the rarest by letter frequency.
constexpr int kMostPairOptions = 3;
// The widest pair gives one more, each blank two, the first few blanks' alone.
constexpr int kMostOptions = kMostPairOptions + 1 + 8;

ScanFilter NoFilter() {
  ScanFilter filter{};
  filter.any = false;
  filter.run = nullptr;
  return filter;
}

// Stored in the option: the bytes [from, to) of the query as its run, with
// `first` at `at` and `second` `distance` later (0: none).
void SetRun(FilterOption& option, const ByteClass* classes, int from, int to, int at,
            int distance) {
  ScanFilter& f = option.filter;
  f = NoFilter();
  f.any = true;
  for (int i = from; i < to; ++i) option.run[i - from] = classes[i];
  f.run = option.run;
  f.run_length = to - from;
  f.run_first = at - from;
  f.first = classes[at];
  if (distance > 0) {
    f.second = classes[at + distance];
    f.distance = distance;
  }
}

struct PairScore {
  long score;
  int i, j;  // j < 0: the byte at i alone
};

// Rarer first; of pairs as rare, the widest: fewer places in a field can hold it.
bool RarerPair(const PairScore& a, const PairScore& b) {
  if (a.score != b.score) return a.score < b.score;
  return (a.j < 0 ? 0 : a.j - a.i) > (b.j < 0 ? 0 : b.j - b.i);
}

// The most usable byte of query[from, to): the rarest by letter frequency.
int RarestIn(const Text& query, int from, int to) {
  int best = from;
  for (int i = from + 1; i < to; ++i)
    if (Commonness(static_cast<uint8_t>(query.bytes[i]), i, query.length) <
        Commonness(static_cast<uint8_t>(query.bytes[best]), best, query.length))
      best = i;
  return best;
}

// Digits are few, so any two of them are common: numbers are looked for by
// three, every byte compared as it is, unless the pair is wide enough to fit
// few places in a number. A third byte costs the scan more than the
// candidates it spares there.
void AddThirdDigit(const Text& query, const ByteClass* classes, int from, int to,
                   FilterOption& option) {
  ScanFilter& f = option.filter;
  const int best_i = from + f.run_first;
  if (f.distance == 0 || f.distance >= kWidePair) return;
  const int best_j = best_i + f.distance;
  int best_k = -1;
  long best_weight = 0;
  for (int k = from; k < to; ++k) {
    if (k == best_i || k == best_j) continue;
    const long weight = Commonness(static_cast<uint8_t>(query.bytes[k]), k, query.length);
    if (best_k < 0 || weight < best_weight) {
      best_k = k;
      best_weight = weight;
    }
  }
  if (best_k < 0) return;
  int at[3] = {best_i, best_j, best_k};
  std::sort(at, at + 3);
  f.first = classes[at[0]];
  f.second = classes[at[1]];
  f.distance = at[1] - at[0];
  f.third = classes[at[2]];
  f.third_distance = at[2] - at[0];
  f.run_first = at[0] - from;
}

// Every filter of two query bytes at a fixed distance (or one byte, when the
// query has no two that will do) that each matching record passes on one of
// its raw lines, the likeliest to be rare first. In a name query a blank
// stands for the joint between the two lines of the name as often as for a
// stored blank, so no pair spans one: the pairs lie within the blank-free
// parts, and a part beside a blank is also looked for with the byte that a
// joint or a blank leaves beside it. After the first line's part that is a
// CR (a key has room for the joint only when the line is shorter than the
// key, so no cut lies there) or the end of the data; before the second
// line's part, a CR or the LF of a CR LF.
Plan ChooseFilters(const Text& query, SearchKind kind, FilterOption* options, int& count) {
  count = 0;
  const int n = query.length;
  if (n == 0) return Plan::kNothingMatches;
  ByteClass classes[kTextCapacity + 1];
  bool usable[kTextCapacity];
  int segment[kTextCapacity];
  int segments = 0;
  bool in_segment = false;
  for (int i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(query.bytes[i]);
    if (c == kCr || c == kCtrlZ) return Plan::kNothingMatches;  // no key holds them
    usable[i] = ClassOf(c, kind, classes[i]);
    if (usable[i] && classes[i].count == 0) return Plan::kNothingMatches;
    const bool gap = kind == SearchKind::ByName && c == ' ';
    if (gap) usable[i] = false;
    if (!gap && !in_segment) ++segments;
    in_segment = !gap;
    segment[i] = segments;
  }
  PairScore pairs[kMostPairOptions + 1];  // the rarest, and room for one more or the widest
  int pair_count = 0;
  auto consider = [&](PairScore pair) {
    int at = pair_count < kMostPairOptions ? pair_count++ : kMostPairOptions;
    pairs[at] = pair;
    for (; at > 0 && RarerPair(pairs[at], pairs[at - 1]); --at) std::swap(pairs[at], pairs[at - 1]);
  };
  // Letter frequencies know nothing of the file: the widest pair, which few
  // places in a short field can hold, is tried beside the rarest ones.
  PairScore widest = {0, -1, -1};
  for (int i = 0; i < n; ++i) {
    if (!usable[i]) continue;
    const long wi = Commonness(static_cast<uint8_t>(query.bytes[i]), i, n) + 2;
    consider({wi * 40, i, -1});
    for (int j = i + 1; j < n && segment[j] == segment[i]; ++j) {
      if (!usable[j]) continue;
      consider({wi * (Commonness(static_cast<uint8_t>(query.bytes[j]), j, n) + 2), i, j});
      if (j - i > widest.j - widest.i) widest = {0, i, j};
    }
  }
  bool widest_listed = widest.i < 0;
  for (int p = 0; p < pair_count; ++p)
    widest_listed = widest_listed || (pairs[p].i == widest.i && pairs[p].j == widest.j);
  if (!widest_listed) pairs[pair_count++] = widest;
  if (pair_count == 0) {
    // Only blanks. The joint gives a name key one blank; more in a row need
    // a blank stored in a name line.
    if (kind != SearchKind::ByName || n < 2) return Plan::kEveryRecord;
    options[0].filter = NoFilter();
    options[0].filter.any = true;
    options[0].filter.first = {1, {0}, {' '}};
    count = 1;
    return Plan::kCandidates;
  }
  for (int p = 0; p < pair_count; ++p) {
    const int i = pairs[p].i;
    // The run: the bytes of the pair's segment, while they can be looked for.
    int from = i, to = i + 1;
    while (from > 0 && usable[from - 1] && segment[from - 1] == segment[i]) --from;
    while (to < n && usable[to] && segment[to] == segment[i]) ++to;
    FilterOption& option = options[count++];
    SetRun(option, classes, from, to, i, pairs[p].j < 0 ? 0 : pairs[p].j - i);
    if (kind == SearchKind::ByLspNumber) AddThirdDigit(query, classes, from, to, option);
  }
  if (kind != SearchKind::ByName) return Plan::kCandidates;
  const ByteClass line_end_or_blank = {2, {0, 0}, {kCr, ' '}};
  const ByteClass line_start_or_blank = {3, {0, 0, 0}, {kCr, kLf, ' '}};
  for (int b = 0; b < n && count + 2 <= kMostOptions; ++b) {
    if (query.bytes[b] != ' ') continue;
    if (b > 0 && usable[b - 1]) {  // a part ends here
      int from = b - 1;
      while (from > 0 && usable[from - 1]) --from;
      const int at = RarestIn(query, from, b);
      classes[b] = line_end_or_blank;
      SetRun(options[count++], classes, from, b + 1, at, b - at);
      classes[b] = ByteClass{};
    }
    if (b + 1 < n && usable[b + 1]) {  // a part starts after it
      int to = b + 2;
      while (to < n && usable[to]) ++to;
      const int at = RarestIn(query, b + 1, to);
      classes[b] = line_start_or_blank;
      SetRun(options[count++], classes, b, to, b, at - b);
      classes[b] = ByteClass{};
    }
  }
  return Plan::kCandidates;
}

// One record read line by line from pieces of the file that arrive in order,
// as the record-at-a-time reader would read it: CR or CR LF ends a line, a
// field keeps the first 255 bytes of its line, and at the end of the data the
// fields left are empty.
struct RecordReader {
  StudentRecord record;
  int field;
  bool lf_may_follow;  // the last byte taken was a CR ending a line inside the record
  uint64_t index;      // of the record in the file
};

void StartRecord(RecordReader& reader, uint64_t index) {
  reader.record.name1.length = reader.record.name2.length = 0;
  reader.record.lsp_number.length = reader.record.group.length = 0;
  reader.record.username.length = 0;
  reader.field = 0;
  reader.lf_may_follow = false;
  reader.index = index;
}

Text& Field(StudentRecord& record, int field) {
  switch (field) {
    case 0:
      return record.name1;
    case 1:
      return record.name2;
    case 2:
      return record.lsp_number;
    case 3:
      return record.group;
    default:
      return record.username;
  }
}

// kKeyed: the lines a key is made of are read, and the reader was asked to
// stop there.
enum class Fed { kMore, kEndedOnCr, kEndedWithData, kKeyed };

// Takes bytes[at, limit), all of them data; `data_ends` says no data follows
// `limit`. Returns where it stopped and whether the record is complete: after
// its fifth CR (an LF after it not taken), or at the end of the data.
Fed Feed(RecordReader& reader, const uint8_t* bytes, size_t& at, size_t limit, bool data_ends,
         int lines = kRecordLines) {
  for (;;) {
    if (at == limit) return data_ends ? Fed::kEndedWithData : Fed::kMore;
    if (reader.lf_may_follow) {
      reader.lf_may_follow = false;
      if (bytes[at] == kLf && ++at == limit) continue;
    }
    Text& text = Field(reader.record, reader.field);
    const void* cr = std::memchr(bytes + at, kCr, limit - at);
    const size_t stop =
        cr != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - bytes) : limit;
    const size_t room = kTextCapacity - text.length;
    const size_t taken = stop - at < room ? stop - at : room;
    std::memcpy(text.bytes + text.length, bytes + at, taken);
    text.length = static_cast<uint8_t>(text.length + taken);
    at = stop;
    if (stop == limit) continue;
    ++at;
    if (++reader.field == kRecordLines) return Fed::kEndedOnCr;
    if (reader.field == lines) return Fed::kKeyed;
    reader.lf_may_follow = true;
  }
}

// The record's first lines that hold every field its key is made of.
int KeyedLines(SearchKind kind) {
  switch (kind) {
    case SearchKind::ByName:
      return 2;
    case SearchKind::ByLspNumber:
      return 3;
    case SearchKind::ByUsername:
      return kRecordLines;
  }
  return kRecordLines;
}

bool FieldIsKeyed(SearchKind kind, uint64_t field) {
  switch (kind) {
    case SearchKind::ByName:
      return field <= 1;
    case SearchKind::ByLspNumber:
      return field == 2;
    case SearchKind::ByUsername:
      return field == 4;
  }
  return true;
}

// The file read by rounds: in each, every thread reads and scans its own
// chunk of consecutive bytes, one after the other in one buffer.
struct ChunkRead {
  uint64_t offset;
  size_t wanted;
  size_t got;  // bytes read before the end of the file or a fault
  bool fault;  // reading the byte at offset + got failed
  int fault_errno;
  bool lost = false;  // a page of the mapping could not be read while it was scanned
};

// A failure is looked for again a block at a time, so that it is found in
// the first block that fails, with that block's own error. A failure that
// does not come back still stands, where it was met.
void ReadChunk(int fd, uint8_t* bytes, ChunkRead& chunk) {
  chunk.got = 0;
  chunk.fault = false;
  while (chunk.got < chunk.wanted) {
    long n =
        ReadDataFileAt(fd, bytes + chunk.got, chunk.wanted - chunk.got, chunk.offset + chunk.got);
    if (n == 0) return;
    if (n < 0) break;
    chunk.got += static_cast<size_t>(n);
  }
  if (chunk.got == chunk.wanted) return;
  const size_t failed_at = chunk.got;
  const int failed_errno = errno;
  while (chunk.got < chunk.wanted) {
    const uint64_t at = chunk.offset + chunk.got;
    uint64_t block_end = (at / kFaultBlock + 1) * kFaultBlock;
    if (block_end > chunk.offset + chunk.wanted) block_end = chunk.offset + chunk.wanted;
    long n = ReadDataFileAt(fd, bytes + chunk.got, static_cast<size_t>(block_end - at), at);
    if (n < 0) {
      chunk.fault = true;
      chunk.fault_errno = errno;
      return;
    }
    if (n == 0) break;
    chunk.got += static_cast<size_t>(n);
  }
  chunk.got = failed_at;
  chunk.fault = true;
  chunk.fault_errno = failed_errno;
}

struct Scan {
  int fd;
  SearchKind kind;
  Text wanted;
  Plan plan;
  ScanFilter filter;
  FilterOption options[kMostOptions];
  int option_count;
  ScanKernel kernel;
  int threads;
  size_t chunk;
  uint64_t offset;  // of the round's first byte
  uint8_t* buffer;  // threads * chunk bytes
  // A one-thread search maps the file instead, where that works: the bytes
  // of the round then lie in the mapping, and no copy is made.
  bool mapped = false;
  const uint8_t* round_bytes;  // the buffer, or the round's first byte in the mapping
  ChunkRead reads[kMostThreads * 8];
  BlockScan scans[kMostThreads * 8];
  Candidate* candidates[kMostThreads * 8];
  size_t candidate_room;

  // Carried from one round to the next.
  uint64_t lines = 0;        // CRs before the round
  bool record_open = false;  // `reader` holds a record begun in an earlier round
  RecordReader reader;
  bool skip_lf = false;         // the round before ended on a CR that ends a record
  uint8_t before[2] = {0, 0};   // the two bytes before the round, the last first
  uint64_t served = 0;          // bytes since the console last heard its events
  bool reads_in_order = false;  // the calling thread reads the round's chunks, one by one
  uint64_t size_at_start = 0;
  uint64_t cached_until = 0;  // the page cache held every byte before this, when asked
  bool cache_untold = false;  // the system will not say what the page cache holds

  ResultList list;
  Text key;
};

// A line of a chunk, as the reader takes it: from just after a CR (and the
// LF of a CR LF) to the next CR, both in the chunk.
struct LineInChunk {
  size_t cr_before, start, end;  // end: the CR that ends it
};

// The line after the CR at `cr`; false when it does not end in bytes[0, limit).
bool LineAfter(const uint8_t* bytes, size_t limit, size_t cr, LineInChunk& line) {
  line.cr_before = cr;
  line.start = cr + 1;
  if (line.start < limit && bytes[line.start] == kLf) ++line.start;
  if (line.start >= limit) return false;
  const void* next = std::memchr(bytes + line.start, kCr, limit - line.start);
  if (next == nullptr) return false;
  line.end = static_cast<size_t>(static_cast<const uint8_t*>(next) - bytes);
  return true;
}

// The line a candidate at `at` lies on: after the last CR before it (a CR
// candidate is on the line it ends, an LF after a CR on the line after it).
bool LineOf(const uint8_t* bytes, size_t limit, size_t at, LineInChunk& line) {
  const void* cr_before = memrchr(bytes, kCr, at);
  if (cr_before == nullptr) return false;
  return LineAfter(bytes, limit,
                   static_cast<size_t>(static_cast<const uint8_t*>(cr_before) - bytes), line);
}

void TakeLine(Text& field, const uint8_t* bytes, const LineInChunk& line) {
  field.length = 0;
  Append(field, std::string_view(reinterpret_cast<const char*>(bytes) + line.start,
                                 line.end - line.start));
}

bool KeyHolds(const Scan& scan, const StudentRecord& record) {
  Text key;
  BuildKey(record, scan.kind, key);
  return Contains(key, scan.wanted);
}

// Whether the record of the candidate's line could match, judged from the
// chunk alone, before the line's place in its record is known: a name key
// is tried with the line as the first name line and as the second.
bool MayMatch(const Scan& scan, const uint8_t* bytes, size_t limit, size_t at) {
  LineInChunk line;
  if (!LineOf(bytes, limit, at, line)) return true;
  StudentRecord record;
  record.name1.length = record.name2.length = record.lsp_number.length = 0;
  record.group.length = record.username.length = 0;
  switch (scan.kind) {
    case SearchKind::ByLspNumber:
      TakeLine(record.lsp_number, bytes, line);
      return KeyHolds(scan, record);
    case SearchKind::ByUsername:
      TakeLine(record.username, bytes, line);
      return KeyHolds(scan, record);
    case SearchKind::ByName:
      break;
  }
  LineInChunk next, before;
  if (!LineAfter(bytes, limit, line.end, next)) return true;
  TakeLine(record.name1, bytes, line);
  TakeLine(record.name2, bytes, next);
  if (KeyHolds(scan, record)) return true;
  if (!LineOf(bytes, limit, line.cr_before, before)) return true;
  TakeLine(record.name1, bytes, before);
  TakeLine(record.name2, bytes, line);
  return KeyHolds(scan, record);
}

// A mapped page the file no longer has (cut short meanwhile) or cannot read
// raises SIGBUS where it is touched, in whichever thread touches it. The
// round that touched it is then undone and read again the ordinary way,
// which meets the end of the data or the read error as it always has.
thread_local sigjmp_buf* bus_landing = nullptr;
struct sigaction bus_action_before;  // the console's: it puts the terminal back first

void OnBusError(int) {
  if (bus_landing != nullptr) siglongjmp(*bus_landing, 1);
  // Not a page of ours: the access faults again under the handler from before.
  sigaction(SIGBUS, &bus_action_before, nullptr);
}

void UnblockBusErrors() {
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
}

// Most candidates of a common query fail on their key; a thread of the pool
// drops those it can judge from its own chunk, so that the calling thread,
// which checks the rest in file order, does not check them all alone.
void DropCandidatesThatCannotMatch(const Scan& scan, const uint8_t* bytes, size_t got,
                                   BlockScan& out) {
  const size_t limit = out.ctrl_z < got ? out.ctrl_z : got;
  size_t kept = 0;
  for (size_t c = 0; c < out.candidate_count; ++c)
    if (MayMatch(scan, bytes, limit, out.candidates[c].offset))
      out.candidates[kept++] = out.candidates[c];
  out.candidate_count = kept;
}

void ScanChunk(Scan& scan, int k, const uint8_t* bytes) {
  const ChunkRead& read = scan.reads[k];
  BlockScan& out = scan.scans[k];
  out.candidates = scan.candidates[k];
  scan.kernel(bytes, read.got, scan.filter, out);
  if (scan.threads > 1 && scan.plan == Plan::kCandidates && out.candidate_count > 0)
    DropCandidatesThatCannotMatch(scan, bytes, read.got, out);
}

// The signal mask is not saved: a call to the system a chunk cost as much
// as the rest of the mapping. After a landing, SIGBUS is still blocked, as
// in any handler, and is let through again here.
void ScanMappedChunk(Scan& scan, int k) {
  sigjmp_buf landing;
  sigjmp_buf* const outer = bus_landing;
  if (sigsetjmp(landing, 0) != 0) {
    UnblockBusErrors();
    bus_landing = outer;
    scan.reads[k].lost = true;
    return;
  }
  bus_landing = &landing;
  ScanChunk(scan, k, scan.round_bytes + static_cast<size_t>(k) * scan.chunk);
  bus_landing = outer;
}

void ReadAndScan(Scan& scan, int k) {
  if (scan.mapped) return ScanMappedChunk(scan, k);
  uint8_t* buffer = scan.buffer + static_cast<size_t>(k) * scan.chunk;
  if (!scan.reads_in_order) ReadChunk(scan.fd, buffer, scan.reads[k]);
  ScanChunk(scan, k, buffer);
}

int UsableCpus() {
  cpu_set_t cpus;
  int usable = 1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) usable = CPU_COUNT(&cpus);
  return usable < 1 ? 1 : usable;
}

// A fixed set of threads for one search, each with its own chunk of every
// round; the calling thread reads chunk 0. Between rounds they spin a little,
// then sleep, and they end with the search. They never call into the console:
// only the calling thread hears Ctrl-C and may end the program, and it does so
// only between rounds, while the others touch nothing but this struct, which
// nothing destroys on the way out.
struct Pool {
  std::atomic<uint64_t> round{0};
  std::atomic<int> busy{0};
  std::atomic<bool> quit{false};
  struct Worker {
    Pool* pool;
    Scan* scan;
    int chunk;
    pthread_t thread;
  };
  Worker workers[kMostThreads * 8];
  int started = 0;
  // Spinning helps only while every thread has a CPU of its own; with more
  // threads than CPUs it takes the time of the thread being waited for.
  int spin_limit = kSpins;
  int spins = kSpins;  // the calling thread's, as it waits for the others
};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spinning pays while rounds come quickly; a thread that had to sleep anyway
// spins less the next time, so slow reads (a disk, holes in a sparse file)
// do not burn the CPU of the threads that wait for them.
int NextSpins(int spins, bool slept) {
  if (slept) return spins > kSpins / 8 ? spins / 2 : kSpins / 8;
  return spins < kSpins ? spins * 2 : kSpins;
}

void Work(Pool& pool, Scan& scan, int k) {
  uint64_t seen = 0;
  int spins = pool.spin_limit;
  for (;;) {
    bool slept = false;
    for (int spin = 0; pool.round.load(std::memory_order_acquire) == seen; ++spin) {
      if (spin < spins) {
        Pause();
      } else {
        pool.round.wait(seen, std::memory_order_acquire);
        slept = true;
      }
    }
    spins = std::min(NextSpins(spins, slept), pool.spin_limit);
    if (pool.quit.load(std::memory_order_acquire)) return;
    ++seen;
    ReadAndScan(scan, k);
    if (pool.busy.fetch_sub(1, std::memory_order_acq_rel) == 1) pool.busy.notify_one();
  }
}

void* RunWorker(void* argument) {
  Pool::Worker& worker = *static_cast<Pool::Worker*>(argument);
  Work(*worker.pool, *worker.scan, worker.chunk);
  return nullptr;
}

// As many threads as can be had, up to the number wanted: the search takes
// fewer chunks a round rather than fail.
void StartPool(Pool& pool, Scan& scan) {
  if (scan.threads > UsableCpus()) pool.spin_limit = pool.spins = 0;
  // Signals go to the calling thread alone, which serves them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (int k = 1; k < scan.threads; ++k) {
    Pool::Worker& worker = pool.workers[pool.started];
    worker = {&pool, &scan, k, {}};
    if (pthread_create(&worker.thread, nullptr, RunWorker, &worker) != 0) break;
    ++pool.started;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  scan.threads = pool.started + 1;
}

void StopPool(Pool& pool) {
  pool.quit.store(true, std::memory_order_release);
  pool.round.fetch_add(1, std::memory_order_acq_rel);
  pool.round.notify_all();
  for (int k = 0; k < pool.started; ++k) pthread_join(pool.workers[k].thread, nullptr);
  pool.started = 0;
}

void RunRound(Pool& pool, Scan& scan) {
  if (scan.reads_in_order)
    for (int k = 0; k < scan.threads; ++k)
      ReadChunk(scan.fd, scan.buffer + static_cast<size_t>(k) * scan.chunk, scan.reads[k]);
  if (scan.threads > 1) {
    pool.busy.store(scan.threads - 1, std::memory_order_relaxed);
    pool.round.fetch_add(1, std::memory_order_acq_rel);
    pool.round.notify_all();
  }
  ReadAndScan(scan, 0);
  if (scan.threads > 1) {
    bool slept = false;
    for (int spin = 0;; ++spin) {
      const int busy = pool.busy.load(std::memory_order_acquire);
      if (busy == 0) break;
      if (spin < pool.spins) {
        Pause();
      } else {
        pool.busy.wait(busy, std::memory_order_acquire);
        slept = true;
      }
    }
    pool.spins = std::min(NextSpins(pool.spins, slept), pool.spin_limit);
  }
}

// What one round holds, once its chunks are read.
struct RoundData {
  const uint8_t* bytes;
  size_t limit;    // bytes of the round that are data
  bool data_ends;  // at limit: a Ctrl-Z, the end of the file, or a fault
  bool fault;      // a read of the byte at limit failed
  int fault_errno;
  uint64_t lines;  // CRs before limit, from the start of the file
  uint64_t lines_before_chunk[kMostThreads * 8];
  int chunks;  // that hold data
};

int ByteBefore(const Scan& scan, const RoundData& round, size_t at, size_t back) {
  if (at >= back) return round.bytes[at - back];
  return scan.before[back - at - 1];
}

// The reader would have failed at the byte `at` of the round, with `lines`
// CRs before it: by the end-of-data question when that byte begins a record
// after a CR LF (or the file), else while reading a record.
[[noreturn]] void FailAt(const Scan& scan, const RoundData& round, size_t at, uint64_t lines,
                         int errno_value) {
  const bool at_record = scan.offset + at == 0 ||
                         (lines % kRecordLines == 0 && ByteBefore(scan, round, at, 1) == kLf &&
                          ByteBefore(scan, round, at, 2) == kCr);
  RunTimeError(DataFileErrorCode(errno_value),
               at_record ? kPlaceReadBeforeRecord : kPlaceReadRecord);
}

// The byte `at` of the round as the reader would look at it: -1 past the end
// of the data. Past the round, it is read from the file; a fault there, or at
// the end of the round's data, ends the program.
int LookAt(const Scan& scan, const RoundData& round, size_t at, uint64_t lines) {
  if (at < round.limit) return round.bytes[at];
  if (round.data_ends) {
    if (round.fault) FailAt(scan, round, at, lines, round.fault_errno);
    return -1;
  }
  uint8_t byte;
  ChunkRead peek = {scan.offset + at, 1, 0, false, 0};
  ReadChunk(scan.fd, &byte, peek);
  if (peek.fault) {
    // The bytes before it, for the place, are the round's last ones or the one just looked at.
    if (at > round.limit) {
      const bool at_record = lines % kRecordLines == 0;  // only reached after a CR LF
      RunTimeError(DataFileErrorCode(peek.fault_errno),
                   at_record ? kPlaceReadBeforeRecord : kPlaceReadRecord);
    }
    FailAt(scan, round, at, lines, peek.fault_errno);
  }
  return peek.got == 1 ? byte : -1;
}

// Keys and matches a complete record; true once the scan holds enough. After
// the last match the reader still looks at the byte after the record's line
// end for an LF and at the next record's first byte, and meets a fault there.
bool Take(Scan& scan, const RoundData& round, const RecordReader& reader, Fed how, size_t end) {
  BuildKey(reader.record, scan.kind, scan.key);
  if (!Contains(scan.key, scan.wanted)) return false;
  AppendMatch(scan.list, reader.record);
  if (scan.list.count < kMostMatchesHeld) return false;
  if (how == Fed::kEndedWithData) {
    if (round.fault) FailAt(scan, round, end, round.lines, round.fault_errno);
    return true;
  }
  // `end` is just after the fifth CR: every CR before it is counted, so the
  // count there is a whole number of records.
  const uint64_t lines = (reader.index + 1) * kRecordLines;
  if (LookAt(scan, round, end, lines) == kLf) LookAt(scan, round, end + 1, lines);
  return true;
}

// Just after the `crs`-th CR before `at`, or 0 where the bytes hold fewer.
// The kernel counted them, but a mapped file's bytes can change under the
// search (a page cut off meanwhile reads as NULs); the record then starts
// at the round's start rather than the search running off its bytes.
size_t AfterCrsBefore(const uint8_t* bytes, size_t at, uint64_t crs) {
  size_t x = at;
  for (; crs > 0; --crs) {
    const void* cr = memrchr(bytes, kCr, x);
    if (cr == nullptr) return 0;
    x = static_cast<size_t>(static_cast<const uint8_t*>(cr) - bytes);
  }
  return x + 1;
}

// The start of the record whose line `line` holds the byte at `at`: just
// after the CR that ends the line before the record, found walking back.
size_t RecordStartBefore(const uint8_t* bytes, size_t at, uint64_t lines_into_record,
                         size_t limit) {
  size_t start = AfterCrsBefore(bytes, at, lines_into_record + 1);
  if (start < limit && bytes[start] == kLf) ++start;
  return start;
}

// The candidates whose pair spans two chunks, which no thread could look at alone.
void AddPairsAcrossChunks(Scan& scan, const RoundData& round) {
  const ScanFilter& f = scan.filter;
  const size_t d = static_cast<size_t>(f.distance);
  const size_t d3 = static_cast<size_t>(f.third_distance);
  const size_t reach = d3 > d ? d3 : d;
  if (!f.any || reach == 0) return;
  for (int k = 0; k + 1 < round.chunks; ++k) {
    const size_t end = static_cast<size_t>(k + 1) * scan.chunk;  // chunk k is whole
    BlockScan& out = scan.scans[k];
    const size_t from = end - (reach < scan.chunk ? reach : scan.chunk);
    size_t lines_after = 0;
    for (size_t at = from; at < end; ++at) lines_after += round.bytes[at] == kCr;
    for (size_t at = from; at < end; ++at) {
      const uint8_t byte = round.bytes[at];
      const size_t lines_from_here = lines_after;
      lines_after -= byte == kCr;
      if (at + reach >= round.limit) break;
      if (!InClass(f.first, byte) || !InClass(f.second, round.bytes[at + d]) ||
          (d3 > 0 && !InClass(f.third, round.bytes[at + d3])))
        continue;
      const uint32_t before = static_cast<uint32_t>(out.line_ends - lines_from_here);
      if (out.candidate_count > 0 &&
          out.candidates[out.candidate_count - 1].line_ends_before == before)
        continue;
      out.candidates[out.candidate_count++] = {static_cast<uint32_t>(at - (end - scan.chunk)),
                                               before};
    }
  }
}

// Where the round's data ends, its line count, and the candidates that lie
// across chunk edges.
void GatherRound(Scan& scan, RoundData& round) {
  round.bytes = scan.round_bytes;
  round.limit = 0;
  round.data_ends = false;
  round.fault = false;
  round.chunks = 0;
  uint64_t lines = scan.lines;
  for (int k = 0; k < scan.threads; ++k) {
    const ChunkRead& read = scan.reads[k];
    const BlockScan& out = scan.scans[k];
    round.lines_before_chunk[k] = lines;
    round.chunks = k + 1;
    lines += out.line_ends;
    const size_t base = static_cast<size_t>(k) * scan.chunk;
    if (out.ctrl_z < read.got) {
      round.limit = base + out.ctrl_z;
      round.data_ends = true;
      break;
    }
    round.limit = base + read.got;
    if (read.got < read.wanted) {
      round.data_ends = true;
      round.fault = read.fault;
      round.fault_errno = read.fault_errno;
      break;
    }
  }
  round.lines = lines;
  AddPairsAcrossChunks(scan, round);
}

// Just after the CR that ends the record before the one of `index`, which
// starts in the round after its first record.
size_t StartOfRecord(const RoundData& round, uint64_t index) {
  return AfterCrsBefore(round.bytes, round.limit, round.lines - index * kRecordLines + 1);
}

// Matches the records of one round in file order; true when the scan is over.
bool MatchRound(Scan& scan, const RoundData& round) {
  if (scan.plan == Plan::kNothingMatches) {
    if (round.data_ends && round.fault)
      FailAt(scan, round, round.limit, round.lines, round.fault_errno);
    return round.data_ends;
  }
  const uint8_t* bytes = round.bytes;
  const size_t limit = round.limit;
  size_t at = 0;
  uint64_t first_index;  // of the first record that starts in this round
  bool after_cr = scan.skip_lf;
  if (scan.record_open) {
    const Fed how = Feed(scan.reader, bytes, at, limit, round.data_ends);
    if (how == Fed::kMore) return false;  // the whole round lies in that record
    scan.record_open = false;
    if (Take(scan, round, scan.reader, how, at)) return true;
    first_index = scan.reader.index + 1;
    after_cr = how == Fed::kEndedOnCr;
  } else {
    first_index = scan.lines / kRecordLines;
  }
  scan.skip_lf = false;
  if (after_cr) {
    if (at == limit && !round.data_ends) {
      scan.skip_lf = true;
      return false;
    }
    if (at < limit && bytes[at] == kLf) ++at;
  }
  const size_t first_start = at;
  RecordReader& reader = scan.reader;

  if (scan.plan == Plan::kEveryRecord) {
    for (uint64_t index = first_index; at < limit; ++index) {
      StartRecord(reader, index);
      const Fed how = Feed(reader, bytes, at, limit, round.data_ends);
      if (how == Fed::kMore) {
        scan.record_open = true;
        return false;
      }
      if (Take(scan, round, reader, how, at)) return true;
      if (how == Fed::kEndedOnCr && at < limit && bytes[at] == kLf) ++at;
      if (at == limit && how == Fed::kEndedOnCr && !round.data_ends && bytes[at - 1] == kCr)
        scan.skip_lf = true;
    }
    if (round.data_ends && round.fault) FailAt(scan, round, limit, round.lines, round.fault_errno);
    return round.data_ends;
  }

  uint64_t checked = first_index;  // records below this one are done
  if (scan.plan == Plan::kCandidates) {
    const int keyed_lines = KeyedLines(scan.kind);
    for (int k = 0; k < round.chunks; ++k) {
      const BlockScan& out = scan.scans[k];
      const size_t base = static_cast<size_t>(k) * scan.chunk;
      for (size_t c = 0; c < out.candidate_count; ++c) {
        const size_t place = base + out.candidates[c].offset;
        const uint64_t line = round.lines_before_chunk[k] + out.candidates[c].line_ends_before;
        const uint64_t index = line / kRecordLines;
        if (index < checked || !FieldIsKeyed(scan.kind, line % kRecordLines)) continue;
        size_t start = index == first_index
                           ? first_start
                           : RecordStartBefore(bytes, place, line % kRecordLines, limit);
        // Most candidates fail on their key: the lines after it are read
        // only for a record that matches.
        if (keyed_lines < kRecordLines) {
          StartRecord(reader, index);
          size_t at_key = start;
          if (Feed(reader, bytes, at_key, limit, round.data_ends, keyed_lines) == Fed::kKeyed) {
            BuildKey(reader.record, scan.kind, scan.key);
            if (!Contains(scan.key, scan.wanted)) {
              checked = index + 1;
              continue;
            }
          }
        }
        StartRecord(reader, index);
        const Fed how = Feed(reader, bytes, start, limit, round.data_ends);
        if (how == Fed::kMore) goto open_record;  // the round ends in it
        if (Take(scan, round, reader, how, start)) return true;
        checked = index + 1;
      }
    }
  }
open_record:
  // The record the round ends in, read so far.
  const uint64_t index = round.lines / kRecordLines;
  if (round.data_ends) {
    // The data may end in a name line, and its key then ends in the joint's
    // blank with no line end in the file to find it by.
    if (index >= checked) {
      size_t start = first_start;
      if (index != first_index) {
        start = StartOfRecord(round, index);
        if (start < limit && bytes[start] == kLf) ++start;
      }
      if (start < limit) {
        StartRecord(reader, index);
        const Fed how = Feed(reader, bytes, start, limit, true);
        if (Take(scan, round, reader, how, start)) return true;
      }
    }
    if (round.fault) FailAt(scan, round, limit, round.lines, round.fault_errno);
    return true;
  }
  size_t start = first_start;
  if (index != first_index) {
    start = StartOfRecord(round, index);
    if (start == limit) {
      scan.skip_lf = true;
      return false;
    }
    if (bytes[start] == kLf) ++start;
  }
  // To be finished in the next round.
  StartRecord(reader, index);
  Feed(reader, bytes, start, limit, false);
  scan.record_open = true;
  return false;
}

int ThreadsFor(uint64_t file_size) {
  if (threads_wanted > 0)
    return threads_wanted < kMostThreads * 8 ? threads_wanted : kMostThreads * 8;
  if (file_size < kThreadsFrom) return 1;
  const int usable = UsableCpus();
  if (usable < kPoolFromCpus) return 1;
  return usable < kMostThreads ? usable : kMostThreads;
}

}  // namespace

Text NormaliseQuery(const Text& query) {
  Text normal = query;
  for (int i = 0; i < normal.length; ++i) {
    char c = normal.bytes[i];
    if (c >= 'a' && c <= 'z') normal.bytes[i] = static_cast<char>(c - 0x20);
  }
  return normal;
}

Text SearchKey(const StudentRecord& record, SearchKind kind) {
  Text key;
  BuildKey(record, kind, key);
  return key;
}

namespace {

// A search's own memory comes straight from the system and goes back to it
// when the search ends: the heap looks the same after every search.
struct Mapping {
  void* start = MAP_FAILED;
  size_t size = 0;
  ~Mapping() {
    if (start != MAP_FAILED) munmap(start, size);
  }
};

void* Map(Mapping& mapping, size_t size) {
  mapping.size = size;
  mapping.start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping.start == MAP_FAILED) RunTimeError(kErrorOutOfMemory, kPlaceResultNode);
  return mapping.start;
}

uint64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Parallel reads at spread offsets defeat the kernel's own read-ahead on a
// file that is not in memory, and a round then waits for the disk chunk by
// chunk; read in order by one thread, the round comes as fast as the disk
// gives, and the others still scan it. So a round the page cache does not
// hold whole is read in order.
//
// The page cache is asked with cachestat (Linux 6.5), not in the C library
// of every system yet. Its number is the same on every architecture but alpha.
struct CacheStatRange {
  uint64_t offset;
  uint64_t length;
};

struct CacheStat {
  uint64_t cached;  // pages
  uint64_t dirty;
  uint64_t writeback;
  uint64_t evicted;
  uint64_t recently_evicted;
};

#if defined(SYS_cachestat)
constexpr long kCacheStatCall = SYS_cachestat;
#else
constexpr long kCacheStatCall = 451;
#endif

// How many pages of [offset, offset + length), as far as the file reached
// when the search began, the page cache holds, beside how many there are;
// false when the system will not say.
bool AskPageCache(const Scan& scan, uint64_t offset, uint64_t length, uint64_t& cached,
                  uint64_t& pages) {
  const uint64_t end = std::min(offset + length, scan.size_at_start);
  cached = pages = 0;
  if (end <= offset) return true;
  CacheStatRange range = {offset, end - offset};
  CacheStat stat{};
  if (syscall(kCacheStatCall, scan.fd, &range, &stat, 0) != 0) return false;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  cached = stat.cached;
  pages = (end + page - 1) / page - offset / page;
  return true;
}

// Where the system will not say, a round slower than this came from the
// disk, and the search goes on reading in order: a round that the kernel's
// read-ahead had ready would otherwise switch it back to the spread reads
// that outrun the read-ahead. That guess can be wrong both ways (a thread
// kept waiting, a few pages gone), so it is only the fallback.
constexpr uint64_t kBytesPerNsFromMemory = 3;

bool RoundCameFromDisk(const Scan& scan, uint64_t took_ns) {
  if (scan.threads < 2 || !scan.cache_untold) return false;
  const uint64_t round_bytes = static_cast<uint64_t>(scan.threads) * scan.chunk;
  return took_ns > round_bytes / kBytesPerNsFromMemory;
}

// Asked for this many rounds at once while the cache holds them all.
constexpr uint64_t kRoundsAskedAhead = 8;

bool ReadRoundInOrder(Scan& scan, uint64_t offset, bool met_the_disk) {
  if (scan.threads < 2) return false;  // one reader in order: the kernel reads ahead itself
  const uint64_t round_bytes = static_cast<uint64_t>(scan.threads) * scan.chunk;
  if (offset + round_bytes <= scan.cached_until) return false;
  if (scan.cache_untold) return met_the_disk;
  uint64_t cached = 0, pages = 0;
  if (!AskPageCache(scan, offset, kRoundsAskedAhead * round_bytes, cached, pages)) {
    scan.cache_untold = true;
    return met_the_disk;
  }
  if (cached >= pages) {
    scan.cached_until = offset + kRoundsAskedAhead * round_bytes;
    return false;
  }
  if (!AskPageCache(scan, offset, round_bytes, cached, pages)) return met_the_disk;
  // A few pages gone cost the thread that meets them a read each; most of
  // a round gone would leave every thread waiting on the disk.
  return cached * 2 < pages;
}

// 0 when the system cannot tell: the data then ends where it is.
uint64_t FileSize(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The part of the file a search maps: a long span at a 2 MiB-aligned
// address, so that pages the kernel holds as huge ones are mapped by one
// fault each. The pages the search has passed are let go 2 MiB at a time,
// which keeps those it holds few whatever the file's size, at one call
// each; mapping each 2 MiB anew took four.
constexpr uint64_t kMappedSpan = uint64_t{1} << 30;

struct FileWindow {
  uint8_t* start = nullptr;
  uint64_t offset = 0;  // of the span's first byte in the file
  size_t length = 0;
  size_t let_go = 0;       // bytes at the span's start given back already
  uint64_t file_size = 0;  // as last asked; asked again only to go past it
};

void Unmap(FileWindow& window) {
  if (window.start != nullptr) munmap(window.start, window.length);
  window.start = nullptr;
  window.length = window.let_go = 0;
}

// The file's bytes [from, from + size) at an address aligned as they are,
// when they reach a huge page; a small file is mapped where the system likes.
void* MapAligned(int fd, uint64_t from, size_t size) {
  if (size < kHugePage)
    return mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
  void* area = mmap(nullptr, size + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return MAP_FAILED;
  const uintptr_t base = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > base) munmap(area, aligned - base);
  if (base + kHugePage > aligned)
    munmap(reinterpret_cast<void*>(aligned + size), base + kHugePage - aligned);
  void* mapped = mmap(reinterpret_cast<void*>(aligned), size, PROT_READ, MAP_SHARED | MAP_FIXED, fd,
                      static_cast<off_t>(from));
  if (mapped == MAP_FAILED) munmap(reinterpret_cast<void*>(aligned), size);
  return mapped;
}

// Gives back the whole 2 MiB pieces of the span before `offset`: a mapped
// page counts as the search's own memory while it stays mapped.
void LetGoBefore(FileWindow& window, uint64_t offset) {
  const size_t passed = static_cast<size_t>((offset - window.offset) / kHugePage * kHugePage);
  if (passed <= window.let_go) return;
  madvise(window.start + window.let_go, passed - window.let_go, MADV_DONTNEED);
  window.let_go = passed;
}

// The bytes [offset, offset + length) of the file, all of them before
// `file_size`, mapped; nullptr when the system will not map them.
const uint8_t* MapRange(FileWindow& window, int fd, uint64_t offset, size_t length,
                        uint64_t file_size) {
  if (window.start != nullptr && offset >= window.offset &&
      offset + length <= window.offset + window.length) {
    LetGoBefore(window, offset);
    return window.start + (offset - window.offset);
  }
  Unmap(window);
  const uint64_t from = offset / kHugePage * kHugePage;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t to = std::max<uint64_t>(from + kMappedSpan, offset + length);
  const uint64_t file_end = (file_size + page - 1) / page * page;
  if (to > file_end) to = file_end;
  const size_t size = static_cast<size_t>(to - from);
  void* mapped = MapAligned(fd, from, size);
  if (mapped == MAP_FAILED) return nullptr;
  madvise(mapped, size, MADV_SEQUENTIAL);
  window.start = static_cast<uint8_t*>(mapped);
  window.offset = from;
  window.length = size;
  return window.start + (offset - from);
}

// What a round changes in the scan, to be put back when it is undone.
struct RoundStart {
  RecordReader reader;
  bool record_open;
  bool skip_lf;
  ResultNode* last;
  int count;
};

RoundStart Remember(const Scan& scan) {
  return {scan.reader, scan.record_open, scan.skip_lf, scan.list.last, scan.list.count};
}

void GoBackTo(Scan& scan, const RoundStart& start) {
  scan.reader = start.reader;
  scan.record_open = start.record_open;
  scan.skip_lf = start.skip_lf;
  ResultList taken = {start.last != nullptr ? start.last->next : scan.list.first, scan.list.last,
                      scan.list.count - start.count};
  ReleaseResults(taken);
  scan.list.last = start.last;
  scan.list.count = start.count;
  if (start.last != nullptr) {
    start.last->next = nullptr;
  } else {
    scan.list.first = nullptr;
  }
}

bool mapping_allowed = true;
void (*after_mapping)() = nullptr;

// Each thread's chunk of the round at `offset`, none of it had yet.
void AskForRound(Scan& scan, uint64_t offset) {
  for (int k = 0; k < scan.threads; ++k)
    scan.reads[k] = {offset + static_cast<uint64_t>(k) * scan.chunk, scan.chunk, 0, false, 0};
}

// The round's bytes, as far as the file has them now, from the mapping; a
// file that will not be mapped is read the ordinary way from here on.
void MapRound(Scan& scan, FileWindow& window) {
  const uint64_t offset = scan.reads[0].offset;
  const uint64_t wanted = static_cast<uint64_t>(scan.threads) * scan.chunk;
  // A file that grows meanwhile is read as far as it has grown; one cut
  // short raises SIGBUS in the pages it lost.
  if (offset + wanted > window.file_size) window.file_size = FileSize(scan.fd);
  const uint64_t size = window.file_size;
  const uint64_t got = offset < size ? std::min(wanted, size - offset) : 0;
  for (int k = 0; k < scan.threads; ++k) {
    const uint64_t before = static_cast<uint64_t>(k) * scan.chunk;
    scan.reads[k].got =
        static_cast<size_t>(got > before ? std::min<uint64_t>(got - before, scan.chunk) : 0);
  }
  scan.round_bytes = scan.buffer;  // till the mapping is had
  if (got == 0) return;            // nothing to look at
  const uint8_t* bytes = MapRange(window, scan.fd, offset, static_cast<size_t>(got), size);
  if (bytes == nullptr) {
    scan.mapped = false;
    return;
  }
  scan.round_bytes = bytes;
  if (after_mapping != nullptr) after_mapping();
}

bool AChunkWasLost(const Scan& scan) {
  for (int k = 0; k < scan.threads; ++k)
    if (scan.reads[k].lost) return true;
  return false;
}

// The mapping lost a page: the rest of the search reads, this round again first.
void StopMapping(Scan& scan, FileWindow& window, uint64_t offset) {
  Unmap(window);
  scan.mapped = false;
  scan.round_bytes = scan.buffer;
  AskForRound(scan, offset);
}

// Reads, scans and matches the round at `offset`; true when the search is over.
bool PlayRound(Scan& scan, Pool& pool, RoundData& round, FileWindow& window, uint64_t offset,
               bool& reading_from_disk) {
  scan.reads_in_order = ReadRoundInOrder(scan, offset, reading_from_disk);
  if (scan.mapped) MapRound(scan, window);
  const RoundStart start = Remember(scan);
  sigjmp_buf landing;  // for the calling thread's matching; the mask is not saved, as in a chunk's
  if (sigsetjmp(landing, 0) != 0) {
    bus_landing = nullptr;
    UnblockBusErrors();
    GoBackTo(scan, start);
    StopMapping(scan, window, offset);
  }
  const uint64_t round_started = NowNs();
  RunRound(pool, scan);
  if (scan.mapped && AChunkWasLost(scan)) {  // no thread touches the mapping now
    StopMapping(scan, window, offset);
    RunRound(pool, scan);
  }
  reading_from_disk = reading_from_disk || RoundCameFromDisk(scan, NowNs() - round_started);
  if (scan.mapped) bus_landing = &landing;
  GatherRound(scan, round);
  const bool over = MatchRound(scan, round);
  if (!over) {
    scan.lines = round.lines;
    const int last = ByteBefore(scan, round, round.limit, 1);
    scan.before[1] = static_cast<uint8_t>(ByteBefore(scan, round, round.limit, 2));
    scan.before[0] = static_cast<uint8_t>(last);
    scan.served += round.limit;
  }
  bus_landing = nullptr;
  return over;
}

// The file's own bytes tell which filter passes least: a few pieces spread
// over it, or all of a small file, are scanned with each. A candidate costs a
// record read; a pair that the run then refuses costs only the kernel's stop.
constexpr size_t kSamplePiece = 4096;
constexpr int kSamplePieces = 8;
constexpr long kCandidateCost = 8;
// A third byte makes every block dearer: about as much over a sample as
// this many stops (measured on a number query, 9 % of the whole search).
constexpr long kThirdByteCost = 16;

struct Sample {
  uint8_t bytes[kSamplePiece * kSamplePieces];
  size_t length[kSamplePieces];
  Candidate candidates[kSamplePiece / 2 + 2];
};

// Only what is in memory already: on a file that is not, reads spread over
// it would cost more than a good filter saves. A failure here is not the
// search's; the piece is left empty.
size_t ReadSamplePiece(int fd, uint8_t* bytes, uint64_t offset) {
  iovec piece = {bytes, kSamplePiece};
  ssize_t n = preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL))  // a file system without the flag
    n = pread(fd, bytes, kSamplePiece, static_cast<off_t>(offset));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void ReadSample(const Scan& scan, uint64_t file_size, Sample& sample) {
  for (int k = 0; k < kSamplePieces; ++k) {
    uint64_t offset = static_cast<uint64_t>(k) * kSamplePiece;
    if (file_size > kSamplePiece * kSamplePieces)
      offset = file_size / kSamplePieces * static_cast<uint64_t>(k) / kSamplePiece * kSamplePiece;
    sample.length[k] = ReadSamplePiece(scan.fd, sample.bytes + k * kSamplePiece, offset);
  }
}

size_t Passes(const Scan& scan, const Sample& sample, const ScanFilter& filter) {
  size_t passed = 0;
  for (int k = 0; k < kSamplePieces; ++k) {
    BlockScan out;
    out.candidates = const_cast<Candidate*>(sample.candidates);
    scan.kernel(sample.bytes + k * kSamplePiece, sample.length[k], filter, out);
    passed += out.candidate_count;
  }
  return passed;
}

int filter_pick = -1;

int PickFilter(const Scan& scan, uint64_t file_size, Mapping& memory) {
  if (scan.option_count < 2) return 0;
  if (filter_pick >= 0) return filter_pick % scan.option_count;
  Sample& sample = *static_cast<Sample*>(Map(memory, sizeof(Sample)));
  ReadSample(scan, file_size, sample);
  int best = 0;
  long best_cost = -1;
  for (int k = 0; k < scan.option_count; ++k) {
    ScanFilter stops = scan.options[k].filter;
    stops.run = nullptr;
    const long cost =
        static_cast<long>(Passes(scan, sample, stops)) +
        kCandidateCost * static_cast<long>(Passes(scan, sample, scan.options[k].filter)) +
        (scan.options[k].filter.third_distance != 0 ? kThirdByteCost : 0);
    if (best_cost < 0 || cost < best_cost) {
      best = k;
      best_cost = cost;
    }
  }
  return best;
}

}  // namespace

ResultList CollectMatches(const Text& query, SearchKind kind) {
  Mapping scan_memory;
  Scan& scan = *new (Map(scan_memory, sizeof(Scan))) Scan;
  scan.wanted = NormaliseQuery(query);
  scan.kind = kind;
  RewindDataFile();
  scan.fd = DataFileDescriptor();
  // Read from first to last: a file not in memory comes off the disk ahead
  // of the reads.
  posix_fadvise(scan.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  scan.plan = ChooseFilters(scan.wanted, kind, scan.options, scan.option_count);
  scan.kernel = kernel_wanted != nullptr ? kernel_wanted : ChosenScanKernel();
  const uint64_t size = FileSize(scan.fd);
  scan.size_at_start = size;
  {
    Mapping sample_memory;
    scan.filter = scan.option_count > 0 ? scan.options[PickFilter(scan, size, sample_memory)].filter
                                        : NoFilter();
  }
  scan.threads = ThreadsFor(size);
  scan.chunk =
      chunk_wanted > 0 ? chunk_wanted : (scan.threads > 1 ? kDefaultChunk : kDefaultSingleChunk);
  // A small file gets a buffer its size (one that grows meanwhile takes more rounds).
  if (chunk_wanted == 0 && size < scan.chunk) scan.chunk = (size / 4096 + 1) * 4096;
  scan.candidate_room = scan.chunk / 2 + 2 + kTextCapacity;
  // The buffer in huge pages where the system gives them: the copy out of
  // the page cache and the scan then miss the TLB less.
  const size_t wanted = static_cast<size_t>(scan.threads) * scan.chunk;
  const bool huge = wanted >= kHugePage / 2;
  Mapping buffer_memory;
  const uintptr_t mapped =
      reinterpret_cast<uintptr_t>(Map(buffer_memory, wanted + (huge ? kHugePage : 0)));
  scan.buffer =
      reinterpret_cast<uint8_t*>(huge ? (mapped + kHugePage - 1) / kHugePage * kHugePage : mapped);
  if (huge) madvise(scan.buffer, wanted, MADV_HUGEPAGE);
  Mapping candidate_memory;
  auto* candidates =
      static_cast<Candidate*>(Map(candidate_memory, sizeof(Candidate) * scan.candidate_room *
                                                        static_cast<size_t>(scan.threads)));
  for (int k = 0; k < scan.threads; ++k)
    scan.candidates[k] = candidates + scan.candidate_room * static_cast<size_t>(k);
  Pool pool;
  if (scan.threads > 1) StartPool(pool, scan);
  scan.round_bytes = scan.buffer;
  // Only one thread maps. With threads on other CPUs, giving back the pages
  // behind the search costs a TLB shootdown on each of them, and their faults
  // meet on one lock: mapped, the pool took 1.3 times as long as it takes to
  // copy (1.6 times with each round's pages mapped ahead by the calling
  // thread). Its threads block SIGBUS, as every other signal.
  scan.mapped = scan.threads == 1 && mapping_allowed && !DataFileReadsAreFakedForTests();
  FileWindow window;
  window.file_size = size;
  struct sigaction bus_action = {};
  if (scan.mapped) {
    bus_action.sa_handler = OnBusError;
    sigemptyset(&bus_action.sa_mask);
    sigaction(SIGBUS, &bus_action, &bus_action_before);
  }
  RoundData round;
  bool reading_from_disk = false;
  for (uint64_t offset = 0;; offset += round.limit) {
    // A search of a large file must still hear Ctrl-C, Ctrl-Z and fg. The
    // other threads wait meanwhile, so ending the program here is safe.
    if (offset == 0 || scan.served >= kServeEvery) {
      ServeConsoleEvents();
      scan.served = 0;
    }
    scan.offset = offset;
    AskForRound(scan, offset);
    if (PlayRound(scan, pool, round, window, offset, reading_from_disk)) break;
  }
  Unmap(window);
  // The search may have gone back to reading meanwhile.
  if (bus_action.sa_handler != nullptr) sigaction(SIGBUS, &bus_action_before, nullptr);
  StopPool(pool);
  return scan.list;
}

void SetSearchThreads(int threads) { threads_wanted = threads < 0 ? 0 : threads; }

void SetSearchChunkSize(size_t bytes) { chunk_wanted = bytes; }

void UseScanKernel(ScanKernel kernel) { kernel_wanted = kernel; }

void PickSearchFilterForTests(int pick) { filter_pick = pick; }

void AllowSearchMappingForTests(bool allowed) { mapping_allowed = allowed; }

void AfterSearchMapsForTests(void (*hook)()) { after_mapping = hook; }

void ReleaseResults(ResultList& list) {
  ResultNode* node = list.first;
  while (node != nullptr) {
    ResultNode* next = node->next;
    delete node;
    --live_nodes;
    node = next;
  }
  list = ResultList{};
}

int LiveResultNodes() { return live_nodes; }

void FailResultNodesAfter(int successes) { allocations_before_failure = successes; }
