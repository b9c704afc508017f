// SPDX-License-Identifier: MIT
#include "console/window_cells.h"

#include <algorithm>
#include <cstring>

#include "console/renderer.h"

WindowCells::WindowCells(const char16_t (&glyph_units)[256], uint16_t blank_attribute)
    : glyph_units_(glyph_units), blank_attribute_(blank_attribute) {}

WindowFrame WindowCells::Next(const ScreenModel& model, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width != width_ || height != height_) valid_ = false;
  width_ = width;
  height_ = height;
  const bool too_small = width < kScreenWidth || height < kScreenHeight;
  // As on a terminal, the notice takes the window's last row while the
  // whole screen cannot be shown.
  const int rows = std::clamp(too_small ? height - 1 : height, 0, kScreenHeight);
  const int columns = std::min(kScreenWidth, width);
  const bool redraw = !valid_;
  bool changed = redraw;
  for (int row = 0; row < kScreenHeight; ++row)
    for (int column = 0; column < kScreenWidth; ++column) {
      const Cell& cell = model.cells[row][column];
      WindowCell& out = cells_[row][column];
      out.unit = glyph_units_[cell.glyph];
      // The console's colour bits are the PC's; bit 7 is blink there and a
      // bright background here, so it is left off.
      out.attribute = static_cast<uint16_t>(cell.attribute & 0x7F);
      if (row < rows && column < columns &&
          (out.unit != shown_[row][column].unit || out.attribute != shown_[row][column].attribute))
        changed = true;
    }

  WindowFrame frame{};
  frame.redraw = redraw;
  frame.blank_attribute = blank_attribute_;
  frame.cells = cells_;
  frame.notice = notice_;
  if (changed) {
    std::memcpy(shown_, cells_, sizeof cells_);
    if (columns > 0) {
      frame.cell_rows = rows;
      frame.cell_columns = columns;
    }
  }
  if (redraw) {
    // What the shell or a larger screen left in the window must not show
    // beside the cells: on the right of them and below them.
    if (width > columns && rows > 0)
      frame.blank[frame.blank_count++] = {0, columns, rows, width - columns};
    if (height > rows && width > 0)
      frame.blank[frame.blank_count++] = {rows, 0, height - rows, width};
    if (too_small && height > 0) {
      int length = 0;
      for (; kTooSmallNotice[length] != '\0' && length < width; ++length)
        notice_[length] = {static_cast<char16_t>(kTooSmallNotice[length]),
                           kTooSmallNoticeAttribute};
      frame.notice_row = height - 1;
      frame.notice_length = length;
    }
    valid_ = true;
  }
  frame.cursor_column = std::clamp(model.cursor_x, 1, std::max(columns, 1)) - 1;
  frame.cursor_row = std::clamp(model.cursor_y, 1, std::max(rows, 1)) - 1;
  return frame;
}
