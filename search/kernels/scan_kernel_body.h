// SPDX-License-Identifier: MIT
// The kernel's body, written once over a vector type V and included by each
// kernel file inside its own anonymous namespace, so that each copy is
// compiled for that file's instruction set alone and none is shared between
// them at link time.
//
// Under ZORVEK_KERNEL_VECTOR, compares give vectors: V gives T, kWidth, Load,
// Splat, Eq, Either and Both (of two compares), Or, Sub, Zero, Any, Mask
// (one bit per byte, at most 32), SumBytes, and PopCount. Under
// ZORVEK_KERNEL_MASKS, compares give a bit a byte of a 64-byte vector: V
// gives T, kWidth, Load, Splat, Eq, Either, Both, Or and PopCount.

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kCtrlZ = 0x1A;

#include "search/kernels/byte_class_rule.h"

// The whole run of query bytes at the candidate, where it lies in the block.
inline bool RunFits(const uint8_t* bytes, size_t length, size_t at, const ScanFilter& f) {
  if (f.run == nullptr || at < static_cast<size_t>(f.run_first)) return true;
  const size_t start = at - static_cast<size_t>(f.run_first);
  const size_t end = start + static_cast<size_t>(f.run_length) < length
                         ? start + static_cast<size_t>(f.run_length)
                         : length;
  for (size_t p = start; p < end; ++p)
    if (!ByteInClass(f.run[p - start], bytes[p])) return false;
  return true;
}

inline void AddCandidate(BlockScan& out, size_t offset, size_t line_ends_before) {
  // One a line: further places on the same line lie in the same record.
  if (out.candidate_count > 0 &&
      out.candidates[out.candidate_count - 1].line_ends_before == line_ends_before)
    return;
  out.candidates[out.candidate_count++] = {static_cast<uint32_t>(offset),
                                           static_cast<uint32_t>(line_ends_before)};
}

// Byte by byte from `from` to the end, with `lines` line ends before `from`.
inline void ScanBytewise(const uint8_t* bytes, size_t from, size_t length, const ScanFilter& f,
                         size_t lines, BlockScan& out) {
  const size_t d = static_cast<size_t>(f.distance);
  const size_t d3 = static_cast<size_t>(f.third_distance);
  const size_t reach = d3 > d ? d3 : d;
  for (size_t p = from; p < length; ++p) {
    const uint8_t byte = bytes[p];
    if (byte == kCtrlZ) {
      out.ctrl_z = p;
      out.line_ends = lines;
      return;
    }
    // A CR can start a pair too (the line end before a name's second part),
    // on the line it ends.
    if (f.any && p + reach < length && ByteInClass(f.first, byte) &&
        (d == 0 || ByteInClass(f.second, bytes[p + d])) &&
        (d3 == 0 || ByteInClass(f.third, bytes[p + d3])) && RunFits(bytes, length, p, f))
      AddCandidate(out, p, lines);
    lines += byte == kCr;
  }
  out.ctrl_z = length;
  out.line_ends = lines;
}

#if defined(ZORVEK_KERNEL_VECTOR) || defined(ZORVEK_KERNEL_MASKS)

// The CPU's own prefetcher stops at each 4 KiB page; asked for the bytes this
// far ahead, memory kept up with a one-thread search of a mapped file 10 %
// better (8 KiB beat 1, 2, 4 and 16 KiB). A prefetch never faults, so it may
// point past the block.
constexpr size_t kPrefetchAhead = 8192;

// kOr: the tests set bit 0x20 first (letters); else they compare bytes as
// they are. A test of a class with kOr may still have a mask of 0. Hits are
// what V's compares give: a vector, or a bit a byte.
template <class V, int kTests, bool kOr>
struct ClassVectors {
  using Hits = decltype(V::Eq(typename V::T{}, typename V::T{}));
  typename V::T or_mask[kTests > 0 ? kTests : 1];
  typename V::T value[kTests > 0 ? kTests : 1];

  explicit ClassVectors(const ByteClass& c) {
    for (int i = 0; i < kTests; ++i) {
      or_mask[i] = V::Splat(c.or_mask[i]);
      value[i] = V::Splat(c.value[i]);
    }
  }

  Hits Test(typename V::T v, int i) const {
    if constexpr (kOr) return V::Eq(V::Or(v, or_mask[i]), value[i]);
    return V::Eq(v, value[i]);
  }

  Hits Match(typename V::T v) const {
    Hits hits = Test(v, 0);
    for (int i = 1; i < kTests; ++i) hits = V::Either(hits, Test(v, i));
    return hits;
  }
};

