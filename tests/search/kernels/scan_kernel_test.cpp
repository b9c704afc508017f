// SPDX-License-Identifier: MIT
#include "search/kernels/scan_kernel.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

TEST(ScanKernels, AgreeWithThePlainLoop) {
  // Blocks long enough for the vector kernels' line-end lanes to fill up,
  // with candidates, CRs and Ctrl-Z at every offset.
  std::mt19937 random(775);
  ScanKernel kernels[4];
  const char* names[4];
  const int n = UsableScanKernels(kernels, names, 4);
  ASSERT_STREQ(names[n - 1], "scalar");
#if defined(__aarch64__) && !defined(ZORVEK_NO_SIMD)
  ASSERT_STREQ(names[0], "neon");  // every AArch64 CPU has it: it must be the one compared
#endif
  const uint8_t kBytes[] = {'\r', '\n', 'a', 'A', 'x', 'X', 0xE0, 0xC0, 0xF0, 'q', ' '};
  std::vector<Candidate> want(40000), got(40000);
  for (int round = 0; round < 300; ++round) {
    const size_t length = random() % (round < 20 ? 40000 : 600);
    std::vector<uint8_t> bytes(length);
    // A share of CR bytes from none to all: a long run of CRs with nothing
    // to stop at fills the kernels' line-end lanes.
    const unsigned cr_share = static_cast<unsigned>(random() % 5);
    for (uint8_t& b : bytes)
      b = random() % 4 < cr_share ? '\r' : kBytes[random() % std::size(kBytes)];
    if (random() % 4 == 0 && length > 0) bytes[random() % length] = 0x1A;
    ScanFilter filter{};
    filter.any = random() % 5 != 0;
    filter.first = {static_cast<int>(1 + random() % 3), {0x20, 0, 0x20}, {'a', 'q', 0xE0}};
    filter.second = {static_cast<int>(random() % 4), {0x20, 0x20, 0}, {'x', 0xF0, ' '}};
    filter.distance = filter.second.count == 0 ? 0 : static_cast<int>(1 + random() % 40);
    if (random() % 4 == 0) filter.first = {3, {0, 0, 0}, {'\r', '\n', ' '}};  // a line start
    if (random() % 3 == 0) {  // three bytes, each compared as it is
      filter.first = {1, {0}, {'a'}};
      filter.second = {1, {0}, {'x'}};
      filter.third = {1, {0}, {'q'}};
      filter.distance = static_cast<int>(1 + random() % 20);
      filter.third_distance = static_cast<int>(1 + random() % 20);
    }
    BlockScan expected{0, 0, want.data(), 0};
    kernels[n - 1](bytes.data(), length, filter, expected);
    for (int k = 0; k < n - 1; ++k) {
      BlockScan out{0, 0, got.data(), 0};
      kernels[k](bytes.data(), length, filter, out);
      ASSERT_EQ(out.line_ends, expected.line_ends) << names[k] << " round " << round;
      ASSERT_EQ(out.ctrl_z, expected.ctrl_z) << names[k] << " round " << round;
      ASSERT_EQ(out.candidate_count, expected.candidate_count) << names[k] << " round " << round;
      for (size_t c = 0; c < out.candidate_count; ++c) {
        ASSERT_EQ(out.candidates[c].offset, expected.candidates[c].offset) << names[k];
        ASSERT_EQ(out.candidates[c].line_ends_before, expected.candidates[c].line_ends_before);
      }
    }
  }
}

TEST(ScanKernels, LookAtNoByteAfterTheBlock) {
  // Bytes after the block that would complete a pair or a third byte: a
  // kernel that loads past the block finds candidates the plain loop does not.
  ScanKernel kernels[4];
  const char* names[4];
  const int n = UsableScanKernels(kernels, names, 4);
  std::mt19937 random(31);
  std::vector<Candidate> want(400), got(400);
  for (size_t length = 0; length < 260; ++length) {
    for (int third : {0, 1}) {
      ScanFilter filter{};
      filter.any = true;
      filter.first = {1, {0}, {'a'}};
      filter.second = {1, {0}, {'x'}};
      filter.distance = static_cast<int>(1 + random() % 8);
      if (third == 1) {
        filter.third = {1, {0}, {'q'}};
        filter.third_distance = filter.distance + static_cast<int>(1 + random() % 30);
      }
      std::vector<uint8_t> bytes(length + 64, third == 1 ? 'q' : 'x');
      for (size_t i = 0; i < length; ++i) bytes[i] = "axq\r"[random() % 4];
      BlockScan expected{0, 0, want.data(), 0};
      kernels[n - 1](bytes.data(), length, filter, expected);
      for (int k = 0; k < n - 1; ++k) {
        BlockScan out{0, 0, got.data(), 0};
        kernels[k](bytes.data(), length, filter, out);
        ASSERT_EQ(out.candidate_count, expected.candidate_count)
            << names[k] << " length " << length << " distances " << filter.distance << ", "
            << filter.third_distance;
      }
    }
  }
}
