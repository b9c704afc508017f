// SPDX-License-Identifier: MIT
#include "search/own_memory.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <cstdint>

#include "search/system_calls.h"

// The leak checker scans the heap, the stacks and the data segments for
// pointers, never memory mapped by hand, so the result nodes that a search
// holds from its own memory would count as lost at an end mid-search (Ctrl-C).
#if defined(__SANITIZE_ADDRESS__)
#define ZORVEK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVEK_LEAK_CHECKED 1
#endif
#endif
#ifdef ZORVEK_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

// Maps anonymous memory for an owner that unmaps it at its end, and shrinks a round's shape until
// the caller's callback can get its memory. The owner records the whole mapping, even where the
// buffer handed out starts inside it.
OwnMemory::~OwnMemory() { GiveMemoryBack(*this); }

void GiveMemoryBack(OwnMemory& memory) {
  if (memory.start != nullptr) {
#ifdef ZORVEK_LEAK_CHECKED
    __lsan_unregister_root_region(memory.start, memory.size);
#endif
    System().munmap(memory.start, memory.size);
  }
  memory.start = nullptr;
  memory.size = 0;
}

void* TakeMemory(OwnMemory& memory, size_t size) {
  void* start =
      System().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
#ifdef ZORVEK_LEAK_CHECKED
  __lsan_register_root_region(start, size);
#endif
  memory.start = start;
  memory.size = size;
  return start;
}

void* TakeBufferMemory(OwnMemory& memory, size_t size) {
  const bool huge = size >= kHugePage / 2;
  void* start = TakeMemory(memory, size + (huge ? kHugePage : 0));
  if (start == nullptr || !huge) return start;
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  // The extra huge page leaves room to round up: 4 MiB mapped at 5 MiB runs to 11, and the buffer
  // takes 6 to 10.
  void* aligned = reinterpret_cast<void*>((at + kHugePage - 1) / kHugePage * kHugePage);
  System().madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

RoundShape FitRoundInMemory(RoundShape wanted, size_t least_chunk,
                            bool (*take)(void* context, RoundShape shape), void* context) {
  RoundShape shape = wanted;
  // From 14 threads this tries 14, 7 and 3; one thread then starts at the full chunk.
  for (; shape.threads > 1; shape.threads /= 2)
    if (take(context, shape)) return shape;
  shape.threads = 1;
  for (;; shape.chunk /= 2) {
    if (take(context, shape)) return shape;
    // Checked before halving, so no chunk below the least is tried unless the wanted one already
    // was.
    if (shape.chunk / 2 < least_chunk) return {0, 0};
  }
}
