// SPDX-License-Identifier: MIT
// The kernel with no vector instructions: what a build without SIMD uses, and
// the reference the vector kernels are tested against.
#include "search/kernels/scan_kernel.h"

namespace {
#include "search/kernels/scan_kernel_body.h"
}  // namespace

void ScanBlockScalar(const uint8_t* bytes, size_t length, const ScanFilter& filter,
                     BlockScan& out) {
  out.candidate_count = 0;
  ScanBytewise(bytes, 0, length, filter, 0, out);
}
