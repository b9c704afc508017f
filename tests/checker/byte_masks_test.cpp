// SPDX-License-Identifier: MIT
// Each instruction set's window kernels against the plain ones.
#include "checker/byte_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<const WindowKernels*> Kernels() {
  const WindowKernels* kernels[8];
  const int n = UsableWindowKernels(kernels, 8);
  return {kernels, kernels + n};
}

std::string Described(const ByteMasks& m) {
  std::string text;
  for (uint64_t mask : {m.stop, m.cr, m.lf, m.blank, m.digit, m.unusual, m.high, m.shown_high})
    text += std::to_string(mask) + " ";
  return text;
}

TEST(WindowKernels, MaskEveryByteAtEveryPlaceAsThePlainOnes) {
  const std::vector<const WindowKernels*> kernels = Kernels();
  ASSERT_STREQ(kernels.back()->name, "plain");
  HighByteSet shown;
  std::mt19937 random(7);
  for (int i = 0; i < 16; ++i) shown.bits[i] = static_cast<uint8_t>(random());
  for (int i = 16; i < 64; ++i) shown.bits[i] = shown.bits[i % 16];
  uint8_t window[kMaskedBytes];
  for (int byte = 0; byte < 256; ++byte) {
    for (size_t at = 0; at < kMaskedBytes; ++at) {
      for (uint8_t& other : window) other = static_cast<uint8_t>(random());
      window[at] = static_cast<uint8_t>(byte);
      const std::string expected = Described(kernels.back()->mask(window, shown));
      for (const WindowKernels* k : kernels)
        ASSERT_EQ(Described(k->mask(window, shown)), expected)
            << k->name << ": byte " << byte << " at " << at;
    }
  }
}

TEST(WindowKernels, TakeRecordRowsAsThePlainOnes) {
  const std::vector<const WindowKernels*> kernels = Kernels();
  HighByteSet shown;
  std::mt19937 random(5);
  for (int i = 0; i < 16; ++i) shown.bits[i] = static_cast<uint8_t>(random());
  for (int i = 16; i < 64; ++i) shown.bits[i] = shown.bits[i % 16];
  std::vector<uint8_t> bytes(kMostRows * kMaskedBytes);
  for (int round = 0; round < 50; ++round) {
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    const size_t windows = 1 + random() % kMostRows;
    for (bool every_high_byte : {false, true}) {
      RecordRows expected;
      kernels.back()->rows(bytes.data(), windows, shown, every_high_byte, expected);
      for (const WindowKernels* k : kernels) {
        RecordRows got;
        k->rows(bytes.data(), windows, shown, every_high_byte, got);
        for (size_t w = 0; w < windows; ++w) {
          SCOPED_TRACE(std::string(k->name) + ", round " + std::to_string(round) + ", window " +
                       std::to_string(w) + (every_high_byte ? ", every high byte odd" : ""));
          ASSERT_EQ(got.cr[w], expected.cr[w]);
          ASSERT_EQ(got.lf[w], expected.lf[w]);
          ASSERT_EQ(got.blank[w], expected.blank[w]);
          ASSERT_EQ(got.digit[w], expected.digit[w]);
          ASSERT_EQ(got.odd[w], expected.odd[w]);
        }
      }
    }
  }
}

TEST(WindowKernels, CountLineEndsUpToACtrlZAsThePlainOnes) {
  const std::vector<const WindowKernels*> kernels = Kernels();
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    // Runs past one block of 255 windows in one round of ten; there, every
    // byte a CR in one of three, so that a byte's count would overflow, and
    // a Ctrl-Z, if any, far in.
    const bool long_run = round % 10 == 0;
    const size_t windows = long_run ? 250 + random() % 300 : 1 + random() % 6;
    std::vector<uint8_t> bytes(windows * kMaskedBytes);
    // A Ctrl-Z in one round of four, so that whole runs of windows are counted too.
    for (uint8_t& byte : bytes) {
      const unsigned r = random() % (long_run ? 20000 : 200);
      byte = r < 60 ? 0x0D : r < 120 ? 0x0A : (round % 4 == 0 && r == 199) ? 0x1A : 'a';
      if (long_run && round % 3 == 0) byte = 0x0D;
    }
    // A CR LF across the end of the first block (the first window, then
    // 255), and a Ctrl-Z after it, so that the count goes on a window at a time there.
    if (long_run && windows > 257) {
      bytes[256 * kMaskedBytes - 1] = 0x0D;
      bytes[256 * kMaskedBytes] = 0x0A;
      if (round % 4 == 0) bytes[bytes.size() - 1 - random() % 64] = 0x1A;
    }
    const bool cr_before = round % 2 == 1;
    const WindowCount expected = kernels.back()->count(bytes.data(), windows, cr_before);
    for (const WindowKernels* k : kernels) {
      const WindowCount got = k->count(bytes.data(), windows, cr_before);
      ASSERT_EQ(got.windows, expected.windows) << k->name << ", round " << round;
      ASSERT_EQ(got.line_ends, expected.line_ends) << k->name << ", round " << round;
    }
  }
}

// Records of random field lengths around the limits, now and then with one
// byte changed to one that a check looks for.
std::vector<uint8_t> RecordsWithSlips(std::mt19937& random, size_t length) {
  const std::string slips("\r\n 1a-\x01\xEB\xC7", 10);
  std::string text;
  auto field = [&random](char letter, size_t most) {
    return std::string(1 + random() % most, letter) + "\r\n";
  };
  while (text.size() < length) {
    std::string record =
        field('a', 13) + field('b', 13) + field('1', 26) + "G" + field('5', 25) + field('u', 26);
    if (random() % 4 == 0) record[random() % record.size()] = slips[random() % slips.size()];
    text += record;
  }
  return {text.begin(), text.begin() + static_cast<ptrdiff_t>(length)};
}

TEST(WindowKernels, TakeWholeRecordsAsThePlainOnes) {
  const std::vector<const WindowKernels*> kernels = Kernels();
  HighByteSet shown{};
  shown.bits[(0xC7 >> 3) & 15] = static_cast<uint8_t>(1 << (0xC7 & 7));
  for (int i = 16; i < 64; ++i) shown.bits[i] = shown.bits[i % 16];
  std::mt19937 random(3);
  for (int round = 0; round < 3000; ++round) {
    const size_t windows = 1 + random() % kMostRows;
    const std::vector<uint8_t> bytes = RecordsWithSlips(random, windows * kMaskedBytes);
    const bool every_high_byte = round % 2 == 0;
    const RecordRun expected =
        kernels.back()->records(bytes.data(), windows, shown, every_high_byte);
    for (const WindowKernels* k : kernels) {
      SCOPED_TRACE(std::string(k->name) + ", round " + std::to_string(round));
      const RecordRun got = k->records(bytes.data(), windows, shown, every_high_byte);
      ASSERT_EQ(got.bytes, expected.bytes);
      ASSERT_EQ(got.records, expected.records);
      ASSERT_EQ(got.name1_length, expected.name1_length);
      ASSERT_EQ(got.stopped, expected.stopped);
    }
  }
}

}  // namespace
