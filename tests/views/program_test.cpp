// SPDX-License-Identifier: MIT
// The screens and the program flow, driven by key scripts on the cell model.
#include "app/program.h"

#include <malloc.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "data/data_file.h"
#include "screen/frame.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/screen_snapshot.h"
#include "tests/support/temp_dir.h"
#include "views/query_dialog.h"
#include "views/result_view.h"

namespace {

// The codes ReadKey gives, written out here rather than taken from the
// program's own header, so that a wrong or swapped code there shows.
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kKeyBackspace = 8;
constexpr int kKeyCapitalD = 'D';
constexpr int kScanUp = 0x48;
constexpr int kScanDown = 0x50;
constexpr int kScanLeft = 0x4B;
constexpr int kScanRight = 0x4D;
constexpr int kScanF7 = 0x41;
constexpr int kScanF10 = 0x44;

// Windows-1257: Rūta Ąžuolynaitė, Jonas Šimkus.
const std::string kFixture =
    "R\xFBta\r\n\xC0\xFEuolynait\xEB\r\n20051666\r\nEF-05/1\r\nrutazu\r\n"
    "Jonas\r\n\xD0imkus\r\n20051037\r\nIF-05/3\r\njonsim\r\n"
    "R\xFBta\r\nMockut\xEB\r\n20051074\r\nIS-05/1\r\nrutmoc\r\n"
    "Tomas\r\nButkus\r\n20051111\r\nIF-05/1\r\ntombut\r\n"
    "R\xFBta\r\nButkut\xEB\r\n20051148\r\nKTU-05\r\nrutbut\r\n";

// Makes a file of count records, five lines each, that share the first name line. The index goes
// into the second name line and the username: Records("Tomas", 2) gives N0 with u0, then N1 with
// u1. A search for the shared name therefore matches count records.
std::string Records(const std::string& name, int count) {
  std::string file;
  for (int i = 0; i < count; ++i)
    file += name + "\r\nN" + std::to_string(i) + "\r\n1\r\nG\r\nu" + std::to_string(i) + "\r\n";
  return file;
}

class ProgramTest : public TempDirTest {
 protected:
  // The base must run first: it moves into the fresh directory, and the relative file name below
  // depends on that.
  void SetUp() override {
    TempDirTest::SetUp();
    WriteFile("ZORVEK_2006.dat", kFixture);
  }

  // Runs the whole program on the keys queued before the call. It happens in a child process, so a
  // program that ends does not end the test, and what it did is seen only through the outcome.
  static ScriptOutcome Run() {
    return RunScript([] {
      ResetScreen();  // as at program start, whatever tests ran before
      RunProgram();
    });
  }

  // Keys that search by name for the text, from a fresh menu.
  static void QueueNameSearch(const std::string& query) {
    QueueKey(kKeyEnter);
    QueueText(query);
    QueueKey(kKeyEnter);
  }
};

std::string Row(const ScriptOutcome& outcome, int row) { return RowGlyphs(outcome.screen, row); }

int BackgroundAt(const ScreenModel& screen, int x, int y) {
  // The mask drops the blink bit: attribute 0x9F shifts to 9 and gives background 1.
  return (screen.cells[y - 1][x - 1].attribute >> 4) & 7;
}

}  // namespace

TEST_F(ProgramTest, StartsWithTheLoadingBarThenShowsTheMenu) {
  const ScriptOutcome& outcome = Run();
  ASSERT_TRUE(WaitsForKeys(outcome));
  // Forty delays that sum to 1000 ms make 25 ms a step on average. They fit in the recorded
  // screens, so indexes 0 and 39 are the first and the last step.
  EXPECT_EQ(outcome.delays, 40);
  EXPECT_EQ(outcome.delayed_ms, 1000);
  ExpectScreenMatchesGolden(outcome.screen_at_delay[0], "loading_bar_step_01.screen");
  ExpectScreenMatchesGolden(outcome.screen_at_delay[39], "loading_bar_step_40.screen");
  ExpectScreenMatchesGolden(outcome.screen, "menu.screen");
}

