// SPDX-License-Identifier: MIT
#include <immintrin.h>

#include <algorithm>

#include "checker/byte_masks_wide.h"
#include "checker/record_runs.h"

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

namespace {

// Up to 255 windows: the line ends counted a byte's place at a time in byte
// lanes, which cannot overflow, and summed once; the masks' own popcount,
// a window at a time, would take three times as long. Each byte after the
// first is compared with the byte before it as it lies in memory. Returns
// false, with nothing counted, where a window holds a Ctrl-Z.
bool CountBlock(const uint8_t* bytes, size_t windows, uint64_t& line_ends) {
  const __m512i cr = _mm512_set1_epi8(0x0D), lf = _mm512_set1_epi8(0x0A);
  const __m512i ctrl_z = _mm512_set1_epi8(0x1A), one = _mm512_set1_epi8(1);
  __m512i ends = _mm512_setzero_si512();
  __mmask64 seen_ctrl_z = 0;
  for (size_t w = 0; w < windows; ++w) {
    const uint8_t* window = bytes + kMaskedBytes * w;
    const __m512i v = _mm512_loadu_si512(window);
    const __m512i before = _mm512_loadu_si512(window - 1);
    seen_ctrl_z |= _mm512_cmpeq_epi8_mask(v, ctrl_z);
    const __mmask64 lone_lf =
        _mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(v, lf), before, cr);
    ends = _mm512_mask_add_epi8(ends, _mm512_cmpeq_epi8_mask(v, cr) | lone_lf, ends, one);
  }
  if (seen_ctrl_z != 0) return false;
  // Summed through memory: GCC's reduction intrinsic trips -Wmaybe-uninitialized.
  alignas(64) uint64_t sums[8];
  _mm512_store_si512(sums, _mm512_sad_epu8(ends, _mm512_setzero_si512()));
  for (uint64_t sum : sums) line_ends += sum;
  return true;
}

constexpr size_t kBlockWindows = 255;

}  // namespace

WindowCount CountWindowsAvx512(const uint8_t* bytes, size_t windows, bool cr_before) {
  WindowCount count{0, 0};
  uint64_t carry = cr_before ? 1 : 0;
  // The first window has no byte before it in memory, and a block that holds
  // a Ctrl-Z is gone over a window at a time, up to it.
  size_t one_at_a_time_to = 1;
  for (; count.windows < windows; ++count.windows) {
    if (count.windows >= one_at_a_time_to) {
      const size_t block = std::min(kBlockWindows, windows - count.windows);
      const uint8_t* first = bytes + kMaskedBytes * count.windows;
      if (CountBlock(first, block, count.line_ends)) {
        count.windows += block - 1;
        carry = first[kMaskedBytes * block - 1] == 0x0D ? 1 : 0;
        continue;
      }
      one_at_a_time_to = count.windows + block;
    }
    const __m512i v = _mm512_loadu_si512(bytes + kMaskedBytes * count.windows);
    if (_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x1A)) != 0) break;
    const uint64_t cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0D));
    const uint64_t lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0A));
    count.line_ends += static_cast<uint64_t>(_mm_popcnt_u64(cr | (lf & ~(cr << 1 | carry))));
    carry = cr >> 63;
  }
  return count;
}

