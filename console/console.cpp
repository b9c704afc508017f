// SPDX-License-Identifier: MIT
#include "console/console.h"

#include <cstring>

#include "console/terminal.h"

namespace {

// Keeps cells, cursor and attribute in one model that the output calls change in memory, and hands
// it to the terminal functions when they must paint, beep, wait or end. Text goes through PutChar,
// which obeys control bytes, or straight to PutGlyph, which does not. The writing and clearing
// calls, except the final report, first check for a pending break, which ends the program before
// they draw. Key reads make the same check.
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kHostAttribute = 0x07;  // the host's colours cannot be asked; grey on black
constexpr int kReadLineCapacity = 126;

ScreenModel model = [] {
  ScreenModel m{};
  for (auto& row : m.cells)
    for (Cell& cell : row) cell = {kBlank, kHostAttribute};
  m.cursor_x = 1;
  m.cursor_y = 1;
  m.attribute = kHostAttribute;
  return m;
}();

int pending_scan_code = -1;  // the second half of an extended key, not yet read

void BlankRow(int row) {
  for (Cell& cell : model.cells[row - 1]) cell = {kBlank, model.attribute};
}

// The top row is lost; the new bottom row takes the current attribute, not that of the row above.
void ScrollUp() {
  std::memmove(&model.cells[0], &model.cells[1], sizeof(model.cells[0]) * (kScreenHeight - 1));
  BlankRow(kScreenHeight);
}

void NextRow() {
  if (model.cursor_y == kScreenHeight) {
    ScrollUp();
  } else {
    ++model.cursor_y;
  }
}

void PutGlyph(uint8_t byte) {
  model.cells[model.cursor_y - 1][model.cursor_x - 1] = {byte, model.attribute};
  // The wrap comes at once, so the cursor never rests at column 81, and a glyph in column 80 of
  // row 25 scrolls the screen.
  if (++model.cursor_x > kScreenWidth) {
    model.cursor_x = 1;
    NextRow();
  }
}

void PutChar(uint8_t byte) {
  switch (byte) {
    case 7:
      TerminalBeep(model);
      return;
    case 8:
      if (model.cursor_x > 1) --model.cursor_x;
      return;
    // 10 keeps the column and 13 keeps the row, so a line end needs both.
    case 10:
      NextRow();
      return;
    case 13:
      model.cursor_x = 1;
      return;
  }
  PutGlyph(byte);
}

// Ctrl-Break ends the program the way DOS did: "^C" and a line end at the
// cursor, then exit code 255. Keys typed ahead are not passed to the shell.
[[noreturn]] void EndOnBreak() {
  TerminalDropPendingKeys();
  pending_scan_code = -1;
  // PutChar makes no break check, so the ending cannot start itself again.
  PutChar('^');
  PutChar('C');
  PutChar(13);
  PutChar(10);
  TerminalExit(255, model);
}

void ActOnBreak() {
  if (TerminalTakeBreak()) EndOnBreak();
}

}  // namespace

const ScreenModel& Screen() { return model; }

void ConsoleSetUp() { TerminalStart(); }

void ConsoleShutdown() { TerminalRestore(model); }

void ConsoleExit(int code) { TerminalExit(code, model); }

void ShowChanges() { TerminalShow(model); }

void ServeConsoleEvents() {
  ActOnBreak();
  TerminalServeEvents(model);
}

void MoveTo(int x, int y) {
  if (x < 1 || x > kScreenWidth || y < 1 || y > kScreenHeight) return;
  model.cursor_x = x;
  model.cursor_y = y;
}

void SetTextColor(int n) {
  // 20 becomes 0x84: colour 4 with the blink bit. The mask 0x70 below drops the old blink, so a
  // colour under 16 turns blinking off.
  if (n >= 16) n = (n & 0x0F) | 0x80;
  model.attribute = static_cast<uint8_t>((model.attribute & 0x70) | (n & 0xFF));
}

