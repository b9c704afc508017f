// SPDX-License-Identifier: MIT
#include "search/reads.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/data_file.h"
#include "search/mapped_fault_landing.h"
#include "search/own_memory.h"
#include "search/system_calls.h"

namespace {

long ReadAt(int fd, uint8_t* bytes, size_t length, uint64_t offset) {
  return ReadDataFileAt(fd, bytes, length, offset);  // retried while interrupted
}

// Whether a read finds a byte at `offset`; a failing read counts as one, so
// that the reads meet the failure where the plain reader would.
bool HasByteAt(int fd, uint64_t offset) {
  uint8_t byte;
  return ReadAt(fd, &byte, 1, offset) != 0;
}

// A long span at a 2 MiB-aligned address, so that pages the kernel holds as
// huge ones are mapped by one fault each.
constexpr uint64_t kMappedSpan = uint64_t{1} << 30;

uint64_t PageSize() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

// Gives back the whole stretches of the span before `offset`: a mapped
// page counts as the search's own memory while it stays mapped.
void LetGoBefore(FileWindow& window, uint64_t offset) {
  const size_t stretch = window.let_go_stretch;
  if (offset <= window.offset || stretch == 0) return;
  const size_t passed = static_cast<size_t>((offset - window.offset) / stretch * stretch);
  if (passed <= window.let_go) return;
  System().madvise(window.start + window.let_go, passed - window.let_go, MADV_DONTNEED);
  window.let_go = passed;
}

bool WindowHolds(const FileWindow& window, uint64_t offset, size_t length) {
  return window.start != nullptr && offset >= window.offset &&
         offset + length <= window.offset + window.length;
}

// Maps a new window from `offset` on, to hold at least `length` bytes, all
// of them before `file_size`; false when the system will not map them.
bool MoveWindow(FileWindow& window, int fd, uint64_t offset, size_t length, uint64_t file_size) {
  Unmap(window);
  const uint64_t from = offset / kHugePage * kHugePage;
  const uint64_t page = PageSize();
  uint64_t to = std::max<uint64_t>(from + kMappedSpan, offset + length);
  const uint64_t file_end = (file_size + page - 1) / page * page;
  if (to > file_end) to = file_end;
  const size_t size = static_cast<size_t>(to - from);
  void* mapped = MapAligned(fd, from, size);
  if (mapped == MAP_FAILED) return false;
  System().madvise(mapped, size, MADV_SEQUENTIAL);
  window.start = static_cast<uint8_t*>(mapped);
  window.offset = from;
  window.length = size;
  SetMappedWindow(window.start, window.length);
  return true;
}

// FilePmdMapped of /proc/self/smaps_rollup: the process's file pages
// mapped as huge ones, in KiB; -1 when the system will not say.
long FilePagesMappedHugeKib() {
  const std::string text = SystemFileText("/proc/self/smaps_rollup");
  const char* const label = "FilePmdMapped:";
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + std::strlen(label), nullptr, 10);
}

}  // namespace

// The file's bytes [from, from + size) at an address aligned as they are,
// when they reach a huge page; a small file is mapped where the system likes.
void* MapAligned(int fd, uint64_t from, size_t size) {
  const SearchSystemCalls& system = System();
  // The reservation's tail is given back from the end of the mapping, which
  // must fall on a page: one of a file's last bytes would leave it mapped.
  const size_t page = static_cast<size_t>(PageSize());
  size = (size + page - 1) / page * page;
  if (size < kHugePage)
    return system.mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
  void* area =
      system.mmap(nullptr, size + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return MAP_FAILED;
  const uintptr_t base = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > base) system.munmap(area, aligned - base);
  if (base + kHugePage > aligned)
    system.munmap(reinterpret_cast<void*>(aligned + size), base + kHugePage - aligned);
  void* mapped = system.mmap(reinterpret_cast<void*>(aligned), size, PROT_READ,
                             MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(from));
  if (mapped == MAP_FAILED) system.munmap(reinterpret_cast<void*>(aligned), size);
  return mapped;
}

namespace {

constexpr uint64_t kProbeSkipsUpTo = 64 * 1024 * 1024;

// Whether one huge page more than `before` KiB is mapped at each of `spots`
// spots of the file mapped at `file`, once their first pages are faulted in
// as a read would fault them; given back then, so that the probe holds few
// of them at once, and the count is `before` again. Each look at the count
// takes about 0.1 ms.
bool SpotsMapHuge(const uint8_t* file, uint64_t file_size, int first, int spots, long before) {
  // Read-ahead brings a file's first pages in smaller folios, growing to
  // huge ones: 46 MiB of 1 GiB read in order were held in small ones.
  const uint64_t start = std::min(kProbeSkipsUpTo, file_size / 2);
  bool populated = true;
  uint8_t* at[kHugePagesProbeBatch];
  for (int k = 0; k < spots; ++k) {
    // Spread so that stretches of one size, held in small pages between
    // others in huge ones, cannot hide between the spots.
    const uint64_t middle = start + (file_size - start) / (2 * kHugePagesProbeSpots) *
                                        static_cast<uint64_t>(2 * (first + k) + 1);
    const uint64_t from = std::min(middle, file_size - kHugePage) / kHugePage * kHugePage;
    at[k] = const_cast<uint8_t*>(file) + from;
    // A page the file lacks gives an error here instead of SIGBUS. A huge
    // page is mapped whole by that one fault; the rest of small ones would
    // only cost the time.
    populated = populated && System().madvise(at[k], 4096, MADV_POPULATE_READ) == 0;
  }
  const long after = FilePagesMappedHugeKib();
  for (int k = 0; k < spots; ++k) System().madvise(at[k], kHugePage, MADV_DONTNEED);
  return populated && after - before >= static_cast<long>(spots * (kHugePage / 1024));
}

}  // namespace

