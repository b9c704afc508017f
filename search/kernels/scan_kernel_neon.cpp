// SPDX-License-Identifier: MIT
// The kernel on NEON (Advanced SIMD), which every AArch64 CPU has, so it is
// chosen whenever the build is for AArch64.
#include <arm_neon.h>

#include "search/kernels/scan_kernel.h"

namespace {

#define ZORVEK_KERNEL_VECTOR
#include "search/kernels/scan_kernel_body.h"

struct Neon {
  using T = uint8x16_t;
  static constexpr size_t kWidth = 16;
  static T Load(const uint8_t* p) { return vld1q_u8(p); }
  static T Splat(uint8_t b) { return vdupq_n_u8(b); }
  static T Eq(T a, T b) { return vceqq_u8(a, b); }
  static T Or(T a, T b) { return vorrq_u8(a, b); }
  static T Either(T a, T b) { return Or(a, b); }
  static T Both(T a, T b) { return vandq_u8(a, b); }
  static T Sub(T a, T b) { return vsubq_u8(a, b); }
  static T Zero() { return vdupq_n_u8(0); }
  static bool Any(T v) { return vmaxvq_u8(v) != 0; }
  // NEON has no byte mask instruction: each lane keeps its own bit of a byte,
  // and the lanes of each half are added up, which with one bit a lane is
  // their union. Only blocks with something to look at get here.
  static uint64_t Mask(T v) {
    static constexpr uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(v, vld1q_u8(kBits));
    return uint64_t{vaddv_u8(vget_low_u8(bits))} | (uint64_t{vaddv_u8(vget_high_u8(bits))} << 8);
  }
  // At most 16 lanes of 255: the sum fits the 16 bits the instruction gives.
  static size_t SumBytes(T v) { return vaddlvq_u8(v); }
  static int PopCount(uint64_t x) { return __builtin_popcountll(x); }
};

}  // namespace

void ScanBlockNeon(const uint8_t* bytes, size_t length, const ScanFilter& filter, BlockScan& out) {
  out.candidate_count = 0;
  ScanWith<Neon>(bytes, length, filter, out);
}
