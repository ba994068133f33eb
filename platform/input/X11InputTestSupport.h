#pragma once
// For tests of the real display: another X client, as the application the user types into and as
// another program that grabs keys. It shows a window that holds the keyboard focus and records
// every key that reaches it, takes and gives back passive key grabs, and presses keys, buttons and
// moves the pointer through XTest as the user's own devices would. Every wait has a limit.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/XcbConnection.h"

namespace murmurquill::platform::input::testing {

class X11OtherClient {
 public:
  struct KeySeen {
    std::uint8_t keycode = 0;
    bool down = false;
    friend bool operator==(const KeySeen&, const KeySeen&) = default;
  };

  // A client of the display DISPLAY names; null without one.
  static std::unique_ptr<X11OtherClient> connect() {
    auto screen = x11::connectScreen(nullptr);
    if (!screen) return nullptr;
    return std::unique_ptr<X11OtherClient>(new X11OtherClient(*screen));
  }
  ~X11OtherClient() { xcb_disconnect(c_); }
  X11OtherClient(const X11OtherClient&) = delete;
  X11OtherClient& operator=(const X11OtherClient&) = delete;

  // Maps a window of its own and gives it the keyboard focus: false when the server had not
  // shown it within the limit.
  bool showFocusedWindow(std::chrono::milliseconds limit) {
    window_ = xcb_generate_id(c_);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    bool mapped = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!mapped) {
      xcb_generic_event_t* event = next(deadline);
      if (!event) return false;
      mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
      std::free(event);
    }
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    sync();
    return true;
  }

