#pragma once
// For tests of the application's windows and tray on a real desktop session: the user at the
// keyboard and mouse (and the window manager's close request), the desktop's notification host
// (the StatusNotifierWatcher items register with, which asks them for their menu), and a user
// on another X connection who finds the application's popup menu on the screen and answers it.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <thread>
#include <utility>

#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform::xdisplay::testing {

// The user at the keyboard and mouse: another client of the same server.
class User {
 public:
  User() {
    connection_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    auto cookie = xcb_get_keyboard_mapping(connection_, setup->min_keycode,
                                           static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    if (auto* reply = xcb_get_keyboard_mapping_reply(connection_, cookie, nullptr)) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
      const int per = reply->keysyms_per_keycode;
      const int count = xcb_get_keyboard_mapping_keysyms_length(reply) / std::max(per, 1);
      for (int i = 0; i < count; ++i) {
        const xcb_keysym_t sym = syms[i * per];
        if (sym != 0 && !keycodes_.contains(sym)) keycodes_[sym] = static_cast<std::uint8_t>(setup->min_keycode + i);
      }
      std::free(reply);
    }
  }
  ~User() { xcb_disconnect(connection_); }
  bool ok() const { return !xcb_connection_has_error(connection_); }

  void moveTo(int x, int y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
  }
  // The left button held down and let go apart (a drag).
  void buttonDown() {
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  void buttonUp() {
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  void click(int x, int y) {
    moveTo(x, y);
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  // One turn of the wheel at the pointer (4 up, 5 down, 6 left, 7 right), with Shift held when
  // asked.
  bool wheel(std::uint8_t button, bool withShift = false) {
    std::uint8_t shift = 0;
    if (withShift) {
      auto it = keycodes_.find(0xffe1 /* Shift_L */);
      if (it == keycodes_.end()) return false;
      shift = it->second;
      xcb_test_fake_input(connection_, XCB_KEY_PRESS, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    if (withShift) xcb_test_fake_input(connection_, XCB_KEY_RELEASE, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    return true;
  }
  // Keys by their unshifted symbols (letters, XK_Tab, XK_Escape, XK_Shift_L …).
  bool press(std::initializer_list<xcb_keysym_t> chord) {
    std::vector<std::uint8_t> codes;
    for (auto sym : chord) {
      auto it = keycodes_.find(sym);
      if (it == keycodes_.end()) return false;
      codes.push_back(it->second);
    }
    for (auto c : codes) xcb_test_fake_input(connection_, XCB_KEY_PRESS, c, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c)
      xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *c, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    return true;
  }
  bool type(std::string_view letters) {
    for (char c : letters)
      if (!press({static_cast<xcb_keysym_t>(c)})) return false;
    return true;
  }
  // What a window manager sends when the user closes the window from its title bar.
  void requestClose(xcb_window_t window) {
    sendClientMessage(window, window, XCB_EVENT_MASK_NO_EVENT, atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW"));
  }
  // What a taskbar asks the window manager for when the user picks a window there (a minimised one
  // comes back).
  void activateFromTaskbar(xcb_window_t window) {
    // 2: a pager's or taskbar's request.
    sendClientMessage(window, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                      atom("_NET_ACTIVE_WINDOW"), 2);
  }
  void sendClientMessage(xcb_window_t window, xcb_window_t destination, std::uint32_t mask, xcb_atom_t type,
                         std::uint32_t first) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = first;
    xcb_send_event(connection_, 0, destination, mask, reinterpret_cast<const char*>(&message));
    sync();
  }
  // What a window manager does that the host looks for: it names its check window on the root,
  // and iconifies or restores a window by unmapping or mapping it.
  void claimWindowManager() {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW,
                        32, 1, &root_);
    sync();
  }
  void releaseWindowManager() {
    xcb_delete_property(connection_, root_, atom("_NET_SUPPORTING_WM_CHECK"));
    sync();
  }
  void unmapWindow(xcb_window_t window) {
    xcb_unmap_window(connection_, window);
    sync();
  }
  void mapWindow(xcb_window_t window) {
    xcb_map_window(connection_, window);
    sync();
  }
  bool isMapped(xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return mapped;
  }
  // Where `window`'s origin lies on the screen (a window manager's frame moves it).
  std::pair<int, int> originOf(xcb_window_t window) {
    auto* reply = xcb_translate_coordinates_reply(connection_,
                                                  xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    const std::pair<int, int> at = reply ? std::pair<int, int>{reply->dst_x, reply->dst_y} : std::pair<int, int>{0, 0};
    std::free(reply);
    return at;
  }
  // The width of `window` in pixels; 0 when it cannot be read.
  int widthOf(xcb_window_t window) {
    auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    const int width = reply ? reply->width : 0;
    std::free(reply);
    return width;
  }
  // The shown top-level window that names `processId` as its own (_NET_WM_PID) on a session
  // without a window manager (the root's children); 0 when there is none.
  xcb_window_t shownWindowOf(std::uint32_t processId) {
    xcb_window_t found = 0;
    if (auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr)) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
        const std::string pid = property(children[i], "_NET_WM_PID");
        std::uint32_t value = 0;
        if (pid.size() == sizeof value) std::memcpy(&value, pid.data(), sizeof value);
        if (value == processId && isMapped(children[i])) found = children[i];
      }
      std::free(tree);
    }
    return found;
  }
  std::string property(xcb_window_t window, const char* name) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
        nullptr);
    std::string value;
    if (reply)
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
  }

  // The shown override-redirect windows that name `owner` as theirs (WM_TRANSIENT_FOR), with
  // their place on the screen and the desktop type they claim.
  struct PopupOnScreen {
    xcb_window_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string type;  // the _NET_WM_WINDOW_TYPE atom's name
  };
  std::vector<PopupOnScreen> popupsOf(xcb_window_t owner) {
    std::vector<PopupOnScreen> out;
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      const xcb_window_t w = children[i];
      auto* a = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, w), nullptr);
      const bool shown = a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (!shown) continue;
      const std::string transientFor = property(w, "WM_TRANSIENT_FOR");
      if (transientFor.size() != 4 || std::memcmp(transientFor.data(), &owner, 4) != 0) continue;
      PopupOnScreen p;
      p.id = w;
      if (auto* g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr)) {
        p.x = g->x;
        p.y = g->y;
        p.width = g->width;
        p.height = g->height;
        std::free(g);
      }
      const std::string type = property(w, "_NET_WM_WINDOW_TYPE");
      if (type.size() == 4) {
        xcb_atom_t t;
        std::memcpy(&t, type.data(), 4);
        if (auto* n = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, t), nullptr)) {
          p.type.assign(xcb_get_atom_name_name(n), xcb_get_atom_name_name_length(n));
          std::free(n);
        }
      }
      out.push_back(p);
    }
    std::free(tree);
    return out;
  }

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0, depth = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
  };
  // None once the window is gone.
  std::optional<Geometry> geometryOf(xcb_window_t window) {
    auto* g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!g) return std::nullopt;
    const Geometry out{g->x, g->y, g->width, g->height, g->depth};
    std::free(g);
    return out;
  }
  std::string atomName(xcb_atom_t atom) {
    std::string name;
    if (auto* n = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr)) {
      name.assign(xcb_get_atom_name_name(n), xcb_get_atom_name_name_length(n));
      std::free(n);
    }
    return name;
  }
  // The words of `window`'s 32-bit pixels as the server holds them (alpha included in a 32-bit
  // visual).
  std::optional<std::vector<std::uint32_t>> rawPixelsOf(xcb_window_t window, int width, int height) {
    auto* reply =
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
                            nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::vector<std::uint32_t>> out;
    if (xcb_get_image_data_length(reply) == width * height * 4) {
      out.emplace(static_cast<std::size_t>(width) * height);
      std::memcpy(out->data(), xcb_get_image_data(reply), out->size() * 4);
    }
    std::free(reply);
    return out;
  }
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  // What the screen shows in `window` (a 24-bit visual in 32-bit pixels), as opaque words.
  std::optional<std::vector<std::uint32_t>> pixelsOf(xcb_window_t window, int width, int height) {
    auto out = rawPixelsOf(window, width, height);
    if (out)
      for (auto& v : *out) v |= 0xFF000000u;
    return out;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
  }
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::map<xcb_keysym_t, std::uint8_t> keycodes_;
};

