// SPDX-License-Identifier: MIT
#include "console/renderer.h"

#include <algorithm>
#include <cstring>

#include "console/glyphs.h"

const char kTooSmallNotice[] = " Needs a terminal of 80 x 25 ";

namespace {

// DOS colour numbers put blue in bit 0 and red in bit 2; ANSI the other way round.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Emitter {
  std::string& out;
  int row = 0;  // where the terminal cursor stands, 1-based; 0 when unknown
  int column = 0;
  int attribute = -1;  // the colours last set in this frame; -1 before any
  bool bold_is_bright;
};

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (length > 0) out.push_back(digits[--length]);
}

void MoveCursor(Emitter& e, int row, int column) {
  if (e.row == row && e.column == column) return;
  e.out += "\x1b[";
  AppendNumber(e.out, row);
  e.out += ';';
  AppendNumber(e.out, column);
  e.out += 'H';
  e.row = row;
  e.column = column;
}

void SetColours(Emitter& e, uint8_t attribute) {
  if (e.attribute == attribute) return;
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  bool bright = foreground >= 8;
  e.out += "\x1b[0;";
  if (bright && e.bold_is_bright) e.out += "1;";
  if ((attribute & 0x80) != 0) e.out += "5;";  // the blink bit
  AppendNumber(e.out, (bright && !e.bold_is_bright ? 90 : 30) + kAnsiColour[foreground & 7]);
  e.out += ';';
  AppendNumber(e.out, 40 + kAnsiColour[background]);
  e.out += 'm';
  e.attribute = attribute;
}

void PutCell(Emitter& e, int row, int column, Cell cell, int width) {
  MoveCursor(e, row, column);
  SetColours(e, cell.attribute);
  e.out += GlyphUtf8(cell.glyph);
  // After the last column the terminal waits to wrap; never rely on where it stands.
  e.column = column == width ? 0 : column + 1;
}

bool SameCell(Cell a, Cell b) { return a.glyph == b.glyph && a.attribute == b.attribute; }

}  // namespace

void InvalidateView(TerminalView& view) { view.valid = false; }

void RenderFrame(const ScreenModel& model, TerminalView& view, std::string& out) {
  const size_t start = out.size();
  const bool too_small = view.width < kScreenWidth || view.height < kScreenHeight;
  // The notice takes the terminal's last row while the whole screen cannot be shown.
  const int rows = std::min(kScreenHeight, too_small ? view.height - 1 : view.height);
  const int columns = std::min(kScreenWidth, view.width);
  Emitter e{out, 0, 0, -1, view.bold_is_bright};
  out += "\x1b[?25l";
  const size_t drawing = out.size();
  const bool repaint = !view.valid;
  if (repaint) {
    out += "\x1b[0m\x1b[2J";
    e.row = 0;
  }
  for (int row = 1; row <= rows; ++row) {
    const Cell* wanted = model.cells[row - 1];
    Cell* shown = view.shown[row - 1];
    if (!repaint && std::memcmp(wanted, shown, sizeof(Cell) * columns) == 0) continue;
    for (int column = 1; column <= columns; ++column) {
      if (!repaint && SameCell(wanted[column - 1], shown[column - 1])) continue;
      PutCell(e, row, column, wanted[column - 1], view.width);
      shown[column - 1] = wanted[column - 1];
    }
  }
  if (repaint && too_small && view.height >= 1) {
    for (int column = 1; column <= view.width && kTooSmallNotice[column - 1] != '\0'; ++column)
      PutCell(e, view.height, column,
              {static_cast<uint8_t>(kTooSmallNotice[column - 1]), kTooSmallNoticeAttribute},
              view.width);
  }
  if (repaint) {
    for (int row = rows + 1; row <= kScreenHeight; ++row)
      for (Cell& cell : view.shown[row - 1]) cell = {0, 0xFF};  // not on the terminal
    view.valid = true;
  }
  const int cursor_row = std::clamp(model.cursor_y, 1, std::max(rows, 1));
  const int cursor_column = std::clamp(model.cursor_x, 1, std::max(columns, 1));
  const bool cursor_moved = cursor_row != view.cursor_row || cursor_column != view.cursor_column;
  view.cursor_row = cursor_row;
  view.cursor_column = cursor_column;
  if (out.size() == drawing) {
    out.resize(start);  // nothing drawn: no need to hide the cursor
    if (cursor_moved) MoveCursor(e, cursor_row, cursor_column);
    return;
  }
  MoveCursor(e, cursor_row, cursor_column);
  out += "\x1b[?25h";
}