  // Reads the keys that reach the window until a press of `keycode` did: every key before it, or
  // nullopt when none came within the limit.
  std::optional<std::vector<KeySeen>> keysUntilPressOf(std::uint8_t keycode, std::chrono::milliseconds limit) {
    std::vector<KeySeen> keys;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      xcb_generic_event_t* event = next(deadline);
      if (!event) return std::nullopt;
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        const KeySeen seen{key->detail, type == XCB_KEY_PRESS};
        std::free(event);
        if (seen.down && seen.keycode == keycode) return keys;
        keys.push_back(seen);
        continue;
      }
      std::free(event);
    }
  }

  // The keys (or the pointer buttons, by the number after the pointer mapping) this client was
  // sent so far (its window's, or its grabs'), read without waiting once the server answered:
  // what the server sent before this call is all here.
  std::vector<KeySeen> keysSoFar(bool buttons = false) {
    sync();
    std::vector<KeySeen> keys;
    const std::uint8_t press = buttons ? XCB_BUTTON_PRESS : XCB_KEY_PRESS;
    const std::uint8_t release = buttons ? XCB_BUTTON_RELEASE : XCB_KEY_RELEASE;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == press || type == release) {
        keys.push_back({reinterpret_cast<const xcb_key_press_event_t*>(event)->detail, type == press});
      }
      std::free(event);
    }
    return keys;
  }
  // The window with the keyboard focus, and the one the window manager names active
  // (_NET_ACTIVE_WINDOW on the root window; 0 for none).
  xcb_window_t inputFocus() {
    auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const xcb_window_t focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
  }
  xcb_window_t activeWindow() { return windowProperty(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW); }
  std::uint32_t processOf(xcb_window_t window) { return windowProperty(window, "_NET_WM_PID", XCB_ATOM_CARDINAL); }
  xcb_window_t window() const noexcept { return window_; }
  // The client a window belongs to: its id without the client's own part (a toolkit moves the
  // focus between windows of its own as it settles).
  std::uint32_t clientOf(xcb_window_t window) const { return window & ~xcb_get_setup(c_)->resource_id_mask; }
  // Whether a mapped child of the window covers all of it. A program that takes its keys in a
  // child window (xterm's terminal) has followed a resize of its top-level window once one does;
  // before, a key meant for it lands on the top-level itself wherever the pointer is in the part
  // the child does not cover yet, and such a program drops it, as it would a key typed there.
  bool childCovers(xcb_window_t window) {
    auto* parent = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr);
    bool covered = false;
    if (parent && tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && !covered; ++i) {
        auto* attributes =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
        auto* child = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, children[i]), nullptr);
        covered = attributes && child && attributes->map_state == XCB_MAP_STATE_VIEWABLE && child->x <= 0 &&
                  child->y <= 0 && child->x + child->width + 2 * child->border_width >= parent->width &&
                  child->y + child->height + 2 * child->border_width >= parent->height;
        std::free(attributes);
        std::free(child);
      }
    }
    std::free(tree);
    std::free(parent);
    return covered;
  }
  // Waits until the window manager has handled everything the server sent it before this call:
  // it answers a frame extents request (which it handles in turn) with a property of the window
  // that asked. False when it did not within the limit.
  bool windowManagerCaughtUp(std::chrono::milliseconds limit) {
    const xcb_window_t asking = xcb_generate_id(c_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, asking, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = asking;
    message.type = atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool answered = false;
    while (!answered) {
      xcb_generic_event_t* event = next(deadline);
      if (!event) break;
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      answered = (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY && notify->window == asking &&
                 notify->atom == extents;
      std::free(event);
    }
    xcb_destroy_window(c_, asking);
    sync();
    return answered;
  }

  // Sets the server's pointer mapping (the logical number of each physical button) as xmodmap's
  // "pointer = ..." does; true when the server took it.
  bool mapPointer(std::vector<std::uint8_t> map) {
    auto* reply = xcb_set_pointer_mapping_reply(
        c_, xcb_set_pointer_mapping(c_, static_cast<std::uint8_t>(map.size()), map.data()), nullptr);
    const bool taken = reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
    std::free(reply);
    return taken;
  }
  std::vector<std::uint8_t> pointerMapping() {
    std::vector<std::uint8_t> map;
    if (auto* reply = xcb_get_pointer_mapping_reply(c_, xcb_get_pointer_mapping(c_), nullptr)) {
      map.assign(xcb_get_pointer_mapping_map(reply),
                 xcb_get_pointer_mapping_map(reply) + xcb_get_pointer_mapping_map_length(reply));
      std::free(reply);
    }
    return map;
  }

  // A passive grab of the key on the root window, as a window manager's shortcut: the X error
  // code that refused it (10: another client holds it), 0 when taken.
  std::uint8_t grabKey(std::uint16_t modifiers, std::uint8_t keycode) {
    const auto cookie = xcb_grab_key_checked(c_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(c_, cookie);
    if (!error) return 0;
    const std::uint8_t code = error->error_code;
    std::free(error);
    return code;
  }
  void ungrabKey(std::uint16_t modifiers, std::uint8_t keycode) {
    xcb_ungrab_key(c_, keycode, root_, modifiers);
    sync();
  }
  // Whether some other client holds a grab of the key with these modifiers now; takes nothing.
  bool grabbedElsewhere(std::uint16_t modifiers, std::uint8_t keycode) {
    const std::uint8_t error = grabKey(modifiers, keycode);
    if (error == 0) ungrabKey(modifiers, keycode);
    return error == 10;
  }

  // The user's keyboard and pointer (the XTEST devices), done on the server when these return.
  void key(std::uint8_t keycode, bool down) {
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, root_, 0, 0, 0);
    sync();
  }
  // `afterMs`: the server makes the event that much later than the one before (XTest's delay),
  // so a slow click needs no sleep of the test's own.
  void button(std::uint8_t button, bool down, std::uint32_t afterMs = 0) {
    xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, afterMs, root_, 0, 0, 0);
    sync();
  }
  void movePointer(std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
    sync();
  }

 private:
  explicit X11OtherClient(const x11::ScreenConnection& screen) : c_(screen.connection), root_(screen.root) {}

  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
  }
  std::uint32_t windowProperty(xcb_window_t window, const char* name, xcb_atom_t type) {
    auto* reply =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(name), type, 0, 1), nullptr);
    std::uint32_t value = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4) {
      std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    }
    std::free(reply);
    return value;
  }

  // The next event, or null once the deadline passed (or the connection failed).
  xcb_generic_event_t* next(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(c_)) return event;
      if (xcb_connection_has_error(c_)) return nullptr;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_window_t window_ = 0;
};

}  // namespace murmurquill::platform::input::testing