namespace {

// The vectors a window's rows are taken with, loaded once for many windows:
// the odd bytes below 0x80 and from 0x80 up as two sets of the form of
// HighByteSet, each looked up with an index that the other half's bytes
// leave with its top bit set, which a byte shuffle reads as 0.
struct RowTables {
  __m512i low, high, bits;
};

RowTables TablesFor(const HighByteSet& shown, bool every_high_byte) {
  // Bytes 0x00 to 0x1F (rows 0 to 3) and 0x7F (row 15, bit 7).
  const long long row15 = static_cast<long long>(uint64_t{0x80} << 56);
  return {_mm512_set4_epi64(row15, 0xFFFFFFFF, row15, 0xFFFFFFFF),
          every_high_byte ? _mm512_set1_epi8(-1) : _mm512_loadu_si512(shown.bits),
          _mm512_set1_epi64(0x8040201008040201)};
}

inline void TakeRow(const uint8_t* window, const RowTables& t, RecordRows& rows, size_t w) {
  const __m512i v = _mm512_loadu_si512(window);
  rows.cr[w] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0D));
  rows.lf[w] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0A));
  rows.blank[w] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
  rows.digit[w] =
      _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
  // Bits 3 to 6 of the byte, the rest from the byte itself (for the low
  // set) or from its complement (for the high set): 0xE4 is C ? A : B, 0xB1
  // C ? A : ~B.
  const __m512i shifted = _mm512_srli_epi16(v, 3), row_bits = _mm512_set1_epi8(15);
  const __m512i low_index = _mm512_ternarylogic_epi32(shifted, v, row_bits, 0xE4);
  const __m512i high_index = _mm512_ternarylogic_epi32(shifted, v, row_bits, 0xB1);
  const __m512i row =
      _mm512_shuffle_epi8(t.low, low_index) | _mm512_shuffle_epi8(t.high, high_index);
  const __m512i bit = _mm512_shuffle_epi8(t.bits, _mm512_and_si512(v, _mm512_set1_epi8(7)));
  rows.odd[w] = _mm512_test_epi8_mask(row, bit);
}

}  // namespace

void RecordRowsAvx512(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                      bool every_high_byte, RecordRows& rows) {
  const RowTables tables = TablesFor(shown, every_high_byte);
  for (size_t w = 0; w < windows; ++w) TakeRow(bytes + kMaskedBytes * w, tables, rows, w);
}

// The look of checker/record_runs.h on eight windows at once, a window to a
// 64-bit lane; what a window takes from the one before or after it comes
// from the next lane down or up, and a borrow or carry runs across the
// lanes as it would across one 512-bit number. Only the lines' fields,
// which hang on the count of lines before, are found one window at a time.
namespace {

constexpr int kLanes = 8;
constexpr __mmask8 kAll = 0xFF;

// Through operators and the masked forms: GCC's plain intrinsics leave their unused source
// undefined, which -Wmaybe-uninitialized reports.
__m512i And(__m512i a, __m512i b) { return a & b; }
__m512i Or(__m512i a, __m512i b) { return a | b; }
__m512i AndNot(__m512i a, __m512i b) { return ~a & b; }  // as _mm512_andnot_si512
template <int bits>
__m512i Up(__m512i lanes) {
  return _mm512_maskz_slli_epi64(kAll, lanes, bits);
}
template <int bits>
__m512i Down(__m512i lanes) {
  return _mm512_maskz_srli_epi64(kAll, lanes, bits);
}

// The lanes of `low` and `high` taken as 16 in a row, from one lane on.
__m512i LaneBefore(__m512i lanes, __m512i before) {
  return _mm512_maskz_alignr_epi64(kAll, lanes, before, 7);
}
__m512i LaneAfter(__m512i after, __m512i lanes) {
  return _mm512_maskz_alignr_epi64(kAll, after, lanes, 1);
}

// Each lane shifted up by `bits`, the bits shifted out of the lane below
// coming in.
template <int bits>
__m512i ShiftUp(__m512i lanes, __m512i before) {
  return Up<bits>(lanes) | Down<64 - bits>(LaneBefore(lanes, before));
}

// The carries into each lane (bit i for lane i, bit 8 out of the top one)
// where lane i makes one (`made`), passes one on (`passed`) or stops one.
// No lane does both, so that made | passed is made + passed, and the sum
// stays below 512.
unsigned CarriesIn(unsigned made, unsigned passed, unsigned carry) {
  return (2 * made + passed + carry) ^ passed;
}

__m512i SubtractWithBorrow(__m512i a, __m512i b, unsigned& borrow) {
  const __m512i difference = _mm512_sub_epi64(a, b);
  const unsigned in =
      CarriesIn(_mm512_cmplt_epu64_mask(a, b), _mm512_cmpeq_epi64_mask(a, b), borrow);
  borrow = in >> 8;
  return _mm512_mask_sub_epi64(difference, static_cast<__mmask8>(in), difference,
                               _mm512_set1_epi64(1));
}

__m512i AddWithCarry(__m512i a, __m512i b, unsigned& carry) {
  const __m512i sum = _mm512_add_epi64(a, b);
  const unsigned in = CarriesIn(_mm512_cmplt_epu64_mask(sum, a),
                                _mm512_cmpeq_epi64_mask(sum, _mm512_set1_epi64(-1)), carry);
  carry = in >> 8;
  return _mm512_mask_add_epi64(sum, static_cast<__mmask8>(in), sum, _mm512_set1_epi64(1));
}

__m512i Load(const uint64_t* row, size_t from, size_t windows) {
  const size_t n = from >= windows ? 0 : windows - from;
  const __mmask8 lanes = static_cast<__mmask8>(n >= kLanes ? 0xFF : (1u << n) - 1);
  return _mm512_maskz_loadu_epi64(lanes, row + from);
}

// lines % 5 for the lines before any of kMostRows windows, looked up: the
// division, a multiplication and four more steps, would be a good part of a
// window's work.
struct LineFields {
  uint8_t of[kMostRows * kMaskedBytes + 1];
};
constexpr LineFields MakeLineFields() {
  LineFields fields{};
  for (size_t i = 0; i < sizeof fields.of; ++i) fields.of[i] = static_cast<uint8_t>(i % 5);
  return fields;
}
constexpr LineFields kLineFields = MakeLineFields();

}  // namespace

