// SPDX-License-Identifier: MIT
// The real terminal on Windows: the console's own cells and key events, its
// control handler for Ctrl-C, Ctrl-Break and closing. Where the console
// interprets VT sequences (Windows Terminal, a recent conhost), the diff
// renderer's output is written as on Linux, which shows blink; elsewhere
// (wine, an old console) every frame is written as cells. Only the program
// links this file.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/glyphs.h"
#include "console/key_decoder.h"
#include "console/renderer.h"
#include "console/terminal.h"
#include "console/window_cells.h"
#include "console/windows_keys.h"
#include "signals/fatal_signals.h"

namespace {

HANDLE keyboard = INVALID_HANDLE_VALUE;
HANDLE screen = INVALID_HANDLE_VALUE;
HANDLE break_event = nullptr;  // set by the control handler's thread

// What is given back on every way out.
struct Saved {
  DWORD input_mode;
  DWORD output_mode;
  UINT output_code_page;
  CONSOLE_CURSOR_INFO cursor;
  WORD attributes;
  wchar_t title[512];
};
Saved saved;
std::atomic<bool> console_changed{false};

std::atomic<bool> break_pending{false};
bool size_changed = false;
bool key_unanswered = false;
bool vt_output = false;

TerminalView view;  // the VT path's
std::string output;
char16_t glyph_units[256];            // each byte's glyph, all in the BMP
WindowCells* window_cells = nullptr;  // the cells path's, made once the console's colours are known

KeyPress pending[16];  // one event's repeats
int pending_count = 0;

void GiveConsoleBack() {
  if (!console_changed.exchange(false)) return;
  if (vt_output) {
    static const char kReset[] = "\x1b[0m\x1b[?25h";
    DWORD written;
    WriteFile(screen, kReset, sizeof kReset - 1, &written, nullptr);
  }
  SetConsoleMode(keyboard, saved.input_mode);
  SetConsoleMode(screen, saved.output_mode);
  SetConsoleOutputCP(saved.output_code_page);
  SetConsoleCursorInfo(screen, &saved.cursor);
  SetConsoleTextAttribute(screen, saved.attributes);
  SetConsoleTitleW(saved.title);
}

BOOL WINAPI OnControl(DWORD event) {
  switch (ActionOfControlEvent(event)) {
    case ControlAction::kBreak:
      break_pending = true;
      SetEvent(break_event);
      return TRUE;
    case ControlAction::kEnd:
      GiveConsoleBack();
      ExitProcess(kConsoleClosedExitCode);
    case ControlAction::kPassOn:
      break;
  }
  return FALSE;
}

void RestoreAtExit() { GiveConsoleBack(); }

[[noreturn]] void EndBeforeStart(const char* message) {
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(std::strlen(message)),
            &written, nullptr);
  std::exit(1);
}

SMALL_RECT WindowOf() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info))
    return {0, 0, kScreenWidth - 1, kScreenHeight - 1};
  return info.srWindow;
}

void ReadWindowSize() {
  const SMALL_RECT window = WindowOf();
  view.width = window.Right - window.Left + 1;
  view.height = window.Bottom - window.Top + 1;
}

// A console that takes VT output but shows its bytes (wine's) moves the
// cursor over them: a harmless sequence is written, and where it was not
// interpreted the cells it took are put back.
bool InterpretsVt() {
  if (!SetConsoleMode(screen, saved.output_mode | ENABLE_PROCESSED_OUTPUT |
                                  ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN))
    return false;
  CONSOLE_SCREEN_BUFFER_INFO before, after;
  if (!GetConsoleScreenBufferInfo(screen, &before)) return false;
  static const char kProbe[] = "\x1b[0m";
  DWORD written;
  WriteFile(screen, kProbe, sizeof kProbe - 1, &written, nullptr);
  if (!GetConsoleScreenBufferInfo(screen, &after)) return false;
  if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
      after.dwCursorPosition.Y == before.dwCursorPosition.Y)
    return true;
  SetConsoleMode(screen, saved.output_mode);
  SetConsoleCursorPosition(screen, before.dwCursorPosition);
  return false;
}

