#include "platform/input/X11Keyboard.h"

#include <fcntl.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/input/Desktop.h"
#include "platform/input/X11RootEvents.h"
#include "platform/x11/XcbConnection.h"
#include "platform/x11/XcbXkb.h"

namespace murmurquill::platform::input {

namespace {

struct SymbolKey {
  xkb_keysym_t symbol;
  std::uint32_t vk;
};

// The keys a virtual key names, by the symbol of their first level.
constexpr SymbolKey symbolKeys[] = {
    {XKB_KEY_BackSpace, 0x08}, {XKB_KEY_Tab, 0x09},         {XKB_KEY_Return, 0x0D},
    {XKB_KEY_Pause, 0x13},     {XKB_KEY_Caps_Lock, 0x14},   {XKB_KEY_Escape, 0x1B},
    {XKB_KEY_space, 0x20},     {XKB_KEY_Prior, 0x21},       {XKB_KEY_Next, 0x22},
    {XKB_KEY_End, 0x23},       {XKB_KEY_Home, 0x24},        {XKB_KEY_Left, 0x25},
    {XKB_KEY_Up, 0x26},        {XKB_KEY_Right, 0x27},       {XKB_KEY_Down, 0x28},
    {XKB_KEY_Print, 0x2C},     {XKB_KEY_Insert, 0x2D},      {XKB_KEY_Delete, 0x2E},
    {XKB_KEY_Super_L, 0x5B},   {XKB_KEY_Super_R, 0x5C},     {XKB_KEY_Menu, 0x5D},
    {XKB_KEY_Num_Lock, 0x90},  {XKB_KEY_Scroll_Lock, 0x91}, {XKB_KEY_Shift_L, 0xA0},
    {XKB_KEY_Shift_R, 0xA1},   {XKB_KEY_Control_L, 0xA2},   {XKB_KEY_Control_R, 0xA3},
    {XKB_KEY_Alt_L, 0xA4},     {XKB_KEY_Alt_R, 0xA5},       {XKB_KEY_ISO_Level3_Shift, 0xA5},
};

std::uint32_t vkOfSymbol(xkb_keysym_t symbol) {
  if (symbol >= XKB_KEY_a && symbol <= XKB_KEY_z) return 'A' + (symbol - XKB_KEY_a);
  if (symbol >= XKB_KEY_A && symbol <= XKB_KEY_Z) return 'A' + (symbol - XKB_KEY_A);
  if (symbol >= XKB_KEY_0 && symbol <= XKB_KEY_9) return '0' + (symbol - XKB_KEY_0);
  if (symbol >= XKB_KEY_F1 && symbol <= XKB_KEY_F24) return 0x70 + (symbol - XKB_KEY_F1);
  for (const auto& key : symbolKeys) {
    if (key.symbol == symbol) return key.vk;
  }
  return 0;
}

struct ScanCode {
  std::uint32_t scan = 0;
  bool extended = false;
};

// PC set-1 scan codes of evdev keycodes: the same number below 0x59, the extended keys listed.
ScanCode scanOfKeycode(std::uint32_t keycode) {
  const std::uint32_t evdev = keycode >= 8 ? keycode - 8 : 0;
  static const std::map<std::uint32_t, ScanCode> extended = {
      {96, {0x1C, true}},  {97, {0x1D, true}},  {98, {0x35, true}},  {100, {0x38, true}}, {102, {0x47, true}},
      {103, {0x48, true}}, {104, {0x49, true}}, {105, {0x4B, true}}, {106, {0x4D, true}}, {107, {0x4F, true}},
      {108, {0x50, true}}, {109, {0x51, true}}, {110, {0x52, true}}, {111, {0x53, true}}, {125, {0x5B, true}},
      {126, {0x5C, true}}, {127, {0x5D, true}}};
  if (auto it = extended.find(evdev); it != extended.end()) return it->second;
  // 84 and 85 carry the third-level shift and a Japanese key in X keymaps, no key of a PC keyboard.
  if (evdev == 84 || evdev == 85) return {};
  return evdev < 0x59 ? ScanCode{evdev, false} : ScanCode{};
}

struct LayoutLanguage {
  std::string_view stem;  // the keymap's layout name up to its first variant word
  std::uint16_t language;
};

// The language of a keymap layout by the start of its name ("German (Austria, no dead keys)"
// starts with "German (Austria"); the longest stem that fits wins.
constexpr LayoutLanguage layoutLanguages[] = {
    {"English", 0x0409}, {"English (US", 0x0409},     {"English (UK", 0x0809},
    {"German", 0x0407},  {"German (Austria", 0x0C07}, {"German (Switzerland", 0x0807},
    {"French", 0x040C},  {"French (Canada", 0x0C0C},  {"French (Switzerland", 0x100C},
    {"Belgian", 0x080C}, {"Polish", 0x0415},          {"Spanish", 0x0C0A},
    {"Italian", 0x0410}, {"Portuguese", 0x0816},      {"Portuguese (Brazil", 0x0416},
    {"Czech", 0x0405},   {"Slovak", 0x041B},          {"Hungarian", 0x040E},
    {"Swedish", 0x041D}, {"Norwegian", 0x0414},       {"Danish", 0x0406},
    {"Finnish", 0x040B}, {"Dutch", 0x0413},           {"Russian", 0x0419},
    {"Turkish", 0x041F},
};

// A language the table lacks is still a layout of its own, not US English.
constexpr std::uint16_t unknownLanguage = 0x1000;

// A layout's handle as the system gives it: the language in the low word, and in the high word
// the language again for its primary layout or a layout id (0xF000 and up) for any other, here
// derived from the name so that each layout keeps its handle across keymap changes and runs.
KeyboardLayout layoutOfName(const char* name) {
  const std::string_view full = name ? name : "";
  const LayoutLanguage* best = nullptr;
  for (const auto& entry : layoutLanguages) {
    if (full.starts_with(entry.stem) && (!best || entry.stem.size() > best->stem.size())) best = &entry;
  }
  const std::uint16_t language = best ? best->language : unknownLanguage;
  const bool primary =
      best && (full.size() == best->stem.size() || (full.size() == best->stem.size() + 1 && full.back() == ')'));
  if (primary) return (static_cast<KeyboardLayout>(language) << 16) | language;
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : full) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return (static_cast<KeyboardLayout>(0xF000u | (hash & 0x0FFFu)) << 16) | language;
}

bool isPrintable(xkb_keysym_t symbol) {
  const std::uint32_t c = xkb_keysym_to_utf32(symbol);
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0);
}

