// SPDX-License-Identifier: MIT
#include "console/window_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char kNotice[] = " Needs a terminal of 80 x 25 ";
constexpr uint16_t kNoticeColours = 0x4F;  // white on red
constexpr uint16_t kConsoleColours = 0x07;
constexpr WindowCell kShellLeftOver = {u'#', 0x1E};  // what the window held before

struct Glyphs {
  char16_t units[256];
  Glyphs() {
    for (int b = 0; b < 256; ++b) units[b] = static_cast<char16_t>(0x2500 + b);
  }
};
const Glyphs glyphs;

// Every cell different from its neighbours, some with the blink bit, and the
// cursor in the bottom right corner.
ScreenModel Model() {
  ScreenModel model{};
  for (int row = 0; row < kScreenHeight; ++row)
    for (int column = 0; column < kScreenWidth; ++column)
      model.cells[row][column] = {static_cast<uint8_t>(row * kScreenWidth + column),
                                  static_cast<uint8_t>(0x80 | (row * 3 + column) % 0x80)};
  model.cursor_x = kScreenWidth;
  model.cursor_y = kScreenHeight;
  return model;
}

bool operator==(WindowCell a, WindowCell b) {
  return a.unit == b.unit && a.attribute == b.attribute;
}

// A console window: each frame applied as terminal_win.cpp applies it,
// every write checked to stay inside the window.
struct FakeWindow {
  int width = 0;
  int height = 0;
  std::vector<WindowCell> cells;
  int cursor_row = -1;
  int cursor_column = -1;
  int cells_written = 0;  // by the last frame

  FakeWindow(int w, int h) { Resize(w, h); }

  // The console keeps what fits at the top left and shows old text in the rest.
  void Resize(int w, int h) {
    std::vector<WindowCell> resized(static_cast<size_t>(w * h), kShellLeftOver);
    for (int row = 0; row < std::min(h, height); ++row)
      for (int column = 0; column < std::min(w, width); ++column)
        resized[static_cast<size_t>(row * w + column)] = At(row, column);
    width = w;
    height = h;
    cells = std::move(resized);
  }

  WindowCell& At(int row, int column) { return cells[static_cast<size_t>(row * width + column)]; }

  void Put(int row, int column, WindowCell cell) {
    ++cells_written;
    if (row < 0 || row >= height || column < 0 || column >= width) {
      ADD_FAILURE() << "wrote outside the " << width << " x " << height << " window at row " << row
                    << ", column " << column;
      return;
    }
    At(row, column) = cell;
  }

  void Apply(const WindowFrame& frame) {
    cells_written = 0;
    for (int i = 0; i < frame.blank_count; ++i) {
      const WindowArea& area = frame.blank[i];
      for (int row = area.top; row < area.top + area.rows; ++row)
        for (int column = area.left; column < area.left + area.columns; ++column)
          Put(row, column, {u' ', frame.blank_attribute});
    }
    for (int row = 0; row < frame.cell_rows; ++row)
      for (int column = 0; column < frame.cell_columns; ++column)
        Put(row, column, frame.cells[row][column]);
    for (int column = 0; column < frame.notice_length; ++column)
      Put(frame.notice_row, column, frame.notice[column]);
    EXPECT_TRUE(frame.cursor_row >= 0 && frame.cursor_row < height && frame.cursor_column >= 0 &&
                frame.cursor_column < width)
        << "cursor at row " << frame.cursor_row << ", column " << frame.cursor_column;
    cursor_row = frame.cursor_row;
    cursor_column = frame.cursor_column;
  }
};

struct SizeCase {
  const char* what;
  int width;
  int height;
  int model_rows;  // of the model's rows and columns, those shown
  int model_columns;
  bool notice;
  int cursor_row;  // where the model's bottom right cursor lands, 0-based
  int cursor_column;
};

