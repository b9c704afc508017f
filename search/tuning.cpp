// SPDX-License-Identifier: MIT
#include "search/tuning.h"

namespace {

// Holds one process-wide value without a lock, so set it only between searches.
SearchTuning tuning;

}  // namespace

const SearchTuning& Tuning() { return tuning; }

void SetSearchTuningForTests(const SearchTuning& wanted) {
  tuning = wanted;
  SetSystemCallsForTests(wanted.calls);
}
