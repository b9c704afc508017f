// SPDX-License-Identifier: MIT
#include <immintrin.h>

#include "checker/byte_masks_wide.h"

namespace {

// Each movemask result goes through uint32_t before it is widened: with byte 31 matching, the int
// is negative, and sign extension would set all the upper 32 bits, which belong to `hi`.
uint64_t Bits(__m256i lo, __m256i hi) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

// Vectors for 32 bytes, not yet bit masks: only each lane's top bit counts, as Bits reads nothing
// else. `shown` may also mark bytes below 0x80 until it is combined with `high`.
struct Half {
  __m256i stop, cr, lf, blank, digit, unusual, high, shown;
};

Half MaskHalf(__m256i v, __m256i table) {
  Half h;
  h.cr = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0D));
  h.lf = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0A));
  h.stop =
      _mm256_or_si256(_mm256_or_si256(h.cr, h.lf), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1A)));
  h.blank = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '));
  // Bytes below '0' wrap round to large unsigned values, so one minimum with 9 tests both ends of
  // the range.
  const __m256i from_zero = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  h.digit = _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, _mm256_set1_epi8(9)), from_zero);
  // Compared as signed, the bytes from 0x80 up are below 0x20 too.
  h.unusual = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v),
                              _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)));
  h.high = v;
  // AVX2 has no shift of single bytes, so the 16-bit shift lets in bits from the neighbouring
  // byte, and the 15 clears them. The shuffle looks up within each 16-byte lane, which is why the
  // table must repeat in both.
  const __m256i row =
      _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 3), _mm256_set1_epi8(15)));
  // The constant's bytes are 1, 2, 4 up to 0x80, lowest first, so the lookup gives 1 << (byte &
  // 7). For 0xEB the row is bits[13] and the bit 0x08.
  const __m256i bit = _mm256_shuffle_epi8(_mm256_set1_epi64x(0x8040201008040201),
                                          _mm256_and_si256(v, _mm256_set1_epi8(7)));
  h.shown = _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit);
  return h;
}

}  // namespace

ByteMasks MaskWindowAvx2(const uint8_t* window, const HighByteSet& shown) {
  const __m256i table = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shown.bits));
  const Half lo = MaskHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(window)), table);
  const Half hi =
      MaskHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32)), table);
  ByteMasks masks;
  masks.stop = Bits(lo.stop, hi.stop);
  masks.cr = Bits(lo.cr, hi.cr);
  masks.lf = Bits(lo.lf, hi.lf);
  masks.blank = Bits(lo.blank, hi.blank);
  masks.digit = Bits(lo.digit, hi.digit);
  masks.unusual = Bits(lo.unusual, hi.unusual);
  masks.high = Bits(lo.high, hi.high);
  // The lookup ignores the top bit, so 0x6B finds the same entry as 0xEB; the mask of high bytes
  // takes such ASCII matches out.
  masks.shown_high = Bits(lo.shown, hi.shown) & masks.high;
  return masks;
}

// Must agree with CountWindowsOneByOne on every input, including where it stops.
WindowCount CountWindowsAvx2(const uint8_t* bytes, size_t windows, bool cr_before) {
  WindowCount count{0, 0};
  uint64_t carry = cr_before ? 1 : 0;
  for (; count.windows < windows; ++count.windows) {
    const uint8_t* window = bytes + kMaskedBytes * count.windows;
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32));
    const __m256i z = _mm256_set1_epi8(0x1A);
    // testz is true when the AND is zero; against all ones, that means neither half holds a
    // Ctrl-Z. The test comes before the counting, so the window that stops the loop adds nothing.
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lo, z), _mm256_cmpeq_epi8(hi, z)),
                            _mm256_set1_epi8(-1)))
      break;
    const uint64_t cr = Bits(_mm256_cmpeq_epi8(lo, _mm256_set1_epi8(0x0D)),
                             _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(0x0D)));
    const uint64_t lf = Bits(_mm256_cmpeq_epi8(lo, _mm256_set1_epi8(0x0A)),
                             _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(0x0A)));
    // An LF right after a CR is not counted again: CR at bit 4 and LF at bit 5 give one line end.
    // The carry covers a pair split between two windows.
    count.line_ends += static_cast<uint64_t>(_mm_popcnt_u64(cr | (lf & ~(cr << 1 | carry))));
    carry = cr >> 63;
  }
  return count;
}

// Writes one row per window with no check of the count, which must be at most kMostRows.
void RecordRowsAvx2(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                    bool every_high_byte, RecordRows& rows) {
  const __m256i table = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shown.bits));
  for (size_t w = 0; w < windows; ++w) {
    const uint8_t* window = bytes + kMaskedBytes * w;
    const Half lo = MaskHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(window)), table);
    const Half hi =
        MaskHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32)), table);
    rows.cr[w] = Bits(lo.cr, hi.cr);
    rows.lf[w] = Bits(lo.lf, hi.lf);
    rows.blank[w] = Bits(lo.blank, hi.blank);
    rows.digit[w] = Bits(lo.digit, hi.digit);
    const uint64_t high = Bits(lo.high, hi.high);
    // The lookup's result needs the mask of high bytes here too, or plain letters could turn up as
    // odd.
    const uint64_t odd_high = every_high_byte ? high : Bits(lo.shown, hi.shown) & high;
    rows.odd[w] = (Bits(lo.unusual, hi.unusual) & ~high) | odd_high;
  }
}
