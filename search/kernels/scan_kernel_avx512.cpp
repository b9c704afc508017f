// SPDX-License-Identifier: MIT
// The kernel on AVX-512 (F and BW) with popcnt. This file alone is compiled
// for those instructions; it is called only after the CPU has been asked for
// them. A compare gives its bit a byte in a mask register, so a 64-byte
// block costs about half the instructions it takes on AVX2.
#include <immintrin.h>

#include "search/kernels/scan_kernel.h"

namespace {

#define ZORVEK_KERNEL_MASKS
#include "search/kernels/scan_kernel_body.h"

struct Avx512 {
  using T = __m512i;
  static constexpr size_t kWidth = 64;
  static T Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static T Splat(uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  static uint64_t Eq(T a, T b) { return _mm512_cmpeq_epi8_mask(a, b); }
  static T Or(T a, T b) { return _mm512_or_si512(a, b); }
  static uint64_t Either(uint64_t a, uint64_t b) { return a | b; }
  static uint64_t Both(uint64_t a, uint64_t b) { return a & b; }
  static int PopCount(uint64_t x) { return __builtin_popcountll(x); }
};

}  // namespace

void ScanBlockAvx512(const uint8_t* bytes, size_t length, const ScanFilter& filter,
                     BlockScan& out) {
  out.candidate_count = 0;
  ScanWith<Avx512>(bytes, length, filter, out);
}