TEST_F(ProgramTest, LoadingBarCountsUpInHalfRoundedSteps) {
  const ScriptOutcome& outcome = Run();
  // A step is worth 2.5 percent and halves go up: step 1 is 2.5 and shows 3, step 2 shows 5, step
  // 3 is 7.5 and shows 8.
  const int kPercents[40] = {3,  5,  8,  10, 13, 15, 18, 20, 23, 25, 28, 30, 33, 35,
                             38, 40, 43, 45, 48, 50, 53, 55, 58, 60, 63, 65, 68, 70,
                             73, 75, 78, 80, 83, 85, 88, 90, 93, 95, 98, 100};
  for (int step = 1; step <= 40; ++step) {
    const ScreenModel& screen = outcome.screen_at_delay[step - 1];
    std::string bar = CellBytes(screen, 21, 17, 40);
    char want[8];
    std::snprintf(want, sizeof want, "%3d%%", kPercents[step - 1]);
    // The bar covers columns 21 to 60, and its text takes four cells from column 38, such as "
    // 3%" or "100%".
    EXPECT_EQ(bar.substr(17, 4), want) << "step " << step;
    EXPECT_EQ(BackgroundAt(screen, 20 + step, 17), kLightGrey) << "step " << step;
    // The edge is checked from both sides: the newest cell is filled and the next is not yet. At
    // step 40 the next cell would be column 61, outside the bar.
    if (step < 40) {
      EXPECT_EQ(BackgroundAt(screen, 21 + step, 17), kBlue) << "step " << step;
    }
  }
}

TEST_F(ProgramTest, AMissingDataFileIsReportedInTheBarsPlace) {
  unlink("ZORVEK_2006.dat");
  const ScriptOutcome& waiting = Run();
  ASSERT_TRUE(WaitsForKeys(waiting));
  ExpectScreenMatchesGolden(waiting.screen, "missing_data_file.screen");

  // The first run had no keys and showed the wait; this one types a whole line, whose end lets the
  // program finish.
  QueueText("no\r");
  const ScriptOutcome& ended = Run();
  EXPECT_TRUE(Ended(ended, 0));
  EXPECT_EQ(ended.delays, 0);
  for (int row = 1; row <= kScreenHeight; ++row)
    EXPECT_EQ(Row(ended, row).find("Search Options"), std::string::npos);
  // What was typed was echoed at the cursor, on the frame's corner and after
  // it, and the line end scrolled the screen up a row.
  EXPECT_EQ(CellBytes(ended.screen, 80, 23, 1), "n");
  // The o wrapped to column 1 of row 25 before the scroll; the E beside it was on that row
  // already.
  EXPECT_EQ(CellBytes(ended.screen, 1, 24, 2), "oE");
}

TEST_F(ProgramTest, MenuHighlightMovesAndWraps) {
  struct Case {
    std::vector<int> scans;
    int highlighted;
  };
  // With three options, a third Down comes back to 1 and an Up from 1 goes to 3. The last case
  // holds keys that must not move the highlight.
  const Case cases[] = {
      {{}, 1},
      {{kScanDown}, 2},
      {{kScanDown, kScanDown}, 3},
      {{kScanDown, kScanDown, kScanDown}, 1},
      {{kScanUp}, 3},
      {{kScanUp, kScanUp}, 2},
      {{kScanLeft, kScanRight, 0x3B}, 1},
  };
  for (const Case& c : cases) {
    for (int scan : c.scans) QueueScan(scan);
    QueueText("123a");  // digits do not choose: like any plain key they only redraw
    const ScriptOutcome& outcome = Run();
    // Option n stands on row 10 + n. All three rows are looked at, so two highlights at once would
    // fail as well as none.
    for (int option = 1; option <= 3; ++option)
      EXPECT_EQ(BackgroundAt(outcome.screen, 30, 10 + option),
                option == c.highlighted ? kBlue : kLightGrey)
          << "option " << option << " after " << c.scans.size() << " keys";
  }
  QueueScan(kScanDown);
  ExpectScreenMatchesGolden(Run().screen, "menu_option_2.screen");
}

