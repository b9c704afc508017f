// SPDX-License-Identifier: MIT
#include "console/windows_keys.h"

#include "console/glyphs.h"
#include "console/key_codes.h"
#include "console/key_decoder.h"

namespace {

// Windows' virtual-key codes, which never change: written out so that the
// mapping builds on any system.
constexpr uint16_t kVkBack = 0x08;
constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVkClear = 0x0C;  // keypad 5 without Num Lock
constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkShift = 0x10;
constexpr uint16_t kVkControl = 0x11;
constexpr uint16_t kVkMenu = 0x12;
constexpr uint16_t kVkPause = 0x13;
constexpr uint16_t kVkCapital = 0x14;
constexpr uint16_t kVkEscape = 0x1B;
constexpr uint16_t kVkSpace = 0x20;
constexpr uint16_t kVkPrior = 0x21;
constexpr uint16_t kVkNext = 0x22;
constexpr uint16_t kVkEnd = 0x23;
constexpr uint16_t kVkHome = 0x24;
constexpr uint16_t kVkLeft = 0x25;
constexpr uint16_t kVkUp = 0x26;
constexpr uint16_t kVkRight = 0x27;
constexpr uint16_t kVkDown = 0x28;
constexpr uint16_t kVkInsert = 0x2D;
constexpr uint16_t kVkDelete = 0x2E;
constexpr uint16_t kVkLWin = 0x5B;
constexpr uint16_t kVkApps = 0x5D;
constexpr uint16_t kVkF1 = 0x70;
constexpr uint16_t kVkF12 = 0x7B;
constexpr uint16_t kVkNumLock = 0x90;
constexpr uint16_t kVkScroll = 0x91;
constexpr uint16_t kVkLShift = 0xA0;
constexpr uint16_t kVkRMenu = 0xA5;

// The keyboard's scan codes of the keys the console may send with vk 0.
struct NavigationKey {
  uint16_t virtual_key;
  int plain, ctrl, alt;  // DOS scan codes, as the key decoder gives them
};
constexpr NavigationKey kNavigation[] = {
    {kVkUp, kScanUp, 0x8D, 0x98},         {kVkDown, kScanDown, 0x91, 0xA0},
    {kVkLeft, kScanLeft, 0x73, 0x9B},     {kVkRight, kScanRight, 0x74, 0x9D},
    {kVkHome, kScanHome, 0x77, 0x97},     {kVkEnd, kScanEnd, 0x75, 0x9F},
    {kVkPrior, kScanPageUp, 0x84, 0x99},  {kVkNext, kScanPageDown, 0x76, 0xA1},
    {kVkInsert, kScanInsert, 0x92, 0xA2}, {kVkDelete, kScanDelete, 0x93, 0xA3},
    {kVkClear, kScanCentre, 0x8F, 0x8F},
};

bool IsModifierAlone(uint16_t vk) {
  return vk == kVkShift || vk == kVkControl || vk == kVkMenu || vk == kVkCapital ||
         vk == kVkNumLock || vk == kVkScroll || vk == kVkPause ||
         (vk >= kVkLWin && vk <= kVkApps) || (vk >= kVkLShift && vk <= kVkRMenu);
}

// The key a navigation key's event names: by its virtual key, or, where the
// console gives none, by the scan code that key has (Home 0x47 and so on).
const NavigationKey* NavigationKeyOf(const WindowsKeyEvent& e) {
  for (const NavigationKey& key : kNavigation) {
    if (e.virtual_key == key.virtual_key) return &key;
    if (e.virtual_key == 0 && e.scan_code == key.plain) return &key;
  }
  return nullptr;
}

bool Press(KeyPress* key, int code, int scan) {
  *key = {code, scan};
  return true;
}

}  // namespace

bool KeyOfWindowsEvent(const WindowsKeyEvent& e, KeyPress* key) {
  if (!e.key_down || IsModifierAlone(e.virtual_key)) return false;
  const bool shift = (e.control_keys & kShiftPressed) != 0;
  bool alt = (e.control_keys & (kLeftAltPressed | kRightAltPressed)) != 0;
  bool ctrl = (e.control_keys & (kLeftCtrlPressed | kRightCtrlPressed)) != 0;
  // AltGr is reported as Ctrl with the right Alt, and gives a character of
  // its own; Ctrl with Alt and no printable character is no AltGr (wine
  // adds a Ctrl to Alt+Backspace).
  if (alt && ctrl && (e.control_keys & kRightAltPressed) != 0 && e.character >= 0x20 &&
      e.character != 0x7F) {
    alt = ctrl = false;
  }
  const uint16_t vk = e.virtual_key;
  if (vk >= kVkF1 && vk <= kVkF12) {
    const int f = vk - kVkF1;
    if (f >= 10)
      return Press(key, 0, (alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : kScanF11) + f - 10);
    return Press(key, 0, (alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : kScanF1) + f);
  }
  // A keypad key with Num Lock on is its digit or point, which the
  // character says; without it, the navigation key it stands for.
  if (const NavigationKey* nav = NavigationKeyOf(e)) {
    const bool keypad_character =
        (e.control_keys & kEnhancedKey) == 0 && e.character >= '0' && e.character <= '9';
    if (!keypad_character || alt)
      return Press(key, 0, alt ? nav->alt : ctrl ? nav->ctrl : nav->plain);
  }
  if (vk == kVkEscape) return Press(key, kKeyEsc, 0);  // wine gives Esc no character
  if (vk == kVkTab) {
    if (alt) return Press(key, 0, kScanAltTab);
    return shift ? Press(key, 0, kScanShiftTab) : Press(key, '\t', 0);
  }
  if (vk == kVkReturn) {
    if (alt)
      return Press(key, 0,
                   (e.control_keys & kEnhancedKey) != 0 ? kScanAltKeypadEnter : kScanAltEnter);
    return Press(key, ctrl ? '\n' : kKeyEnter, 0);
  }
  if (vk == kVkBack) {
    if (alt) return Press(key, 0, kScanAltBackspace);
    return Press(key, ctrl ? 0x7F : kKeyBackspace, 0);
  }
  if (alt) {
    // Alt with a letter or a digit gives that key's own scan code.
    char16_t base = e.character;
    if (vk >= '0' && vk <= '9') base = vk;
    if (vk >= 'A' && vk <= 'Z') base = static_cast<char16_t>(vk - 'A' + 'a');
    const int scan = base > 0 && base < 0x80 ? AltScanCode(static_cast<uint8_t>(base)) : -1;
    return scan >= 0 && Press(key, 0, scan);
  }
  if (ctrl && e.character == 0 && (vk == kVkSpace || vk == '2')) return Press(key, 0, kScanCtrlAt);
  const char16_t c = e.character;
  if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
  if (c < 0x80) return Press(key, c, 0);
  const int byte_775 = CodePageByteFor(c);
  return byte_775 >= 0 && Press(key, byte_775, 0);
}

ControlAction ActionOfControlEvent(unsigned long event) {
  switch (event) {
    case 0:  // CTRL_C_EVENT
    case 1:  // CTRL_BREAK_EVENT
      return ControlAction::kBreak;
    case 2:  // CTRL_CLOSE_EVENT
    case 5:  // CTRL_LOGOFF_EVENT
    case 6:  // CTRL_SHUTDOWN_EVENT
      return ControlAction::kEnd;
    default:
      return ControlAction::kPassOn;
  }
}