bool FileHeldInHugePages(int fd, uint64_t file_size) {
  if (file_size < 2 * kHugePage) return false;
  const size_t size = static_cast<size_t>(file_size);
  void* file = MapAligned(fd, 0, size);
  if (file == MAP_FAILED) return false;
  const long before = FilePagesMappedHugeKib();
  bool huge = before >= 0;
  for (int first = 0; huge && first < kHugePagesProbeSpots; first += kHugePagesProbeBatch)
    huge = SpotsMapHuge(static_cast<const uint8_t*>(file), file_size, first,
                        std::min(kHugePagesProbeBatch, kHugePagesProbeSpots - first), before);
  System().munmap(file, size);
  return huge;
}

void ReadChunk(int fd, uint8_t* bytes, ChunkRead& chunk) {
  chunk.got = 0;
  chunk.fault = false;
  while (chunk.got < chunk.wanted) {
    long n = ReadAt(fd, bytes + chunk.got, chunk.wanted - chunk.got, chunk.offset + chunk.got);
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
    long n = ReadAt(fd, bytes + chunk.got, static_cast<size_t>(block_end - at), at);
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

uint64_t FileSize(int fd) {
  struct stat info;
  return System().fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void LayOutRound(RoundReads& reads, int fd, int chunks, size_t chunk, uint8_t* buffer,
                 ChunkSlot* slots) {
  reads.fd = fd;
  reads.chunks = chunks;
  reads.chunk = chunk;
  reads.buffer = buffer;
  reads.slots = slots;
  reads.offset = 0;
  reads.mapped = false;
  reads.round_bytes = buffer;
  reads.in_order = false;
}

void AskForRound(RoundReads& reads, uint64_t offset) {
  reads.offset = offset;
  reads.mapped = false;
  reads.round_bytes = reads.buffer;
  reads.in_order = false;
  for (int k = 0; k < reads.chunks; ++k)
    reads.slots[k].read = {
        offset + static_cast<uint64_t>(k) * reads.chunk, reads.chunk, 0, false, 0, false};
}

uint8_t* ChunkBuffer(const RoundReads& reads, int k) {
  return reads.buffer + static_cast<size_t>(k) * reads.chunk;
}

void ReadChunksInOrder(RoundReads& reads) {
  reads.in_order = true;
  for (int k = 0; k < reads.chunks; ++k)
    ReadChunk(reads.fd, ChunkBuffer(reads, k), reads.slots[k].read);
}

Mapped MapRound(RoundReads& reads, FileWindow& window, uint64_t keep_from, bool window_may_move,
                void (*after_mapping)()) {
  const uint64_t offset = reads.offset;
  const uint64_t wanted = static_cast<uint64_t>(reads.chunks) * reads.chunk;
  // A file that grows meanwhile is mapped as far as it has grown; one cut
  // short raises SIGBUS in the pages it lost.
  if (offset + wanted > window.file_size) {
    // The size is asked while the window may move, so that the rounds
    // mapped together agree on it.
    if (!window_may_move) return Mapped::kNotYet;
    window.file_size = FileSize(reads.fd);
    // The size told can fall short of the data: a /proc file says 0, and a
    // failing fstat reads as 0. The mapping would end there, so a file with
    // a byte past it is read, to the end a read finds, as the plain reader does.
    if (offset + wanted > window.file_size && HasByteAt(reads.fd, window.file_size))
      return Mapped::kNo;
  }
  const uint64_t size = window.file_size;
  const uint64_t got = offset < size ? std::min(wanted, size - offset) : 0;
  if (got > 0 && !WindowHolds(window, offset, static_cast<size_t>(got))) {
    if (!window_may_move) return Mapped::kNotYet;
    if (!MoveWindow(window, reads.fd, offset, static_cast<size_t>(got), size)) return Mapped::kNo;
  }
  for (int k = 0; k < reads.chunks; ++k) {
    const uint64_t before = static_cast<uint64_t>(k) * reads.chunk;
    reads.slots[k].read.got =
        static_cast<size_t>(got > before ? std::min<uint64_t>(got - before, reads.chunk) : 0);
  }
  reads.mapped = true;
  if (got == 0) return Mapped::kYes;  // nothing to look at
  LetGoBefore(window, keep_from);
  reads.round_bytes = window.start + (offset - window.offset);
  if (after_mapping != nullptr) after_mapping();
  return Mapped::kYes;
}

bool AChunkWasLost(const RoundReads& reads) {
  for (int k = 0; k < reads.chunks; ++k)
    if (reads.slots[k].read.lost) return true;
  return false;
}

void ReadRoundInstead(RoundReads& reads) { AskForRound(reads, reads.offset); }

void Unmap(FileWindow& window) {
  SetMappedWindow(nullptr, 0);
  if (window.start != nullptr) System().munmap(window.start, window.length);
  window.start = nullptr;
  window.length = window.let_go = 0;
}
