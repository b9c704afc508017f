// SPDX-License-Identifier: MIT
// The look at whole records over a run of windows at once: every check a
// plain record must pass, as operations on the rows' 64-bit masks, with no
// step per record or per line. Built into each kernel's own file, with its
// instructions, so everything here has internal linkage: one file's copy
// must never stand in for another's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checker/byte_masks.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

// Bits 0, 5, 10, ..., 60: the lines of one field among a window's lines.
constexpr uint64_t kEveryFifthLine = 0x1084210842108421;

// The CRs of the fields a record's lines take, as PlainRecordsInRows asks for
// them: names and group ends (fields 1 and 3), number and username ends (2
// and 4), and the number's ends alone.
struct FieldEnds {
  uint64_t name_or_group, number_or_username, number;
};

// For the i-th CR of a window, when its first CR ends a line of field
// `field`: the patterns of i whose line ends in fields 1 or 3, 2 or 4, 2.
struct FieldPatterns {
  uint64_t name_or_group, number_or_username, number;
};

constexpr uint64_t Fifths(unsigned field, unsigned of) {
  return kEveryFifthLine << ((of + 5 - field) % 5);
}

constexpr FieldPatterns kFieldPatterns[5] = {
#define ZORVEK_PATTERNS(f) \
  { Fifths(f, 1) | Fifths(f, 3), Fifths(f, 2) | Fifths(f, 4), Fifths(f, 2) }
    ZORVEK_PATTERNS(0), ZORVEK_PATTERNS(1), ZORVEK_PATTERNS(2), ZORVEK_PATTERNS(3),
    ZORVEK_PATTERNS(4)
#undef ZORVEK_PATTERNS
};

// (field + n) % 5 for a field and n up to 64 lines.
struct NextFields {
  uint8_t after[5 + 64];
};
constexpr NextFields MakeNextFields() {
  NextFields next{};
  for (unsigned i = 0; i < 5 + 64; ++i) next.after[i] = static_cast<uint8_t>(i % 5);
  return next;
}
constexpr NextFields kNextFields = MakeNextFields();

using SelectFields = FieldEnds (*)(uint64_t cr, const FieldPatterns& patterns);

// One CR at a time, for CPUs without a fast bit deposit; without branches,
// which would guess wrong at every other CR.
[[maybe_unused]] inline FieldEnds SelectFieldsOneByOne(uint64_t cr, const FieldPatterns& patterns) {
  FieldEnds ends{0, 0, 0};
  for (int i = 0; cr != 0; cr &= cr - 1, ++i) {
    const uint64_t bit = cr & (~cr + 1);
    ends.name_or_group |= bit & (0 - ((patterns.name_or_group >> i) & 1));
    ends.number_or_username |= bit & (0 - ((patterns.number_or_username >> i) & 1));
    ends.number |= bit & (0 - ((patterns.number >> i) & 1));
  }
  return ends;
}

inline uint64_t SubtractWithBorrow(uint64_t a, uint64_t b, uint64_t& borrow) {
#if defined(__x86_64__)
  unsigned long long result;
  borrow = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &result);
  return result;
#else
  const uint64_t difference = a - b;
  const uint64_t result = difference - borrow;
  borrow = static_cast<uint64_t>((a < b) | (difference < borrow));
  return result;
#endif
}

inline uint64_t AddWithCarry(uint64_t a, uint64_t b, uint64_t& carry) {
#if defined(__x86_64__)
  unsigned long long result;
  carry = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &result);
  return result;
#else
  const uint64_t sum = a + b;
  const uint64_t result = sum + carry;
  carry = static_cast<uint64_t>((sum < a) | (result < sum));
  return result;
#endif
}

// The highest set bit at or below `below_bit` (a position in the rows, as a
// bit of window below_bit / 64) among masks[], or -1.
inline long long HighestBitBelow(const uint64_t* masks, long long below_bit) {
  for (long long w = below_bit / 64; w >= 0; --w) {
    uint64_t m = masks[w];
    if (w == below_bit / 64) {
      const int top = static_cast<int>(below_bit % 64);
      m &= top == 63 ? ~uint64_t{0} : (uint64_t{2} << top) - 1;
    }
    if (m != 0) return 64 * w + 63 - __builtin_clzll(m);
  }
  return -1;
}

// The run's bytes and its last record's first name, once its last record's
// username ends at the CR `last_taken` (none: -1), from the rows' first and
// last line ends of each record.
inline RecordRun EndOfRun(RecordRun run, long long last_taken, const uint64_t* first_ends,
                          const uint64_t* last_ends) {
  if (last_taken < 0) return run;
  run.bytes = static_cast<size_t>(last_taken) + 2;
  const long long first_end = HighestBitBelow(first_ends, last_taken);
  const long long end_before = HighestBitBelow(last_ends, first_end);
  run.name1_length = static_cast<uint64_t>(first_end - (end_before < 0 ? 0 : end_before + 2));
  return run;
}

