// SPDX-License-Identifier: MIT
#include "checker/byte_masks.h"

#include <bit>

#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
#include <emmintrin.h>

#include "checker/byte_masks_wide.h"
#endif
#include "checker/record_runs.h"

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;

// The top bit is tested first because 0x6B and 0xEB share the same slot: both give index 13 and
// bit 3. Without that test an ASCII byte could pass for a member of the set. Only the first 16 of
// the 64 table bytes are read here.
bool InSet(const HighByteSet& set, uint8_t byte) {
  return byte >= 0x80 && ((set.bits[(byte >> 3) & 15] >> (byte & 7)) & 1) != 0;
}

// The reference form of the masks, for any length from 0 (all masks 0) to 64. A longer length
// would shift a 64-bit one by 64 or more, which C++ leaves undefined.
ByteMasks MaskBytesOneByOne(const uint8_t* bytes, size_t length, const HighByteSet& shown) {
  ByteMasks masks{};
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    const uint64_t bit = uint64_t{1} << i;
    if (byte == kCr || byte == kLf || byte == kCtrlZ) masks.stop |= bit;
    if (byte == kCr) masks.cr |= bit;
    if (byte == kLf) masks.lf |= bit;
    if (InSet(shown, byte)) masks.shown_high |= bit;
    if (byte == ' ') masks.blank |= bit;
    if (byte >= '0' && byte <= '9') masks.digit |= bit;
    if (byte < 0x20 || byte >= 0x7F) masks.unusual |= bit;
    if (byte >= 0x80) masks.high |= bit;
  }
  return masks;
}

// Ctrl-Z has a mask of its own here, not one joined with CR and LF, so that counting can stop at
// it without taking it for a line end.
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
  // Widened to 64 bits before the shift, as quarter 3 moves its 16 bits up by 48, out of an int's
  // range.
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(lanes))) << (16 * quarter);
}