// What a block is compared with: the line end, Ctrl-Z, and the filter.
// kFirst tests for the first byte (0: no filter), kSecond for the second (0:
// no second byte), kThird for a third byte, compared as it is.
template <class V, int kFirst, int kSecond, bool kFirstOr, bool kSecondOr, bool kThird>
struct BlockTests {
  using T = typename V::T;
  using Hits = typename ClassVectors<V, kFirst, kFirstOr>::Hits;
  size_t d, d3, reach;
  T cr, ctrl_z, third;
  ClassVectors<V, kFirst, kFirstOr> first;
  ClassVectors<V, kSecond, kSecondOr> second;

  explicit BlockTests(const ScanFilter& f)
      : d(kSecond > 0 ? static_cast<size_t>(f.distance) : 0),
        d3(kThird ? static_cast<size_t>(f.third_distance) : 0),
        reach(d3 > d ? d3 : d),
        cr(V::Splat(kCr)),
        ctrl_z(V::Splat(kCtrlZ)),
        third(V::Splat(f.third.value[0])),
        first(f.first),
        second(f.second) {}

  // The places at p whose pair (and third byte) pass; `loaded` holds the bytes at p.
  Hits Pairs(const uint8_t* bytes, size_t p, T loaded) const {
    Hits hits = first.Match(loaded);
    if constexpr (kSecond > 0) hits = V::Both(hits, second.Match(V::Load(bytes + p + d)));
    if constexpr (kThird) hits = V::Both(hits, V::Eq(V::Load(bytes + p + d3), third));
    return hits;
  }
};

// One bit a byte of a 64-byte block.
struct BlockBits {
  uint64_t line_ends;
  uint64_t ctrl_z;
  uint64_t stops;  // a Ctrl-Z or a place whose pair passes
};

// The block at p, whose bytes made stops, bit by bit, with `lines` line
// ends before it. True when a Ctrl-Z ended the scan. (`lines` is taken by
// value: by reference, the hot loop kept it in memory.)
template <class V>
bool LookAtBlock(const uint8_t* bytes, size_t length, size_t p, BlockBits bits, const ScanFilter& f,
                 size_t lines, BlockScan& out) {
  uint64_t stops = bits.stops;
  while (stops != 0) {
    const int bit = __builtin_ctzll(stops);
    const uint64_t below = (uint64_t{1} << bit) - 1;
    const size_t before = lines + static_cast<size_t>(V::PopCount(bits.line_ends & below));
    if ((bits.ctrl_z >> bit) & 1) {
      out.ctrl_z = p + static_cast<size_t>(bit);
      out.line_ends = before;
      return true;
    }
    if (RunFits(bytes, length, p + static_cast<size_t>(bit), f))
      AddCandidate(out, p + static_cast<size_t>(bit), before);
    stops &= stops - 1;
  }
  return false;
}

#endif

#if defined(ZORVEK_KERNEL_VECTOR)

template <class V, int kFirst, int kSecond, bool kFirstOr, bool kSecondOr, bool kThird = false>
void ScanVectors(const uint8_t* bytes, size_t length, const ScanFilter& f, BlockScan& out) {
  using T = typename V::T;
  constexpr size_t kBlock = 64;
  constexpr int kVectors = static_cast<int>(kBlock / V::kWidth);
  const BlockTests<V, kFirst, kSecond, kFirstOr, kSecondOr, kThird> tests(f);
  out.candidate_count = 0;
  size_t lines = 0;
  // Line ends add up in byte lanes, each lane at most 255, and are summed
  // into `lines` before a lane could overflow, or where a block needs looking at.
  T counts = V::Zero();
  int rounds = 0;
  size_t p = 0;
  for (; p + kBlock + tests.reach <= length; p += kBlock) {
    __builtin_prefetch(bytes + p + kPrefetchAhead);
    T stops = V::Zero();
    T line_ends[kVectors];
    T z[kVectors];
    T stop[kVectors];
    for (int i = 0; i < kVectors; ++i) {
      const size_t at = p + static_cast<size_t>(i) * V::kWidth;
      const T loaded = V::Load(bytes + at);
      line_ends[i] = V::Eq(loaded, tests.cr);
      z[i] = V::Eq(loaded, tests.ctrl_z);
      stop[i] = z[i];
      if constexpr (kFirst > 0) stop[i] = V::Or(stop[i], tests.Pairs(bytes, at, loaded));
      stops = V::Or(stops, stop[i]);
    }
    if (!V::Any(stops)) {
      for (int i = 0; i < kVectors; ++i) counts = V::Sub(counts, line_ends[i]);
      if (++rounds == 255 / kVectors) {
        lines += V::SumBytes(counts);
        counts = V::Zero();
        rounds = 0;
      }
      continue;
    }
    // A Ctrl-Z or a candidate: look at this block bit by bit.
    lines += V::SumBytes(counts);
    counts = V::Zero();
    rounds = 0;
    uint64_t cr_bits = 0, stop_bits = 0, z_bits = 0;
    for (int i = 0; i < kVectors; ++i) {
      const int shift = i * static_cast<int>(V::kWidth);
      cr_bits |= V::Mask(line_ends[i]) << shift;
      z_bits |= V::Mask(z[i]) << shift;
      stop_bits |= V::Mask(stop[i]) << shift;
    }
    if (LookAtBlock<V>(bytes, length, p, {cr_bits, z_bits, stop_bits}, f, lines, out)) return;
    lines += static_cast<size_t>(V::PopCount(cr_bits));
  }
  lines += V::SumBytes(counts);
  ScanBytewise(bytes, p, length, f, lines, out);
}