TEST_F(ProgramTest, F7ShowsTheCreditsUntilTheDialogOpens) {
  // The second F7 shows that the key does not switch the credits off again, and Down that the menu
  // still works under them.
  QueueScan(kScanF7);
  QueueScan(kScanF7);
  QueueScan(kScanDown);
  const ScriptOutcome& credits = Run();
  EXPECT_EQ(Row(credits, 1).substr(0, 22), "         Author: qu4rt");
  EXPECT_EQ(BackgroundAt(credits.screen, 30, 12), kBlue);
  EXPECT_EQ(Row(credits, 25).find(" ESC - Exit                      ENTER - Choose"), 0u)
      << "the bottom bar stays the menu's";

  // Opening the dialog must put the usual top line back.
  QueueScan(kScanF7);
  QueueKey(kKeyEnter);
  const ScriptOutcome& dialog = Run();
  EXPECT_EQ(Row(dialog, 1).substr(0, 14), "      Zuvintas");
}

TEST_F(ProgramTest, EscAndF10EndTheProgramFromTheMenu) {
  QueueScan(kScanDown);
  QueueKey(kKeyEsc);
  const ScriptOutcome& esc = Run();
  EXPECT_TRUE(Ended(esc, 0));
  EXPECT_EQ(BackgroundAt(esc.screen, 30, 12), kBlue);  // the menu stays on the screen
  // The menu leaves the cursor at column 80 of row 24. The tests that echo text or a break at the
  // menu's end start from this cell.
  EXPECT_EQ(esc.screen.cursor_x, 80);
  EXPECT_EQ(esc.screen.cursor_y, 24);

  QueueScan(kScanF10);
  EXPECT_TRUE(Ended(Run(), 0));
}

TEST_F(ProgramTest, DialogPromptsForTheChosenKind) {
  QueueKey(kKeyEnter);
  const ScriptOutcome& by_name = Run();
  ExpectScreenMatchesGolden(by_name.screen, "query_dialog_name.screen");

  const char* prompts[] = {"Enter LSP number:", "Enter username:"};
  for (int downs = 1; downs <= 2; ++downs) {
    for (int i = 0; i < downs; ++i) QueueScan(kScanDown);
    QueueKey(kKeyEnter);
    const ScriptOutcome& outcome = Run();
    // A find result of 0 means the prompt starts exactly at column 23, not just somewhere in the
    // box.
    EXPECT_EQ(CellBytes(outcome.screen, 23, 11, 37).find(prompts[downs - 1]), 0u);
  }
}

TEST_F(ProgramTest, DialogTakesThirtyBytesAndBackspace) {
  QueueKey(kKeyEnter);
  QueueText(std::string(35, 'x'));
  const ScriptOutcome& full = Run();
  // The field starts at column 24, so 30 bytes fill columns 24 to 53 and the cursor rests at 54.
  // The 31st cell must still be blank: the last five keys are dropped.
  EXPECT_EQ(CellBytes(full.screen, 24, 12, 31), std::string(30, 'x') + " ");
  EXPECT_EQ(full.screen.cursor_x, 54);
  EXPECT_EQ(full.screen.cursor_y, 12);

  QueueKey(kKeyEnter);
  QueueText("ab");
  QueueKey(kKeyBackspace);
  QueueKey(kKeyBackspace);
  QueueKey(kKeyBackspace);  // on an empty query: nothing
  QueueScan(kScanLeft);     // arrows do nothing
  QueueText("c");
  const ScriptOutcome& edited = Run();
  // Column 23 is the blank before the field. Both letters are gone and c stands in the first cell,
  // so the extra Backspace did not move the field's start.
  EXPECT_EQ(CellBytes(edited.screen, 23, 12, 4), " c  ");
  EXPECT_EQ(edited.screen.cursor_x, 25);
}

TEST_F(ProgramTest, BackspaceTakesTheByteOutOfTheQuery) {
  QueueKey(kKeyEnter);
  QueueText("xy");
  QueueKey(kKeyBackspace);
  QueueKey(kKeyBackspace);
  QueueText("jonas");
  QueueKey(kKeyEnter);
  // The cells could look right while the query still held "xyjonas". A match proves that the bytes
  // themselves were taken out.
  EXPECT_NE(Row(Run(), 16).find("Showing 1 of 1"), std::string::npos);
}

