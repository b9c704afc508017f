// SPDX-License-Identifier: MIT
#include "views/result_view.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "screen/frame.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/screen_snapshot.h"

namespace {

// Draws the result view on the fake terminal and compares the screen's cells with the expected
// bytes. Record builds a student record, and Show clears the screen to blue and paints one state
// with the box at column 21, row 9. The tests then read single rows back: the name in row 11, the
// group in row 12, the position and total in row 16. Values start in column 36, after the border
// in column 21 and a 14-column label.
StudentRecord Record(const std::string& name1, const std::string& name2,
                     const std::string& group = "IF-05/1") {
  StudentRecord record{};
  record.name1 = MakeText(name1);
  record.name2 = MakeText(name2);
  record.lsp_number = MakeText("20051234");
  record.group = MakeText(group);
  record.username = MakeText("user");
  return record;
}

// Every row of the box keeps its right border in column 60 and its shadow in 61.
void ExpectBoxRowsWhole(const std::string& what) {
  // With the box at y = 9 these are rows y + 1 to y + 8; the last is the bottom edge, so it has
  // the corner 0xBC instead of the side 0xBA. Cells are indexed from 0, so column 60 is index 59.
  for (int row = 10; row <= 17; ++row) {
    EXPECT_EQ(Screen().cells[row - 1][59].glyph, row == 17 ? 0xBC : 0xBA) << what << " row " << row;
    EXPECT_EQ(Screen().cells[row - 1][60].glyph, 0xDB) << what << " row " << row;
    EXPECT_EQ(Screen().cells[row - 1][61].glyph, ' ') << what << " row " << row;
  }
}

void Show(int position, int total, const StudentRecord& record) {
  ResetScreen();
  SetTextBackground(kBlue);
  ClearScreen();
  ShowResult(21, 9, position, total, &record);
}

}  // namespace

TEST(ResultView, ShowingRowIsFortyColumnsForEveryPositionAndTotal) {
  const StudentRecord record = Record("Ona", "Ona");
  for (int total = 1; total <= 20; ++total) {
    for (int position = 1; position <= total; ++position) {
      Show(position, total, record);
      // The text is compared only up to the total. The padding after it varies with the digits of
      // both numbers, and a wrong count there shows up as a shifted border.
      std::string want =
          "\xBA          Showing " + std::to_string(position) + " of " + std::to_string(total);
      EXPECT_EQ(CellBytes(Screen(), 21, 16, static_cast<int>(want.size())), want);
      ExpectBoxRowsWhole(std::to_string(position) + " of " + std::to_string(total));
    }
  }
}

TEST(ResultView, NameRowFitsTheValueColumns) {
  struct Case {
    std::string name1, name2, shown;  // the 24 value columns
  };
  // 11 + 12 bytes and the blank between them fill the 24 columns exactly. 12 + 12 would need 25,
  // so 21 bytes stay (twelve a, a blank, eight b) and the dots take the last three.
  const Case cases[] = {
      {"Ona", "Ona", "Ona Ona                 "},
      {std::string(11, 'a'), std::string(12, 'b'),
       std::string(11, 'a') + " " + std::string(12, 'b')},
      // More than 23 bytes together: joined, then cut as one field.
      {std::string(12, 'a'), std::string(12, 'b'),
       std::string(12, 'a') + " " + std::string(8, 'b') + "..."},
      {std::string(30, 'a'), std::string(30, 'b'), std::string(21, 'a') + "..."},
      {"", "", "                        "},
      {"R\xFBta", "\xC0\xFEuolynait\xEB",
       "R\xD7ta \xB5\xD8uolynait\xD3        "},  // in code page 775
  };
  for (const Case& c : cases) {
    Show(1, 1, Record(c.name1, c.name2));
    EXPECT_EQ(CellBytes(Screen(), 36, 11, 24), c.shown) << c.name1 << " " << c.name2;
    ExpectBoxRowsWhole(c.name1);
  }
}

TEST(ResultView, FieldsAreShownWholeUpTo24Bytes) {
  const std::string exact(24, 'g');
  Show(1, 1, Record("A", "B", exact));
  EXPECT_EQ(CellBytes(Screen(), 36, 12, 24), exact);
  // At 25 bytes the padding count is 24 - 25 = -1, which writes no blanks.
  Show(1, 1, Record("A", "B", exact + "h"));
  EXPECT_EQ(CellBytes(Screen(), 36, 12, 24), std::string(21, 'g') + "...");
  Show(1, 1, Record("A", "B", ""));
  EXPECT_EQ(CellBytes(Screen(), 22, 12, 38), "      Group:  " + std::string(24, ' '));
  ExpectBoxRowsWhole("fields");
}

TEST(ResultView, LeavesTheBackgroundBlueAndTheCursorOnTheCorner) {
  Show(1, 1, Record("A", "B"));
  EXPECT_EQ(Screen().attribute, 0x10);  // black on blue
  EXPECT_EQ(Screen().cursor_x, 80);
  EXPECT_EQ(Screen().cursor_y, 24);
}

TEST(ResultView, ControlBytesInAFieldShowAsGlyphsInsideTheBox) {
  // A file with LF line ends puts LFs into a field; BEL and BS can stand there too.
  StudentRecord record = Record(
      "a\nb\x07"
      "c\bd",
      "e\n");
  record.group = MakeText("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
  const ScriptOutcome& outcome = RunScript([&] { Show(1, 1, record); });
  EXPECT_EQ(outcome.beeps, 0);
  // Seven bytes, the blank and two bytes take 10 cells; the other two are padding.
  EXPECT_EQ(CellBytes(outcome.screen, 36, 11, 12),
            "a\nb\x07"
            "c\bd e\n  ");
  EXPECT_EQ(CellBytes(outcome.screen, 36, 12, 16), std::string(16, '\n'));
  // ExpectBoxRowsWhole reads Screen(), so its border checks are repeated here on the outcome's
  // screen.
  for (int row = 10; row <= 17; ++row) {
    EXPECT_EQ(outcome.screen.cells[row - 1][59].glyph, row == 17 ? 0xBC : 0xBA) << row;
    EXPECT_EQ(outcome.screen.cells[row - 1][60].glyph, 0xDB) << row;
  }
}