// Whether a layout of the keymap types with AltGr: its right Alt key carries the third-level shift
// or the group switch, and holding it makes some key give a character other than its own.
bool groupTypesWithAltGr(xkb_keymap* keymap, xkb_layout_index_t group) {
  const xkb_keycode_t rightAlt = xkb_keymap_key_by_name(keymap, "RALT");
  if (rightAlt == XKB_KEYCODE_INVALID) return false;
  const xkb_keysym_t* symbols = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap, rightAlt, group, 0, &symbols) < 1) return false;
  if (symbols[0] != XKB_KEY_ISO_Level3_Shift && symbols[0] != XKB_KEY_Mode_switch) return false;
  xkb_state* plain = xkb_state_new(keymap);
  xkb_state* held = xkb_state_new(keymap);
  bool found = false;
  if (plain && held) {
    xkb_state_update_mask(plain, 0, 0, 0, 0, 0, group);
    xkb_state_update_mask(held, 0, 0, 0, 0, 0, group);
    xkb_state_update_key(held, rightAlt, XKB_KEY_DOWN);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); !found && code <= xkb_keymap_max_keycode(keymap);
         ++code) {
      if (code == rightAlt) continue;
      const xkb_keysym_t withAltGr = xkb_state_key_get_one_sym(held, code);
      found = isPrintable(withAltGr) && withAltGr != xkb_state_key_get_one_sym(plain, code);
    }
  }
  if (held) xkb_state_unref(held);
  if (plain) xkb_state_unref(plain);
  return found;
}

// What a passive grab takes: a keycode, or a pointer button by its mapped number.
struct GrabTarget {
  bool button = false;
  std::uint32_t code = 0;
};

// The X button a button's virtual key names; 0 for any other key.
std::uint32_t buttonOfVk(std::uint32_t vk) {
  switch (vk) {
    case vk::lButton:
      return 1;
    case vk::mButton:
      return 2;
    case vk::rButton:
      return 3;
    case vk::xButton1:
      return 8;
    case vk::xButton2:
      return 9;
    default:
      return 0;
  }
}

}  // namespace