ByteMasks MaskSixtyFour(const uint8_t* bytes, const HighByteSet& shown) {
  ByteMasks masks{};
  for (int quarter = 0; quarter < 4; ++quarter) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * quarter));
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kCr)), _mm_cmpeq_epi8(v, _mm_set1_epi8(kLf))),
        _mm_cmpeq_epi8(v, _mm_set1_epi8(kCtrlZ)));
    // One unsigned comparison does for both ends of the range: bytes below '0' wrap round to large
    // values. '7' gives 7, which min(7, 9) leaves alone, so it is a digit; '/' gives 0xFF, which
    // becomes 9 and no longer matches.
    const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
    // Compared as signed, the bytes from 0x80 up are below 0x20 too.
    const __m128i unusual = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    masks.stop |= Bits(stop, quarter);
    masks.cr |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(kCr)), quarter);
    masks.lf |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(kLf)), quarter);
    masks.blank |= Bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), quarter);
    masks.digit |= Bits(digit, quarter);
    masks.unusual |= Bits(unusual, quarter);
    // The bytes serve as their own mask: movemask takes each lane's top bit, which is set just for
    // those from 0x80 up.
    masks.high |= Bits(v, quarter);
  }
  // SSE2 has no byte shuffle to look the set up with.
  for (uint64_t high = masks.high; high != 0; high &= high - 1) {
    const int i = __builtin_ctzll(high);
    // Widened before the shift, since i runs up to 63. The loop's step clears the lowest set bit,
    // so text without high bytes costs nothing here.
    masks.shown_high |= static_cast<uint64_t>(InSet(shown, bytes[i])) << i;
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

// Fixes the length, to give the byte loop the signature that WindowKernels::mask asks for.
ByteMasks MaskWindowOneByOne(const uint8_t* window, const HighByteSet& shown) {
  return MaskBytesOneByOne(window, kMaskedBytes, shown);
}

// A window with a Ctrl-Z is left out whole, even the line ends before that byte; count.windows is
// then its index, where the caller can go on more closely.
WindowCount CountWindowsOneByOne(const uint8_t* bytes, size_t windows, bool cr_before) {
  WindowCount count{0, 0};
  uint64_t carry = cr_before ? 1 : 0;
  for (; count.windows < windows; ++count.windows) {
    const StopMasks masks = MaskStops(bytes + kMaskedBytes * count.windows, kMaskedBytes);
    if (masks.ctrl_z != 0) break;
    // Shifting the CR mask up by one marks the bytes that follow a CR, and an LF there is dropped,
    // so CR LF counts once, at the CR. With a CR at bit 63 and its LF at bit 0 of the next window,
    // the carry does the same across the border.
    count.line_ends +=
        static_cast<uint64_t>(std::popcount(masks.cr | (masks.lf & ~(masks.cr << 1 | carry))));
    carry = masks.cr >> 63;
  }
  return count;
}

// Fills rows 0 to windows - 1 and leaves the others as they were. Nothing checks the count here:
// more than kMostRows windows would write past the arrays.
template <ByteMasks (*mask)(const uint8_t*, const HighByteSet&)>
void RecordRowsFromMasks(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                         bool every_high_byte, RecordRows& rows) {
  for (size_t w = 0; w < windows; ++w) {
    const ByteMasks m = mask(bytes + kMaskedBytes * w, shown);
    rows.cr[w] = m.cr;
    rows.lf[w] = m.lf;
    rows.blank[w] = m.blank;
    rows.digit[w] = m.digit;
    // The high bytes are taken out of `unusual` first, then put back as asked: a byte 0xEB outside
    // the set is odd only when every_high_byte is true, while a tab or 0x7F is odd either way.
    rows.odd[w] = (m.unusual & ~m.high) | (every_high_byte ? m.high : m.shown_high);
  }
}

template <void (*rows_of)(const uint8_t*, size_t, const HighByteSet&, bool, RecordRows&)>
RecordRun PlainRecordsOneByOne(const uint8_t* bytes, size_t windows, const HighByteSet& shown,
                               bool every_high_byte) {
  // Left uninitialised: rows_of fills just the first `windows` rows, so the same count must go to
  // PlainRecordsInRows.
  RecordRows rows;
  rows_of(bytes, windows, shown, every_high_byte, rows);
  return PlainRecordsInRows<SelectFieldsOneByOne>(rows, windows);
}

#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
// SSE2 is part of every x86-64 CPU, and its counting is the plain one's on
// its masks.
constexpr WindowKernels kAvx512 = {"avx512", MaskWindowAvx512, CountWindowsAvx512, RecordRowsAvx512,
                                   PlainRecordsAvx512};
// AVX2 CPUs have a bit deposit, but some of them take hundreds of cycles
// for one; the CPUs with AVX-512 all take a few.
constexpr WindowKernels kAvx2 = {"avx2", MaskWindowAvx2, CountWindowsAvx2, RecordRowsAvx2,
                                 PlainRecordsOneByOne<RecordRowsAvx2>};
// Counting goes through MaskStops, which in this build already takes whole windows with SSE2.
constexpr WindowKernels kSse2 = {"sse2", MaskSixtyFour, CountWindowsOneByOne,
                                 RecordRowsFromMasks<MaskSixtyFour>,
                                 PlainRecordsOneByOne<RecordRowsFromMasks<MaskSixtyFour>>};
#endif
constexpr WindowKernels kPlain = {"plain", MaskWindowOneByOne, CountWindowsOneByOne,
                                  RecordRowsFromMasks<MaskWindowOneByOne>,
                                  PlainRecordsOneByOne<RecordRowsFromMasks<MaskWindowOneByOne>>};

// The size of each array handed to Usable, which writes without a bound: AVX-512, AVX2, SSE2 and
// plain. A new kernel set needs this raised.
constexpr int kMostKernels = 4;

// Adds the sets from widest to plainest. The plain one goes in without a condition, so there is at
// least one and kernels[0] can be used unchecked.
int Usable(const WindowKernels** kernels) {
  int n = 0;
#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
  // The compiler's test asks the system too whether it saves the wide
  // registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2"))
    kernels[n++] = &kAvx512;
  // popcnt is asked for on its own because CountWindowsAvx2 uses that instruction, which is a
  // separate CPU feature from AVX2.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) kernels[n++] = &kAvx2;
  kernels[n++] = &kSse2;
#endif
  kernels[n++] = &kPlain;
  return n;
}

// Read at each choice, without a lock or an atomic: change it only while no other thread is
// masking.
const WindowKernels* kernels_for_tests = nullptr;

}  // namespace

const WindowKernels& ChosenWindowKernels() {
  // The CPU is asked once, at the first call, and the language makes that initialisation
  // thread-safe. The test's choice stays outside it, so it can still change afterwards.
  static const WindowKernels* const widest = [] {
    const WindowKernels* kernels[kMostKernels];
    Usable(kernels);
    return kernels[0];
  }();
  return kernels_for_tests != nullptr ? *kernels_for_tests : *widest;
}

int UsableWindowKernels(const WindowKernels** kernels, int most) {
  const WindowKernels* all[kMostKernels];
  const int n = Usable(all);
  int given = 0;
  // With a small `most` it is the narrower sets at the end, the plain one first of all, that are
  // left out.
  for (; given < n && given < most; ++given) kernels[given] = all[given];
  return given;
}

void UseWindowKernelsForTests(const WindowKernels* kernels) { kernels_for_tests = kernels; }

ByteMasks MaskBytes(const uint8_t* bytes, size_t length, const HighByteSet& shown) {
  // The kernels load all 64 bytes whatever the text's length, so a shorter tail must go byte by
  // byte or they would read past its end.
  if (length == kMaskedBytes) return ChosenWindowKernels().mask(bytes, shown);
  return MaskBytesOneByOne(bytes, length, shown);
}

StopMasks MaskStops(const uint8_t* bytes, size_t length) {
#if defined(__SSE2__) && !defined(ZORVEK_NO_SIMD)
  // Calls SSE2 directly, so a kernel set chosen for tests does not change this function.
  if (length == kMaskedBytes) return MaskStopsSixtyFour(bytes);
#endif
  return MaskStopsOneByOne(bytes, length);
}