// A hang guard for waits on the real server and bus, never what a test checks.
inline constexpr auto hungLimit = std::chrono::seconds(30);

// The desktop's notification host: the watcher items register with, and what asks them for
// their menu.
class TrayWatcher {
 public:
  TrayWatcher() {
    if (sd_bus_open_user(&bus_) < 0) return;
    if (sd_bus_add_object_vtable(bus_, &slot_, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", table(),
                                 this) < 0)
      return;
    if (sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) < 0) return;
    ok_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard lock(mutex_);
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
        }
        sd_bus_wait(bus_, 20000);  // the test's host only: it looks for its stop flag
      }
    });
  }
  ~TrayWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slot_) sd_bus_slot_unref(slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  // From now on the host asks each item that registers for Activate before it answers the
  // registration, as a host may when the user clicks the icon the moment it appears.
  void activateWhileRegistering() { activateOnRegister_ = true; }
  std::string registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  // The user right-clicks the icon (or clicks it: "Activate").
  bool ask(const std::string& item, const char* method) {
    std::lock_guard lock(mutex_);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    const int r = sd_bus_call_method(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                                     &error, nullptr, "ii", 100, 100);
    sd_bus_error_free(&error);
    return r >= 0;
  }
  std::string title(const std::string& item) {
    std::lock_guard lock(mutex_);
    char* value = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_get_property_string(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title", &error,
                               &value);
    sd_bus_error_free(&error);
    std::string out = value ? value : "";
    std::free(value);
    return out;
  }

 private:
  static int registerItem(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<TrayWatcher*>(data);
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) >= 0 && name) self->registered_ = name;
    if (name && self->activateOnRegister_)
      sd_bus_call_method_async(self->bus_, nullptr, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               "Activate", nullptr, nullptr, "ii", 100, 100);
    return sd_bus_reply_method_return(m, "");
  }
  static const sd_bus_vtable* table() {
    static const sd_bus_vtable t[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return t;
  }

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> activateOnRegister_{false};
  std::mutex mutex_;  // registered_ and the bus, between the test and the bus thread
  std::string registered_;
  std::thread thread_;
};