TEST_F(ProgramTest, EachKindOfSearchLooksInItsOwnField) {
  struct Case {
    int downs;  // from the first option
    const char* query;
    const char* found;  // in the name row, or nullptr for no match
  };
  // One record's name, number and username are tried against the three kinds. Each finds it under
  // its own kind, and under the others the same text must find nothing.
  const Case cases[] = {
      {0, "jonas", "Jonas Šimkus"},    {0, "20051037", nullptr}, {0, "jonsim", nullptr},
      {1, "20051037", "Jonas Šimkus"}, {1, "jonas", nullptr},    {2, "jonsim", "Jonas Šimkus"},
      {2, "20051037", nullptr},        {2, "jonas", nullptr},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.downs; ++i) QueueScan(kScanDown);
    QueueKey(kKeyEnter);
    QueueText(c.query);
    QueueKey(kKeyEnter);
    const ScriptOutcome outcome = Run();
    const std::string where = "option " + std::to_string(c.downs + 1) + ", " + c.query;
    if (c.found == nullptr) {
      EXPECT_NE(Row(outcome, 11).find("Error: no matches found!"), std::string::npos) << where;
    } else {
      EXPECT_NE(Row(outcome, 11).find(c.found), std::string::npos) << where;
    }
  }
}

TEST_F(ProgramTest, DialogShowsControlBytesAsGlyphsAndKeepsTheBoxWhole) {
  QueueKey(kKeyEnter);
  const ScriptOutcome& empty = Run();
  const ScreenModel before = empty.screen;
  QueueKey(kKeyEnter);
  // The literal is split before b because a hex escape takes every hex digit that follows: "\x7fb"
  // would be read as one escape.
  QueueText(
      "a\t\x07\n\n\n\x1a\x01\x7f"
      "b");
  const ScriptOutcome& typed = Run();
  // Each byte takes its cell in the field; none beeps or moves the cursor.
  EXPECT_EQ(CellBytes(typed.screen, 24, 12, 11),
            "a\t\x07\n\n\n\x1a\x01\x7f"
            "b ");
  EXPECT_EQ(typed.beeps, 0);
  // Ten bytes from column 24 put the cursor at 34.
  EXPECT_EQ(typed.screen.cursor_x, 34);
  EXPECT_EQ(typed.screen.cursor_y, 12);
  for (int row = 1; row <= kScreenHeight; ++row) {
    if (row == 12) continue;
    EXPECT_EQ(Row(typed, row), RowGlyphs(before, row)) << "row " << row;
  }
  // Row 12 was left out of the loop, so its untouched part, columns 35 to 54, is compared here.
  EXPECT_EQ(CellBytes(typed.screen, 35, 12, 20), CellBytes(before, 35, 12, 20));
}

// The field follows the box wherever it stands, and Backspace on an empty
// query leaves it empty.
TEST_F(ProgramTest, DialogFieldFollowsTheBox) {
  // Column 1 is the left edge, and 40 puts the box in the right half. The first input cell is x +
  // 3, on the row three below the box's top, so a full query leaves the cursor at x + 33.
  for (int x : {1, 40}) {
    QueueKey(kKeyBackspace);
    QueueText(std::string(35, 'y'));
    const ScriptOutcome& full = RunScript([x] {
      ResetScreen();
      QueryDialog(x, 3, 1);
    });
    EXPECT_TRUE(WaitsForKeys(full)) << "x " << x;
    EXPECT_EQ(CellBytes(full.screen, x + 2, 6, 32), " " + std::string(30, 'y') + " ") << "x " << x;
    EXPECT_EQ(full.screen.cursor_x, x + 33) << "x " << x;

    QueueKey(kKeyBackspace);
    QueueText("ruta");
    QueueKey(kKeyEnter);
    const ScriptOutcome& searched = RunScript([x] {
      ResetScreen();
      QueryDialog(x, 3, 1);
    });
    // The leading Backspace must not have put anything in the query, or this search would not find
    // the three records.
    EXPECT_NE(Row(searched, 16).find("Showing 1 of 3"), std::string::npos) << "x " << x;
  }
}

