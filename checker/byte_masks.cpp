// SPDX-License-Identifier: MIT
#include "checker/byte_masks.h"

#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;

ByteMasks MaskBytesOneByOne(const uint8_t* bytes, size_t length) {
  ByteMasks masks{};
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    const uint64_t bit = uint64_t{1} << i;
    if (byte == kCr || byte == kLf || byte == kCtrlZ) masks.stop |= bit;
    if (byte == ' ') masks.blank |= bit;
    if (byte >= '0' && byte <= '9') masks.digit |= bit;
    if (byte < 0x20 || byte >= 0x7F) masks.unusual |= bit;
    if (byte >= 0x80) masks.high |= bit;
  }
  return masks;
}

StopMasks MaskStopsOneByOne(const uint8_t* bytes, size_t length) {
  StopMasks masks{};
  for (size_t i = 0; i < length; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (bytes[i] == kCr) masks.cr |= bit;
    if (bytes[i] == kLf) masks.lf |= bit;
    if (bytes[i] == kCtrlZ) masks.ctrl_z |= bit;
  }
  return masks;
}

#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
// SSE2 is part of every x86-64 CPU: no question to the CPU is needed.
uint64_t Bits(__m128i lanes, int quarter) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(lanes))) << (16 * quarter);
}

ByteMasks MaskSixtyFour(const uint8_t* bytes) {
  ByteMasks masks{};
  for (int quarter = 0; quarter < 4; ++quarter) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * quarter));
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kCr)), _mm_cmpeq_epi8(v, _mm_set1_epi8(kLf))),
        _mm_cmpeq_epi8(v, _mm_set1_epi8(kCtrlZ)));
    const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
    // Compared as signed, the bytes from 0x80 up are below 0x20 too.
    const __m128i unusual = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    masks.stop |= Bits(stop, quarter);
    masks.blank |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), quarter);
    masks.digit |= Bits(digit, quarter);
    masks.unusual |= Bits(unusual, quarter);
    masks.high |= Bits(v, quarter);
  }
  return masks;
}

StopMasks MaskStopsSixtyFour(const uint8_t* bytes) {
  StopMasks masks{};
  for (int quarter = 0; quarter < 4; ++quarter) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * quarter));
    masks.cr |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(kCr)), quarter);
    masks.lf |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(kLf)), quarter);
    masks.ctrl_z |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(kCtrlZ)), quarter);
  }
  return masks;
}
#endif

}  // namespace

ByteMasks MaskBytes(const uint8_t* bytes, size_t length) {
#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
  if (length == kMaskedBytes) return MaskSixtyFour(bytes);
#endif
  return MaskBytesOneByOne(bytes, length);
}

StopMasks MaskStops(const uint8_t* bytes, size_t length) {
#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
  if (length == kMaskedBytes) return MaskStopsSixtyFour(bytes);
#endif
  return MaskStopsOneByOne(bytes, length);
}