struct MenuOnScreen {
  xcb_window_t window = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The user, from another thread while the menu holds the UI thread: finds the menu window
// and acts on it.
class MenuUser {
 public:
  MenuUser() : c_(xcb_connect(nullptr, nullptr)) { root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
  ~MenuUser() { xcb_disconnect(c_); }

  std::optional<MenuOnScreen> waitForMenu() {
    std::optional<MenuOnScreen> held;
    // Another client's window and grabs, which tell this connection nothing: the X server is
    // asked again in turn.
    if (platform::becomesTrue(
            [&] {
              auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
              std::optional<MenuOnScreen> found;
              if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
                  auto* name = xcb_get_property_reply(
                      c_, xcb_get_property(c_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
                  auto* attributes =
                      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
                  if (name && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                      std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                  xcb_get_property_value_length(name)) == "MurmurQuill menu") {
                    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, children[i]), nullptr);
                    if (g) found = MenuOnScreen{children[i], g->x, g->y, g->width, g->height};
                    std::free(g);
                  }
                  std::free(name);
                  std::free(attributes);
                }
                std::free(tree);
              }
              // A click or key sent before the menu holds the pointer and keyboard goes elsewhere, and
              // then nothing ever ends the menu's loop: act only once both grabs are taken.
              if (found && heldByAnother(Device::pointer) && heldByAnother(Device::keyboard)) held = found;
              return held.has_value();
            },
            hungLimit, std::chrono::milliseconds(5)))
      return held;
    ADD_FAILURE() << "no menu holding the pointer and keyboard appeared within " << hungLimit.count() << " s";
    return std::nullopt;
  }
  void click(int x, int y, std::uint8_t button = 1) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  void pressEscape() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    auto* map = xcb_get_keyboard_mapping_reply(
        c_,
        xcb_get_keyboard_mapping(c_, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (!map) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int i = 0; i <= setup->max_keycode - setup->min_keycode; ++i) {
      if (syms[i * map->keysyms_per_keycode] != 0xff1b) continue;
      const auto code = static_cast<std::uint8_t>(setup->min_keycode + i);
      xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      break;
    }
    std::free(map);
    sync();
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  enum class Device { pointer, keyboard };
  // Whether some other client holds `device`: a grab of our own is refused then. One that
  // succeeds is let go at once, and a menu asking in that moment asks again.
  bool heldByAnother(Device device) {
    std::uint8_t status = XCB_GRAB_STATUS_NOT_VIEWABLE;
    if (device == Device::pointer) {
      auto* r = xcb_grab_pointer_reply(c_,
                                       xcb_grab_pointer(c_, 0, root_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                        XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                       nullptr);
      if (r) status = r->status;
      std::free(r);
      if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    } else {
      auto* r = xcb_grab_keyboard_reply(
          c_, xcb_grab_keyboard(c_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
      if (r) status = r->status;
      std::free(r);
      if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
    }
    sync();
    return status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  }
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

}  // namespace murmurquill::platform::xdisplay::testing
