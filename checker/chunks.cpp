// SPDX-License-Identifier: MIT
#include "checker/chunks.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "checker/byte_masks.h"
#include "search/cpu_budget.h"
#include "search/mapped_fault_landing.h"
#include "search/own_memory.h"
#include "search/reads.h"

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint64_t kNone = ~uint64_t{0};
// Small enough to stay in a core's own cache between the read and the pass.
constexpr size_t kPieceBytes = 512 << 10;
// Enough for the few lines before the next chunk's first record, as a rule.
constexpr uint64_t kRunOnBytes = 4096;

// Bytes to read into, taken as they are wanted and never cleared first: a
// 4 MiB buffer cleared costs a small file's check three times what its
// reading does.
class ByteBuffer {
 public:
  uint8_t* Take(size_t length) {
    if (length > size_) {
      bytes_.reset(new uint8_t[length]);
      size_ = length;
    }
    return bytes_.get();
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Reads up to `length` bytes at `offset`: the count read (short only at the
// end of the bytes), or -errno.
long long ReadAt(const ByteSource& source, uint8_t* buffer, size_t length, uint64_t offset) {
  if (source.bytes != nullptr) {
    const uint64_t n = offset >= source.size ? 0 : std::min<uint64_t>(length, source.size - offset);
    std::memcpy(buffer, source.bytes + offset, n);
    return static_cast<long long>(n);
  }
  size_t got = 0;
  while (got < length) {
    const ssize_t n =
        pread(source.fd, buffer + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long long>(got);
}

// The first pass over one chunk. A line ends at a CR, or at an LF that no CR
// comes before; a Ctrl-Z ends the data.
struct ChunkCount {
  uint64_t line_ends = 0;   // before its first Ctrl-Z
  uint64_t ctrl_z = kNone;  // the offset of its first Ctrl-Z
  int starts = 0;
  uint64_t line_start[5];  // where the lines after its first line ends begin
  int error = 0;
};

// Counts the line ends of bytes[from, to) of the buffer, which holds the
// byte before `from` (when there is one) and after `to` (when there is one);
// `base` is the buffer's offset in the file.
void CountLineEnds(const uint8_t* buffer, size_t from, size_t to, size_t held, uint64_t base,
                   ChunkCount& count) {
  const WindowKernels& kernels = ChosenWindowKernels();
  for (size_t at = from; at < to; at += kMaskedBytes) {
    if (count.starts == 5 && to - at >= kMaskedBytes) {  // only the count is wanted now
      const WindowCount windows =
          kernels.count(buffer + at, (to - at) / kMaskedBytes, at > 0 && buffer[at - 1] == kCr);
      count.line_ends += windows.line_ends;
      at += kMaskedBytes * windows.windows;
      if (at >= to) return;
    }
    const size_t n = std::min(kMaskedBytes, to - at);
    const StopMasks masks = MaskStops(buffer + at, n);
    const uint64_t cr_before = (masks.cr << 1) | (at > 0 && buffer[at - 1] == kCr ? 1 : 0);
    uint64_t ends = masks.cr | (masks.lf & ~cr_before);
    if (masks.ctrl_z != 0) {
      const int z = std::countr_zero(masks.ctrl_z);
      ends &= (uint64_t{1} << z) - 1;
      count.ctrl_z = base + at + static_cast<size_t>(z);
    }
    count.line_ends += static_cast<uint64_t>(std::popcount(ends));
    for (; ends != 0 && count.starts < 5; ends &= ends - 1) {
      const size_t end = at + static_cast<size_t>(std::countr_zero(ends));
      const bool crlf = buffer[end] == kCr && end + 1 < held && buffer[end + 1] == kLf;
      count.line_start[count.starts++] = base + end + (crlf ? 2 : 1);
    }
    if (count.ctrl_z != kNone) return;
  }
}

// Where the chunks' work goes. A chunk's line count is published as soon as
// it is known, so that the chunk after it can learn where its lines begin
// while its own bytes are still in the cache.
struct Work {
  const ByteSource* source = nullptr;
  const CheckTuning* tuning = nullptr;
  uint64_t size = 0;
  // The file mapped whole, or nullptr: it is read into each thread's buffer.
  const uint8_t* mapped = nullptr;
  std::vector<ChunkCount> counts;
  // The lines before each chunk, kNone until known; kDataEnded when a Ctrl-Z
  // came before it.
  std::unique_ptr<std::atomic<uint64_t>[]> lines_before;
  // Mapped: the chunks still to be checked that read in each huge page,
  // and how far the pages are all done with and given back.
  std::unique_ptr<std::atomic<int>[]> still_touching;
  struct {
    std::mutex lock;
    uint64_t done_below = 0, given_below = 0;
  } give_back;
  std::atomic<uint64_t> pages_given{0};  // given_below, for the chunks waiting to begin
  int threads = 1;
  // Set once a chunk's count is final; the counts are added up in order,
  // under the lock, as far as they are known.
  std::unique_ptr<std::atomic<bool>[]> counted;
  struct {
    std::mutex lock;
    uint64_t next = 0;  // the first chunk whose count is not added yet
  } chain;
  struct Unit {
    bool begun = false;  // a record begins in its chunk, and the data has not ended before it
    uint64_t start = 0, checked_to = 0, lines_before = 0;
    // Begun where the lines before the chunk were not known yet: the start is
    // a guess, its `first_line` ends of the chunk's lines after its first
    // byte, and the checker's lines are counted from 0 there until it is
    // confirmed.
    bool guessed = false;
    int first_line = 0;
    Checker checker;
  };
  std::vector<Unit> units;              // one a chunk: the check that begins in it
  std::vector<uint64_t> guessed_wrong;  // chunks whose units are checked again
  uint64_t data_end = 0;                // after the first Ctrl-Z, else the size
};

constexpr uint64_t kDataEnded = kNone - 1;

uint64_t AwaitLinesBefore(const Work& work, uint64_t chunk) {
  const std::atomic<uint64_t>& known = work.lines_before[chunk];
  uint64_t lines;
  while ((lines = known.load(std::memory_order_acquire)) == kNone) known.wait(kNone);
  return lines;
}

void Publish(Work& work, uint64_t chunk, uint64_t lines) {
  work.lines_before[chunk].store(lines, std::memory_order_release);
  work.lines_before[chunk].notify_all();
}

// The chunk's count is final: the lines before each chunk after it are
// published as far as the counts before them are all known. No chunk waits
// for its own count to be added, so every count is added in the end.
void Counted(Work& work, uint64_t chunk) {
  work.counted[chunk].store(true, std::memory_order_release);
  const std::lock_guard<std::mutex> hold(work.chain.lock);
  const uint64_t chunks = work.counts.size();
  for (uint64_t& k = work.chain.next; k < chunks; ++k) {
    if (!work.counted[k].load(std::memory_order_acquire)) break;
    if (k + 1 == chunks) continue;
    const ChunkCount& count = work.counts[k];
    const uint64_t lines = work.lines_before[k].load(std::memory_order_relaxed);
    Publish(work, k + 1,
            lines == kDataEnded || count.ctrl_z != kNone ? kDataEnded : lines + count.line_ends);
  }
}

// The chunk's count, the first time it is known: a chunk checked again, or
// read again after a lost page, keeps the one the chunks after it took.
void CountOnce(Work& work, uint64_t chunk, const ChunkCount& count) {
  if (work.counted[chunk].load(std::memory_order_relaxed)) return;  // set by this thread only
  work.counts[chunk] = count;
  Counted(work, chunk);
}

// A checker whose lines were counted from 0 at a guessed start that proved
// right: its lines, records and problems' places as the file's, `lines`
// being the file's lines before that start.
void CountLinesFrom(Checker& c, uint64_t lines) {
  c.report.lines += lines;
  c.report.records += lines / 5;
  for (Problem& problem : c.report.kept) {
    if (problem.line == 0) continue;
    problem.line += lines;
    problem.record += lines / 5;
  }
  if (c.utf8_characters > 0) c.utf8_first_line += lines;
  if (c.data_ended) c.ctrl_z_line += lines;
}

// A unit begun on a guess, once the file's lines before its chunk are
// known: when the guess was right, its lines are counted as the file's and
// it is true; otherwise false, and it must begin again.
bool SettleGuess(Work::Unit& u, uint64_t lines) {
  const uint64_t lines_at_start = lines + static_cast<uint64_t>(u.first_line);
  if (lines_at_start % 5 != 0) return false;
  CountLinesFrom(u.checker, lines_at_start);
  u.lines_before = lines_at_start;
  u.guessed = false;
  return true;
}

// The unit's checker, to begin at `start` with `lines` before it, the bytes
// from `read_from` on in `buffer`.
void StartUnit(Work& work, Work::Unit& u, const uint8_t* buffer, uint64_t read_from, size_t held,
               uint64_t start, uint64_t lines) {
  u.begun = true;
  u.start = u.checked_to = start;
  u.lines_before = lines;
  Checker& c = u.checker;
  c = Checker{};
  c.byte_by_byte = work.tuning->byte_by_byte;
  c.report.lines = lines;
  c.report.records = lines / 5;
  c.report.bytes = c.offset = start;
  // A lone CR before it is counted with what follows it.
  c.pending_cr = start > 0 && start - 1 - read_from < held && buffer[start - 1 - read_from] == kCr;
}

// Begins the check of the record whose first line lies in the chunk, with
// the chunk's bytes, from the byte before it to the byte after it, in
// `buffer` from `read_from` on.
void BeginUnit(Work& work, uint64_t chunk, const uint8_t* buffer, uint64_t read_from, size_t held,
               uint64_t lines) {
  const ChunkCount& count = work.counts[chunk];
  Work::Unit& u = work.units[chunk];
  const int wanted = static_cast<int>(5 - lines % 5);
  if (chunk == 0) {
    StartUnit(work, u, buffer, read_from, held, 0, 0);
  } else if (count.starts >= wanted) {
    StartUnit(work, u, buffer, read_from, held, count.line_start[wanted - 1],
              lines + static_cast<uint64_t>(wanted));
  } else {
    return;
  }
  const uint64_t chunk_end = std::min(work.size, (chunk + 1) * work.tuning->chunk);
  const uint64_t held_end = std::min<uint64_t>(read_from + held, chunk_end);
  u.checked_to = std::max(u.start, held_end);
  if (held_end > u.start)
    CheckBytes(u.checker, buffer + (u.start - read_from), static_cast<size_t>(held_end - u.start));
}

// Where the next chunk's check will begin, when that lies in the bytes read
// after this chunk: this one's check runs on to there while it has them.
void RunOnIntoNextChunk(Work& work, uint64_t chunk, const uint8_t* buffer, uint64_t read_from,
                        size_t held, uint64_t lines) {
  const ChunkCount& count = work.counts[chunk];
  Work::Unit& u = work.units[chunk];
  const uint64_t last = std::min(work.size, (chunk + 1) * work.tuning->chunk);
  const uint64_t held_end = read_from + held;
  if (!u.begun || count.ctrl_z != kNone || held_end <= last + 1 || u.checked_to != last) return;
  ChunkCount next;
  CountLineEnds(buffer, last - read_from, held - 1, held, read_from, next);
  const uint64_t lines_next = lines + count.line_ends;
  const int wanted = static_cast<int>(5 - lines_next % 5);
  uint64_t to;
  if (next.starts >= wanted) {
    to = next.line_start[wanted - 1];
  } else if (next.ctrl_z != kNone) {
    to = next.ctrl_z + 1;  // the data ends before the next chunk's check could begin
  } else {
    return;
  }
  CheckBytes(u.checker, buffer + (last - read_from), static_cast<size_t>(to - last));
  u.checked_to = to;
}

// The bytes of the chunk, from the byte before it to a little of the next
// chunk, where its check is likely to begin.
struct ChunkBytes {
  uint64_t first, last, read_from, read_to;
  const uint8_t* bytes = nullptr;
  long long held = 0;  // or -errno
  bool read = false;   // into the buffer
};

ChunkBytes ChunkPlace(const Work& work, uint64_t chunk) {
  ChunkBytes b;
  b.first = chunk * work.tuning->chunk;
  b.last = std::min(work.size, b.first + work.tuning->chunk);
  b.read_from = b.first == 0 ? 0 : b.first - 1;  // the byte before, for a CR LF across
  b.read_to = std::min(work.size, b.last + std::min(kRunOnBytes, work.tuning->chunk));
  return b;
}

void ReadChunkBytes(const Work& work, ChunkBytes& b, ByteBuffer& buffer) {
  const size_t length = static_cast<size_t>(b.read_to + 1 - b.read_from);
  uint8_t* bytes = buffer.Take(length);
  b.held = ReadAt(*work.source, bytes, length, b.read_from);
  b.bytes = bytes;
  b.read = true;
}

void CountChunk(const ChunkBytes& b, ChunkCount& count) {
  count = ChunkCount{};
  if (b.held < 0) {
    count.error = static_cast<int>(-b.held);
  } else {
    const size_t to = std::min<size_t>(static_cast<size_t>(b.held), b.last - b.read_from);
    CountLineEnds(b.bytes, b.first - b.read_from, to, static_cast<size_t>(b.held), b.read_from,
                  count);
  }
}

void CheckFromChunk(Work& work, uint64_t chunk, const ChunkBytes& b, uint64_t lines) {
  work.units[chunk] = Work::Unit{};
  BeginUnit(work, chunk, b.bytes, b.read_from, static_cast<size_t>(b.held), lines);
  RunOnIntoNextChunk(work, chunk, b.bytes, b.read_from, static_cast<size_t>(b.held), lines);
}

// Runs `step` on the chunk's bytes in the mapping; where a page of it is
// lost (the file was cut short meanwhile, or cannot be read), on the bytes
// read into the buffer instead, from the step's start.
template <typename Step>
void WithChunkBytes(const Work& work, ChunkBytes& b, ByteBuffer& buffer, Step step) {
  if (work.mapped == nullptr || b.read) {
    if (!b.read) ReadChunkBytes(work, b, buffer);
    step();
    return;
  }
  sigjmp_buf landing;
  if (sigsetjmp(landing, 0) == 0) {
    SetFaultLanding(&landing);
    b.bytes = work.mapped + b.read_from;
    b.held = static_cast<long long>(b.read_to + 1 - b.read_from);
    if (b.read_to + 1 > work.size) b.held--;  // no byte after the last
    step();
    SetFaultLanding(nullptr);
    return;
  }
  AfterFaultLanding();
  ReadChunkBytes(work, b, buffer);
  step();
}

// The huge pages of the mapping that a chunk's bytes, from the byte before
// it to those after it, lie in: [first, last].
struct PageSpan {
  uint64_t first, last;
};

PageSpan PagesOf(const Work& work, uint64_t chunk) {
  const ChunkBytes b = ChunkPlace(work, chunk);
  return {b.read_from / kHugePage, (std::min(b.read_to + 1, work.size) - 1) / kHugePage};
}

// A mapped page counts as the process's own memory while it stays mapped:
// the pages are given back once every chunk that reads in them is checked
// (one given back before the last of them would come back, and stay), in
// stretches, since each time costs the other CPUs a TLB flush.
constexpr uint64_t kGiveBackPages = 8;

void Finished(Work& work, uint64_t chunk) {
  if (work.mapped == nullptr) return;
  const PageSpan pages = PagesOf(work, chunk);
  for (uint64_t page = pages.first; page <= pages.last; ++page) {
    if (work.still_touching[page].fetch_sub(1) != 1) continue;
    const std::lock_guard<std::mutex> hold(work.give_back.lock);
    const uint64_t all = (work.size + kHugePage - 1) / kHugePage;
    uint64_t& done = work.give_back.done_below;
    while (done < all && work.still_touching[done].load() == 0) ++done;
    uint64_t& given = work.give_back.given_below;
    if (done - given < kGiveBackPages && done < all) continue;
    const uint64_t from = given * kHugePage;
    madvise(const_cast<uint8_t*>(work.mapped) + from,
            static_cast<size_t>(std::min(done * kHugePage, work.size) - from), MADV_DONTNEED);
    given = done;
    work.pages_given.store(given, std::memory_order_release);
    work.pages_given.notify_all();
  }
}

// A chunk held up (its thread put off by the system, say) keeps the pages
// of every chunk after it mapped until it is done, and the chunks no longer
// wait for one another: a chunk is begun only within a few rounds of the
// pages given back, which every chunk before it, being begun, will give.
void AwaitRoomToMap(Work& work, uint64_t chunk) {
  if (work.mapped == nullptr) return;
  const uint64_t pages_a_chunk = std::max<uint64_t>(1, work.tuning->chunk / kHugePage);
  const uint64_t most_ahead =
      2 * static_cast<uint64_t>(work.threads) * pages_a_chunk + kGiveBackPages;
  const uint64_t first = PagesOf(work, chunk).first;
  for (uint64_t given;
       first >= (given = work.pages_given.load(std::memory_order_acquire)) + most_ahead;)
    work.pages_given.wait(given);
}

// Whether a line's bytes could be the record's field `field`, at a glance:
// names hold no digit, an LSP number digits alone, a group a digit, a
// username no blank.
bool CouldBeField(int field, const uint8_t* text, size_t length) {
  if (length == 0) return false;
  bool digit = false, other = false, blank = false;
  for (size_t i = 0; i < length; ++i) {
    const bool is_digit = text[i] >= '0' && text[i] <= '9';
    digit = digit || is_digit;
    other = other || !is_digit;
    blank = blank || text[i] == ' ' || text[i] == '\t';
  }
  switch (field) {
    case 0:
    case 1:
      return !digit;
    case 2:
      return !other;
    case 3:
      return digit;
    default:
      return !blank;
  }
}

// How far into a chunk its first lines are looked for, and looked at.
constexpr size_t kFirstLinesBytes = 4096;

// Which of the chunk's first five line starts (1 to 5, the line ends of the
// chunk before it) a record most likely begins at: where the most of the
// lines from the first of them fit the fields that place gives them.
int GuessFirstLine(const ChunkBytes& b, const ChunkCount& first_lines) {
  constexpr int kLinesLookedAt = 10;
  const size_t held = static_cast<size_t>(b.held);
  size_t at = static_cast<size_t>(first_lines.line_start[0] - b.read_from);
  const size_t limit = std::min(held, at + kFirstLinesBytes);
  int fits[5] = {};  // the lines that fit when the first is field 0, 1, ...
  for (int line = 0; line < kLinesLookedAt; ++line) {
    size_t end = at;
    while (end < limit && b.bytes[end] != kCr && b.bytes[end] != kLf) ++end;
    if (end == limit) break;
    for (int field = 0; field < 5; ++field)
      fits[field] += CouldBeField((field + line) % 5, b.bytes + at, end - at) ? 1 : 0;
    at = end + (b.bytes[end] == kCr && end + 1 < held && b.bytes[end + 1] == kLf ? 2 : 1);
  }
  int best = 0;
  for (int field = 1; field < 5; ++field)
    if (fits[field] > fits[best]) best = field;
  return (5 - best) % 5 + 1;  // the line that is field 0
}

// A chunk is checked in pieces until its first problem, small at first,
// where a wrong guess shows at its first record.
constexpr uint64_t kFirstPiece = 4096;
constexpr uint64_t kMostPiece = 256 << 10;

// The chunk in one pass: checked from the first record that begins in it to
// its end, its line ends counted on the way (at its first problem, the rest
// of them counted ahead). Where the lines before it are not known yet, that
// record's place is guessed from what its lines hold and the check goes on
// as if the guess were right, its lines counted from 0. At its first problem
// it waits to know; otherwise it is confirmed, or checked again (`again`),
// once every chunk is counted. Returns false where its first lines give no
// start (fewer than five in their bytes, or a Ctrl-Z among them): its line
// ends are then counted first.
bool CheckChunkInOnePass(Work& work, uint64_t chunk, const ChunkBytes& b, bool again,
                         ChunkCount& count) {
  Work::Unit& u = work.units[chunk];
  count = ChunkCount{};
  u = Work::Unit{};
  if (b.held < 0) {
    count.error = static_cast<int>(-b.held);
    return true;
  }
  const size_t held = static_cast<size_t>(b.held);
  const uint64_t held_end = std::min<uint64_t>(b.read_from + held, b.last);
  ChunkCount first_lines;
  if (chunk > 0) {
    const size_t from = static_cast<size_t>(b.first - b.read_from);
    const size_t to = static_cast<size_t>(held_end - b.read_from);
    CountLineEnds(b.bytes, from, std::min<size_t>(to, from + kFirstLinesBytes), held, b.read_from,
                  first_lines);
    if (first_lines.starts < 5 || first_lines.ctrl_z != kNone) return false;
  }
  uint64_t lines = chunk == 0 ? 0 : work.lines_before[chunk].load(std::memory_order_acquire);
  if (lines == kDataEnded) return true;  // its count is of no use
  auto start_at = [&](int first_line, uint64_t lines_at_start) {
    // Line 0 is the first chunk's own first line.
    const uint64_t start = first_line == 0 ? 0 : first_lines.line_start[first_line - 1];
    StartUnit(work, u, b.bytes, b.read_from, held, start, lines_at_start);
    u.first_line = first_line;
  };
  // The start that the lines before the chunk give.
  auto start_knowing = [&](uint64_t lines_before) {
    const int first_line = static_cast<int>(5 - lines_before % 5);
    start_at(first_line, lines_before + static_cast<uint64_t>(first_line));
    u.guessed = false;
  };
  if (chunk == 0) {
    start_at(0, 0);
  } else if (lines != kNone && (work.tuning->guess == 0 || again)) {
    start_knowing(lines);
  } else {
    int first_line = GuessFirstLine(b, first_lines);
    if (work.tuning->guess == 2) first_line = first_line % 5 + 1;
    start_at(first_line, 0);
    u.guessed = true;
  }
  Checker& c = u.checker;
  // The chunk's line ends: those before the unit, those it has checked, and
  // from `at` on, those counted without it.
  auto count_from = [&](uint64_t at) {
    count = ChunkCount{};
    if (at < held_end)
      CountLineEnds(b.bytes, static_cast<size_t>(at - b.read_from),
                    static_cast<size_t>(held_end - b.read_from), held, b.read_from, count);
    count.line_ends += static_cast<uint64_t>(u.first_line) + (c.report.lines - u.lines_before);
    if (c.data_ended) count.ctrl_z = c.ctrl_z_offset;
  };
  // In pieces until the chunk is counted, which it is at its first problem:
  // a chunk with problems is slow to check, and the chunks after it must not
  // wait for it to end to know their lines.
  uint64_t piece = kFirstPiece;
  for (uint64_t at = u.start; at < held_end;) {
    const bool counted = work.counted[chunk].load(std::memory_order_relaxed);
    const uint64_t to = counted ? held_end : std::min(held_end, at + piece);
    CheckBytes(c, b.bytes + (at - b.read_from), static_cast<size_t>(to - at));
    at = to;
    piece = std::min(2 * piece, kMostPiece);
    if (counted || ProblemTotal(c.report) == 0) continue;
    count_from(at);
    CountOnce(work, chunk, count);
    if (!u.guessed) continue;
    // A problem of the file's, or of a wrong guess.
    lines = AwaitLinesBefore(work, chunk);
    if (lines == kDataEnded) {
      u = Work::Unit{};
      return true;
    }
    if (SettleGuess(u, lines)) continue;
    start_knowing(lines);
    at = u.start;
  }
  u.checked_to = std::max(u.start, held_end);
  count_from(held_end);
  return true;
}

// The chunk's check, and its count the first time (again: its unit checked
// once more, the lines before it known).
void CheckChunkBytes(Work& work, uint64_t chunk, ByteBuffer& buffer, bool again) {
  ChunkBytes b = ChunkPlace(work, chunk);
  bool one_pass = true;
  ChunkCount count;
  WithChunkBytes(work, b, buffer,
                 [&] { one_pass = CheckChunkInOnePass(work, chunk, b, again, count); });
  if (!one_pass) WithChunkBytes(work, b, buffer, [&] { CountChunk(b, count); });
  CountOnce(work, chunk, count);
  if (work.counts[chunk].error != 0) return;
  if (!one_pass) {
    const uint64_t lines = AwaitLinesBefore(work, chunk);
    if (lines != kDataEnded)
      WithChunkBytes(work, b, buffer, [&] { CheckFromChunk(work, chunk, b, lines); });
    return;
  }
  const Work::Unit before = work.units[chunk];
  if (!before.begun) return;
  // Only the lines' count modulo 5 matters to where the next unit begins.
  const uint64_t lines = before.guessed
                             ? (5 - static_cast<uint64_t>(before.first_line)) % 5
                             : before.lines_before - static_cast<uint64_t>(before.first_line);
  WithChunkBytes(work, b, buffer, [&] {
    work.units[chunk] = before;  // again from there, when a lost page lands it in the buffer
    RunOnIntoNextChunk(work, chunk, b.bytes, b.read_from, static_cast<size_t>(b.held), lines);
  });
}

void CheckChunk(Work& work, uint64_t chunk, ByteBuffer& buffer) {
  AwaitRoomToMap(work, chunk);
  if (work.tuning->before_chunk != nullptr) work.tuning->before_chunk(chunk);
  CheckChunkBytes(work, chunk, buffer, false);
  Finished(work, chunk);
}

void CheckChunkAgain(Work& work, uint64_t job, ByteBuffer& buffer) {
  CheckChunkBytes(work, work.guessed_wrong[job], buffer, true);
}

void RunJobs(Work& work, void (*run)(Work&, uint64_t, ByteBuffer&), uint64_t count, int threads);

// Once every chunk is counted: a unit begun on a guess counts the file's
// lines when the guess was right, and is checked again when it was not.
void ConfirmGuesses(Work& work, int threads) {
  for (uint64_t k = 0; k < work.units.size(); ++k) {
    Work::Unit& u = work.units[k];
    if (!u.begun || !u.guessed) continue;
    const uint64_t lines = work.lines_before[k].load(std::memory_order_relaxed);
    if (lines == kDataEnded) {
      u.begun = false;
      continue;
    }
    if (!SettleGuess(u, lines)) work.guessed_wrong.push_back(k);
  }
  RunJobs(work, CheckChunkAgain, work.guessed_wrong.size(), threads);
}

// Runs jobs [0, jobs) in order on `threads` threads, the caller among them,
// each with a buffer of its own. A job may wait for one taken before it,
// never for one after it.
struct Jobs {
  Work* work;
  void (*run)(Work& work, uint64_t job, ByteBuffer& buffer);
  uint64_t count;
  std::atomic<uint64_t> next{0};
};

void* TakeJobs(void* context) {
  Jobs& jobs = *static_cast<Jobs*>(context);
  ByteBuffer buffer;  // taken when a chunk is read, not mapped
  for (uint64_t job; (job = jobs.next.fetch_add(1)) < jobs.count;)
    jobs.run(*jobs.work, job, buffer);
  return nullptr;
}

void RunJobs(Work& work, void (*run)(Work&, uint64_t, ByteBuffer&), uint64_t count, int threads) {
  Jobs jobs{&work, run, count};
  std::vector<pthread_t> started;
  for (int i = 1; i < threads && static_cast<uint64_t>(i) < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, TakeJobs, &jobs) != 0) break;  // the caller does the rest
    started.push_back(thread);
  }
  TakeJobs(&jobs);
  for (pthread_t thread : started) pthread_join(thread, nullptr);
}

// Each unit's check runs on from its chunk's end to where the next one
// begins (a few lines on, or further where a chunk holds no record's first
// line), or to the end of the data.
int FinishUnits(Work& work, std::vector<Work::Unit*>& units) {
  uint64_t& data_end = work.data_end = work.size;
  for (size_t k = 0; k < work.counts.size(); ++k) {
    if (work.units[k].begun) units.push_back(&work.units[k]);
    if (work.counts[k].ctrl_z != kNone) {
      data_end = work.counts[k].ctrl_z + 1;
      break;
    }
  }
  ByteBuffer buffer;
  for (size_t i = 0; i < units.size(); ++i) {
    Work::Unit& u = *units[i];
    const uint64_t end = i + 1 < units.size() ? units[i + 1]->start : data_end;
    Checker& c = u.checker;
    for (uint64_t at = u.checked_to; at < end && !c.data_ended;) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, end - at));
      uint8_t* bytes = buffer.Take(length);
      const long long n = ReadAt(*work.source, bytes, length, at);
      if (n < 0) return static_cast<int>(-n);
      if (n == 0) break;
      CheckBytes(c, bytes, static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
  }
  return 0;
}

// The units' checkers as one: the last one's state, every unit's counts, and
// each kind's first problems in file order.
void MergeUnits(const Work& work, const std::vector<Work::Unit*>& units, Checker& out) {
  out = units.back()->checker;
  CheckReport& r = out.report;
  r.kept.clear();
  std::fill(std::begin(r.count), std::end(r.count), 0);
  out.ends_crlf = out.ends_cr = out.ends_lf = 0;
  out.utf8_broken = false;
  out.utf8_characters = 0;
  uint64_t kept[kProblemKindCount] = {};
  for (size_t i = 0; i < units.size(); ++i) {
    const Checker& c = units[i]->checker;
    for (const Problem& problem : c.report.kept)
      if (kept[problem.kind]++ < kProblemsKeptPerKind) r.kept.push_back(problem);
    for (int kind = 0; kind < kProblemKindCount; ++kind) r.count[kind] += c.report.count[kind];
    out.ends_crlf += c.ends_crlf;
    out.ends_cr += c.ends_cr;
    out.ends_lf += c.ends_lf;
    out.utf8_broken = out.utf8_broken || c.utf8_broken;
    if (out.utf8_characters == 0) out.utf8_first_line = c.utf8_first_line;
    out.utf8_characters += c.utf8_characters;
    const uint64_t end = i + 1 < units.size() ? units[i + 1]->start : work.data_end;
    for (uint64_t b = units[i]->start; b < std::min<uint64_t>(end, 3); ++b)
      out.first_three[b] = c.first_three[b];
  }
  r.bytes = out.offset = work.size;
}

// A file that grew, or one whose size the system does not give (as in
// /proc), is read on to its end as one pass would.
int CheckTheRest(const ByteSource& source, Checker& c) {
  if (source.bytes != nullptr) return 0;
  ByteBuffer buffer;
  uint8_t* bytes = buffer.Take(kPieceBytes);  // its pages come as reading fills them
  for (;;) {
    const long long n = ReadAt(source, bytes, kPieceBytes, c.report.bytes);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return 0;
    CheckBytes(c, bytes, static_cast<size_t>(n));
  }
}

// A SIGBUS from a page of the mapping that the file lost lands in the chunk
// that touched it; any other is fatal, as it would be without this handler.
struct sigaction bus_before;

void OnBusFault(int, siginfo_t* info, void*) {
  LandMappedFault(*info);  // returns only when it is not the mapping's
  sigaction(SIGBUS, &bus_before, nullptr);
  raise(SIGBUS);  // held until the handler returns; a fault comes again too
}

// The file mapped whole at a huge page's boundary, or nullptr. Mapped, the
// bytes cost no copy, and a page the page cache holds as a huge one costs
// one fault; held in small pages, each of them costs a fault, and reading
// is faster.
const uint8_t* MapFile(const ByteSource& source, const CheckTuning& tuning) {
  if (source.fd < 0 || tuning.map < 0 || source.size == 0) return nullptr;
  if (tuning.map == 0 &&
      (source.size < 16 * kHugePage || !FileHeldInHugePages(source.fd, source.size)))
    return nullptr;
  const size_t size = static_cast<size_t>(source.size);
  void* mapped = MapAligned(source.fd, 0, size);
  if (mapped == MAP_FAILED) return nullptr;
  madvise(mapped, size, MADV_SEQUENTIAL);
  struct sigaction on_bus = {};
  on_bus.sa_sigaction = OnBusFault;
  on_bus.sa_flags = SA_SIGINFO;
  sigemptyset(&on_bus.sa_mask);
  sigaction(SIGBUS, &on_bus, &bus_before);
  SetMappedWindow(mapped, size);
  return static_cast<const uint8_t*>(mapped);
}

void UnmapFile(const uint8_t* mapped, uint64_t size) {
  if (mapped == nullptr) return;
  SetMappedWindow(nullptr, 0);
  sigaction(SIGBUS, &bus_before, nullptr);
  munmap(const_cast<uint8_t*>(mapped), static_cast<size_t>(size));
}

}  // namespace

int CheckInChunks(const ByteSource& source, const CheckTuning& tuning, Checker& out) {
  Work work;
  work.source = &source;
  work.tuning = &tuning;
  work.size = source.size;
  work.mapped = MapFile(source, tuning);
  const int threads = tuning.threads > 0 ? tuning.threads : CpusForASearch();
  work.threads = threads;
  const uint64_t chunks = (source.size + tuning.chunk - 1) / tuning.chunk;
  work.counts.resize(chunks);
  work.units.resize(chunks);
  work.lines_before = std::make_unique<std::atomic<uint64_t>[]>(chunks);
  work.counted = std::make_unique<std::atomic<bool>[]>(chunks);
  for (uint64_t k = 0; k < chunks; ++k) {
    work.lines_before[k].store(k == 0 ? 0 : kNone);
    work.counted[k].store(false);
  }
  if (work.mapped != nullptr) {
    const uint64_t pages = (source.size + kHugePage - 1) / kHugePage;
    work.still_touching = std::make_unique<std::atomic<int>[]>(pages);
    for (uint64_t page = 0; page < pages; ++page) work.still_touching[page].store(0);
    for (uint64_t k = 0; k < chunks; ++k) {
      const PageSpan span = PagesOf(work, k);
      for (uint64_t page = span.first; page <= span.last; ++page) work.still_touching[page]++;
    }
  }
  RunJobs(work, CheckChunk, chunks, threads);
  ConfirmGuesses(work, threads);
  UnmapFile(work.mapped, source.size);
  for (const ChunkCount& count : work.counts)
    if (count.error != 0) return count.error;
  std::vector<Work::Unit*> units;
  if (chunks == 0) {
    out.byte_by_byte = tuning.byte_by_byte;
    return CheckTheRest(source, out);
  }
  if (const int error = FinishUnits(work, units); error != 0) return error;
  MergeUnits(work, units, out);
  const bool byte_by_byte = out.byte_by_byte;
  const int error = CheckTheRest(source, out);
  out.byte_by_byte = byte_by_byte;
  return error;
}
