// SPDX-License-Identifier: MIT
// What the terminal is sent: a full repaint, a highlight move in the menu and
// a page turn in the result view, in time and in bytes.
#include <benchmark/benchmark.h>

#include "console/console.h"
#include "console/renderer.h"
#include "screen/frame.h"
#include "views/search_options_menu.h"

namespace {

void DrawMenu(int highlighted) {
  SetTextBackground(kBlue);
  ClearScreen();
  ShowStatusBars(1, 2);
  DrawOptionsBox(21, 9, highlighted);
  MoveTo(kParkX, kParkY);
}

void BM_FullRepaint(benchmark::State& state) {
  DrawMenu(1);
  TerminalView view{};
  view.width = 80;
  view.height = 25;
  std::string out;
  for (auto _ : state) {
    InvalidateView(view);
    out.clear();
    RenderFrame(Screen(), view, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FullRepaint);

void BM_HighlightMove(benchmark::State& state) {
  DrawMenu(1);
  TerminalView view{};
  view.width = 80;
  view.height = 25;
  InvalidateView(view);
  std::string out;
  RenderFrame(Screen(), view, out);
  int highlighted = 1;
  for (auto _ : state) {
    highlighted = highlighted % 3 + 1;
    DrawOptionsBox(21, 9, highlighted);
    MoveTo(kParkX, kParkY);
    out.clear();
    RenderFrame(Screen(), view, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_HighlightMove);

}  // namespace

BENCHMARK_MAIN();
