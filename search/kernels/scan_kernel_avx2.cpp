// SPDX-License-Identifier: MIT
// The kernel on AVX2 with popcnt. This file alone is compiled for those
// instructions; it is called only after the CPU has been asked for them.
#include <immintrin.h>

#include "search/kernels/scan_kernel.h"

namespace {

#define ZORVEK_KERNEL_VECTOR
#include "search/kernels/scan_kernel_body.h"

// ScanVectors' operations on 32 bytes, so a 64-byte block takes two vectors. Each byte of a
// compare is 0xFF or 0, which Sub and Mask count on.
struct Avx2 {
  using T = __m256i;
  static constexpr size_t kWidth = 32;
  static T Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static T Splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static T Eq(T a, T b) { return _mm256_cmpeq_epi8(a, b); }
  static T Or(T a, T b) { return _mm256_or_si256(a, b); }
  static T Either(T a, T b) { return Or(a, b); }
  static T Both(T a, T b) { return _mm256_and_si256(a, b); }
  // Taking away a hit adds one to its lane: 0 - 0xFF wraps to 1.
  static T Sub(T a, T b) { return _mm256_sub_epi8(a, b); }
  static T Zero() { return _mm256_setzero_si256(); }
  static bool Any(T v) { return !_mm256_testz_si256(v, v); }
  // Through uint32_t, since a hit in byte 31 makes the int negative, and widening that would set
  // bits 32 to 63, where the second vector's hits go.
  static uint64_t Mask(T v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
  static size_t SumBytes(T v) {
    // Adds each 8 bytes into a 64-bit sum, then folds four sums into two and two into one.
    const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<size_t>(_mm_cvtsi128_si64(half)) +
           static_cast<size_t>(_mm_extract_epi64(half, 1));
  }
  static int PopCount(uint64_t x) { return __builtin_popcountll(x); }
};

}  // namespace

void ScanBlockAvx2(const uint8_t* bytes, size_t length, const ScanFilter& filter, BlockScan& out) {
  out.candidate_count = 0;
  ScanWith<Avx2>(bytes, length, filter, out);
}
