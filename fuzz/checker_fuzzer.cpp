// SPDX-License-Identifier: MIT
// The checker's pass over bytes: the same report whatever pieces the bytes
// come in, and the same from the fast path and from chunks on threads as from
// the byte-at-a-time pass, with each instruction set's window kernels, five
// lines to a record, and a corrected copy that has no line-end slip and no
// blank at a field's end left.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "checker/byte_masks.h"
#include "checker/checks.h"
#include "checker/convert.h"

namespace {

bool SameCounts(const CheckReport& a, const CheckReport& b) {
  for (int kind = 0; kind < kProblemKindCount; ++kind)
    if (a.count[kind] != b.count[kind]) return false;
  return a.lines == b.lines && a.records == b.records && a.utf8 == b.utf8 &&
         a.kept.size() == b.kept.size();
}

bool SameReport(const CheckReport& a, const CheckReport& b) {
  if (!SameCounts(a, b) || a.bytes != b.bytes || a.byte_order_mark != b.byte_order_mark)
    return false;
  for (size_t i = 0; i < a.kept.size(); ++i)
    if (a.kept[i].kind != b.kept[i].kind || a.kept[i].line != b.kept[i].line ||
        a.kept[i].field != b.kept[i].field || a.kept[i].message != b.kept[i].message)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 17;
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  const CheckReport whole = CheckText(file);
  if (!SameCounts(whole, CheckText(file, piece))) abort();
  if (whole.records != (whole.lines + 4) / 5) abort();
  if (!SameReport(whole, CheckText(file, 1 << 20, true))) abort();
  CheckTuning tuning;
  tuning.chunk = piece;
  tuning.threads = 1 + data[0] % 3;
  tuning.guess = (data[0] >> 5) % 3;  // and the chunks' starts guessed always, or wrong
  if (!SameReport(whole, CheckTextInChunks(file, tuning))) abort();
  // And with one of the other instruction sets' window kernels.
  const WindowKernels* kernels[8];
  const int n = UsableWindowKernels(kernels, 8);
  UseWindowKernelsForTests(kernels[(data[0] >> 2) % n]);
  const bool same = SameCounts(whole, CheckText(file, piece)) &&
                    SameReport(whole, CheckTextInChunks(file, tuning));
  UseWindowKernelsForTests(nullptr);
  if (!same) abort();

  Converter converter;
  converter.source_is_utf8 = whole.utf8;
  converter.lossy_byte = '?';
  const CheckReport copy = CheckText(ConvertText(converter, file));
  if (copy.count[kLineEnds] != 0 || copy.count[kBlankAtFieldEnd] != 0 ||
      copy.count[kEarlyCtrlZ] != 0)
    abort();
  return 0;
}