struct X11Keyboard::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::uint8_t xinputOpcode = 0;
  std::uint8_t xkbEvent = 0;
  std::uint16_t xtestDevice = 0;
  std::uint16_t xtestPointer = 0;
  std::int32_t coreDevice = -1;
  xkb_context* context = nullptr;
  std::shared_ptr<X11RootEvents> events;  // the display's event connection, `connection`
  std::atomic<bool> delivering{false};

  std::mutex mutex;  // guards the tables and the keys in flight
  std::array<std::uint32_t, 256> vkOfKeycode{};
  std::map<std::uint32_t, std::uint32_t> keycodeOfVk;
  KeyboardLayout currentLayout = usEnglishLayout;
  std::map<KeyboardLayout, bool> altGrOfLayout;  // the layouts of the current keymap
  struct Sent {
    std::uint32_t keycode;
    bool down;
    std::uint64_t extraInfo;
  };
  std::deque<Sent> inFlight;
  // The pointer mapping: the button number each physical button gives, which raw events do not
  // apply; the applications, and grabs, see the mapped number (a left-handed "pointer = 3 2 1").
  std::vector<std::uint8_t> pointerMap;

  std::mutex grabMutex;  // guards the grab connection and what it holds; taken before `mutex`
  xcb_connection_t* grabber = nullptr;
  xcb_window_t grabberRoot = 0;
  struct Held {
    int holds = 0;
    std::vector<std::uint16_t> modifiers;  // the grabs taken for the key
    bool contested = false;                // another client has the key with some modifiers
  };
  std::map<std::uint32_t, Held> heldKeys;     // by keycode
  // A contested key pressed with the other client's modifiers would go to that client (the
  // window manager's Alt+Escape, which sends the focus away): while a person holds modifiers no
  // grab of ours covers, the whole keyboard is ours, until they are up and every key pressed
  // meanwhile is released.
  bool keyboardTaken = false;
  std::set<std::uint32_t> pressedWhileTaken;
  std::set<std::uint32_t> othersDown;               // keys down that this process did not send
  std::array<std::uint16_t, 256> modifierOfKeycode{};  // the server's modifier map, read with a contested hold
  std::uint16_t lockBits = 0;
  std::map<std::uint32_t, Held> heldButtons;  // by the button's number after the pointer mapping
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint16_t>> hotKeys;  // (modifiers, keycode)

  std::unique_ptr<X11RootEvents::Subscription> reading;  // first to go: no event is handled after

  ~Impl() {
    reading.reset();
    if (grabber) xcb_disconnect(grabber);
    if (context) xkb_context_unref(context);
  }

  GrabTarget holdTarget(std::uint32_t vk);

  std::uint32_t keycodeFor(std::uint32_t vk) {
    // The generic modifiers are sent as their left keys.
    if (vk == vk::shift) vk = vk::lShift;
    if (vk == vk::control) vk = vk::lControl;
    if (vk == vk::menu) vk = vk::lMenu;
    std::lock_guard lock(mutex);
    auto it = keycodeOfVk.find(vk);
    return it == keycodeOfVk.end() ? 0 : it->second;
  }

  // The grab connection (grabMutex held); null once it failed, and its grabs went with it.
  xcb_connection_t* grabConnection() {
    if (!grabber) return nullptr;
    if (xcb_connection_has_error(grabber)) {
      heldKeys.clear();
      heldButtons.clear();
      keyboardTaken = false;
      pressedWhileTaken.clear();
      hotKeys.clear();
      return nullptr;
    }
    // An active grab sends its key and button events here; nobody wants them, but they must not
    // pile up.
    while (xcb_generic_event_t* event = xcb_poll_for_event(grabber)) std::free(event);
    return grabber;
  }

  // The modifier bit of the key a virtual key names, from the server's modifier map; 0 for none.
  std::uint16_t modifierOfVk(xcb_connection_t* c, std::uint32_t vk) {
    const std::uint32_t keycode = keycodeFor(vk);
    if (keycode == 0) return 0;
    auto* map = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!map) return 0;
    std::uint16_t mask = 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
    const int perModifier = map->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
      for (int i = 0; i < perModifier; ++i) {
        if (codes[modifier * perModifier + i] == keycode) mask = static_cast<std::uint16_t>(1u << modifier);
      }
    }
    std::free(map);
    return mask;
  }

  // Every combination of the lock modifiers (Caps, Num and Scroll Lock) the server has, none first:
  // a grab matches only the exact modifier state, and a lit lock is part of it.
  std::vector<std::uint16_t> lockCombinations(xcb_connection_t* c) {
    std::vector<std::uint16_t> locks = {XCB_MOD_MASK_LOCK};
    for (const std::uint32_t vk : {0x90u, 0x91u}) {  // Num Lock, Scroll Lock
      const std::uint16_t mask = modifierOfVk(c, vk);
      if (mask != 0 && std::find(locks.begin(), locks.end(), mask) == locks.end()) locks.push_back(mask);
    }
    std::vector<std::uint16_t> combinations;
    for (std::uint32_t subset = 0; subset < (1u << locks.size()); ++subset) {
      std::uint16_t mask = 0;
      for (std::size_t i = 0; i < locks.size(); ++i) {
        if (subset & (1u << i)) mask |= locks[i];
      }
      combinations.push_back(mask);
    }
    return combinations;
  }

  // One passive grab of the key (or of the pointer button) on the root window: the X error code,
  // 0 when taken. A button's grab takes the pointer until its release, as a key's takes the
  // keyboard, and neither is frozen meanwhile.
  std::uint8_t grab(xcb_connection_t* c, std::uint16_t modifiers, GrabTarget target) {
    const auto cookie =
        target.button ? xcb_grab_button_checked(c, 0, grabberRoot, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                static_cast<std::uint8_t>(target.code), modifiers)
                      : xcb_grab_key_checked(c, 0, grabberRoot, modifiers, static_cast<xcb_keycode_t>(target.code),
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (!error) return xcb_connection_has_error(c) ? 255 : 0;
    const std::uint8_t code = error->error_code;
    std::free(error);
    return code;
  }

  // Ends the grabs and waits until the server has done so.
  void ungrab(xcb_connection_t* c, GrabTarget target, const std::vector<std::uint16_t>& modifiers) {
    for (const std::uint16_t mask : modifiers) {
      if (target.button) {
        xcb_ungrab_button(c, static_cast<std::uint8_t>(target.code), grabberRoot, mask);
      } else {
        xcb_ungrab_key(c, static_cast<xcb_keycode_t>(target.code), grabberRoot, mask);
      }
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  // Event thread: a key went down or up. Our own keys (text delivery's Ctrl+V) never take the
  // keyboard: it would take their own V from the window they are sent to.
  void followForContestedHolds(std::uint32_t keycode, bool down, bool ours) {
    std::lock_guard lock(grabMutex);
    if (down && !ours) {
      othersDown.insert(keycode);
    } else if (!down) {
      othersDown.erase(keycode);
    }
    if (down && keyboardTaken) pressedWhileTaken.insert(keycode);
    if (!down) pressedWhileTaken.erase(keycode);
    if (xcb_connection_t* c = grabConnection()) takeKeyboardForContestedHolds(c);
  }

  // Under grabMutex: whether modifiers a person holds now make some contested held key another
  // client's, i.e. no grab of ours covers that state of the key with the locks lit now.
  bool contestedStateHeld(xcb_connection_t* c) const {
    std::uint16_t mods = 0;
    for (const std::uint32_t keycode : othersDown) mods |= keycode < modifierOfKeycode.size() ? modifierOfKeycode[keycode] : 0;
    mods = static_cast<std::uint16_t>(mods & ~lockBits);
    if (mods == 0) return false;
    if (std::none_of(heldKeys.begin(), heldKeys.end(), [](const auto& held) { return held.second.contested; })) {
      return false;
    }
    std::uint16_t state = mods;
    if (auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, grabberRoot), nullptr)) {
      state = static_cast<std::uint16_t>(state | (pointer->mask & lockBits));
      std::free(pointer);
    }
    for (const auto& [keycode, held] : heldKeys) {
      if (held.contested && std::find(held.modifiers.begin(), held.modifiers.end(), state) == held.modifiers.end()) {
        return true;
      }
    }
    return false;
  }

  // Under grabMutex: takes or gives back the whole keyboard as contestedStateHeld says, keeping
  // it until every key pressed while it was taken is released (its release must not reach a
  // window that never had its press).
  void takeKeyboardForContestedHolds(xcb_connection_t* c) {
    const bool wanted = !pressedWhileTaken.empty() || contestedStateHeld(c);
    if (wanted && !keyboardTaken) {
      auto* reply = xcb_grab_keyboard_reply(
          c, xcb_grab_keyboard(c, 0, grabberRoot, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
      // Refused while another client has it (a window manager's own grab): as before, the key
      // then reaches that client.
      keyboardTaken = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
      std::free(reply);
    } else if (!wanted && keyboardTaken) {
      xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      keyboardTaken = false;
    }
  }

  // Under grabMutex: the modifier bits of the keycodes and the lock modifiers, for contested holds.
  void readModifierMap(xcb_connection_t* c) {
    modifierOfKeycode.fill(0);
    lockBits = 0;
    for (const std::uint16_t mask : lockCombinations(c)) lockBits |= mask;
    auto* map = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!map) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < map->keycodes_per_modifier; ++i) {
        const xcb_keycode_t code = codes[modifier * map->keycodes_per_modifier + i];
        if (code != 0) modifierOfKeycode[code] |= static_cast<std::uint16_t>(1u << modifier);
      }
    }
    std::free(map);
  }

  // Takes every one of the modifier states or none of them: the X error that refused one, else 0.
  std::uint8_t grabAll(xcb_connection_t* c, GrabTarget target, const std::vector<std::uint16_t>& modifiers,
                       std::vector<std::uint16_t>& taken) {
    for (const std::uint16_t mask : modifiers) {
      if (const std::uint8_t error = grab(c, mask, target); error != 0) {
        ungrab(c, target, taken);
        taken.clear();
        return error;
      }
      taken.push_back(mask);
    }
    return 0;
  }

  // Reads the keymap and the effective layout again (at start and after XKB notifications).
  bool reload() {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection, coreDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    xkb_state* state = xkb_x11_state_new_from_device(keymap, connection, coreDevice);
    std::array<std::uint32_t, 256> byKeycode{};
    std::map<std::uint32_t, std::uint32_t> byVk;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap) && code < 256;
         ++code) {
      const xkb_keysym_t* symbols = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &symbols) < 1) continue;
      const std::uint32_t vk = vkOfSymbol(symbols[0]);
      if (vk == 0) continue;
      byKeycode[code] = vk;
      // The first key with the symbol, unless only a later one is a key of a PC keyboard (AltGr's
      // symbol also sits on a keycode no keyboard has).
      auto [it, added] = byVk.emplace(vk, code);
      if (!added && scanOfKeycode(it->second).scan == 0 && scanOfKeycode(code).scan != 0) it->second = code;
    }
    const xkb_layout_index_t group = state ? xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    const KeyboardLayout layout = layoutOfName(xkb_keymap_layout_get_name(keymap, group));
    std::map<KeyboardLayout, bool> altGr;
    for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts(keymap); ++g) {
      altGr[layoutOfName(xkb_keymap_layout_get_name(keymap, g))] = groupTypesWithAltGr(keymap, g);
    }
    if (state) xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    std::lock_guard lock(mutex);
    vkOfKeycode = byKeycode;
    keycodeOfVk = std::move(byVk);
    currentLayout = layout;
    altGrOfLayout = std::move(altGr);
    return true;
  }

  void deliver(std::uint32_t keycode, bool down, std::uint16_t source, std::uint32_t time) {
    std::uint32_t vk = 0;
    std::uint64_t extraInfo = 0;
    bool altGr = false;
    bool ours = false;
    const bool injected = source == xtestDevice;
    {
      std::lock_guard lock(mutex);
      vk = keycode < vkOfKeycode.size() ? vkOfKeycode[keycode] : 0;
      const auto found = altGrOfLayout.find(currentLayout);
      altGr = found != altGrOfLayout.end() && found->second;
      if (injected) {
        // Ours come back in order; one the server never echoed must not leave every later key of
        // ours unmarked, so the first match counts and what was before it is forgotten.
        auto match = std::find_if(inFlight.begin(), inFlight.end(),
                                  [&](const Sent& sent) { return sent.keycode == keycode && sent.down == down; });
        if (match != inFlight.end()) {
          extraInfo = match->extraInfo;
          inFlight.erase(inFlight.begin(), match + 1);
          ours = true;
        }
      }
    }
    followForContestedHolds(keycode, down, ours);
    if (vk == 0 || !delivering.load()) return;
    const ScanCode scan = scanOfKeycode(keycode);
    const auto event = [&](std::uint32_t key, ScanCode code) {
      detail::PendingEvent pending;
      pending.isKeyboard = true;
      pending.down = down;
      pending.fromDisplay = true;
      pending.keyVk = key;
      pending.keyboard.vkCode = key;
      pending.keyboard.scanCode = code.scan;
      pending.keyboard.flags =
          (code.extended ? llkhfExtended : 0u) | (down ? 0u : llkhfUp) | (injected ? llkhfInjected : 0u);
      pending.keyboard.time = time;
      pending.keyboard.extraInfo = extraInfo;
      detail::Desktop::get().enqueue(std::move(pending));
    };
    if (vk == vk::rMenu && altGr) event(vk::lControl, ScanCode{0x21D, false});
    event(vk, scan);
  }

  void deliverButton(std::uint32_t button, bool down, std::uint16_t source, std::uint32_t time) {
    detail::PendingEvent pending;
    pending.isKeyboard = false;
    pending.down = down;
    pending.fromDisplay = true;
    switch (button) {
      case 1:
        pending.message = down ? wmLButtonDown : wmLButtonUp;
        pending.keyVk = vk::lButton;
        break;
      case 2:
        pending.message = down ? wmMButtonDown : wmMButtonUp;
        pending.keyVk = vk::mButton;
        break;
      case 3:
        pending.message = down ? wmRButtonDown : wmRButtonUp;
        pending.keyVk = vk::rButton;
        break;
      case 8:
      case 9:
        pending.message = down ? wmXButtonDown : wmXButtonUp;
        pending.keyVk = button == 8 ? vk::xButton1 : vk::xButton2;
        pending.mouse.mouseData = static_cast<std::uint32_t>(button == 8 ? 1 : 2) << 16;
        break;
      default:
        return;  // the wheel's steps and buttons no mouse message names
    }
    if (!delivering.load()) return;
    // A raw event has no position: the pointer's now is the nearest the server can tell, and the
    // hooks that ask which window was clicked want one.
    if (auto* pointer = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr)) {
      pending.mouse.x = pointer->root_x;
      pending.mouse.y = pointer->root_y;
      std::free(pointer);
    }
    pending.mouse.flags = source == xtestPointer ? llmhfInjected : 0u;
    pending.mouse.time = time;
    detail::Desktop::get().enqueue(std::move(pending));
  }

  void handle(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_GE_GENERIC) {
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
      if (generic->extension != xinputOpcode) return;
      if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS || generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
        deliverButton(mappedButton(raw->detail), generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS, raw->sourceid,
                      raw->time);
        return;
      }
      if (generic->event_type != XCB_INPUT_RAW_KEY_PRESS && generic->event_type != XCB_INPUT_RAW_KEY_RELEASE) return;
      const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
      deliver(raw->detail, generic->event_type == XCB_INPUT_RAW_KEY_PRESS, raw->sourceid, raw->time);
    } else if (xkbEvent != 0 && type == xkbEvent) {
      reload();
    } else if (type == XCB_MAPPING_NOTIFY &&
               reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_POINTER) {
      readPointerMap();
    }
  }

  // The server's pointer mapping (sent to every client when it changes); without an answer the
  // buttons keep their own numbers.
  void readPointerMap() {
    std::vector<std::uint8_t> map;
    if (auto* reply = xcb_get_pointer_mapping_reply(connection, xcb_get_pointer_mapping(connection), nullptr)) {
      const std::uint8_t* logical = xcb_get_pointer_mapping_map(reply);
      map.assign(logical, logical + xcb_get_pointer_mapping_map_length(reply));
      std::free(reply);
    }
    std::lock_guard lock(mutex);
    pointerMap = std::move(map);
  }

  // The number applications see for a physical button (0: disabled by the mapping).
  std::uint32_t mappedButton(std::uint32_t physical) {
    std::lock_guard lock(mutex);
    return physical >= 1 && physical <= pointerMap.size() ? pointerMap[physical - 1] : physical;
  }
};

