// SPDX-License-Identifier: MIT
#include "tests/support/screen_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "console/glyphs.h"

namespace {

// A line of a screen file cut into its characters: one per cell.
std::vector<std::string> SplitCharacters(const std::string& line) {
  std::vector<std::string> characters;
  for (size_t i = 0; i < line.size();) {
    size_t length = 1;
    // UTF-8 continuation bytes have the form 10xxxxxx, so they stay with the byte that leads them.
    // A two-byte letter thus becomes one entry, and an index here counts cells, not bytes.
    while (i + length < line.size() && (static_cast<uint8_t>(line[i + length]) & 0xC0) == 0x80)
      ++length;
    characters.push_back(line.substr(i, length));
    i += length;
  }
  return characters;
}

// Which grid of a screen file a line belongs to, and its row there.
std::string GridRowName(int line) {
  if (line <= kScreenHeight) return "glyphs row " + std::to_string(line);
  if (line <= 2 * kScreenHeight) return "foreground row " + std::to_string(line - kScreenHeight);
  if (line <= 3 * kScreenHeight)
    return "background row " + std::to_string(line - 2 * kScreenHeight);
  return "cursor";
}

}  // namespace

std::string RowGlyphs(const ScreenModel& screen, int row) {
  std::string text;
  for (const Cell& cell : screen.cells[row - 1]) text += GlyphUtf8(cell.glyph);
  return text;
}

std::string CellBytes(const ScreenModel& screen, int x, int y, int count) {
  std::string bytes;
  // x and y count from 1 and are not checked. The right edge is, so the result can be shorter than
  // count: on 80 columns, x 79 with count 5 gives two bytes.
  for (int column = x; column < x + count && column <= kScreenWidth; ++column)
    bytes += static_cast<char>(screen.cells[y - 1][column - 1].glyph);
  return bytes;
}

std::string ScreenText(const ScreenModel& screen) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int row = 1; row <= kScreenHeight; ++row) text += RowGlyphs(screen, row) + "\n";
  for (const auto& row : screen.cells) {
    // The low half of the attribute goes to this grid and the high half to the next: 0x1F gives F
    // here and 1 there.
    for (const Cell& cell : row) text += kHex[cell.attribute & 0x0F];
    text += "\n";
  }
  for (const auto& row : screen.cells) {
    for (const Cell& cell : row) text += kHex[(cell.attribute >> 4) & 0x0F];
    text += "\n";
  }
  text +=
      "cursor " + std::to_string(screen.cursor_x) + " " + std::to_string(screen.cursor_y) + "\n";
  return text;
}

void ExpectScreenMatchesGolden(const ScreenModel& screen, const std::string& name) {
  const std::string path = std::string(GOLDEN_DIR) + "/" + name;
  const std::string actual = ScreenText(screen);
  const char* update = std::getenv("ZORVEK_UPDATE_GOLDEN");
  // With the update switched on nothing is compared, so such a run does not test the screen.
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path) << actual;
    return;
  }
  std::ifstream file(path);
  ASSERT_TRUE(file.good()) << "no golden screen " << path << "; this run's screen:\n" << actual;
  std::stringstream expected;
  expected << file.rdbuf();
  if (expected.str() == actual) return;
  // Only the lines that differ, each named by its grid and row, with a caret
  // under the first cell that differs.
  std::stringstream want(expected.str()), got(actual);
  std::string want_line, got_line, report;
  for (int line = 1;; ++line) {
    bool more_wanted = static_cast<bool>(std::getline(want, want_line));
    bool more_got = static_cast<bool>(std::getline(got, got_line));
    if (!more_wanted && !more_got) break;
    if (want_line != got_line) {
      const std::vector<std::string> want_cells = SplitCharacters(want_line);
      const std::vector<std::string> got_cells = SplitCharacters(got_line);
      size_t column = 0;
      // When one line is the start of the other, this stops just past the shorter one.
      while (column < want_cells.size() && column < got_cells.size() &&
             want_cells[column] == got_cells[column])
        ++column;
      // The eight blanks are as wide as the "want" and "got" labels, so the caret stands under the
      // differing cell.
      report += GridRowName(line) + ", column " + std::to_string(column + 1) + " (file line " +
                std::to_string(line) + ")\n  want: " + want_line + "\n  got:  " + got_line +
                "\n        " + std::string(column, ' ') + "^\n";
    }
    // At the end of its text getline leaves the string as it was; uncleared, the shorter text's
    // last line would be compared again.
    want_line.clear();
    got_line.clear();
  }
  ADD_FAILURE() << "screen differs from " << path << "\n" << report;
}
