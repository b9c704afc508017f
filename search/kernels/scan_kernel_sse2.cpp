// SPDX-License-Identifier: MIT
// The kernel on SSE2, which every x86-64 CPU has.
#include <emmintrin.h>

#include "search/kernels/scan_kernel.h"

namespace {

#define ZORVEK_KERNEL_VECTOR
#include "search/kernels/scan_kernel_body.h"

// Bit counting by shifts and masks: a CPU with only SSE2 may lack the popcnt
// instruction, and the compiler's fallback is a library call.
inline int CountBits(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

struct Sse2 {
  using T = __m128i;
  static constexpr size_t kWidth = 16;
  static T Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static T Splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
  static T Eq(T a, T b) { return _mm_cmpeq_epi8(a, b); }
  static T Or(T a, T b) { return _mm_or_si128(a, b); }
  static T Either(T a, T b) { return Or(a, b); }
  static T Both(T a, T b) { return _mm_and_si128(a, b); }
  static T Sub(T a, T b) { return _mm_sub_epi8(a, b); }
  static T Zero() { return _mm_setzero_si128(); }
  static bool Any(T v) { return _mm_movemask_epi8(v) != 0; }
  static uint64_t Mask(T v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
  static size_t SumBytes(T v) {
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  static int PopCount(uint64_t x) { return CountBits(x); }
};

}  // namespace

void ScanBlockSse2(const uint8_t* bytes, size_t length, const ScanFilter& filter, BlockScan& out) {
  out.candidate_count = 0;
  ScanWith<Sse2>(bytes, length, filter, out);
}