X11Keyboard::X11Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Keyboard::~X11Keyboard() = default;

std::shared_ptr<X11Keyboard> X11Keyboard::connect() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  // The display's one event connection, whose thread the window facts may share: replies are
  // read on it here and by the reloads, and it sends what `send` is given.
  auto events = X11RootEvents::forDisplay(name);
  if (!events) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->events = events;
  impl->connection = events->connection();
  xcb_connection_t* c = impl->connection;
  impl->root = events->root();

  const auto* xinput = xcb_get_extension_data(c, &xcb_input_id);
  const auto* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (!xinput || !xinput->present || !xtest || !xtest->present) return nullptr;
  impl->xinputOpcode = xinput->major_opcode;
  auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  const bool xi2 = version && version->major_version >= 2;
  std::free(version);
  if (!xi2) return nullptr;
  // The slave device XTest's keys come from.
  auto* devices = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
  if (!devices) return nullptr;
  for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem; xcb_input_xi_device_info_next(&it)) {
    const std::string device(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
    if (device.find("XTEST") == std::string::npos) continue;
    if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD) impl->xtestDevice = it.data->deviceid;
    if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) impl->xtestPointer = it.data->deviceid;
  }
  std::free(devices);
  if (impl->xtestDevice == 0) return nullptr;

  std::uint8_t xkbFirstEvent = 0;
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbFirstEvent, nullptr)) {
    return nullptr;
  }
  impl->xkbEvent = xkbFirstEvent;
  impl->coreDevice = xkb_x11_get_core_keyboard_device_id(c);
  impl->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (impl->coreDevice < 0 || !impl->context || !impl->reload()) return nullptr;
  // Opened here rather than when a key is first held: connecting reads the authority file
  // through a library that keeps its name in a static buffer, so connections are made on one
  // thread. Without it the keyboard works; holds and hotkeys then have no server to ask.
  if (auto grabs = x11::connectScreen(name)) {
    impl->grabber = grabs->connection;
    impl->grabberRoot = grabs->root;
  }
  // Read before the events are asked for, so that none of them is passed over.
  Impl* rawImpl = impl.get();
  impl->reading = events->subscribe({[rawImpl](const xcb_generic_event_t& event) { rawImpl->handle(&event); }, {}});
  impl->readPointerMap();
  const std::uint16_t xkbEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                 XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                 XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                 XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events(c, static_cast<xcb_xkb_device_spec_t>(impl->coreDevice), xkbEvents, 0, xkbEvents, mapParts,
                        mapParts, nullptr);
  // The effective layout changes with the group: only those state changes are asked for.
  xcb_xkb_select_events_details_t details{};
  details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
  details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
  xcb_xkb_select_events_aux(c, static_cast<xcb_xkb_device_spec_t>(impl->coreDevice), XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                            0, 0, 0, &details);

  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
        XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
            XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
  xcb_input_xi_select_events(c, impl->root, 1, &raw.head);
  xcb_flush(c);
  if (xcb_connection_has_error(c)) return nullptr;
  return std::make_shared<X11Keyboard>(std::move(impl));
}

