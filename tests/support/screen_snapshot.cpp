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
  text += "cursor " + std::to_string(screen.cursor_x) + " " + std::to_string(screen.cursor_y) + "\n";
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
  EXPECT_EQ(expected.str(), actual) << "screen differs from " << path;
}
