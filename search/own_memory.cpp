// SPDX-License-Identifier: MIT
#include "search/own_memory.h"

#include <sys/mman.h>

#include <cstdint>

#include "search/system_calls.h"

OwnMemory::~OwnMemory() {
  if (start != nullptr) System().munmap(start, size);
}

void* TakeMemory(OwnMemory& memory, size_t size) {
  void* start =
      System().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  memory.start = start;
  memory.size = size;
  return start;
}

void* TakeBufferMemory(OwnMemory& memory, size_t size) {
  const bool huge = size >= kHugePage / 2;
  void* start = TakeMemory(memory, size + (huge ? kHugePage : 0));
  if (start == nullptr || !huge) return start;
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  void* aligned = reinterpret_cast<void*>((at + kHugePage - 1) / kHugePage * kHugePage);
  System().madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}
