// SPDX-License-Identifier: MIT
#include "console/console.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/support/fake_terminal.h"
#include "tests/support/screen_snapshot.h"

namespace {

// Checks the console's cursor, colours, scrolling, number output and key input against an
// in-memory screen. Simple tests call the console functions directly and read Screen(), which they
// share, so each begins with ResetScreen. Tests that need keys, beeps or an exit queue their input
// first, then pass a lambda to RunScript and examine the ScriptOutcome. Positions count from 1 as
// in MoveTo, while cells is indexed from 0, so the helpers subtract one.
std::string RowText(int row, int from, int to) {
  std::string text;
  for (int column = from; column <= to; ++column)
    text += static_cast<char>(Screen().cells[row - 1][column - 1].glyph);
  return text;
}

uint8_t AttributeAt(int x, int y) { return Screen().cells[y - 1][x - 1].attribute; }

// One write sequence and the cursor position it must leave. With empty bytes, only the starting
// MoveTo is checked.
struct CursorCase {
  const char* what;
  int start_x, start_y;
  std::string bytes;  // written with WriteChar, one by one
  int want_x, want_y;
};

}  // namespace

TEST(Console, CursorFollowsTheWriteRules) {
  // The wrap happens with the glyph in column 80, not with the one after it: 80 glyphs from column
  // 1 already leave the cursor at column 1 of row 2.
  const CursorCase cases[] = {
      {"MoveTo column 0 is ignored", 7, 5, "", 7, 5},
      {"80 glyphs wrap to the next row", 1, 1, std::string(80, 'x'), 1, 2},
      {"a glyph in column 80 moves on at once", 80, 3, "x", 1, 4},
      {"8 in column 1 does nothing", 1, 4, "\b", 1, 4},
      {"8 moves back without erasing", 5, 4, "\b", 4, 4},
      {"8 moves back to column 1", 2, 4, "\b", 1, 4},
      {"13 returns to column 1", 40, 6, "\r", 1, 6},
      {"10 goes down in the same column", 40, 6, "\n", 40, 7},
      {"10 on row 25 stays on row 25", 40, 25, "\n", 40, 25},
      {"0x1A and 0x1B are glyphs, not controls", 10, 10, "\x1A\x1B", 12, 10},
  };
  for (const CursorCase& c : cases) {
    ResetScreen();
    MoveTo(c.start_x, c.start_y);
    for (char b : c.bytes) WriteChar(static_cast<uint8_t>(b));
    EXPECT_EQ(Screen().cursor_x, c.want_x) << c.what;
    EXPECT_EQ(Screen().cursor_y, c.want_y) << c.what;
  }
}

TEST(Console, MoveToIgnoresPositionsOffTheScreen) {
  ResetScreen();
  MoveTo(7, 5);
  // Each coordinate is tried just below and just above its range, then both negative. A rejected
  // call must change neither coordinate, even when the other one is valid.
  for (auto [x, y] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}}) {
    MoveTo(x, y);
    EXPECT_EQ(Screen().cursor_x, 7);
    EXPECT_EQ(Screen().cursor_y, 5);
  }
  MoveTo(80, 25);
  EXPECT_EQ(Screen().cursor_x, 80);
  EXPECT_EQ(Screen().cursor_y, 25);
}

// The attribute byte holds the text colour in bits 0-3, the background in bits 4-6 and blink in
// bit 7. Background 1 with colour 14 is 0x10 + 0x0E = 0x1E; colour 20 is 16 + 4, so it gives blink
// 0x80, the kept background 0x10 and colour 4, together 0x94.
TEST(Console, ColoursFollowTheAttributeRules) {
  ResetScreen();
  SetTextBackground(1);
  SetTextColor(14);
  EXPECT_EQ(Screen().attribute, 0x1E);
  SetTextColor(20);  // 16 and more: the low four bits and the blink bit
  EXPECT_EQ(Screen().attribute, 0x94);
  SetTextColor(16);
  EXPECT_EQ(Screen().attribute, 0x90);
  SetTextColor(15);  // clears the blink bit again
  EXPECT_EQ(Screen().attribute, 0x1F);
  SetTextBackground(15);  // taken modulo 8: light grey
  EXPECT_EQ(Screen().attribute, 0x7F);
  SetTextColor(20);
  SetTextBackground(4);  // keeps the blink bit
  // Before this call the byte is 0xF4: blink, background 7, colour 4. Only the middle three bits
  // change, to 4, which gives 0xC4.
  EXPECT_EQ(Screen().attribute, 0xC4);
  MoveTo(1, 1);
  WriteChar('x');  // and a written cell keeps it
  EXPECT_EQ(Screen().cells[0][0].attribute, 0xC4);
}

