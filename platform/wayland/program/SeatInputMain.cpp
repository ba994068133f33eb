// A user's keyboard and mouse on the compositor's seat, for the walks of the Wayland session: a
// virtual keyboard (with a plain US keymap, as a user's keyboard has one, uploaded once) and a
// virtual pointer (the wlroots compositors' protocols). XWayland's windows and native ones take
// their keys and clicks alike, as they take a user's. Both live as long as this program: while it
// does, the seat has a keyboard and a pointer (a headless compositor has neither of its own).
//
//   mq_seat_input WIDTH HEIGHT     the layout's size, which absolute positions are in
//
// Reads commands on its standard input, one a line, and answers each with "ok" once the
// compositor has taken it (or "error <why>"):
//   move X Y            the pointer to X, Y of the layout
//   press | release [left|right]
//                       a button (the left one unless named)
//   key NAME down|up    the key whose unshifted symbol is NAME (an X keysym name: Alt_R, Return, a)
//   type TEXT           each character of TEXT typed (Shift held for a shifted one)
// Prints "ready" once both devices are made; ends at the end of its input or when the compositor
// goes away.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/core/Clock.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

// The button code of a mouse's left button, as the kernel's input events number it.
constexpr std::uint32_t leftButton = 0x110, rightButton = 0x111;  // BTN_LEFT, BTN_RIGHT

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* self = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 && !self->pointers) {
      self->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 && !self->keyboards) {
      self->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener listener = {global, globalRemove};
};

std::uint32_t eventTime() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(murmurquill::platform::steadyNow().time_since_epoch()).count());
}

bool number(const std::string& text, std::uint32_t& out) {
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && at == end;
}

struct Keyboard {
  zwp_virtual_keyboard_v1* device = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  // The key (an xkb keycode) and level of the layout's first group where `sym` sits.
  struct Place {
    xkb_keycode_t code;
    bool shifted;
  };
  std::optional<Place> find(xkb_keysym_t sym) const {
    for (xkb_level_index_t level = 0; level < 2; ++level) {
      for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
        for (int i = 0; i < count; ++i) {
          if (syms[i] == sym) return Place{code, level == 1};
        }
      }
    }
    return std::nullopt;
  }

  void send(xkb_keycode_t code, bool down) {
    // The protocol numbers keys as the kernel does, 8 below xkb's.
    zwp_virtual_keyboard_v1_key(device, eventTime(), code - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(device, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
  }
};

// The keymap as text in a sealed memory file, which the compositor maps.
int keymapFile(xkb_keymap* keymap, std::uint32_t& size) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return -1;
  size = static_cast<std::uint32_t>(std::strlen(text) + 1);
  const int fd = ::memfd_create("mq-seat-input-keymap", MFD_CLOEXEC);
  std::size_t done = 0;
  bool written = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  while (written && done < size) {
    const ssize_t n = ::pwrite(fd, text + done, size - done, static_cast<off_t>(done));
    if (n <= 0) {
      written = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  std::free(text);
  if (!written && fd >= 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One command's events, or why there are none.
std::string perform(const std::string& line, zwlr_virtual_pointer_v1* pointer, Keyboard& keyboard, std::uint32_t width,
                    std::uint32_t height) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "move") {
    std::string xs;
    std::string ys;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    words >> xs >> ys;
    if (!number(xs, x) || !number(ys, y) || x >= width || y >= height) {
      return "a move needs X and Y inside " + std::to_string(width) + "x" + std::to_string(height);
    }
    zwlr_virtual_pointer_v1_motion_absolute(pointer, eventTime(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
    return "";
  }
  if (command == "press" || command == "release") {
    std::string which;
    words >> which;
    if (!which.empty() && which != "left" && which != "right") return "a button is left or right, not " + which;
    zwlr_virtual_pointer_v1_button(
        pointer, eventTime(), which == "right" ? rightButton : leftButton,
        command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    return "";
  }
  if (command == "key") {
    std::string name;
    std::string how;
    words >> name >> how;
    const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    const auto place = sym != XKB_KEY_NoSymbol ? keyboard.find(sym) : std::nullopt;
    if (!place || place->shifted) return "the keymap has no unshifted key " + name;
    if (how != "down" && how != "up") return "a key goes down or up, not " + how;
    keyboard.send(place->code, how == "down");
    return "";
  }
  if (command == "type") {
    const std::string text = line.size() > 5 ? line.substr(5) : "";
    const auto shift = keyboard.find(XKB_KEY_Shift_L);
    for (const char c : text) {
      const auto ch = static_cast<unsigned char>(c);
      const auto place = ch < 0x80 ? keyboard.find(xkb_utf32_to_keysym(ch)) : std::nullopt;
      if (!place || (place->shifted && !shift)) return std::string("the keymap cannot type ") + c;
      if (place->shifted) keyboard.send(shift->code, true);
      keyboard.send(place->code, true);
      keyboard.send(place->code, false);
      if (place->shifted) keyboard.send(shift->code, false);
    }
    return "";
  }
  return "unknown command " + command;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (argc != 3 || !number(argv[1], width) || !number(argv[2], height) || width == 0 || height == 0) {
    std::fprintf(stderr, "usage: mq_seat_input WIDTH HEIGHT (the layout's size in pixels)\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "mq_seat_input: no Wayland display (WAYLAND_DISPLAY)\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &Globals::listener, &globals);
  wl_display_roundtrip(display);
  if (!globals.pointers || !globals.keyboards || !globals.seat) {
    std::fprintf(stderr, "mq_seat_input: the compositor offers no %s\n",
                 !globals.seat       ? "seat"
                 : !globals.pointers ? "virtual pointer"
                                     : "virtual keyboard");
    wl_display_disconnect(display);
    return 1;
  }
  Keyboard keyboard;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  keyboard.keymap = xkb ? xkb_keymap_new_from_names(xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  keyboard.state = keyboard.keymap ? xkb_state_new(keyboard.keymap) : nullptr;
  std::uint32_t size = 0;
  const int fd = keyboard.state ? keymapFile(keyboard.keymap, size) : -1;
  if (fd < 0) {
    std::fprintf(stderr, "mq_seat_input: the keyboard's keymap could not be made\n");
    wl_display_disconnect(display);
    return 1;
  }
  keyboard.device = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.keyboards, globals.seat);
  zwp_virtual_keyboard_v1_keymap(keyboard.device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
  ::close(fd);
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.pointers, globals.seat);
  if (wl_display_roundtrip(display) < 0) {
    std::fprintf(stderr, "mq_seat_input: the compositor refused the devices\n");
    wl_display_disconnect(display);
    return 1;
  }
  std::cout << "ready" << std::endl;
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string refused = perform(line, pointer, keyboard, width, height);
    if (!refused.empty()) {
      std::cout << "error " << refused << std::endl;
      continue;
    }
    // The answer waits for the compositor to have handled the events: the next step of a walk
    // acts on what they did.
    if (wl_display_roundtrip(display) < 0) {
      std::cout << "error the compositor went away" << std::endl;
      status = 1;
      break;
    }
    std::cout << "ok" << std::endl;
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(globals.pointers);
  zwp_virtual_keyboard_v1_destroy(keyboard.device);
  zwp_virtual_keyboard_manager_v1_destroy(globals.keyboards);
  wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  xkb_state_unref(keyboard.state);
  xkb_keymap_unref(keyboard.keymap);
  xkb_context_unref(xkb);
  return status;
}
