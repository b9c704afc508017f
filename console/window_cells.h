// SPDX-License-Identifier: MIT
// The Windows console's cells path, without the console: which of the
// model's cells a console window of a given size is written with, where the
// notice goes while the window is smaller than 80 x 25, and when the whole
// window has to be drawn afresh. terminal_win.cpp makes the console calls.
#pragma once

#include <cstdint>

#include "console/console.h"

// One console cell: its UTF-16 unit and the console's colour bits.
struct WindowCell {
  char16_t unit;
  uint16_t attribute;
};

// A rectangle of the window, 0-based from its top left corner.
struct WindowArea {
  int top;
  int left;
  int rows;
  int columns;
};

// What one frame writes to the window, in this order.
struct WindowFrame {
  bool redraw;  // the window drawn afresh: it was resized or is new to us
  // Blanked first, in blank_attribute: what a redraw does not cover with
  // cells or the notice, so that nothing written before stays beside them.
  WindowArea blank[2];
  int blank_count;
  uint16_t blank_attribute;
  // cells[0..cell_rows)[0..cell_columns) written at the window's top left;
  // cell_rows is 0 when nothing has to be.
  const WindowCell (*cells)[kScreenWidth];
  int cell_rows;
  int cell_columns;
  // The notice, at the start of notice_row; notice_length is 0 when there is none.
  const WindowCell* notice;
  int notice_row;
  int notice_length;
  int cursor_row;  // 0-based in the window
  int cursor_column;
};

class WindowCells {
 public:
  // glyph_units: each code page 775 byte's UTF-16 unit. blank_attribute: the
  // console's own colours, which blanked cells take.
  WindowCells(const char16_t (&glyph_units)[256], uint16_t blank_attribute);

  // The next frame draws the whole window.
  void Invalidate() { valid_ = false; }

  // What brings a window of width x height cells from what this object last
  // wrote to the model. The frame points into this object until the next call.
  WindowFrame Next(const ScreenModel& model, int width, int height);

 private:
  const char16_t (&glyph_units_)[256];
  uint16_t blank_attribute_;
  WindowCell cells_[kScreenHeight][kScreenWidth];
  WindowCell shown_[kScreenHeight][kScreenWidth];
  WindowCell notice_[kScreenWidth];
  bool valid_ = false;
  int width_ = 0;
  int height_ = 0;
};
