// SPDX-License-Identifier: MIT
// A search's own memory comes straight from the system and goes back to it
// when the search ends: the heap looks the same after every search.
#pragma once

#include <cstddef>

struct OwnMemory {
  void* start = nullptr;
  size_t size = 0;
  ~OwnMemory();
};

// `size` zeroed bytes, or nullptr when the system has none to give.
void* TakeMemory(OwnMemory& memory, size_t size);

// The same, at a 2 MiB boundary and held in huge pages where the system gives
// them, when the size reaches half of one: copies out of the page cache and
// the scan then miss the TLB less.
void* TakeBufferMemory(OwnMemory& memory, size_t size);

constexpr size_t kHugePage = 2 * 1024 * 1024;
