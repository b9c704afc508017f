// SPDX-License-Identifier: MIT
// Where a round's bytes come from: each chunk read into its part of one
// buffer, a failing read looked for again 128 bytes at a time, or the file
// mapped, a long window of it at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/kernels/scan_kernel.h"

// The reader the program had before this scan read 128 bytes at a time; a
// fault is met where that reader would have met it, so reads are retried in
// blocks of this size to find the first that fails.
constexpr uint64_t kFaultBlock = 128;

struct ChunkRead {
  uint64_t offset;
  size_t wanted;
  size_t got;  // bytes read before the end of the file or a fault
  bool fault;  // reading the byte at offset + got failed
  int fault_errno;
  bool lost;  // a page of the mapping could not be read while it was scanned
};

// Reads the chunk. A failure is looked for again a block at a time, so that
// it is found in the first block that fails, with that block's own error. A
// failure that does not come back still stands, where it was met.
void ReadChunk(int fd, uint8_t* bytes, ChunkRead& chunk);

// 0 when the system cannot tell: the data then ends where it is.
uint64_t FileSize(int fd);

// One chunk of a round: its read, and what the kernel found in it.
struct ChunkSlot {
  ChunkRead read;
  BlockScan scan;
  Candidate* candidates;
  uint64_t lines_before;  // CRs in the file before the chunk
};

// The part of the file a search maps, and how much of it has been let go.
struct FileWindow {
  uint8_t* start = nullptr;
  uint64_t offset = 0;  // of the span's first byte in the file
  size_t length = 0;
  size_t let_go = 0;  // bytes at the span's start given back already
  // The pages the search has passed are given back a stretch of this many
  // bytes at a time, which keeps those it holds few whatever the file's size.
  size_t let_go_stretch = 0;
  uint64_t file_size = 0;  // as last asked; asked again only to go past it
};

// A round's reads, written here alone: the rest of the search reads them.
struct RoundReads {
  int fd;
  int chunks;  // in a round, one job of the pool each
  size_t chunk;
  uint64_t offset;  // of the round's first byte
  uint8_t* buffer;  // chunks * chunk bytes
  ChunkSlot* slots;
  // Where the search maps the file, the bytes of the round lie in the
  // mapping, and no copy is made.
  bool mapped;
  const uint8_t* round_bytes;  // the buffer, or the round's first byte in the mapping
  bool in_order;               // the calling thread reads the round's chunks, one by one
};

// The round's part of the buffer and of the slots.
void LayOutRound(RoundReads& reads, int fd, int chunks, size_t chunk, uint8_t* buffer,
                 ChunkSlot* slots);

// Each chunk of the round at `offset`, none of it had yet, to be read.
void AskForRound(RoundReads& reads, uint64_t offset);

// Chunk k's part of the buffer.
uint8_t* ChunkBuffer(const RoundReads& reads, int k);

// Reads every chunk of the round on the calling thread, first to last.
void ReadChunksInOrder(RoundReads& reads);

enum class Mapped {
  kYes,
  kNotYet,  // the round lies past the window, which moves only once no round is in it
  kNo,      // the file will not be mapped there: the round is to be read
};

// The round's bytes, as far as the file has them now, from the window,
// which is moved on to them where `window_may_move`; the pages before
// `keep_from` are given back now and then. `after_mapping`, where not
// nullptr, is called once they are mapped.
Mapped MapRound(RoundReads& reads, FileWindow& window, uint64_t keep_from, bool window_may_move,
                void (*after_mapping)());

bool AChunkWasLost(const RoundReads& reads);

// The round to be read into the buffer, as from the start: its mapping lost a page.
void ReadRoundInstead(RoundReads& reads);

// Whether the page cache holds the file in huge pages, as it holds one read
// in from the disk, and not in small ones, as it holds one just written or
// copied, nor in a mix, as it holds one that has been in it a while: the
// file is mapped, the first page at each of some spots spread over it
// faulted in, a batch of spots at a time, and the system asked how. The
// first 64 MiB (or half) are not asked: read-ahead brings a file's first
// pages in small ones.
// A file found held a third in small pages, in stretches of 2 to 20 MiB,
// passed seven spots and took 1.2 times its copied time mapped; 24 catch
// such a mix all but once in ten thousand.
constexpr int kHugePagesProbeSpots = 24;
constexpr int kHugePagesProbeBatch = 12;  // so many huge pages held at once
bool FileHeldInHugePages(int fd, uint64_t file_size);

// The file's bytes [from, from + size) mapped for reading at an address
// aligned as they are, where they reach a huge page, so that pages the cache
// holds as huge ones are mapped by one fault each; MAP_FAILED when the
// system will not map them.
void* MapAligned(int fd, uint64_t from, size_t size);

// Gives the mapping back.
void Unmap(FileWindow& window);
