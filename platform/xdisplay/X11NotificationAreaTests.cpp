// The tray on a real desktop, in a private session: the icon registers with the desktop's
// StatusNotifierWatcher (played here by the test), the host's requests reach the icon's window
// as its callback messages, and the window's menu is a popup on the X server the user answers.

#include "platform/xdisplay/X11NotificationArea.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/NotificationAreaHost.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
namespace wm = platform::winmsg;

// A hang guard for waits on the real server and bus, never what a test checks.
constexpr auto hungLimit = 30s;
constexpr std::uint32_t callbackMessage = 0x8000 + 7;
constexpr std::uint32_t showCommand = 11, exitCommand = 12;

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
  std::string registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  // The user right-clicks the icon (or clicks it: "Activate").
  bool ask(const std::string& item, const char* method) {
    std::lock_guard lock(mutex_);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                                     &error, nullptr, "ii", 100, 100);
    sd_bus_error_free(&error);
    return r >= 0;
  }
  std::string title(const std::string& item) {
    std::lock_guard lock(mutex_);
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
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
    const auto limit = std::chrono::steady_clock::now() + hungLimit;
    while (std::chrono::steady_clock::now() < limit) {
      auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
      std::optional<MenuOnScreen> found;
      if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
          auto* name = xcb_get_property_reply(
              c_, xcb_get_property(c_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
          auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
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
      if (found) return found;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  void click(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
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
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

class X11NotificationAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    window = winui::Window::create();
    handle = wm::windowHandleOf(*window);
    ASSERT_NE(handle, 0u);
    // As the shell's tray keeper does: a click shows the window, the context menu offers Show
    // and Exit.
    wm::setWindowSubclass(
        handle,
        [this](wm::WindowHandle self, std::uint32_t message, std::uint64_t w, std::int64_t l,
               const wm::NextProcedure& next) -> std::intptr_t {
          if (message != callbackMessage) return next(message, w, l);
          if (static_cast<std::uint32_t>(l) == wm::wmLButtonUp) ++activations;
          if (static_cast<std::uint32_t>(l) == wm::wmContextMenu) {
            const auto menu = wm::createPopupMenu();
            wm::appendMenu(menu, wm::mfString, showCommand, u"&Show");
            wm::appendMenu(menu, wm::mfSeparator, 0, {});
            wm::appendMenu(menu, wm::mfString, exitCommand, u"E&xit");
            choices.push_back(wm::trackPopupMenu(menu, wm::tpmReturnCmd, 100, 100, self));
            wm::destroyMenu(menu);
          }
          return 0;
        },
        1);
  }
  void TearDown() override { wm::setNotificationAreaHost(nullptr); }

  bool addIcon() {
    wm::NotifyIconData data;
    data.window = handle;
    data.id = 1;
    data.flags = wm::nifMessage | wm::nifTip;
    data.callbackMessage = callbackMessage;
    data.tip = u"MurmurQuill";
    return wm::shellNotifyIcon(wm::NotifyIconMessage::add, data);
  }

  bool pumpUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + hungLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      ui.queue().runUntilIdle();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  ScopedDesktopSession session;
  winui::testing::UiThread ui;
  std::shared_ptr<winui::Window> window;
  wm::WindowHandle handle = 0;
  int activations = 0;
  std::vector<std::uint32_t> choices;
};

TEST_F(X11NotificationAreaTest, TheIconRegistersWithTheWatcherAndItsMenuIsAnsweredOnTheScreen) {
  TrayWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  ASSERT_TRUE(addIcon());
  ASSERT_FALSE(area->itemName().empty());
  ASSERT_TRUE(pumpUntil([&] { return watcher.registered() == area->itemName(); }));
  EXPECT_EQ(watcher.title(area->itemName()), "MurmurQuill");

  ASSERT_TRUE(watcher.ask(area->itemName(), "Activate"));
  ASSERT_TRUE(pumpUntil([&] { return activations == 1; }));

  // The menu's rows at scale 1: padding 4, Show 32, separator 9, Exit 32, padding 4.
  struct Case {
    const char* what;
    std::function<void(MenuUser&, const MenuOnScreen&)> act;
    std::uint32_t chosen;
  };
  const Case cases[] = {
      {"a click on Exit",
       [](MenuUser& u, const MenuOnScreen& m) {
         const double scale = m.height / 81.0;
         u.click(m.x + 40, m.y + static_cast<int>((4 + 32 + 9 + 16) * scale));
       },
       exitCommand},
      {"a click on Show",
       [](MenuUser& u, const MenuOnScreen& m) { u.click(m.x + 40, m.y + static_cast<int>(20 * m.height / 81.0)); },
       showCommand},
      {"Escape", [](MenuUser& u, const MenuOnScreen&) { u.pressEscape(); }, 0},
      {"a click outside", [](MenuUser& u, const MenuOnScreen& m) { u.click(m.x + m.width + 50, m.y + m.height + 50); },
       0},
  };
  for (const auto& c : cases) {
    choices.clear();
    std::atomic<bool> answered{false};
    std::thread user([&] {
      MenuUser u;
      if (auto menu = u.waitForMenu()) c.act(u, *menu);
      answered = true;
    });
    ASSERT_TRUE(watcher.ask(area->itemName(), "ContextMenu"));
    const bool done = pumpUntil([&] { return !choices.empty(); });
    user.join();
    ASSERT_TRUE(done) << c.what;
    EXPECT_EQ(choices, std::vector<std::uint32_t>{c.chosen}) << c.what;
  }

  wm::NotifyIconData data;
  data.window = handle;
  data.id = 1;
  ASSERT_TRUE(wm::shellNotifyIcon(wm::NotifyIconMessage::remove, data));
  EXPECT_TRUE(area->itemName().empty());
}

TEST_F(X11NotificationAreaTest, WithoutAWatcherTheIconIsKeptUnshownAndTheApplicationGoesOn) {
  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  EXPECT_TRUE(addIcon());
  EXPECT_TRUE(area->itemName().empty());
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
