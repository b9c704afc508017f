// SPDX-License-Identifier: MIT
#include <immintrin.h>

#include "checker/byte_masks_wide.h"

ByteMasks MaskWindowAvx512(const uint8_t* window, const HighByteSet& shown) {
  const __m512i v = _mm512_loadu_si512(window);
  ByteMasks masks;
  masks.cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0D));
  masks.lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0A));
  masks.stop = masks.cr | masks.lf | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x1A));
  masks.blank = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
  masks.digit =
      _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
  masks.high = _mm512_movepi8_mask(v);
  masks.unusual = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20)) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x7F)) | masks.high;
  const __m512i table = _mm512_loadu_si512(shown.bits);
  const __m512i row =
      _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(v, 3), _mm512_set1_epi8(15)));
  const __m512i bit = _mm512_shuffle_epi8(_mm512_set1_epi64(0x8040201008040201),
                                          _mm512_and_si512(v, _mm512_set1_epi8(7)));
  masks.shown_high = _mm512_test_epi8_mask(row, bit) & masks.high;
  return masks;
}

WindowCount CountWindowsAvx512(const uint8_t* bytes, size_t windows, bool cr_before) {
  WindowCount count{0, 0};
  uint64_t carry = cr_before ? 1 : 0;
  for (; count.windows < windows; ++count.windows) {
    const __m512i v = _mm512_loadu_si512(bytes + kMaskedBytes * count.windows);
    if (_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x1A)) != 0) break;
    const uint64_t cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0D));
    const uint64_t lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0A));
    count.line_ends += static_cast<uint64_t>(_mm_popcnt_u64(cr | (lf & ~(cr << 1 | carry))));
    carry = cr >> 63;
  }
  return count;
}

void RecordRowsAvx512(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                      bool every_high_byte, RecordRows& rows) {
  const __m512i table = _mm512_loadu_si512(shown.bits);
  const __m512i bits = _mm512_set1_epi64(0x8040201008040201);
  const __m512i all_high = _mm512_set1_epi8(every_high_byte ? -1 : 0);
  for (size_t w = 0; w < windows; ++w) {
    const __m512i v = _mm512_loadu_si512(bytes + kMaskedBytes * w);
    rows.cr[w] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0D));
    rows.lf[w] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0A));
    rows.blank[w] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
    rows.digit[w] =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    const __m512i row =
        _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(v, 3), _mm512_set1_epi8(15)));
    const __m512i bit = _mm512_shuffle_epi8(bits, _mm512_and_si512(v, _mm512_set1_epi8(7)));
    const uint64_t high = _mm512_movepi8_mask(v);
    rows.odd[w] = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20)) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x7F)) |
                  (_mm512_test_epi8_mask(_mm512_or_si512(_mm512_and_si512(row, bit), all_high),
                                         _mm512_set1_epi8(-1)) &
                   high);
  }
}
