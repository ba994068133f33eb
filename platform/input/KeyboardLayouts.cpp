#include "platform/input/KeyboardLayouts.h"

#include <optional>
#include <vector>

#include "platform/input/Input.h"

namespace murmurquill::platform::input {
namespace {

// One key of a layout. Characters are UTF-16 units; 0 means the column gives nothing.
struct KeyEntry {
  std::uint16_t scan;
  bool extended;
  std::uint32_t vk;
  char16_t plain;
  char16_t shift;
  char16_t ctrl;
  char16_t altGr;
  bool dead;
  const char16_t* name;
};

constexpr char16_t none = 0;

// Keys both layouts share (names are English; the German layout overrides some).
std::vector<KeyEntry> commonKeys() {
  std::vector<KeyEntry> keys = {
      {0x01, false, 0x1B, 0x1B, 0x1B, 0x1B, none, false, u"Esc"},
      {0x0E, false, 0x08, 0x08, 0x08, 0x7F, none, false, u"Backspace"},
      {0x0F, false, 0x09, u'\t', u'\t', none, none, false, u"Tab"},
      {0x1C, false, 0x0D, u'\r', u'\r', u'\n', none, false, u"Enter"},
      {0x1C, true, 0x0D, u'\r', u'\r', u'\n', none, false, u"Num Enter"},
      {0x1D, false, vk::lControl, none, none, none, none, false, u"Ctrl"},
      {0x1D, true, vk::rControl, none, none, none, none, false, u"Right Ctrl"},
      {0x2A, false, vk::lShift, none, none, none, none, false, u"Shift"},
      {0x36, false, vk::rShift, none, none, none, none, false, u"Right Shift"},
      {0x38, false, vk::lMenu, none, none, none, none, false, u"Alt"},
      {0x38, true, vk::rMenu, none, none, none, none, false, u"Right Alt"},
      {0x39, false, vk::space, u' ', u' ', u' ', none, false, u"Space"},
      {0x3A, false, 0x14, none, none, none, none, false, u"Caps Lock"},
      {0x37, false, 0x6A, u'*', u'*', none, none, false, u"Num *"},
      {0x35, true, 0x6F, u'/', u'/', none, none, false, u"Num /"},
      {0x45, true, 0x90, none, none, none, none, false, u"Num Lock"},
      {0x46, false, 0x91, none, none, none, none, false, u"Scroll Lock"},
      {0x47, true, 0x24, none, none, none, none, false, u"Home"},
      {0x48, true, 0x26, none, none, none, none, false, u"Up"},
      {0x49, true, 0x21, none, none, none, none, false, u"Page Up"},
      {0x4B, true, 0x25, none, none, none, none, false, u"Left"},
      {0x4D, true, 0x27, none, none, none, none, false, u"Right"},
      {0x4F, true, 0x23, none, none, none, none, false, u"End"},
      {0x50, true, 0x28, none, none, none, none, false, u"Down"},
      {0x51, true, 0x22, none, none, none, none, false, u"Page Down"},
      {0x52, true, 0x2D, none, none, none, none, false, u"Insert"},
      {0x53, true, vk::deleteKey, none, none, none, none, false, u"Delete"},
      {0x5B, true, vk::lWin, none, none, none, none, false, u"Left Windows"},
      {0x5C, true, vk::rWin, none, none, none, none, false, u"Right Windows"},
      {0x5D, true, 0x5D, none, none, none, none, false, u"Application"},
  };
  static const char16_t* const functionNames[] = {u"F1", u"F2", u"F3", u"F4",  u"F5",  u"F6",
                                                  u"F7", u"F8", u"F9", u"F10", u"F11", u"F12"};
  for (std::uint16_t i = 0; i < 10; ++i) {
    keys.push_back(
        {static_cast<std::uint16_t>(0x3B + i), false, 0x70u + i, none, none, none, none, false, functionNames[i]});
  }
  // The numeric keypad without the extended flag: the navigation keys' virtual keys (Num Lock off).
  const std::vector<KeyEntry> keypad = {
      {0x47, false, 0x24, none, none, none, none, false, u"Num 7"},
      {0x48, false, 0x26, none, none, none, none, false, u"Num 8"},
      {0x49, false, 0x21, none, none, none, none, false, u"Num 9"},
      {0x4A, false, 0x6D, u'-', u'-', none, none, false, u"Num -"},
      {0x4B, false, 0x25, none, none, none, none, false, u"Num 4"},
      {0x4C, false, 0x0C, none, none, none, none, false, u"Num 5"},
      {0x4D, false, 0x27, none, none, none, none, false, u"Num 6"},
      {0x4E, false, 0x6B, u'+', u'+', none, none, false, u"Num +"},
      {0x4F, false, 0x23, none, none, none, none, false, u"Num 1"},
      {0x50, false, 0x28, none, none, none, none, false, u"Num 2"},
      {0x51, false, 0x22, none, none, none, none, false, u"Num 3"},
      {0x52, false, 0x2D, none, none, none, none, false, u"Num 0"},
      {0x53, false, vk::deleteKey, none, none, none, none, false, u"Num Del"},
  };
  keys.insert(keys.end(), keypad.begin(), keypad.end());
  keys.push_back({0x57, false, 0x7A, none, none, none, none, false, functionNames[10]});
  keys.push_back({0x58, false, 0x7B, none, none, none, none, false, functionNames[11]});
  return keys;
}

// Letters by scan code for a QWERTY row layout; the German layout swaps Y and Z.
void addLetters(std::vector<KeyEntry>& keys, bool qwertz) {
  struct Letter {
    std::uint16_t scan;
    char letter;
  };
  static constexpr Letter letters[] = {{0x10, 'Q'}, {0x11, 'W'}, {0x12, 'E'}, {0x13, 'R'}, {0x14, 'T'}, {0x15, 'Y'},
                                       {0x16, 'U'}, {0x17, 'I'}, {0x18, 'O'}, {0x19, 'P'}, {0x1E, 'A'}, {0x1F, 'S'},
                                       {0x20, 'D'}, {0x21, 'F'}, {0x22, 'G'}, {0x23, 'H'}, {0x24, 'J'}, {0x25, 'K'},
                                       {0x26, 'L'}, {0x2C, 'Z'}, {0x2D, 'X'}, {0x2E, 'C'}, {0x2F, 'V'}, {0x30, 'B'},
                                       {0x31, 'N'}, {0x32, 'M'}};
  static const char16_t* const names[26] = {u"A", u"B", u"C", u"D", u"E", u"F", u"G", u"H", u"I",
                                            u"J", u"K", u"L", u"M", u"N", u"O", u"P", u"Q", u"R",
                                            u"S", u"T", u"U", u"V", u"W", u"X", u"Y", u"Z"};
  for (const auto& entry : letters) {
    char letter = entry.letter;
    if (qwertz && letter == 'Y')
      letter = 'Z';
    else if (qwertz && letter == 'Z')
      letter = 'Y';
    char16_t altGr = none;
    if (qwertz && letter == 'Q') altGr = u'@';
    if (qwertz && letter == 'E') altGr = u'\u20AC';
    if (qwertz && letter == 'M') altGr = u'\u00B5';
    const auto upper = static_cast<char16_t>(letter);
    keys.push_back({entry.scan, false, static_cast<std::uint32_t>(letter), static_cast<char16_t>(upper + 0x20), upper,
                    static_cast<char16_t>(upper - 0x40), altGr, false, names[letter - 'A']});
  }
}

std::vector<KeyEntry> usKeys() {
  auto keys = commonKeys();
  addLetters(keys, false);
  static constexpr char16_t shifted[] = u"!@#$%^&*()";
  static const char16_t* const digitNames[] = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"0"};
  for (std::uint16_t i = 0; i < 10; ++i) {
    const char16_t digit = i == 9 ? u'0' : static_cast<char16_t>(u'1' + i);
    keys.push_back({static_cast<std::uint16_t>(0x02 + i), false, static_cast<std::uint32_t>(digit), digit, shifted[i],
                    none, none, false, digitNames[i]});
  }
  const std::vector<KeyEntry> punctuation = {
      {0x0C, false, 0xBD, u'-', u'_', 0x1F, none, false, u"-"},
      {0x0D, false, 0xBB, u'=', u'+', none, none, false, u"="},
      {0x1A, false, 0xDB, u'[', u'{', 0x1B, none, false, u"["},
      {0x1B, false, 0xDD, u']', u'}', 0x1D, none, false, u"]"},
      {0x27, false, 0xBA, u';', u':', none, none, false, u";"},
      {0x28, false, 0xDE, u'\'', u'"', none, none, false, u"'"},
      {0x29, false, 0xC0, u'`', u'~', none, none, false, u"`"},
      {0x2B, false, 0xDC, u'\\', u'|', 0x1C, none, false, u"\\"},
      {0x33, false, 0xBC, u',', u'<', none, none, false, u","},
      {0x34, false, 0xBE, u'.', u'>', none, none, false, u"."},
      {0x35, false, 0xBF, u'/', u'?', none, none, false, u"/"},
      {0x56, false, 0xE2, u'\\', u'|', 0x1C, none, false, u"\\"},
  };
  keys.insert(keys.end(), punctuation.begin(), punctuation.end());
  return keys;
}

std::vector<KeyEntry> germanKeys() {
  auto keys = commonKeys();
  addLetters(keys, true);
  static constexpr char16_t shifted[] = u"!\"\u00A7$%&/()=";
  static constexpr char16_t altGr[] = {none, u'\u00B2', u'\u00B3', none, none, none, u'{', u'[', u']', u'}'};
  static const char16_t* const digitNames[] = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"0"};
  for (std::uint16_t i = 0; i < 10; ++i) {
    const char16_t digit = i == 9 ? u'0' : static_cast<char16_t>(u'1' + i);
    keys.push_back({static_cast<std::uint16_t>(0x02 + i), false, static_cast<std::uint32_t>(digit), digit, shifted[i],
                    none, altGr[i], false, digitNames[i]});
  }
  const std::vector<KeyEntry> punctuation = {
      {0x0C, false, 0xDB, u'\u00DF', u'?', none, u'\\', false, u"\u00DF"},
      {0x0D, false, 0xDD, u'\u00B4', u'`', none, none, true, u"AKUT"},
      {0x1A, false, 0xBA, u'\u00FC', u'\u00DC', none, none, false, u"\u00DC"},
      {0x1B, false, 0xBB, u'+', u'*', none, u'~', false, u"+"},
      {0x27, false, 0xC0, u'\u00F6', u'\u00D6', none, none, false, u"\u00D6"},
      {0x28, false, 0xDE, u'\u00E4', u'\u00C4', none, none, false, u"\u00C4"},
      {0x29, false, 0xDC, u'^', u'\u00B0', none, none, true, u"ZIRKUMFLEX"},
      {0x2B, false, 0xBF, u'#', u'\'', none, none, false, u"#"},
      {0x33, false, 0xBC, u',', u';', none, none, false, u","},
      {0x34, false, 0xBE, u'.', u':', none, none, false, u"."},
      {0x35, false, 0xBD, u'-', u'_', none, none, false, u"-"},
      {0x56, false, 0xE2, u'<', u'>', none, u'|', false, u"<"},
  };
  keys.insert(keys.end(), punctuation.begin(), punctuation.end());
  struct Rename {
    std::uint16_t scan;
    bool extended;
    const char16_t* name;
  };
  static constexpr Rename renames[] = {
      {0x1D, false, u"Strg"},      {0x1D, true, u"Strg-Rechts"},      {0x38, true, u"Alt Gr"},
      {0x2A, false, u"Umschalt"},  {0x36, false, u"Umschalt Rechts"}, {0x39, false, u"Leer"},
      {0x1C, false, u"Eingabe"},   {0x0E, false, u"R\u00FCck"},       {0x53, true, u"Entf"},
      {0x3A, false, u"Feststell"}, {0x5B, true, u"Linke Windows"},    {0x5C, true, u"Rechte Windows"},
  };
  for (auto& key : keys) {
    for (const auto& rename : renames) {
      if (key.scan == rename.scan && key.extended == rename.extended) key.name = rename.name;
    }
  }
  return keys;
}

