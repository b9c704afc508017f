// SPDX-License-Identifier: MIT
#include "checker/chunks.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "checker/byte_masks.h"
#include "search/cpu_budget.h"

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint64_t kNone = ~uint64_t{0};
// Small enough to stay in a core's own cache between the read and the pass.
constexpr size_t kPieceBytes = 512 << 10;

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
  for (size_t at = from; at < to; at += kMaskedBytes) {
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

// Where a chunk's or a unit's work goes, and the reads it makes.
struct Work {
  const ByteSource* source;
  const CheckTuning* tuning;
  uint64_t size;
  std::vector<ChunkCount> counts;
  struct Unit {
    uint64_t start, end, lines_before;
    Checker checker;
    int error = 0;
  };
  std::vector<Unit> units;
};

void CountChunk(Work& work, uint64_t chunk, uint8_t* buffer) {
  ChunkCount& count = work.counts[chunk];
  const uint64_t first = chunk * work.tuning->chunk;
  const uint64_t last = std::min(work.size, first + work.tuning->chunk);
  for (uint64_t at = first; at < last && count.ctrl_z == kNone; at += kPieceBytes) {
    const uint64_t piece_end = std::min(last, at + kPieceBytes);
    const uint64_t read_from = at == 0 ? 0 : at - 1;  // the byte before, for a CR LF across
    const long long held = ReadAt(*work.source, buffer, piece_end + 1 - read_from, read_from);
    if (held < 0) {
      count.error = static_cast<int>(-held);
      return;
    }
    const size_t to = std::min<size_t>(static_cast<size_t>(held), piece_end - read_from);
    CountLineEnds(buffer, at - read_from, to, static_cast<size_t>(held), read_from, count);
    if (to < piece_end - read_from) return;  // the file got shorter
  }
}

void CheckUnit(Work& work, uint64_t unit, uint8_t* buffer) {
  Work::Unit& u = work.units[unit];
  Checker& c = u.checker;
  c.byte_by_byte = work.tuning->byte_by_byte;
  c.report.lines = u.lines_before;
  c.report.records = u.lines_before / 5;
  c.report.bytes = c.offset = u.start;
  if (u.start > 0) {  // a lone CR before it is counted with what follows it
    const long long n = ReadAt(*work.source, buffer, 1, u.start - 1);
    if (n < 0) {
      u.error = static_cast<int>(-n);
      return;
    }
    c.pending_cr = n == 1 && buffer[0] == kCr;
  }
  for (uint64_t at = u.start; at < u.end && !c.data_ended;) {
    const long long n =
        ReadAt(*work.source, buffer, std::min<uint64_t>(kPieceBytes, u.end - at), at);
    if (n < 0) {
      u.error = static_cast<int>(-n);
      return;
    }
    if (n == 0) return;
    CheckBytes(c, buffer, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
}

// Runs jobs [0, jobs) on `threads` threads, the caller among them, each with
// a buffer of its own.
struct Jobs {
  Work* work;
  void (*run)(Work& work, uint64_t job, uint8_t* buffer);
  uint64_t count;
  std::atomic<uint64_t> next{0};
};

void* TakeJobs(void* context) {
  Jobs& jobs = *static_cast<Jobs*>(context);
  std::vector<uint8_t> buffer(kPieceBytes + 1);
  for (uint64_t job; (job = jobs.next.fetch_add(1)) < jobs.count;)
    jobs.run(*jobs.work, job, buffer.data());
  return nullptr;
}

void RunJobs(Work& work, void (*run)(Work&, uint64_t, uint8_t*), uint64_t count, int threads) {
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

// The units of the second pass from the chunks' counts: the first begins the
// file, and every chunk that holds a record's first line after its start
// begins another there. Work after the first Ctrl-Z is not needed.
void PlanUnits(Work& work) {
  uint64_t lines = 0;
  uint64_t data_end = work.size;
  work.units.push_back({0, 0, 0, {}});
  for (size_t k = 0; k < work.counts.size(); ++k) {
    const ChunkCount& count = work.counts[k];
    const int wanted = static_cast<int>(5 - lines % 5);
    if (k > 0 && count.starts >= wanted)
      work.units.push_back({count.line_start[wanted - 1], 0, lines + wanted, {}});
    lines += count.line_ends;
    if (count.ctrl_z != kNone) {
      data_end = count.ctrl_z + 1;
      break;
    }
  }
  for (size_t u = 0; u < work.units.size(); ++u)
    work.units[u].end = u + 1 < work.units.size() ? work.units[u + 1].start : data_end;
}

// The units' checkers as one: the last one's state, every unit's counts, and
// each kind's first problems in file order.
void MergeUnits(const Work& work, Checker& out) {
  out = work.units.back().checker;
  CheckReport& r = out.report;
  r.kept.clear();
  std::fill(std::begin(r.count), std::end(r.count), 0);
  out.ends_crlf = out.ends_cr = out.ends_lf = 0;
  out.utf8_broken = false;
  out.utf8_characters = 0;
  uint64_t kept[kProblemKindCount] = {};
  for (const Work::Unit& u : work.units) {
    const Checker& c = u.checker;
    for (const Problem& problem : c.report.kept)
      if (kept[problem.kind]++ < kProblemsKeptPerKind) r.kept.push_back(problem);
    for (int kind = 0; kind < kProblemKindCount; ++kind) r.count[kind] += c.report.count[kind];
    out.ends_crlf += c.ends_crlf;
    out.ends_cr += c.ends_cr;
    out.ends_lf += c.ends_lf;
    out.utf8_broken = out.utf8_broken || c.utf8_broken;
    if (out.utf8_characters == 0) out.utf8_first_line = c.utf8_first_line;
    out.utf8_characters += c.utf8_characters;
    for (uint64_t i = u.start; i < std::min<uint64_t>(u.end, 3); ++i)
      out.first_three[i] = c.first_three[i];
  }
  r.bytes = out.offset = work.size;
}

// A file that grew, or one whose size the system does not give (as in
// /proc), is read on to its end as one pass would.
int CheckTheRest(const ByteSource& source, Checker& c) {
  if (source.bytes != nullptr) return 0;
  std::vector<uint8_t> buffer(kPieceBytes);
  for (;;) {
    const long long n = ReadAt(source, buffer.data(), buffer.size(), c.report.bytes);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return 0;
    CheckBytes(c, buffer.data(), static_cast<size_t>(n));
  }
}

}  // namespace

int CheckInChunks(const ByteSource& source, const CheckTuning& tuning, Checker& out) {
  Work work{&source, &tuning, source.size, {}, {}};
  const int threads = tuning.threads > 0 ? tuning.threads : CpusForASearch();
  work.counts.resize((source.size + tuning.chunk - 1) / tuning.chunk);
  RunJobs(work, CountChunk, work.counts.size(), threads);
  for (const ChunkCount& count : work.counts)
    if (count.error != 0) return count.error;
  PlanUnits(work);
  RunJobs(work, CheckUnit, work.units.size(), threads);
  for (const Work::Unit& unit : work.units)
    if (unit.error != 0) return unit.error;
  MergeUnits(work, out);
  const bool byte_by_byte = out.byte_by_byte;
  const int error = CheckTheRest(source, out);
  out.byte_by_byte = byte_by_byte;
  return error;
}