void SetTextBackground(int n) {
  model.attribute = static_cast<uint8_t>((model.attribute & 0x8F) | ((n & 7) << 4));
}

void ClearScreen() {
  ActOnBreak();
  for (int row = 1; row <= kScreenHeight; ++row) BlankRow(row);
  model.cursor_x = 1;
  model.cursor_y = 1;
}

void ClearToLineEnd() {
  ActOnBreak();
  for (int column = model.cursor_x; column <= kScreenWidth; ++column)
    model.cells[model.cursor_y - 1][column - 1] = {kBlank, model.attribute};
}

void WriteChar(uint8_t byte) {
  ActOnBreak();
  PutChar(byte);
}

void WriteText(std::string_view text) {
  ActOnBreak();
  for (char c : text) PutChar(static_cast<uint8_t>(c));
}

void WriteGlyphs(std::string_view text) {
  ActOnBreak();
  for (char c : text) PutGlyph(static_cast<uint8_t>(c));
}

void ConsoleReportAndExit(std::string_view report, int code) {
  for (char c : report) PutChar(static_cast<uint8_t>(c));
  TerminalExitWithReport(code, model, report);
}

void WriteLineEnd() {
  ActOnBreak();
  PutChar(13);
  PutChar(10);
}

void WriteNumber(long number) {
  char digits[24];
  int length = 0;
  // Work on the negative side: it also holds the most negative long.
  long rest = number < 0 ? number : -number;
  do {
    // rest is zero or negative, so subtracting its remainder gives the digit: -42 stores '2', then
    // '4', and the last loop writes them in reverse. Zero still gets one digit.
    digits[length++] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  ActOnBreak();
  if (number < 0) PutChar('-');
  while (length > 0) PutChar(static_cast<uint8_t>(digits[--length]));
}

int ReadKey() {
  ActOnBreak();
  if (pending_scan_code >= 0) {
    int scan = pending_scan_code;
    pending_scan_code = -1;
    return scan;
  }
  KeyPress key = TerminalReadKey(model);
  if (key.code == kBreakPress.code) EndOnBreak();
  // The scan code waits here for the next call, which returns it without reading the terminal.
  if (key.code == 0) pending_scan_code = key.scan;
  return key.code;
}

std::string ReadLine() {
  std::string line;
  std::string recall;  // what was typed before, for 4 and 6 to bring back
  for (;;) {
    int key = ReadKey();
    if (key == 0) {
      // Left unread, the scan code 0x48 of the Up key would be taken for a typed 'H'.
      ReadKey();  // the scan code of an extended key: ignored
      continue;
    }
    if (key == 13) {
      WriteLineEnd();
      return line;
    }
    if (key >= 32 && key <= 255) {
      if (line.size() >= kReadLineCapacity) continue;
      line.push_back(static_cast<char>(key));
      // Erasing leaves recall alone, so line is always a prefix of it. Typing after an erase
      // replaces it: "abc" cut to "a", then "x", leaves only "ax" to recall.
      recall = line;
      WriteChar(static_cast<uint8_t>(key));
      continue;
    }
    size_t keep = line.size();
    if (key == 8 || key == 19) keep = line.empty() ? 0 : line.size() - 1;
    if (key == 27 || key == 1) keep = 0;
    while (line.size() > keep) {
      line.pop_back();
      WriteChar(8);
      WriteChar(' ');
      WriteChar(8);
    }
    size_t bring_back = line.size();
    // 4 brings back one byte and 6 the rest: after "abcd" is erased with 27, 4 gives "a" and then
    // 6 completes "abcd".
    if (key == 4 && recall.size() > line.size()) bring_back = line.size() + 1;
    if (key == 6) bring_back = recall.size();
    while (line.size() < bring_back) {
      line.push_back(recall[line.size()]);
      WriteChar(static_cast<uint8_t>(line.back()));
    }
  }
}

void Delay(int milliseconds) { TerminalDelay(milliseconds, model); }