const std::vector<KeyEntry>* tableOf(KeyboardLayout layout) {
  static const std::vector<KeyEntry> us = usKeys();
  static const std::vector<KeyEntry> german = germanKeys();
  if (layout == usEnglishLayout) return &us;
  if (layout == germanLayout) return &german;
  return nullptr;
}

const KeyEntry* byScan(const std::vector<KeyEntry>& table, std::uint16_t scan, bool extended) {
  for (const auto& key : table) {
    if (key.scan == scan && key.extended == extended) return &key;
  }
  return nullptr;
}

const KeyEntry* byVk(const std::vector<KeyEntry>& table, std::uint32_t key) {
  switch (key) {
    case vk::shift:
      key = vk::lShift;
      break;
    case vk::control:
      key = vk::lControl;
      break;
    case vk::menu:
      key = vk::lMenu;
      break;
    default:
      break;
  }
  for (const auto& entry : table) {
    if (entry.vk == key) return &entry;
  }
  return nullptr;
}

std::uint32_t unsided(std::uint32_t key) {
  switch (key) {
    case vk::lShift:
    case vk::rShift:
      return vk::shift;
    case vk::lControl:
    case vk::rControl:
      return vk::control;
    case vk::lMenu:
    case vk::rMenu:
      return vk::menu;
    default:
      return key;
  }
}

}  // namespace

