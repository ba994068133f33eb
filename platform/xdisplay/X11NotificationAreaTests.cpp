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
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/NotificationAreaHost.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using testing::hungLimit;
using testing::MenuOnScreen;
using testing::MenuUser;
using testing::TrayWatcher;
namespace wm = platform::winmsg;

constexpr std::uint32_t callbackMessage = 0x8000 + 7;
constexpr std::uint32_t showCommand = 11, exitCommand = 12;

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