TEST(Console, WritingInTheLastCellScrollsAtOnce) {
  ResetScreen();
  MoveTo(1, 1);
  WriteText("top");
  MoveTo(1, 2);
  WriteText("second");
  SetTextBackground(1);
  MoveTo(80, 25);
  WriteChar('z');
  EXPECT_EQ(RowText(1, 1, 6), "second");
  // Row 24, column 80: the glyph was written on row 25 and moved up with the scroll that it caused
  // itself.
  EXPECT_EQ(Screen().cells[23][79].glyph, 'z');
  EXPECT_EQ(RowText(25, 1, 80), std::string(80, ' '));
  EXPECT_EQ(AttributeAt(1, 25), 0x17);  // the new row in the current colours
  EXPECT_EQ(Screen().cursor_x, 1);
  EXPECT_EQ(Screen().cursor_y, 25);
}

TEST(Console, ClearsUseTheCurrentColours) {
  ResetScreen();
  WriteText("abc");
  SetTextBackground(1);
  ClearScreen();
  EXPECT_EQ(RowText(1, 1, 3), "   ");
  EXPECT_EQ(AttributeAt(80, 25), 0x17);
  EXPECT_EQ(Screen().cursor_x, 1);
  EXPECT_EQ(Screen().cursor_y, 1);

  MoveTo(70, 3);
  // Eleven glyphs fill columns 70 to 80, and the last one moves the cursor to row 4, so the test
  // has to move back before clearing.
  WriteText("0123456789A");
  SetTextBackground(4);
  MoveTo(75, 3);
  ClearToLineEnd();
  // Clearing includes the cursor's own column: 75 to 80 become blank in the new background, while
  // column 74 keeps its glyph and its old attribute.
  EXPECT_EQ(RowText(3, 70, 80), "01234      ");
  EXPECT_EQ(AttributeAt(74, 3), 0x17);
  EXPECT_EQ(AttributeAt(80, 3), 0x47);
  EXPECT_EQ(Screen().cursor_x, 75);  // the cursor stays
}

TEST(Console, WriteNumberAndLineEnd) {
  ResetScreen();
  WriteNumber(0);
  WriteChar(' ');
  WriteNumber(-123);
  WriteChar(' ');
  // The least long has no positive counterpart, so a conversion that simply negates its argument
  // would overflow here.
  WriteNumber(LONG_MIN);  // a long is 64 bits on Linux, 32 on Windows
  const std::string least =
      std::string("0 -123 ") + (sizeof(long) == 8 ? "-9223372036854775808" : "-2147483648");
  EXPECT_EQ(RowText(1, 1, static_cast<int>(least.size())), least);
  MoveTo(30, 4);
  WriteLineEnd();
  EXPECT_EQ(Screen().cursor_x, 1);
  EXPECT_EQ(Screen().cursor_y, 5);
}

TEST(Console, BellBeepsWithoutMovingOrWriting) {
  ResetScreen();
  MoveTo(5, 5);
  const ScriptOutcome& outcome = RunScript([] { WriteChar(7); });
  EXPECT_EQ(outcome.end, ScriptOutcome::End::kReturned);
  EXPECT_EQ(outcome.beeps, 1);
  EXPECT_EQ(outcome.screen.cursor_x, 5);
  EXPECT_EQ(outcome.screen.cells[4][4].glyph, ' ');
}

TEST(Console, ReadKeyGivesZeroThenTheScanCode) {
  // One extended key takes two ReadKey calls, 0 and then the scan code 0x48, which is 72. The
  // third call must return the plain key, 97.
  QueueScan(0x48);
  QueueKey('a');
  const ScriptOutcome& outcome = RunScript([] {
    ResetScreen();
    WriteNumber(ReadKey());
    WriteChar(',');
    WriteNumber(ReadKey());
    WriteChar(',');
    WriteNumber(ReadKey());
  });
  EXPECT_EQ(RowGlyphs(outcome.screen, 1).substr(0, 7), "0,72,97");
}

// Keys that contain a zero byte need a std::string built with an explicit length, because a plain
// literal would end at the zero.
struct ReadLineCase {
  const char* what;
  std::string keys;  // \x01-\x1F are the editing keys; 0x00 stands for an extended key
  std::string line;
};