std::uint32_t mapVirtualKey(std::uint32_t code, std::uint32_t mapType, KeyboardLayout layout) {
  const auto* table = tableOf(layout);
  if (!table) return 0;
  switch (mapType) {
    case mapvkVkToVsc:
    case mapvkVkToVscEx: {
      const KeyEntry* entry = byVk(*table, code);
      if (!entry) return 0;
      if (mapType == mapvkVkToVscEx && entry->extended) return 0xE000u | entry->scan;
      return entry->scan;
    }
    case mapvkVscToVk:
    case mapvkVscToVkEx: {
      const bool extended = mapType == mapvkVscToVkEx && (code & 0xFF00u) == 0xE000u;
      const KeyEntry* entry = byScan(*table, static_cast<std::uint16_t>(code & 0xFFu), extended);
      if (!entry) return 0;
      return mapType == mapvkVscToVk ? unsided(entry->vk) : entry->vk;
    }
    default:
      return 0;
  }
}

TranslatedKey toUnicode(std::uint32_t key, std::uint32_t scanCode, std::span<const std::uint8_t, 256> keyState,
                        KeyboardLayout layout) {
  const auto* table = tableOf(layout);
  if (!table || scanCode == 0) return {};
  const KeyEntry* entry = byVk(*table, key);
  if (!entry) return {};
  auto down = [&](std::uint32_t k) { return (keyState[k] & 0x80) != 0; };
  const bool shift = down(vk::shift) || down(vk::lShift) || down(vk::rShift);
  const bool ctrl = down(vk::control) || down(vk::lControl) || down(vk::rControl);
  const bool alt = down(vk::menu) || down(vk::lMenu) || down(vk::rMenu);
  char16_t unit = none;
  if (ctrl && alt)
    unit = entry->altGr;
  else if (ctrl)
    unit = entry->ctrl;
  else if (alt)
    unit = none;
  else
    unit = shift ? entry->shift : entry->plain;
  if (unit == none) return {};
  if (entry->dead && !ctrl && !alt) return TranslatedKey{-1, {}};
  return TranslatedKey{1, std::u16string(1, unit)};
}

std::u16string keyNameText(std::int32_t lParam) { return keyNameText(lParam, keyboardLayout(0)); }

std::u16string keyNameText(std::int32_t lParam, KeyboardLayout layout) {
  const auto* table = tableOf(layout);
  if (!table) return {};
  const auto bits = static_cast<std::uint32_t>(lParam);
  const auto scan = static_cast<std::uint16_t>((bits >> 16) & 0xFFu);
  const bool extended = (bits & 0x01000000u) != 0;
  const KeyEntry* entry = byScan(*table, scan, extended);
  if (!entry && extended) entry = byScan(*table, scan, false);
  return entry ? std::u16string(entry->name) : std::u16string();
}

bool layoutHasAltGrKey(KeyboardLayout layout) { return layout == germanLayout; }

}  // namespace murmurquill::platform::input