void BlankArea(const SMALL_RECT& window, const WindowArea& area, WORD attribute) {
  DWORD written;
  for (int row = area.top; row < area.top + area.rows; ++row) {
    const COORD at = {static_cast<SHORT>(window.Left + area.left),
                      static_cast<SHORT>(window.Top + row)};
    FillConsoleOutputCharacterW(screen, L' ', static_cast<DWORD>(area.columns), at, &written);
    FillConsoleOutputAttribute(screen, attribute, static_cast<DWORD>(area.columns), at, &written);
  }
}

void ShowCells(const ScreenModel& model) {
  const SMALL_RECT window = WindowOf();
  const WindowFrame frame =
      window_cells->Next(model, window.Right - window.Left + 1, window.Bottom - window.Top + 1);
  for (int i = 0; i < frame.blank_count; ++i)
    BlankArea(window, frame.blank[i], frame.blank_attribute);
  if (frame.cell_rows > 0) {
    CHAR_INFO cells[kScreenHeight][kScreenWidth];
    for (int row = 0; row < frame.cell_rows; ++row)
      for (int column = 0; column < frame.cell_columns; ++column) {
        const WindowCell& cell = frame.cells[row][column];
        cells[row][column].Char.UnicodeChar = static_cast<WCHAR>(cell.unit);
        cells[row][column].Attributes = cell.attribute;
      }
    SMALL_RECT region = {window.Left, window.Top,
                         static_cast<SHORT>(window.Left + frame.cell_columns - 1),
                         static_cast<SHORT>(window.Top + frame.cell_rows - 1)};
    WriteConsoleOutputW(screen, &cells[0][0], {kScreenWidth, kScreenHeight}, {0, 0}, &region);
  }
  if (frame.notice_length > 0) {
    CHAR_INFO notice[kScreenWidth];
    for (int column = 0; column < frame.notice_length; ++column)
      notice[column] = {{static_cast<WCHAR>(frame.notice[column].unit)},
                        frame.notice[column].attribute};
    const SHORT row = static_cast<SHORT>(window.Top + frame.notice_row);
    SMALL_RECT last = {window.Left, row, static_cast<SHORT>(window.Left + frame.notice_length - 1),
                       row};
    WriteConsoleOutputW(screen, notice, {static_cast<SHORT>(frame.notice_length), 1}, {0, 0},
                        &last);
  }
  SetConsoleCursorPosition(screen, {static_cast<SHORT>(window.Left + frame.cursor_column),
                                    static_cast<SHORT>(window.Top + frame.cursor_row)});
}

void Show(const ScreenModel& model) {
  key_unanswered = false;
  if (size_changed) {
    size_changed = false;
    ReadWindowSize();
    InvalidateView(view);
    window_cells->Invalidate();
  }
  if (!vt_output) {
    ShowCells(model);
    return;
  }
  output.clear();
  RenderFrame(model, view, output);
  DWORD written;
  if (!output.empty())
    WriteFile(screen, output.data(), static_cast<DWORD>(output.size()), &written, nullptr);
}

[[noreturn]] void EndWithoutKeyboard() {
  GiveConsoleBack();
  std::exit(255);
}

// Takes the console's waiting events into keys; false when none was a key.
bool TakeConsoleEvents() {
  DWORD available = 0;
  if (!GetNumberOfConsoleInputEvents(keyboard, &available)) EndWithoutKeyboard();
  while (available > 0 && pending_count == 0) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(keyboard, &record, 1, &read) || read == 0) EndWithoutKeyboard();
    --available;
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      size_changed = true;
      continue;
    }
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
    const WindowsKeyEvent event = {k.bKeyDown != FALSE, k.wVirtualKeyCode, k.wVirtualScanCode,
                                   static_cast<char16_t>(k.uChar.UnicodeChar), k.dwControlKeyState};
    KeyPress key;
    if (!KeyOfWindowsEvent(event, &key)) continue;
    const int repeats = std::clamp<int>(k.wRepeatCount, 1, 16);
    for (int r = 0; r < repeats; ++r) pending[pending_count++] = key;
  }
  return pending_count > 0;
}