TEST_F(ProgramTest, DialogF10GoesBackToAFreshMenuAndEscEnds) {
  // The dialog is opened from option 2, so the screen compared below also covers which option is
  // highlighted on return.
  QueueScan(kScanDown);
  QueueKey(kKeyEnter);
  QueueText("ruta");
  QueueScan(kScanF10);
  ExpectScreenMatchesGolden(Run().screen, "menu_after_dialog.screen");

  QueueKey(kKeyEnter);
  QueueText("ru");
  QueueKey(kKeyEsc);
  const ScriptOutcome& esc = Run();
  EXPECT_TRUE(Ended(esc, 0));
  // Two bytes typed from column 24.
  EXPECT_EQ(esc.screen.cursor_x, 26);  // still in the input field
  EXPECT_EQ(esc.screen.cursor_y, 12);
}

TEST_F(ProgramTest, ResultViewShowsTheMatchesInFileOrder) {
  QueueNameSearch("ruta");
  const ScriptOutcome& first = Run();
  ExpectScreenMatchesGolden(first.screen, "result_record.screen");

  QueueNameSearch("RUTA");
  QueueScan(kScanRight);
  const ScriptOutcome& second = Run();
  // Mockutė is the second Rūta in the file, while by surname Butkutė would be second; this tells
  // file order from sorted order.
  EXPECT_NE(Row(second, 11).find("Rūta Mockutė"), std::string::npos);
  EXPECT_NE(Row(second, 16).find("Showing 2 of 3"), std::string::npos);

  QueueNameSearch("ruta");
  // If the position ran on past the third match, one Left after five Rights would not come back to
  // 2.
  for (int i = 0; i < 5; ++i) QueueScan(kScanRight);
  QueueScan(kScanLeft);
  const ScriptOutcome& back = Run();
  EXPECT_NE(Row(back, 16).find("Showing 2 of 3"), std::string::npos);
}

TEST_F(ProgramTest, ResultViewLeavesOnEnterF10AndCapitalDButNotSmallD) {
  // The 0 stands for F10, which is a scan code and has to be queued in another way than the two
  // characters.
  for (int leave : {int{kKeyEnter}, 0, int{kKeyCapitalD}}) {
    QueueNameSearch("jonas");
    QueueKey('d');
    QueueScan(kScanLeft);
    if (leave == 0) {
      QueueScan(kScanF10);
    } else {
      QueueKey(leave);
    }
    const ScriptOutcome& outcome = Run();
    EXPECT_TRUE(WaitsForKeys(outcome));
    // Leaving the box must free the list of matches, whichever key was used.
    EXPECT_EQ(outcome.live_result_nodes, 0);
    ExpectScreenMatchesGolden(outcome.screen, "menu_after_search.screen");
  }
  // Tried alone because the loop could miss it for capital D: had d closed the box, the D would
  // have met the menu, where a plain key only redraws, and the final screen would be the same.
  QueueNameSearch("jonas");
  QueueKey('d');
  EXPECT_NE(Row(Run(), 16).find("Showing 1 of 1"), std::string::npos);
}

TEST_F(ProgramTest, EscEndsTheProgramFromEveryResultBox) {
  for (const char* query : {"jonas", "nobody", ""}) {
    QueueNameSearch(query);
    QueueKey(kKeyEsc);
    const ScriptOutcome& outcome = Run();
    EXPECT_TRUE(Ended(outcome, 0)) << query;
    // The box's title is still on the screen, which shows that Esc was taken there and not in the
    // dialog before it.
    EXPECT_NE(Row(outcome, 9).find("Search Results"), std::string::npos) << query;
  }
}