std::uint32_t X11Keyboard::send(std::span<const KeyboardInput> inputs, win32Error* error) {
  std::uint32_t sent = 0;
  win32Error result = win32::success;
  for (const auto& input : inputs) {
    const std::uint32_t keycode = (input.flags & keyeventfUnicode) ? 0 : keycodeOf(input.vk);
    if (keycode == 0) {
      result = win32::invalidParameter;
      break;
    }
    const bool down = (input.flags & keyeventfKeyUp) == 0;
    {
      std::lock_guard lock(impl_->mutex);
      impl_->inFlight.push_back({keycode, down, input.extraInfo});
    }
    xcb_test_fake_input(impl_->connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(keycode),
                        XCB_CURRENT_TIME, impl_->root, 0, 0, 0);
    ++sent;
  }
  xcb_flush(impl_->connection);
  if (error) *error = result;
  return sent;
}

KeyboardLayout X11Keyboard::layout() {
  std::lock_guard lock(impl_->mutex);
  return impl_->currentLayout;
}

std::optional<bool> X11Keyboard::layoutHasAltGr(KeyboardLayout layout) {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->altGrOfLayout.find(layout);
  if (found == impl_->altGrOfLayout.end()) return std::nullopt;
  return found->second;
}

std::uint32_t X11Keyboard::keycodeOf(std::uint32_t vk) { return impl_->keycodeFor(vk); }

