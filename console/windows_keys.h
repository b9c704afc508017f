// SPDX-License-Identifier: MIT
// The keys of a Windows console's key events, as a DOS keyboard gave them: a
// character code in code page 775, or 0 and a scan code, the same that the
// key decoder gives for a terminal's bytes. Built on every system, so that
// the mapping is tested everywhere.
#pragma once

#include <cstdint>

#include "console/terminal.h"

// A KEY_EVENT_RECORD's fields, with its control-key bits as Windows has them.
struct WindowsKeyEvent {
  bool key_down;
  uint16_t virtual_key;  // VK_*; 0 where the console knows none (wine's Home and End from tmux)
  uint16_t scan_code;    // the keyboard's own, set 1
  char16_t character;    // UTF-16, 0 for none
  uint32_t control_keys;
};

constexpr uint32_t kRightAltPressed = 0x0001;
constexpr uint32_t kLeftAltPressed = 0x0002;
constexpr uint32_t kRightCtrlPressed = 0x0004;
constexpr uint32_t kLeftCtrlPressed = 0x0008;
constexpr uint32_t kShiftPressed = 0x0010;
constexpr uint32_t kEnhancedKey = 0x0100;

// The key the event gives, once for each repeat; false for an event that is
// no key of its own (a release, a modifier alone, a character code page 775
// lacks).
bool KeyOfWindowsEvent(const WindowsKeyEvent& event, KeyPress* key);

// What the console's control handler does with each event it hears (on a
// thread of its own): Ctrl-C and Ctrl-Break are the program's Ctrl-Break; the
// console closed, a log-off or a shutdown end the program, which gives the
// console back first, with the hang-up's exit code.
enum class ControlAction { kBreak, kEnd, kPassOn };
ControlAction ActionOfControlEvent(unsigned long event);
constexpr int kConsoleClosedExitCode = 128 + 1;