#endif

#if defined(ZORVEK_KERNEL_MASKS)

// As ScanVectors, with compares that give a bit a byte at once: a block is
// one vector, its line ends are counted by popcount, and nothing waits on
// byte lanes that could overflow.
template <class V, int kFirst, int kSecond, bool kFirstOr, bool kSecondOr, bool kThird = false>
void ScanVectors(const uint8_t* bytes, size_t length, const ScanFilter& f, BlockScan& out) {
  constexpr size_t kBlock = 64;
  static_assert(V::kWidth == kBlock);
  const BlockTests<V, kFirst, kSecond, kFirstOr, kSecondOr, kThird> tests(f);
  out.candidate_count = 0;
  size_t lines = 0;
  size_t p = 0;
  for (; p + kBlock + tests.reach <= length; p += kBlock) {
    __builtin_prefetch(bytes + p + kPrefetchAhead);
    const typename V::T loaded = V::Load(bytes + p);
    const uint64_t line_ends = V::Eq(loaded, tests.cr);
    const uint64_t z = V::Eq(loaded, tests.ctrl_z);
    uint64_t stops = z;
    if constexpr (kFirst > 0) stops |= tests.Pairs(bytes, p, loaded);
    if (stops != 0 && LookAtBlock<V>(bytes, length, p, {line_ends, z, stops}, f, lines, out))
      return;
    lines += static_cast<size_t>(V::PopCount(line_ends));
  }
  ScanBytewise(bytes, p, length, f, lines, out);
}

#endif

#if defined(ZORVEK_KERNEL_VECTOR) || defined(ZORVEK_KERNEL_MASKS)

inline bool Folds(const ByteClass& c) {
  for (int i = 0; i < c.count; ++i)
    if (c.or_mask[i] != 0) return true;
  return false;
}

template <class V, int kFirst, int kSecond>
void ScanPicked(const uint8_t* bytes, size_t length, const ScanFilter& f, BlockScan& out) {
  const bool first_or = Folds(f.first), second_or = kSecond > 0 && Folds(f.second);
  if constexpr (kFirst == 1 && kSecond == 1) {
    if (f.third_distance != 0 && !first_or && !second_or && f.third.count == 1 &&
        f.third.or_mask[0] == 0)
      return ScanVectors<V, 1, 1, false, false, true>(bytes, length, f, out);
  }
  if (first_or && second_or)
    return ScanVectors<V, kFirst, kSecond, true, true>(bytes, length, f, out);
  if (first_or) return ScanVectors<V, kFirst, kSecond, true, false>(bytes, length, f, out);
  if (second_or) return ScanVectors<V, kFirst, kSecond, false, true>(bytes, length, f, out);
  return ScanVectors<V, kFirst, kSecond, false, false>(bytes, length, f, out);
}

template <class V>
void ScanWith(const uint8_t* bytes, size_t length, const ScanFilter& f, BlockScan& out) {
  const int second = f.distance == 0 ? 0 : f.second.count;
  if (!f.any || f.first.count == 0 || (f.distance != 0 && second == 0))
    return ScanVectors<V, 0, 0, false, false>(bytes, length, f, out);  // no place can start a match
  switch (f.first.count * 4 + second) {
    case 4:
      return ScanPicked<V, 1, 0>(bytes, length, f, out);
    case 5:
      return ScanPicked<V, 1, 1>(bytes, length, f, out);
    case 6:
      return ScanPicked<V, 1, 2>(bytes, length, f, out);
    case 7:
      return ScanPicked<V, 1, 3>(bytes, length, f, out);
    case 8:
      return ScanPicked<V, 2, 0>(bytes, length, f, out);
    case 9:
      return ScanPicked<V, 2, 1>(bytes, length, f, out);
    case 10:
      return ScanPicked<V, 2, 2>(bytes, length, f, out);
    case 11:
      return ScanPicked<V, 2, 3>(bytes, length, f, out);
    case 12:
      return ScanPicked<V, 3, 0>(bytes, length, f, out);
    case 13:
      return ScanPicked<V, 3, 1>(bytes, length, f, out);
    case 14:
      return ScanPicked<V, 3, 2>(bytes, length, f, out);
    default:
      return ScanPicked<V, 3, 3>(bytes, length, f, out);
  }
}

#endif