void X11Keyboard::setDelivering(bool delivering) { impl_->delivering = delivering; }

namespace {

constexpr std::uint8_t xBadAccess = 10;

}  // namespace

// A button's virtual key names its mapped number; any other key its keycode (0 when it has none).
GrabTarget X11Keyboard::Impl::holdTarget(std::uint32_t vk) {
  if (const std::uint32_t button = buttonOfVk(vk)) return {true, button};
  return {false, keycodeFor(vk)};
}

bool X11Keyboard::holdKey(std::uint32_t vk, win32Error* error) {
  auto& i = *impl_;
  const GrabTarget target = i.holdTarget(vk);
  win32Error result = win32::success;
  if (target.code == 0) {
    result = win32::invalidParameter;
  } else {
    std::lock_guard lock(i.grabMutex);
    xcb_connection_t* c = i.grabConnection();
    auto& holds = target.button ? i.heldButtons : i.heldKeys;
    auto& held = holds[target.code];
    if (!c) {
      result = win32::invalidHandle;
    } else if (held.holds == 0) {
      std::vector<std::uint16_t> taken;
      std::uint8_t refused = i.grabAll(c, target, {XCB_MOD_MASK_ANY}, taken);
      if (refused == xBadAccess) {
        // Another client has the key with some modifiers (a window manager's Alt+Escape, say):
        // the key alone must be ours in every lock state; with Shift, Ctrl or Alt each state is
        // taken where it is free.
        const auto locks = i.lockCombinations(c);
        refused = i.grabAll(c, target, locks, taken);
        for (const std::uint16_t modifier : {XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_1}) {
          if (refused != 0) break;
          for (const std::uint16_t lockMask : locks) {
            const std::uint16_t mask = static_cast<std::uint16_t>(modifier | lockMask);
            if (i.grab(c, mask, target) == 0) taken.push_back(mask);
          }
        }
      }
      if (refused != 0) {
        result = refused == xBadAccess ? win32::accessDenied : win32::invalidHandle;
      } else {
        held.contested = !target.button && (taken.empty() || taken.front() != XCB_MOD_MASK_ANY);
        held.modifiers = std::move(taken);
        if (held.contested) i.readModifierMap(c);
      }
    }
    if (result == win32::success) {
      ++held.holds;
      // Modifiers may be down already (the shortcut's Alt while the dictation begins).
      if (held.contested) i.takeKeyboardForContestedHolds(c);
    } else if (held.holds == 0) {
      holds.erase(target.code);
    }
  }
  if (error) *error = result;
  return result == win32::success;
}

