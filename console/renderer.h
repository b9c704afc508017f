// SPDX-License-Identifier: MIT
// Turns the cell model into terminal output: only the cells that changed
// since the last frame, each with its colours stated in full.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

// What the terminal is known to show.
struct TerminalView {
  Cell shown[kScreenHeight][kScreenWidth];
  bool valid;  // false: the next frame repaints everything
  int width;   // the terminal's size in cells
  int height;
  bool bold_is_bright;  // the Linux console draws bright colours as bold
  int cursor_row;       // where the last frame left the terminal's cursor
  int cursor_column;
};

// Appends to out the bytes that bring the terminal from view to model, and
// records the new state in view. Nothing is appended when nothing changed.
void RenderFrame(const ScreenModel& model, TerminalView& view, std::string& out);

// Marks the view for a full repaint at the next frame (start, resize, resume).
void InvalidateView(TerminalView& view);

// The line shown on the terminal's last row while it is smaller than 80 x 25.
extern const char kTooSmallNotice[];
constexpr uint8_t kTooSmallNoticeAttribute = 0x4F;  // white on red