TEST_F(ProgramTest, NoMatchesAndTooBroadBoxes) {
  QueueNameSearch("zzz");
  ExpectScreenMatchesGolden(Run().screen, "result_no_matches.screen");

  QueueNameSearch("");  // an empty query runs the search, which finds nothing
  EXPECT_NE(Row(Run(), 11).find("Error: no matches found!"), std::string::npos);

  // One more than can be shown; the 20 records further down are the most that still open as a
  // list.
  WriteFile("ZORVEK_2006.dat", Records("Tomas", 21));
  QueueNameSearch("tomas");
  ExpectScreenMatchesGolden(Run().screen, "result_too_broad.screen");

  WriteFile("ZORVEK_2006.dat", Records("Tomas", 20));
  QueueNameSearch("tomas");
  // From the first record, 25 Rights would end on 6 if the position wrapped. Ending on 20 shows
  // that it stops at the last.
  for (int i = 0; i < 25; ++i) QueueScan(kScanRight);
  EXPECT_NE(Row(Run(), 16).find("Showing 20 of 20"), std::string::npos);

  WriteFile("ZORVEK_2006.dat", Records("Tomas", 30));
  QueueNameSearch("tomas");
  for (int i = 0; i < 25; ++i) QueueScan(kScanRight);  // moves unseen up to 22
  EXPECT_NE(Row(Run(), 11).find("Error: search too broad!"), std::string::npos);
}

TEST_F(ProgramTest, ManySearchesLeaveTheProgramAsAfterTheFirst) {
  for (int i = 1; i <= 3000; ++i) {
    QueueNameSearch(i % 2 ? "ruta" : "nobody");
    QueueScan(kScanRight);
    QueueKey(kKeyEnter);
    // The action runs when the program asks for a key after leaving the result box, so the mark
    // counts what is still allocated back in the menu.
    if (i == 1 || i == 1000 || i == 3000) QueueAction(MarkHeap);
  }
  const ScriptOutcome& many = Run();
  EXPECT_TRUE(WaitsForKeys(many));
  EXPECT_EQ(many.live_result_nodes, 0);
  // Must hold before the marks are read. Later marks are compared with the one after the first
  // search, not with program start, so memory that the first search takes and keeps is not counted
  // as growth.
  ASSERT_EQ(many.heap_marks, 3);
  EXPECT_EQ(many.heap_at_mark[1], many.heap_at_mark[0]) << "heap after 1 and 1000 searches";
  EXPECT_EQ(many.heap_at_mark[2], many.heap_at_mark[0]) << "heap after 1 and 3000 searches";
  ExpectScreenMatchesGolden(many.screen, "menu_after_search.screen");
}

TEST_F(ProgramTest, ARemovedDataFileEndsTheNextSearchWithError002) {
  QueueNameSearch("ruta");
  QueueKey(kKeyEnter);
  // The file goes away between the two searches: the first has found its records and the menu is
  // back, so only the second meets the loss.
  QueueAction([] { unlink("ZORVEK_2006.dat"); });
  QueueNameSearch("ruta");
  const ScriptOutcome& outcome = Run();
  EXPECT_TRUE(Ended(outcome, 2));
  // Written at the cursor in the dialog's colours, over the dialog.
  EXPECT_EQ(CellBytes(outcome.screen, 28, 12, 31), "Runtime error 002 at 0002:0041!");
  EXPECT_EQ(CellBytes(outcome.screen, 24, 12, 4), "ruta");
}

TEST_F(ProgramTest, AReplacedDataFileIsReadAfresh) {
  QueueNameSearch("ruta");
  QueueKey(kKeyEnter);
  QueueAction([] { WriteFile("ZORVEK_2006.dat", Records("Ruta", 2)); });
  QueueNameSearch("ruta");
  const ScriptOutcome& outcome = Run();
  EXPECT_NE(Row(outcome, 11).find("Ruta N0"), std::string::npos);
  // The old file had three matches and the new one has two, so a total of 3 here would mean that
  // old records were kept.
  EXPECT_NE(Row(outcome, 16).find("Showing 1 of 2"), std::string::npos);
}

TEST_F(ProgramTest, CtrlBreakInTheMenuEndsWith255) {
  QueueScan(kScanDown);
  // The break comes after Down has been handled, while the menu waits for its next key.
  QueueBreak();
  const ScriptOutcome& outcome = Run();
  EXPECT_TRUE(Ended(outcome, 255));
  // "^" on the frame's corner, "C" wraps to row 25, and the line end scrolls.
  EXPECT_EQ(CellBytes(outcome.screen, 79, 23, 2), "\xCD^");
  // The C covers the blank at the start of the bottom bar, and the E is the first letter of its
  // "ESC".
  EXPECT_EQ(CellBytes(outcome.screen, 1, 24, 2), "CE");
}