RecordRun PlainRecordsAvx512(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                             bool every_high_byte) {
  RecordRun run{0, 0, 0, false};
  // The rows are taken in the same loop as the line ends by field: the
  // window's CRs are at hand.
  const RowTables tables = TablesFor(shown, every_high_byte);
  RecordRows rows;
  // The line ends of each window by field (kFieldPatterns).
  uint64_t name_or_group_ends[kMostRows], number_or_username_ends[kMostRows];
  uint64_t number_ends[kMostRows];
  uint64_t first_ends[kMostRows + kLanes], last_ends[kMostRows + kLanes];
  // The lines before each window, counted on their own: the field is
  // found from the count apart from the chain of windows.
  uint64_t lines = 0;
  for (size_t w = 0; w < windows; ++w) {
    TakeRow(bytes + kMaskedBytes * w, tables, rows, w);
    const uint64_t cr = rows.cr[w];
    const FieldPatterns& patterns = kFieldPatterns[kLineFields.of[lines]];
    name_or_group_ends[w] = _pdep_u64(patterns.name_or_group, cr);
    number_or_username_ends[w] = _pdep_u64(patterns.number_or_username, cr);
    number_ends[w] = _pdep_u64(patterns.number, cr);
    lines += static_cast<uint64_t>(__builtin_popcountll(cr));
  }
  // The rows begin at a line's start, after a username's CR LF that is not there.
  __m512i cr_before = _mm512_setzero_si512();
  __m512i lf_before =
      _mm512_set_epi64(static_cast<long long>(uint64_t{1} << 63), 0, 0, 0, 0, 0, 0, 0);
  __m512i last_ends_before = _mm512_setzero_si512();
  __m512i runs_before = _mm512_setzero_si512(), twos_before = runs_before;
  __m512i fours_before = runs_before, eights_before = runs_before;
  unsigned name_group_borrow = 1, name_number_borrow = 1, digit_carry = 0;
  size_t stop = windows;  // the window with the first fault
  uint64_t stop_fault = 0;
  for (size_t w = 0; w < windows; w += kLanes) {
    const __mmask8 valid =
        static_cast<__mmask8>(windows - w >= kLanes ? 0xFF : (1u << (windows - w)) - 1);
    const __m512i cr = Load(rows.cr, w, windows), lf = Load(rows.lf, w, windows);
    const __m512i blank = Load(rows.blank, w, windows), digit = Load(rows.digit, w, windows);
    const __m512i odd = Load(rows.odd, w, windows);
    // Beyond the rows nothing is known: a CR in the last byte has no LF yet.
    const __m512i cr_next = LaneAfter(Load(rows.cr, w + kLanes, windows), cr);
    const __m512i lf_next = LaneAfter(Load(rows.lf, w + kLanes, windows), lf);
    const __m512i stops = Or(cr, lf);
    const __m512i line_starts = ShiftUp<1>(lf, lf_before);
    const __m512i ends_before = Or(Down<1>(cr), Up<63>(cr_next));
    // As PlainRecordsInRows: the line ends, empty lines, blanks at a line's
    // ends, odd bytes.
    __m512i fault = AndNot(ShiftUp<1>(cr, cr_before), lf);
    fault = Or(fault, AndNot(Or(Down<1>(lf), Up<63>(lf_next)), cr));
    fault = Or(fault, And(cr, line_starts));
    fault = Or(fault, And(blank, Or(line_starts, ends_before)));
    fault = Or(fault, AndNot(stops, odd));
    const __m512i name_or_group_end = Load(name_or_group_ends, w, windows);
    const __m512i number_or_username_end = Load(number_or_username_ends, w, windows);
    const __m512i number_end = Load(number_ends, w, windows);
    const __m512i username_end = number_or_username_end ^ number_end;
    const __m512i first_end = AndNot(Or(name_or_group_end, number_or_username_end), cr);
    const __m512i name_or_group =
        SubtractWithBorrow(name_or_group_end, number_or_username_end, name_group_borrow);
    const __m512i name_or_number = SubtractWithBorrow(number_end, username_end, name_number_borrow);
    const __m512i names = And(name_or_group, name_or_number);
    const __m512i number = AndNot(name_or_group, name_or_number);
    fault = Or(fault, And(digit, names));
    fault = Or(fault, AndNot(Or(stops, digit), number));
    fault = Or(fault, AndNot(names, blank));
    const __m512i group_other = AndNot(Or(name_or_number, digit), name_or_group);
    fault = Or(fault, And(AddWithCarry(group_other, number_end, digit_carry), cr));
    const __m512i runs = ~Or(AndNot(first_end, cr), ShiftUp<1>(username_end, last_ends_before));
    const __m512i twos = And(runs, ShiftUp<1>(runs, runs_before));
    const __m512i fours = And(twos, ShiftUp<2>(twos, twos_before));
    const __m512i eights = And(fours, ShiftUp<4>(fours, fours_before));
    const __m512i sixteens = And(eights, ShiftUp<8>(eights, eights_before));
    fault = Or(fault, And(sixteens,
                          And(ShiftUp<16>(eights, eights_before), ShiftUp<24>(twos, twos_before))));
    _mm512_storeu_si512(first_ends + w, first_end);
    _mm512_storeu_si512(last_ends + w, username_end);
    const __mmask8 faulty = _mm512_test_epi64_mask(fault, fault) & valid;
    if (faulty != 0) {
      const int lane = __builtin_ctz(faulty);
      alignas(64) uint64_t faults[kLanes];
      _mm512_store_si512(faults, fault);
      stop = w + static_cast<size_t>(lane);
      stop_fault = faults[lane];
      break;
    }
    cr_before = cr;
    lf_before = lf;
    last_ends_before = username_end;
    runs_before = runs;
    twos_before = twos;
    fours_before = fours;
    eights_before = eights;
  }
  long long last_taken = -1;  // the CR of the last record taken
  // The rows begin at a record's first line, so that every fifth line ends
  // a username: with no fault, the lines counted give the records.
  if (stop == windows) {
    run.records = lines / 5;
  } else {
    for (size_t w = 0; w < stop; ++w)
      run.records += static_cast<uint64_t>(__builtin_popcountll(last_ends[w]));
  }
  if (stop < windows) {
    run.stopped = true;
    const uint64_t taken = last_ends[stop] & ((uint64_t{1} << __builtin_ctzll(stop_fault)) - 1);
    run.records += static_cast<uint64_t>(__builtin_popcountll(taken));
    if (taken != 0) last_taken = 64 * static_cast<long long>(stop) + 63 - __builtin_clzll(taken);
  }
  if (last_taken < 0 && stop > 0)
    last_taken = HighestBitBelow(last_ends, 64 * static_cast<long long>(stop) - 1);
  return EndOfRun(run, last_taken, first_ends, last_ends);
}
