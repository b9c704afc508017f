// SPDX-License-Identifier: MIT
#include "console/windows_keys.h"

#include <gtest/gtest.h>

#include "console/key_codes.h"

namespace {

// Turns tables of hand-made Windows console events into calls and checks the keys and actions that
// come back. The first test passes each row of kCases to KeyOfWindowsEvent and compares the
// verdict, then the key it wrote. The second does the same for ActionOfControlEvent with a table
// of its own. The tests share no state, and a failing row is named by its description or event
// number while later rows still run.
constexpr uint32_t kAlt = kLeftAltPressed;
constexpr uint32_t kCtrl = kLeftCtrlPressed;
constexpr uint32_t kShift = kShiftPressed;
// Windows reports AltGr as the right Alt together with the left Ctrl, so these bits alone cannot
// tell it from Ctrl+Alt. The character decides: Q with '@' gives '@', while Q with no character
// counts as Alt+Q and gives scan 0x10.
constexpr uint32_t kAltGr = kRightAltPressed | kLeftCtrlPressed;

// Rows fill the event by position: pressed or released, virtual key, scan code, character,
// modifier bits. A new row must keep that order, since the number fields convert silently if
// swapped.
struct KeyCase {
  const char* what;
  WindowsKeyEvent event;
  // When this is false the row's key stays {} and is not compared.
  bool gives;
  // A character sits in code with scan 0, as {'a', 0}; a key without one has code 0 and its DOS
  // number in scan. Alt+9 is kScanAlt1 + 8, eight places after Alt+1.
  KeyPress key;
};

// Each event as the console (or wine's, from tmux) reports it, and the DOS
// key the Linux build gives for the same key.
const KeyCase kCases[] = {
    {"a letter", {true, 'A', 0x1E, u'a', 0}, true, {'a', 0}},
    {"a capital", {true, 'A', 0x1E, u'A', kShift}, true, {'A', 0}},
    {"a Lithuanian letter, as code page 775", {true, 0, 0, u'\u017D', kShift}, true, {0xCF, 0}},
    {"a letter code page 775 lacks", {true, 0, 0, u'\u0416', 0}, false, {}},
    {"half of a surrogate pair", {true, 0, 0, u'\xD83D', 0}, false, {}},
    {"a release", {false, 'A', 0x1E, u'a', 0}, false, {}},
    {"Shift alone", {true, 0x10, 0x2A, 0, kShift}, false, {}},
    {"Ctrl alone", {true, 0x11, 0x1D, 0, kCtrl}, false, {}},
    {"Alt alone", {true, 0x12, 0x38, 0, kAlt}, false, {}},
    {"Enter", {true, 0x0D, 0x1C, u'\r', 0}, true, {kKeyEnter, 0}},
    {"Ctrl+Enter", {true, 0x0D, 0x1C, u'\n', kCtrl}, true, {'\n', 0}},
    {"Esc, which carries no character under wine", {true, 0x1B, 0x01, 0, 0}, true, {kKeyEsc, 0}},
    {"Backspace", {true, 0x08, 0x0E, u'\b', 0}, true, {kKeyBackspace, 0}},
    {"Tab", {true, 0x09, 0x0F, u'\t', 0}, true, {'\t', 0}},
    {"Shift+Tab", {true, 0x09, 0x0F, u'\t', kShift}, true, {0, kScanShiftTab}},
    {"Up", {true, 0x26, 0x48, 0, kEnhancedKey}, true, {0, kScanUp}},
    {"Down on the keypad without Num Lock", {true, 0x28, 0x50, 0, 0}, true, {0, kScanDown}},
    {"Page Up", {true, 0x21, 0x49, 0, kEnhancedKey}, true, {0, kScanPageUp}},
    {"Page Down", {true, 0x22, 0x51, 0, kEnhancedKey}, true, {0, kScanPageDown}},
    {"Insert", {true, 0x2D, 0x52, 0, kEnhancedKey}, true, {0, kScanInsert}},
    {"Delete", {true, 0x2E, 0x53, 0, kEnhancedKey}, true, {0, kScanDelete}},
    {"Home with no virtual key (wine from tmux)", {true, 0, 0x47, 0, 0}, true, {0, kScanHome}},
    {"End with no virtual key (wine from tmux)", {true, 0, 0x4F, 0, 0}, true, {0, kScanEnd}},
    {"keypad 7 with Num Lock", {true, 0x67, 0x47, u'7', 0}, true, {'7', 0}},
    {"keypad 5 without Num Lock", {true, 0x0C, 0x4C, 0, 0}, true, {0, kScanCentre}},
    {"Ctrl+Left", {true, 0x25, 0x4B, 0, kCtrl | kEnhancedKey}, true, {0, 0x73}},
    {"Alt+Right", {true, 0x27, 0x4D, 0, kAlt | kEnhancedKey}, true, {0, 0x9D}},
    {"F1", {true, 0x70, 0x3B, 0, 0}, true, {0, kScanF1}},
    {"F7", {true, 0x76, 0x41, 0, 0}, true, {0, kScanF7}},
    {"F10", {true, 0x79, 0x44, 0, 0}, true, {0, kScanF10}},
    {"F11, whose keyboard scan code is 0x57", {true, 0x7A, 0x57, 0, 0}, true, {0, kScanF11}},
    {"F12, 0x58 on the keyboard", {true, 0x7B, 0x58, 0, 0}, true, {0, 0x86}},
    {"Shift+F1", {true, 0x70, 0x3B, 0, kShift}, true, {0, 0x54}},
    {"Ctrl+F12", {true, 0x7B, 0x58, 0, kCtrl}, true, {0, 0x8A}},
    {"Alt+F4", {true, 0x73, 0x3E, 0, kAlt}, true, {0, 0x6B}},
    {"Alt+Q", {true, 'Q', 0x10, u'q', kAlt}, true, {0, 0x10}},
    {"Alt+Shift+M, no character", {true, 'M', 0x32, 0, kAlt | kShift}, true, {0, 0x32}},
    {"Alt+1, whose DOS code is not its scan code",
     {true, '1', 0x02, u'1', kAlt},
     true,
     {0, kScanAlt1}},
    {"Alt+9", {true, '9', 0x0A, 0, kAlt}, true, {0, kScanAlt1 + 8}},
    {"Alt+0", {true, '0', 0x0B, u'0', kAlt}, true, {0, kScanAlt0}},
    {"Alt+Space: no DOS key", {true, 0x20, 0x39, u' ', kAlt}, false, {}},
    {"Alt+Enter", {true, 0x0D, 0x1C, u'\r', kAlt}, true, {0, kScanAltEnter}},
    {"Alt with the keypad's Enter",
     {true, 0x0D, 0x1C, u'\r', kAlt | kEnhancedKey},
     true,
     {0, kScanAltKeypadEnter}},
    {"Alt+Backspace", {true, 0x08, 0x0E, u'\b', kAlt}, true, {0, kScanAltBackspace}},
    {"Alt+Backspace with wine's spurious Ctrl",
     {true, 0x08, 0x0E, u'\x7F', kAlt | kCtrl},
     true,
     {0, kScanAltBackspace}},
    {"Ctrl with the right Alt and no character is Alt",
     {true, 'Q', 0x10, 0, kAltGr},
     true,
     {0, 0x10}},
    {"AltGr with a character of its own", {true, 'Q', 0x10, u'@', kAltGr}, true, {'@', 0}},
    {"Ctrl+A", {true, 'A', 0x1E, u'\x01', kCtrl}, true, {1, 0}},
    {"Ctrl+Space, Ctrl-@", {true, 0x20, 0x39, 0, kCtrl}, true, {0, kScanCtrlAt}},
};

TEST(WindowsKeys, EachEventGivesTheKeyTheLinuxBuildGives) {
  for (const KeyCase& c : kCases) {
    // Starts from -9 so that a field left unwritten shows up. Starting from 0 could hide it,
    // because each row that gives a key expects 0 in one of the two fields.
    KeyPress key = {-9, -9};
    const bool gives = KeyOfWindowsEvent(c.event, &key);
    EXPECT_EQ(gives, c.gives) << c.what;
    // A wrong verdict is already reported above, and without a key on both sides there is nothing
    // to compare.
    if (!gives || !c.gives) continue;
    EXPECT_EQ(key.code, c.key.code) << c.what;
    EXPECT_EQ(key.scan, c.key.scan) << c.what;
  }
}

TEST(WindowsKeys, CtrlCAndCtrlBreakAreTheBreakAndClosingEndsTheProgram) {
  // The rows hold the bare event numbers, so they need no Win32 macros. 3 and 7 are none of the
  // named events and must be passed on, not taken as an end.
  const struct {
    // The type of a Win32 DWORD, which is what a console control handler receives.
    unsigned long event;
    ControlAction action;
  } kEvents[] = {
      {0, ControlAction::kBreak},  // CTRL_C_EVENT
      {1, ControlAction::kBreak},  // CTRL_BREAK_EVENT: not sent under wine
      {2, ControlAction::kEnd},    // CTRL_CLOSE_EVENT
      {5, ControlAction::kEnd},    // CTRL_LOGOFF_EVENT
      {6, ControlAction::kEnd},    // CTRL_SHUTDOWN_EVENT
      {3, ControlAction::kPassOn}, {7, ControlAction::kPassOn},
  };
  for (const auto& e : kEvents) EXPECT_EQ(ActionOfControlEvent(e.event), e.action) << e.event;
}

}  // namespace
