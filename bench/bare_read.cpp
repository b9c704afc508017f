// SPDX-License-Identifier: MIT
// What the machine itself can do with a warm file, for the limit table in
// scan_side_by_side.py: its bytes only read and summed by THREADS threads, no
// records and no matching.
//   bare_read FILE mapped|copied THREADS RUNS
// mapped: the file mapped once at a 2 MiB boundary (MADV_HUGEPAGE), each
// thread summing its share, whose page tables it fills 8 MiB at a time with
// MADV_POPULATE_READ; copied: each thread reads its share 128 KiB at a time
// into a buffer of its own and sums it. A run counts what a search pays too:
// the open, the mapping, the threads' start and join. Prints the best of RUNS
// wall times in seconds and the sum's low byte.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kPopulateStep = 8 * 1024 * 1024;
constexpr size_t kCopyBuffer = 128 * 1024;
constexpr int kMostThreads = 256;

struct Share {
  int fd;
  const uint8_t* mapped;  // nullptr when copied
  uint64_t from, to;
  uint64_t sum;
  bool failed;
};

// Eight bytes at a time, so that the sum costs well under the read; the
// compiler makes vector adds of it.
uint64_t Sum(const uint8_t* bytes, size_t length) {
  uint64_t sum = 0;
  size_t k = 0;
  for (; k + 8 <= length; k += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + k, 8);
    sum += word;
  }
  for (; k < length; ++k) sum += bytes[k];
  return sum;
}

void SumMapped(Share& share) {
  for (uint64_t at = share.from; at < share.to; at += kPopulateStep) {
    const size_t length =
        static_cast<size_t>(share.to - at < kPopulateStep ? share.to - at : kPopulateStep);
    // As a search asks for its pages: a stretch's page tables at once, so
    // that the faults do not come one page at a time.
    void* start = const_cast<uint8_t*>(share.mapped + at);
    if (madvise(start, length, MADV_POPULATE_READ) != 0) {
      share.failed = true;
      return;
    }
    share.sum += Sum(share.mapped + at, length);
  }
}

void SumCopied(Share& share) {
  void* buffer = std::aligned_alloc(4096, kCopyBuffer);
  if (buffer == nullptr) {
    share.failed = true;
    return;
  }
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  for (uint64_t at = share.from; at < share.to;) {
    const size_t wanted =
        static_cast<size_t>(share.to - at < kCopyBuffer ? share.to - at : kCopyBuffer);
    const ssize_t got = pread(share.fd, bytes, wanted, static_cast<off_t>(at));
    if (got <= 0) {
      share.failed = true;
      break;
    }
    share.sum += Sum(bytes, static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
  }
  std::free(buffer);
}

void* SumShare(void* argument) {
  Share& share = *static_cast<Share*>(argument);
  if (share.mapped != nullptr)
    SumMapped(share);
  else
    SumCopied(share);
  return nullptr;
}

// The whole file at a 2 MiB boundary, so that pages the page cache holds as
// huge ones are mapped by one fault each; MAP_FAILED when it cannot be had.
void* MapAligned(int fd, size_t size) {
  size = (size + 4095) / 4096 * 4096;  // the reservation's tail is given back from a page
  void* area = mmap(nullptr, size + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return MAP_FAILED;
  const uintptr_t base = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > base) munmap(area, aligned - base);
  if (base + kHugePage > aligned)
    munmap(reinterpret_cast<void*>(aligned + size), base + kHugePage - aligned);
  void* mapped =
      mmap(reinterpret_cast<void*>(aligned), size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
  if (mapped == MAP_FAILED) {
    munmap(reinterpret_cast<void*>(aligned), size);
    return MAP_FAILED;
  }
  madvise(mapped, size, MADV_HUGEPAGE);
  return mapped;
}

// One read of the whole file; false when any part of it failed. The calling
// thread sums the first share, as a search's caller takes part in its rounds.
bool ReadOnce(const char* path, bool mapped, int threads, uint64_t& sum) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || status.st_size == 0) {
    close(fd);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  void* base = nullptr;
  if (mapped) {
    base = MapAligned(fd, static_cast<size_t>(size));
    if (base == MAP_FAILED) {
      close(fd);
      return false;
    }
  }
  // Shares whole huge pages long, so that no two threads fault in one.
  const uint64_t share_size = (size / threads + kHugePage - 1) / kHugePage * kHugePage;
  Share shares[kMostThreads];
  pthread_t workers[kMostThreads];
  for (int t = 0; t < threads; ++t) {
    const uint64_t from = t * share_size < size ? t * share_size : size;
    const uint64_t to = from + share_size < size ? from + share_size : size;
    shares[t] = {fd, static_cast<const uint8_t*>(base), from, to, 0, false};
  }
  int started = 1;
  for (; started < threads; ++started)
    if (pthread_create(&workers[started], nullptr, SumShare, &shares[started]) != 0) break;
  SumShare(&shares[0]);
  for (int t = 1; t < started; ++t) pthread_join(workers[t], nullptr);
  if (mapped) munmap(base, static_cast<size_t>(size));
  close(fd);
  bool ok = started == threads;
  for (int t = 0; t < threads; ++t) {
    ok = ok && !shares[t].failed;
    sum += shares[t].sum;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool known_source =
      argc == 5 && (std::strcmp(argv[2], "mapped") == 0 || std::strcmp(argv[2], "copied") == 0);
  const int threads = known_source ? std::atoi(argv[3]) : 0;
  const int runs = known_source ? std::atoi(argv[4]) : 0;
  if (threads < 1 || threads > kMostThreads || runs < 1) {
    std::fprintf(stderr, "usage: bare_read FILE mapped|copied THREADS RUNS (THREADS up to %d)\n",
                 kMostThreads);
    return 2;
  }
  const bool mapped = std::strcmp(argv[2], "mapped") == 0;
  double best = 1e9;
  uint64_t sum = 0;
  for (int run = 0; run < runs; ++run) {
    sum = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!ReadOnce(argv[1], mapped, threads, sum)) {
      std::fprintf(stderr, "bare_read: %s could not be read whole\n", argv[1]);
      return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  // Printed, so that the reads and the sums cannot be left out.
  std::printf("%.4f %u\n", best, static_cast<unsigned>(sum & 0xFF));
  return 0;
}