const SizeCase kSizes[] = {
    {"the screen's size", 80, 25, 25, 80, false, 24, 79},
    {"larger", 120, 40, 25, 80, false, 24, 79},
    {"a column short", 79, 25, 24, 79, true, 23, 78},
    {"a row short: the notice where the bottom edge would be", 80, 24, 23, 80, true, 22, 79},
    {"wider but a row short", 100, 24, 23, 80, true, 22, 79},
    {"narrower but taller", 79, 30, 25, 79, true, 24, 78},
    {"tiny", 10, 3, 2, 10, true, 1, 9},
    {"narrower than the notice", 20, 10, 9, 20, true, 8, 19},
    {"two rows", 40, 2, 1, 40, true, 0, 39},
    {"one row: the notice alone", 50, 1, 0, 50, true, 0, 49},
    {"one cell", 1, 1, 0, 1, true, 0, 0},
};

const SizeCase& SizeOf(int width, int height) {
  for (const SizeCase& c : kSizes)
    if (c.width == width && c.height == height) return c;
  ADD_FAILURE() << "no case for " << width << " x " << height;
  return kSizes[0];
}

// What the window must show: the model's top left part, the notice on the
// last row, blanks in the console's colours elsewhere.
std::vector<WindowCell> Expected(const ScreenModel& model, const SizeCase& size) {
  std::vector<WindowCell> cells;
  const std::string notice = kNotice;
  for (int row = 0; row < size.height; ++row)
    for (int column = 0; column < size.width; ++column) {
      WindowCell cell = {u' ', kConsoleColours};
      if (size.notice && row == size.height - 1) {
        if (column < static_cast<int>(notice.size()))
          cell = {static_cast<char16_t>(notice[static_cast<size_t>(column)]), kNoticeColours};
      } else if (row < size.model_rows && column < size.model_columns) {
        const Cell shown = model.cells[row][column];
        cell = {glyphs.units[shown.glyph], static_cast<uint16_t>(shown.attribute & 0x7F)};
      }
      cells.push_back(cell);
    }
  return cells;
}

std::string Describe(WindowCell cell) {
  char text[32];
  std::snprintf(text, sizeof text, "U+%04X in %02X", static_cast<unsigned>(cell.unit),
                static_cast<unsigned>(cell.attribute));
  return text;
}

// The first row and column where the window differs from what it must show.
std::string FirstDifference(const FakeWindow& window, const std::vector<WindowCell>& expected) {
  for (size_t i = 0; i < expected.size(); ++i)
    if (!(window.cells[i] == expected[i]))
      return "row " + std::to_string(i / static_cast<size_t>(window.width)) + ", column " +
             std::to_string(i % static_cast<size_t>(window.width)) + ": shows " +
             Describe(window.cells[i]) + ", wants " + Describe(expected[i]);
  return "";
}

void ExpectShows(const FakeWindow& window, const ScreenModel& model, const SizeCase& size) {
  EXPECT_EQ(FirstDifference(window, Expected(model, size)), "");
  EXPECT_EQ(window.cursor_row, size.cursor_row);
  EXPECT_EQ(window.cursor_column, size.cursor_column);
}

}  // namespace

TEST(WindowCells, EachWindowSizeShowsWhatFitsAndTheNoticeWhenSmall) {
  const ScreenModel model = Model();
  for (const SizeCase& size : kSizes) {
    SCOPED_TRACE(std::string(size.what) + ", " + std::to_string(size.width) + " x " +
                 std::to_string(size.height));
    WindowCells cells(glyphs.units, kConsoleColours);
    FakeWindow window(size.width, size.height);
    const WindowFrame first = cells.Next(model, size.width, size.height);
    EXPECT_TRUE(first.redraw);
    window.Apply(first);
    ExpectShows(window, model, size);

    // The same model again: nothing to write, and the window keeps it all.
    const WindowFrame again = cells.Next(model, size.width, size.height);
    EXPECT_FALSE(again.redraw);
    window.Apply(again);
    EXPECT_EQ(window.cells_written, 0);
    ExpectShows(window, model, size);
  }
}