TEST(Console, ReadLineEditsLikeDos) {
  // Erased characters stay available until something is typed. In "abc", 8, 8, 4 the line shrinks
  // to "a" and regains "b"; with x typed before the 4, nothing is left to bring back and the line
  // stays "ax".
  const ReadLineCase cases[] = {
      {"plain text", "abc\r", "abc"},
      {"8 erases the last character", "abc\b\r", "ab"},
      {"19 erases too", "abc\x13\r", "ab"},
      {"27 erases everything",
       "abc\x1B"
       "d\r",
       "d"},
      {"1 erases everything too", "abc\x01\r", ""},
      {"4 brings back one erased character", "abc\b\b\x04\r", "ab"},
      {"6 brings back all of them", "abc\x1B\x06\r", "abc"},
      {"typing replaces what 4 could bring back", "abc\b\bx\x04\r", "ax"},
      {"an extended key is ignored, scan code and all", std::string("a\0z\r", 4), "az"},
      {"8 on an empty line does nothing", "\b\ba\r", "a"},
      {"other control keys are ignored", "a\x02\x07\tb\r", "ab"},
      {"bytes 128-255 are text", "\xD0\xB5\xFF\r", "\xD0\xB5\xFF"},
  };
  for (const ReadLineCase& c : cases) {
    for (char k : c.keys) {
      if (k == 0) {
        QueueScan('z');  // a scan code that would be text if it were not skipped
      } else {
        QueueKey(static_cast<uint8_t>(k));
      }
    }
    // The lambda captures nothing, so the line it read comes back through the screen. It is
    // written on row 10, clear of the echo on row 3, and the closing bar marks its end, so no case
    // may contain a bar itself.
    const ScriptOutcome& outcome = RunScript([] {
      ResetScreen();
      MoveTo(1, 3);
      std::string line = ReadLine();
      MoveTo(1, 10);
      WriteText(line);
      WriteChar('|');
    });
    std::string shown;
    for (int column = 1; column <= 80; ++column) {
      char glyph = static_cast<char>(outcome.screen.cells[9][column - 1].glyph);
      if (glyph == '|') break;
      shown += glyph;
    }
    EXPECT_EQ(shown, c.line) << c.what;
  }
}

TEST(Console, ReadLineEchoesAndEndsWithALineEnd) {
  QueueText("abc\b\r");
  const ScriptOutcome& outcome = RunScript([] {
    ResetScreen();
    MoveTo(10, 3);
    ReadLine();
  });
  // The erased c must also vanish from the screen, leaving blanks in columns 12 and 13.
  EXPECT_EQ(RowGlyphs(outcome.screen, 3).substr(9, 4), "ab  ");
  EXPECT_EQ(outcome.screen.cursor_x, 1);
  EXPECT_EQ(outcome.screen.cursor_y, 4);
}

TEST(Console, ReadLineTakesAtMost126Characters) {
  // The last four characters are refused, yet Enter must still end the full line.
  QueueText(std::string(130, 'x') + "\r");
  const ScriptOutcome& outcome = RunScript([] {
    ResetScreen();
    std::string line = ReadLine();
    // The echo has filled row 1 and run on into row 2. Clearing puts the length alone at the top
    // left.
    ClearScreen();
    WriteNumber(static_cast<long>(line.size()));
  });
  EXPECT_EQ(RowGlyphs(outcome.screen, 1).substr(0, 3), "126");
}

TEST(Console, CtrlBreakAtAKeyReadWritesCaretCAndEndsWith255) {
  // The first ReadKey takes a and the second meets the break. The b queued behind it is never read
  // and accounts for the one key drop expected below.
  QueueKey('a');
  QueueBreak();
  QueueKey('b');
  const ScriptOutcome& outcome = RunScript([] {
    ResetScreen();
    MoveTo(5, 7);
    WriteChar(static_cast<uint8_t>(ReadKey()));
    ReadKey();
    WriteText("never");
  });
  EXPECT_TRUE(Ended(outcome, 255));
  EXPECT_EQ(outcome.key_drops, 1) << "keys typed ahead are dropped, not left for the shell";
  // The a stands in column 5 with ^C directly after it, and the blank shows that "never" was not
  // written. The line end then takes the cursor to row 8.
  EXPECT_EQ(RowGlyphs(outcome.screen, 7).substr(4, 4), "a^C ");
  EXPECT_EQ(outcome.screen.cursor_x, 1);
  EXPECT_EQ(outcome.screen.cursor_y, 8);
}

TEST(Console, CtrlBreakIsActedOnAtTheNextWrite) {
  const ScriptOutcome& outcome = RunScript([] {
    ResetScreen();
    MoveTo(1, 25);
    WriteText("before");
    // This only records the break, so the script runs on. The next WriteText ends it with ^C
    // before any of "after" appears.
    NoteBreak();
    SetTextColor(4);  // not a write: nothing happens yet
    WriteText("after");
  });
  EXPECT_EQ(outcome.exit_code, 255);
  // "^C" and the line end scroll the screen up, as they would on the console.
  EXPECT_EQ(RowGlyphs(outcome.screen, 24).substr(0, 9), "before^C ");
  EXPECT_EQ(outcome.screen.cursor_y, 25);
}
