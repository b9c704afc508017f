// SPDX-License-Identifier: MIT
#include "search/own_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A system with `budget` bytes for the rounds: the shapes asked for, in turn.
struct Budget {
  // Checked afresh for each shape: nothing is used up between tries, so a refused shape leaves the
  // whole budget to the next.
  size_t budget;
  std::string tried;
};

// Notes the shape before it answers, so a refused shape stands in `tried` as well.
bool TakeWithin(void* context, RoundShape shape) {
  Budget& b = *static_cast<Budget*>(context);
  b.tried += (b.tried.empty() ? "" : " ") + std::to_string(shape.threads) + "x" +
             std::to_string(shape.chunk / 1024);
  // A shape that needs exactly the budget is granted: 8 x 128 KiB is over 512 KiB, 4 x 128 KiB
  // just fits.
  return static_cast<size_t>(shape.threads) * shape.chunk <= b.budget;
}

}  // namespace

// Threads halve first, rounding down, so 3 goes straight to 1. Then the chunk halves as long as
// the half is not under the least: 10 KiB goes to 5, but 2.5 would be under 4, so the answer is 0
// threads and a chunk of 0.
TEST(OwnMemory, FitsTheRoundsWithFewerThreadsFirstThenSmallerChunks) {
  constexpr size_t kK = 1024;
  const struct {
    const char* what;
    RoundShape wanted;
    size_t least_chunk, budget;
    int threads;
    size_t chunk;
    // The shape granted comes last; where none is, every one listed was refused.
    const char* tried;  // threads x chunk in KiB
  } cases[] = {
      {"all of it", {8, 128 * kK}, 4 * kK, 1 << 30, 8, 128 * kK, "8x128"},
      {"half the threads", {8, 128 * kK}, 4 * kK, 512 * kK, 4, 128 * kK, "8x128 4x128"},
      {"one thread", {8, 128 * kK}, 4 * kK, 128 * kK, 1, 128 * kK, "8x128 4x128 2x128 1x128"},
      {"one thread, a smaller chunk",
       {8, 128 * kK},
       4 * kK,
       40 * kK,
       1,
       32 * kK,
       "8x128 4x128 2x128 1x128 1x64 1x32"},
      {"the least chunk", {2, 16 * kK}, 4 * kK, 4 * kK, 1, 4 * kK, "2x16 1x16 1x8 1x4"},
      {"not even that", {2, 16 * kK}, 4 * kK, 4 * kK - 1, 0, 0, "2x16 1x16 1x8 1x4"},
      {"an odd number of threads", {3, 8 * kK}, 4 * kK, 8 * kK, 1, 8 * kK, "3x8 1x8"},
      {"a chunk that halves past the least", {1, 10 * kK}, 4 * kK, 4 * kK, 0, 0, "1x10 1x5"},
      {"a chunk below the least is tried once", {1, 2 * kK}, 4 * kK, 2 * kK, 1, 2 * kK, "1x2"},
  };
  for (const auto& c : cases) {
    Budget budget = {c.budget, ""};
    const RoundShape got = FitRoundInMemory(c.wanted, c.least_chunk, TakeWithin, &budget);
    EXPECT_EQ(got.threads, c.threads) << c.what;
    EXPECT_EQ(got.chunk, c.chunk) << c.what;
    EXPECT_EQ(budget.tried, c.tried) << c.what;
  }
}
