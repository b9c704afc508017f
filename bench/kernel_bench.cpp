// SPDX-License-Identifier: MIT
// Each scan kernel this CPU can run, on bytes already in the cache: what the
// instructions cost, apart from what memory gives. A search of a large file
// runs at the slower of the two.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "search/kernels/scan_kernel.h"

namespace {

// 256 KiB of records like the generated ones: in the L2 cache of any x86-64.
std::string Records() {
  std::string bytes;
  for (int i = 0; bytes.size() < 256 * 1024; ++i)
    bytes += "Jonas\r\nKazlauskas\r\n" + std::to_string(20050000 + i % 9973) + "\r\nIF-05/" +
             std::to_string(i % 9) + "\r\njonkaz" + std::to_string(i % 97) + "\r\n";
  return bytes;
}

ByteClass Exactly(uint8_t byte) { return {1, {0}, {byte}}; }

ByteClass EitherCase(char letter) { return {1, {0x20}, {static_cast<uint8_t>(letter | 0x20)}}; }

// The pairs a search for "12345678" and for "Xavier" would look for.
ScanFilter NumberPair() { return {true, Exactly('1'), Exactly('8'), 7, {}, 0, nullptr, 0, 0}; }
ScanFilter LetterPair() {
  return {true, EitherCase('x'), EitherCase('r'), 5, {}, 0, nullptr, 0, 0};
}

void Scan(benchmark::State& state, ScanKernel kernel, ScanFilter filter) {
  const std::string bytes = Records();
  std::vector<Candidate> room(bytes.size() / 2 + 2);
  BlockScan out{};
  out.candidates = room.data();
  for (auto _ : state) {
    kernel(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), filter, out);
    benchmark::DoNotOptimize(out.line_ends);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void RegisterKernels() {
  ScanKernel kernels[8];
  const char* names[8];
  const int n = UsableScanKernels(kernels, names, 8);
  for (int k = 0; k < n; ++k) {
    benchmark::RegisterBenchmark((std::string("number/") + names[k]).c_str(), Scan, kernels[k],
                                 NumberPair());
    benchmark::RegisterBenchmark((std::string("name/") + names[k]).c_str(), Scan, kernels[k],
                                 LetterPair());
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterKernels();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
