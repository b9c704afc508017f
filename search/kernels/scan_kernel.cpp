// SPDX-License-Identifier: MIT
#include "search/kernels/scan_kernel.h"

// Picks the scan kernel that the build and the running CPU allow. Usable lists the candidates in
// order of preference, and Chosen keeps the first for the rest of the process, so the chosen
// kernel and its name agree. UsableScanKernels lists them afresh and hands out as many as the
// caller has room for.
void ScanBlockScalar(const uint8_t*, size_t, const ScanFilter&, BlockScan&);
#if !defined(ZORVEK_NO_SIMD) && defined(__x86_64__)
#define ZORVEK_X86_KERNELS
void ScanBlockSse2(const uint8_t*, size_t, const ScanFilter&, BlockScan&);
void ScanBlockAvx2(const uint8_t*, size_t, const ScanFilter&, BlockScan&);
void ScanBlockAvx512(const uint8_t*, size_t, const ScanFilter&, BlockScan&);
#endif
#if !defined(ZORVEK_NO_SIMD) && defined(__aarch64__)
#define ZORVEK_NEON_KERNEL
void ScanBlockNeon(const uint8_t*, size_t, const ScanFilter&, BlockScan&);
#endif

namespace {

// An x86-64 build can fill all four places; another kernel there needs a larger array, as Usable
// does not check its bounds.
constexpr int kMostKernels = 4;

struct KernelChoice {
  ScanKernel kernel;
  const char* name;
};

#if defined(ZORVEK_X86_KERNELS)
// The compiler's test asks the system too whether it saves the wide
// registers.
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("popcnt");
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#endif

int Usable(KernelChoice* choices) {
  int n = 0;
#if defined(ZORVEK_X86_KERNELS)
  if (HasAvx512()) choices[n++] = {ScanBlockAvx512, "avx512"};
  if (HasAvx2()) choices[n++] = {ScanBlockAvx2, "avx2"};
  // SSE2 belongs to every x86-64 CPU, so it needs no test.
  choices[n++] = {ScanBlockSse2, "sse2"};
#endif
#if defined(ZORVEK_NEON_KERNEL)
  choices[n++] = {ScanBlockNeon, "neon"};
#endif
  // Added in every build, so the list is never empty and choices[0] in Chosen is set.
  choices[n++] = {ScanBlockScalar, "scalar"};
  return n;
}

const KernelChoice& Chosen() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const KernelChoice chosen = [] {
    KernelChoice choices[kMostKernels];
    Usable(choices);
    return choices[0];
  }();
  return chosen;
}

}  // namespace

ScanKernel ChosenScanKernel() { return Chosen().kernel; }

const char* ChosenScanKernelName() { return Chosen().name; }

int UsableScanKernels(ScanKernel* kernels, const char** names, int room) {
  KernelChoice choices[kMostKernels];
  const int n = Usable(choices);
  int given = 0;
  // With four usable and room for two, the first two are given and 2 is returned; room of 0 or
  // less gives none.
  for (; given < n && given < room; ++given) {
    kernels[given] = choices[given].kernel;
    names[given] = choices[given].name;
  }
  return given;
}
