// SPDX-License-Identifier: MIT
// Whether a byte passes a class's tests, for the kernels' body and for the
// filters alike. Included, as the body is, inside the including file's
// anonymous namespace, after search/kernels/scan_kernel.h: each kernel file
// then compiles its own copy for its own instruction set, and no copy built
// for a wider one can be picked at link time for a narrower caller.

inline bool ByteInClass(const ByteClass& c, uint8_t byte) {
  for (int i = 0; i < c.count; ++i)
    if ((byte | c.or_mask[i]) == c.value[i]) return true;
  return false;
}