void X11Keyboard::releaseKey(std::uint32_t vk) {
  auto& i = *impl_;
  const GrabTarget target = i.holdTarget(vk);
  std::lock_guard lock(i.grabMutex);
  xcb_connection_t* c = i.grabConnection();  // a connection that failed took its grabs with it
  auto& holds = target.button ? i.heldButtons : i.heldKeys;
  auto it = holds.find(target.code);
  if (it == holds.end() || --it->second.holds > 0) return;
  if (c) i.ungrab(c, target, it->second.modifiers);
  holds.erase(it);
  if (c) i.takeKeyboardForContestedHolds(c);
}

bool X11Keyboard::holdsKey(std::uint32_t vk) {
  auto& i = *impl_;
  const GrabTarget target = i.holdTarget(vk);
  std::lock_guard lock(i.grabMutex);
  return i.grabConnection() && (target.button ? i.heldButtons : i.heldKeys).contains(target.code);
}

namespace {

// The hotkey modifiers as the server's modifier bits.
std::uint16_t xModifiersOf(std::uint32_t modifiers, std::uint16_t alt, std::uint16_t windows) {
  std::uint16_t mask = 0;
  if (modifiers & modShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & modControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & modAlt) mask |= alt;
  if (modifiers & modWin) mask |= windows;
  return mask;
}

}  // namespace

