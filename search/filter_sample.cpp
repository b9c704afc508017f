// SPDX-License-Identifier: MIT
#include "search/filter_sample.h"

#ifndef _WIN32
#include <sys/uio.h>
#endif

#include <cerrno>

#include "search/own_memory.h"
#include "search/system_calls.h"

namespace {

// A candidate costs a record read; a pair that the run then refuses costs
// only the kernel's stop.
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
  ssize_t n = System().preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL))  // a file system without the flag
    n = System().pread(fd, bytes, kSamplePiece, static_cast<off_t>(offset));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void ReadSample(int fd, uint64_t file_size, Sample& sample) {
  for (int k = 0; k < kSamplePieces; ++k) {
    uint64_t offset = static_cast<uint64_t>(k) * kSamplePiece;
    if (file_size > kSamplePiece * kSamplePieces)
      offset = file_size / kSamplePieces * static_cast<uint64_t>(k) / kSamplePiece * kSamplePiece;
    sample.length[k] = ReadSamplePiece(fd, sample.bytes + k * kSamplePiece, offset);
  }
}

size_t Passes(ScanKernel kernel, Sample& sample, const ScanFilter& filter) {
  size_t passed = 0;
  for (int k = 0; k < kSamplePieces; ++k) {
    BlockScan out;
    out.candidates = sample.candidates;
    kernel(sample.bytes + k * kSamplePiece, sample.length[k], filter, out);
    passed += out.candidate_count;
  }
  return passed;
}

}  // namespace

int PickFilter(const FilterChoice& choice, ScanKernel kernel, int fd, uint64_t file_size) {
  if (choice.option_count < 2) return 0;
  OwnMemory memory;
  Sample* sample = static_cast<Sample*>(TakeMemory(memory, sizeof(Sample)));
  if (sample == nullptr) return -1;
  ReadSample(fd, file_size, *sample);
  int best = 0;
  long best_cost = -1;
  for (int k = 0; k < choice.option_count; ++k) {
    const ScanFilter& filter = choice.options[k].filter;
    ScanFilter stops = filter;
    stops.run = nullptr;
    const long cost = static_cast<long>(Passes(kernel, *sample, stops)) +
                      kCandidateCost * static_cast<long>(Passes(kernel, *sample, filter)) +
                      (filter.third_distance != 0 ? kThirdByteCost : 0);
    if (best_cost < 0 || cost < best_cost) {
      best = k;
      best_cost = cost;
    }
  }
  return best;
}