// Whole plain records from the rows' first byte, which begins a record: five
// lines each ended by CR LF that leave nothing to report. A masked byte that
// would need a report (a fault) is marked inside the record it belongs to,
// so the records before the first fault are plain, and the first record
// whose lines the rows do not hold whole is never taken.
template <SelectFields Select>
RecordRun PlainRecordsInRows(const RecordRows& rows, size_t windows) {
  RecordRun run{0, 0, 0, false};
  uint64_t first_ends[kMostRows], last_ends[kMostRows];  // of each record's first and fifth line
  unsigned field = 0;                                    // of the window's first line
  // What the window before left: the rows begin at a line's start, after
  // a username's CR LF that is not there.
  uint64_t cr_before = 0, lf_before = uint64_t{1} << 63, last_end_before = 0;
  uint64_t name_group_borrow = 1, name_number_borrow = 1, digit_carry = 0;
  uint64_t runs_before = 0, twos_before = 0, fours_before = 0, eights_before = 0;
  long long last_taken = -1;  // the CR of the last record taken
  for (size_t w = 0; w < windows; ++w) {
    const uint64_t cr = rows.cr[w], lf = rows.lf[w], blank = rows.blank[w];
    const uint64_t digit = rows.digit[w];
    const uint64_t cr_next = w + 1 < windows ? rows.cr[w + 1] & 1 : 0;
    // Beyond the rows nothing is known: a CR in the last byte has no LF yet.
    const uint64_t lf_next = w + 1 < windows ? rows.lf[w + 1] & 1 : 0;
    const uint64_t line_starts = lf << 1 | lf_before >> 63;
    const uint64_t stops = cr | lf;
    // Each LF after a CR, each CR before an LF (a CR alone is marked on itself,
    // not on the next line, which may be the next record's), no line empty
    // and no blank at a line's ends; no odd byte.
    uint64_t fault = (lf & ~(cr << 1 | cr_before >> 63)) | (cr & ~(lf >> 1 | lf_next << 63)) |
                     (cr & line_starts) | (blank & (line_starts | cr >> 1 | cr_next << 63)) |
                     (rows.odd[w] & ~stops);
    const FieldEnds ends = Select(cr, kFieldPatterns[field]);
    const uint64_t username_ends = ends.number_or_username ^ ends.number;
    const uint64_t first_line_ends = cr & ~(ends.name_or_group | ends.number_or_username);
    // From each line end to the next one: the bytes [e, e') of CRs e and e'
    // (and the CR LF at e, neither digits nor blanks). Names and group from
    // the username's and the number's ends to the second name's and the
    // group's; names and number from the username's to the number's.
    const uint64_t name_or_group =
        SubtractWithBorrow(ends.name_or_group, ends.number_or_username, name_group_borrow);
    const uint64_t name_or_number =
        SubtractWithBorrow(ends.number, username_ends, name_number_borrow);
    const uint64_t names = name_or_group & name_or_number;
    const uint64_t number = name_or_number & ~name_or_group;
    fault |= (digit & names) | (number & ~(stops | digit)) | (blank & ~names);
    // A carry from the group's start (the number's CR) runs through its bytes
    // that are no digit: it stops at the group's CR, the only other CR on its
    // way, when none is.
    const uint64_t group_other = name_or_group & ~name_or_number & ~digit;
    fault |= AddWithCarry(group_other, ends.number, digit_carry) & cr;
    // Lengths: runs of the bytes of each field with the LF before it, the two
    // name parts as one run with their CR LF between; 26 bytes are too many.
    const uint64_t runs = ~((cr & ~first_line_ends) | username_ends << 1 | last_end_before >> 63);
    const uint64_t twos = runs & (runs << 1 | runs_before >> 63);
    const uint64_t fours = twos & (twos << 2 | twos_before >> 62);
    const uint64_t eights = fours & (fours << 4 | fours_before >> 60);
    const uint64_t sixteens = eights & (eights << 8 | eights_before >> 56);
    fault |= sixteens & (eights << 16 | eights_before >> 48) & (twos << 24 | twos_before >> 40);
    first_ends[w] = first_line_ends;
    last_ends[w] = username_ends;
    uint64_t taken = username_ends;
    if (fault != 0) taken &= (uint64_t{1} << __builtin_ctzll(fault)) - 1;
    if (taken != 0) {
      run.records += static_cast<uint64_t>(__builtin_popcountll(taken));
      last_taken = 64 * static_cast<long long>(w) + 63 - __builtin_clzll(taken);
    }
    if (fault != 0) {
      run.stopped = true;
      break;
    }
    field = kNextFields.after[field + static_cast<unsigned>(__builtin_popcountll(cr))];
    cr_before = cr;
    lf_before = lf;
    last_end_before = username_ends;
    runs_before = runs;
    twos_before = twos;
    fours_before = fours;
    eights_before = eights;
  }
  return EndOfRun(run, last_taken, first_ends, last_ends);
}

}  // namespace