win32Error X11Keyboard::grabHotKey(std::uint32_t modifiers, std::uint32_t vk) {
  auto& i = *impl_;
  const std::uint32_t keycode = keycodeOf(vk);
  if (keycode == 0) return win32::invalidParameter;
  std::lock_guard lock(i.grabMutex);
  xcb_connection_t* c = i.grabConnection();
  // Without the server nobody can be asked; the process's own table has answered already.
  if (!c) return win32::success;
  // A key we hold back is ours in every state already; a grab of the same client would replace
  // part of that hold and its ungrab would open a hole in it.
  if (i.heldKeys.contains(keycode)) return win32::success;
  const std::uint16_t alt = i.modifierOfVk(c, vk::lMenu);
  const std::uint16_t windows = i.modifierOfVk(c, vk::lWin);
  const std::uint16_t mask = xModifiersOf(modifiers, alt != 0 ? alt : std::uint16_t{XCB_MOD_MASK_1},
                                          windows != 0 ? windows : std::uint16_t{XCB_MOD_MASK_4});
  std::vector<std::uint16_t> states;
  for (const std::uint16_t lockMask : i.lockCombinations(c)) states.push_back(static_cast<std::uint16_t>(mask | lockMask));
  std::vector<std::uint16_t> taken;
  const std::uint8_t refused = i.grabAll(c, GrabTarget{false, keycode}, states, taken);
  if (refused == xBadAccess) return hotkeyAlreadyRegistered;
  if (refused != 0) return win32::success;  // the server went away: as without it
  i.hotKeys[{modifiers & 0x000Fu, keycode}] = std::move(taken);
  return win32::success;
}

void X11Keyboard::ungrabHotKey(std::uint32_t modifiers, std::uint32_t vk) {
  auto& i = *impl_;
  const std::uint32_t keycode = keycodeOf(vk);
  std::lock_guard lock(i.grabMutex);
  xcb_connection_t* c = i.grabConnection();
  auto it = i.hotKeys.find({modifiers & 0x000Fu, keycode});
  if (it == i.hotKeys.end()) return;
  if (c) i.ungrab(c, GrabTarget{false, keycode}, it->second);
  i.hotKeys.erase(it);
}

namespace {

struct KeyboardChoice {
  std::mutex mutex;
  bool decided = false;
  std::shared_ptr<X11Keyboard> chosen;
  std::shared_ptr<X11Keyboard> scoped;
};

KeyboardChoice& keyboardChoice() {
  static KeyboardChoice* c = new KeyboardChoice;  // outlives every static that might ask at exit
  return *c;
}

}  // namespace

KeyboardBackend chooseKeyboardBackend() {
  auto& c = keyboardChoice();
  std::lock_guard lock(c.mutex);
  if (!c.decided) {
    c.decided = true;
    c.chosen = X11Keyboard::connect();
    if (c.chosen && !c.scoped) c.chosen->setDelivering(true);
  }
  return c.chosen ? KeyboardBackend::x11 : KeyboardBackend::scripted;
}

std::shared_ptr<X11Keyboard> activeX11Keyboard() {
  auto& c = keyboardChoice();
  std::lock_guard lock(c.mutex);
  return c.scoped ? c.scoped : c.chosen;
}

ScopedX11Keyboard::ScopedX11Keyboard(std::shared_ptr<X11Keyboard> keyboard) : keyboard_(std::move(keyboard)) {
  auto& c = keyboardChoice();
  std::lock_guard lock(c.mutex);
  previous_ = c.scoped;
  if (auto outgoing = previous_ ? previous_ : c.chosen) outgoing->setDelivering(false);
  c.scoped = keyboard_;
  if (keyboard_) keyboard_->setDelivering(true);
}

ScopedX11Keyboard::~ScopedX11Keyboard() {
  auto& c = keyboardChoice();
  std::lock_guard lock(c.mutex);
  if (keyboard_) keyboard_->setDelivering(false);
  c.scoped = previous_;
  if (auto incoming = previous_ ? previous_ : c.chosen) incoming->setDelivering(true);
}

}  // namespace murmurquill::platform::input
