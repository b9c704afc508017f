#include "tests/support/screen_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/glyphs.h"

std::string RowGlyphs(const ScreenModel& screen, int row) {
  std::string text;
  for (const Cell& cell : screen.cells[row - 1]) text += GlyphUtf8(cell.glyph);
  return text;
}

std::string CellBytes(const ScreenModel& screen, int x, int y, int count) {
  std::string bytes;
  for (int column = x; column < x + count && column <= kScreenWidth; ++column)
    bytes += static_cast<char>(screen.cells[y - 1][column - 1].glyph);
  return bytes;
}

std::string ScreenText(const ScreenModel& screen) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int row = 1; row <= kScreenHeight; ++row) text += RowGlyphs(screen, row) + "\n";
  for (const auto& row : screen.cells) {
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
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path) << actual;
    return;
  }
  std::ifstream file(path);
  ASSERT_TRUE(file.good()) << "no golden screen " << path << "; this run's screen:\n" << actual;
  std::stringstream expected;
  expected << file.rdbuf();
  if (expected.str() == actual) return;
  // Only the lines that differ, numbered as in the file.
  std::stringstream want(expected.str()), got(actual);
  std::string want_line, got_line, report;
  for (int line = 1;; ++line) {
    bool more_wanted = static_cast<bool>(std::getline(want, want_line));
    bool more_got = static_cast<bool>(std::getline(got, got_line));
    if (!more_wanted && !more_got) break;
    if (want_line != got_line)
      report += "line " + std::to_string(line) + "\n  want: " + want_line +
                "\n  got:  " + got_line + "\n";
    want_line.clear();
    got_line.clear();
  }
  ADD_FAILURE() << "screen differs from " << path << "\n" << report;
}
