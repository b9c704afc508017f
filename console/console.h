// SPDX-License-Identifier: MIT
// The 80 x 25 text console every screen draws on. The cell model below is the
// truth; the terminal only ever shows a copy of it, brought up to date before
// the program waits for a key, pauses or ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int kScreenWidth = 80;
constexpr int kScreenHeight = 25;

// Attribute byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
struct Cell {
  uint8_t glyph;  // code page 775
  uint8_t attribute;
};

struct ScreenModel {
  Cell cells[kScreenHeight][kScreenWidth];  // cells[row - 1][column - 1]
  int cursor_x;                             // 1..80
  int cursor_y;                             // 1..25
  uint8_t attribute;                        // used by the next write or clear
};

// What the console holds now; the renderer and the tests read it.
const ScreenModel& Screen();

// Once at start: takes over the terminal and paints the (blank) screen.
// Without a terminal the program says so on standard error and ends with 1.
void ConsoleSetUp();

// Puts every change on the terminal and gives the terminal back as it was
// before ConsoleSetUp, leaving the last screen and the cursor where they are.
void ConsoleShutdown();

void MoveTo(int x, int y);  // off-screen positions are ignored
void SetTextColor(int n);   // 16 and more set the blink bit
void SetTextBackground(int n);
void ClearScreen();
void ClearToLineEnd();
void WriteChar(uint8_t byte);  // 7 beeps; 8, 10 and 13 move the cursor
void WriteText(std::string_view text);
void WriteLineEnd();

// Shows every byte as its glyph, 7, 8, 10 and 13 too, and moves on one cell
// each: for texts from the data file, whose bytes must not move the cursor.
void WriteGlyphs(std::string_view text);
void WriteNumber(long number);

// Waits for a key. A key without a character code gives 0, and its scan code
// at the next call.
int ReadKey();

// Reads a line at the cursor with echo and DOS-style editing; at most 126 bytes.
std::string ReadLine();

void Delay(int milliseconds);

// Puts every pending change on the terminal now.
void ShowChanges();

// For long work between console calls (a search): acts at once on what came
// meanwhile without waiting for a key. A Ctrl-Break ends the program as at a
// key read; a return from suspension or a resize repaints. Cheap when nothing
// came, so it can be called every few milliseconds.
void ServeConsoleEvents();

// Shows everything, gives the terminal back and ends the process with the code.
[[noreturn]] void ConsoleExit(int code);

// Writes the report at the cursor in the current colours (a pending Ctrl-Break
// does not stop it) and ends the program with the code. When standard output
// is not the terminal, the report goes there as well.
[[noreturn]] void ConsoleReportAndExit(std::string_view report, int code);