// Waits for an input event, a Ctrl-Break or the timeout (-1: none).
void WaitForInput(int timeout_ms) {
  const HANDLE handles[] = {keyboard, break_event};
  WaitForMultipleObjects(2, handles, FALSE,
                         timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
}

ULONGLONG NowMs() { return GetTickCount64(); }

}  // namespace

void TerminalStart() {
  keyboard = GetStdHandle(STD_INPUT_HANDLE);
  screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode;
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleMode(screen, &saved.output_mode) ||
      !GetConsoleMode(keyboard, &saved.input_mode))
    EndBeforeStart("zorvek: this program needs a console to run in\n");
  (void)mode;
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(screen, &info);
  saved.attributes = info.wAttributes;
  GetConsoleCursorInfo(screen, &saved.cursor);
  saved.output_code_page = GetConsoleOutputCP();
  if (GetConsoleTitleW(saved.title, sizeof saved.title / sizeof saved.title[0]) == 0)
    saved.title[0] = 0;
  for (int b = 0; b < 256; ++b) {
    const std::string_view utf8 = GlyphUtf8(static_cast<uint8_t>(b));
    wchar_t unit = L'?';
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &unit, 1);
    glyph_units[b] = static_cast<char16_t>(unit);
  }
  break_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  atexit(RestoreAtExit);
  SetTerminalRestorer(GiveConsoleBack);
  InstallFatalSignalHandlers();
  console_changed = true;
  SetConsoleCtrlHandler(OnControl, TRUE);
  // Keys one at a time, no echo; Ctrl-C to the handler; sizes reported; the
  // mouse left to the console for selecting.
  SetConsoleMode(keyboard, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS |
                               (saved.input_mode & ENABLE_QUICK_EDIT_MODE));
  SetConsoleTitleW(L"ZORVEK");
  vt_output = InterpretsVt();
  if (vt_output) SetConsoleOutputCP(CP_UTF8);
  ReadWindowSize();
  InvalidateView(view);
  static WindowCells cells(glyph_units, saved.attributes);
  window_cells = &cells;
}

void TerminalShow(const ScreenModel& model) { Show(model); }

void TerminalBeep(const ScreenModel& model) {
  Show(model);
  MessageBeep(MB_OK);
}

bool TerminalTakeBreak() { return break_pending.exchange(false); }

void TerminalDropPendingKeys() {
  FlushConsoleInputBuffer(keyboard);
  pending_count = 0;
}

KeyPress TerminalReadKey(const ScreenModel& model) {
  for (;;) {
    if (pending_count > 0) {
      const KeyPress key = pending[0];
      std::memmove(pending, pending + 1, sizeof(KeyPress) * static_cast<size_t>(--pending_count));
      key_unanswered = true;
      return key;
    }
    if (break_pending) return kBreakPress;
    if (TakeConsoleEvents()) continue;
    Show(model);
    WaitForInput(-1);
  }
}

void TerminalServeEvents(const ScreenModel& model) {
  if (size_changed || key_unanswered) Show(model);
}

void TerminalDelay(int milliseconds, const ScreenModel& model) {
  Show(model);
  const ULONGLONG end = NowMs() + static_cast<ULONGLONG>(milliseconds > 0 ? milliseconds : 0);
  // Keys typed meanwhile stay in the console's queue for later; a
  // Ctrl-Break waits for the next read, which comes after the pause.
  for (ULONGLONG now = NowMs(); now < end; now = NowMs()) Sleep(static_cast<DWORD>(end - now));
  Show(model);
}

void TerminalRestore(const ScreenModel& model) {
  Show(model);
  GiveConsoleBack();
}

void TerminalExit(int code, const ScreenModel& model) {
  TerminalRestore(model);
  std::exit(code);
}

void TerminalExitWithReport(int code, const ScreenModel& model, std::string_view report) {
  TerminalRestore(model);
  // The report is on the screen already; standard output gets it as well
  // when it goes somewhere else, such as a file.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode, written;
  if (out != INVALID_HANDLE_VALUE && out != nullptr && !GetConsoleMode(out, &mode))
    WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  std::exit(code);
}