TEST(WindowCells, AChangeIsWrittenWhereItShowsAndTheNoticeStays) {
  for (const SizeCase& size : kSizes) {
    SCOPED_TRACE(std::string(size.what) + ", " + std::to_string(size.width) + " x " +
                 std::to_string(size.height));
    ScreenModel model = Model();
    WindowCells cells(glyphs.units, kConsoleColours);
    FakeWindow window(size.width, size.height);
    window.Apply(cells.Next(model, size.width, size.height));

    // The bottom right cell, and where the window is small, the cells just
    // below and just right of the part shown: a change there is drawn only
    // where the window shows it.
    model.cells[kScreenHeight - 1][kScreenWidth - 1].attribute ^= 0x11;
    if (size.model_rows == kScreenHeight && size.model_columns == kScreenWidth) {
      window.Apply(cells.Next(model, size.width, size.height));
      EXPECT_GT(window.cells_written, 0);
    } else {
      if (size.model_rows < kScreenHeight) model.cells[size.model_rows][0].glyph ^= 1;
      if (size.model_columns < kScreenWidth) model.cells[0][size.model_columns].glyph ^= 1;
      const WindowFrame hidden = cells.Next(model, size.width, size.height);
      EXPECT_FALSE(hidden.redraw);
      window.Apply(hidden);
      EXPECT_EQ(window.cells_written, 0);
    }
    ExpectShows(window, model, size);

    // A change in the part shown is drawn, and the notice is not written again.
    if (size.model_rows > 0) {
      model.cells[size.model_rows - 1][size.model_columns - 1].glyph ^= 0x40;
      const WindowFrame shown = cells.Next(model, size.width, size.height);
      EXPECT_FALSE(shown.redraw);
      EXPECT_EQ(shown.notice_length, 0);
      EXPECT_EQ(shown.blank_count, 0);
      window.Apply(shown);
      EXPECT_GT(window.cells_written, 0);
      ExpectShows(window, model, size);
    }
  }
}

// The window resized under a running program, the model unchanged: every
// step shows what that size shows, with nothing left of the size before
// (the notice gone once the window is large enough again, the rows the
// notice hides blanked beside it).
TEST(WindowCells, ResizingRedrawsAndLeavesNothingOfTheSizeBefore) {
  struct Sequence {
    const char* what;
    std::vector<std::pair<int, int>> sizes;
  };
  const Sequence sequences[] = {
      {"a row short and back", {{80, 25}, {80, 24}, {80, 25}}},
      {"a column short and back", {{80, 25}, {79, 25}, {80, 25}}},
      {"to one cell and back", {{80, 25}, {1, 1}, {80, 25}}},
      {"started small, then large enough", {{20, 10}, {80, 25}}},
      {"from larger to small and back", {{120, 40}, {100, 24}, {10, 3}, {120, 40}}},
      {"small to other small sizes", {{79, 30}, {80, 24}, {50, 1}, {40, 2}, {79, 25}, {80, 25}}},
  };
  const ScreenModel model = Model();
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    WindowCells cells(glyphs.units, kConsoleColours);
    FakeWindow window(sequence.sizes[0].first, sequence.sizes[0].second);
    for (const auto& [width, height] : sequence.sizes) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      window.Resize(width, height);
      const WindowFrame frame = cells.Next(model, width, height);
      EXPECT_TRUE(frame.redraw);
      window.Apply(frame);
      ExpectShows(window, model, SizeOf(width, height));
    }
  }
}

// A size event at the same size (the console scrolled or was written over):
// the next frame draws everything again.
TEST(WindowCells, InvalidatingRedrawsTheWholeWindowAtTheSameSize) {
  const ScreenModel model = Model();
  for (const auto& [width, height] : {std::pair{80, 25}, {120, 40}, {80, 24}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    WindowCells cells(glyphs.units, kConsoleColours);
    FakeWindow window(width, height);
    window.Apply(cells.Next(model, width, height));
    std::fill(window.cells.begin(), window.cells.end(), kShellLeftOver);
    cells.Invalidate();
    const WindowFrame frame = cells.Next(model, width, height);
    EXPECT_TRUE(frame.redraw);
    window.Apply(frame);
    ExpectShows(window, model, SizeOf(width, height));
  }
}
