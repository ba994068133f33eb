// The tray keeper on a real desktop, in a private session: the main window is an X window, the
// window manager's close request hides it to the tray while the process goes on, and the tray's
// menu (asked for by the desktop's notification host, played here by the test, and answered on
// the screen by the user) shows it again and asks the application to exit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/NativeShell/Tray/NativeShellTray.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/NotificationAreaHost.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/xdisplay/X11NotificationArea.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/core/ToolkitLeakSuppressions.h"

// libXau keeps the name of the authority file it found.
MQ_SUPPRESS_TOOLKIT_LEAKS("leak:libXau\n")

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace wm = platform::winmsg;
namespace xd = platform::xdisplay;

struct ExitRecorder final : INativeShellCommands {
  std::vector<std::string> calls;
  void requestExit(bool sessionEnding) override { calls.push_back(sessionEnding ? "exit:session" : "exit:user"); }
  void openAbout() override { calls.push_back("about"); }
  void retrySessionRestore() override { calls.push_back("retry"); }
};

// The tray menu's rows at scale 1: padding, Show, separator, About, separator, Exit, padding.
constexpr int menuRowsHeight =
    2 * xd::MenuMetrics::padding + 3 * xd::MenuMetrics::itemHeight + 2 * xd::MenuMetrics::separatorHeight;
// The middle of the `row`-th item (0: Show, 1: About, 2: Exit), at scale 1.
constexpr int middleOfItem(int row) {
  return xd::MenuMetrics::padding + row * (xd::MenuMetrics::itemHeight + xd::MenuMetrics::separatorHeight) +
         xd::MenuMetrics::itemHeight / 2;
}

// A desktop with a notification host (the test's watcher), or without any (a plain GNOME session:
// no watcher, no XEmbed tray), whose window manager then keeps minimised windows in its taskbar.
template <bool withTray>
class TrayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    if (withTray) {
      watcher.emplace();
      ASSERT_TRUE(watcher->ok());
    }
    host = xd::X11WindowHost::connect();
    ASSERT_TRUE(host);
    scoped.emplace(host);
    area = xd::X11NotificationArea::connect();
    ASSERT_TRUE(area);
    wm::setNotificationAreaHost(area);
    ASSERT_TRUE(user.ok());
    window = platform::winui::Window::create();
    window->setTitle(u"MurmurQuill");
    window->appWindow().resize({640, 400});
    hwnd = wm::windowHandleOf(*window);
    tray = std::make_unique<NativeShellTray>(hwnd, u"MurmurQuill", u"Show", u"Exit", u"About", commands, nullptr);
  }
  void TearDown() override {
    tray.reset();
    if (window && !window->isClosed()) window->close();
    ui.queue().runUntilIdle();
    wm::setNotificationAreaHost(nullptr);
  }

  bool pumpUntil(const std::function<bool()>& done) {
    // The X server answers on its own: synced and asked again in turn.
    return platform::becomesTrue([&] {
      host->sync();
      ui.queue().runUntilIdle();
      return done();
    }, xd::testing::hungLimit, 5ms);
  }

  // The user opens the tray's menu and clicks the item in `row`; false when the menu never
  // showed or never closed.
  bool chooseFromTrayMenu(int row) {
    std::atomic<bool> clicked{false};
    std::thread person([&] {
      xd::testing::MenuUser u;
      if (auto menu = u.waitForMenu()) {
        const double scale = static_cast<double>(menu->height) / menuRowsHeight;
        u.click(menu->x + 40, menu->y + static_cast<int>(middleOfItem(row) * scale));
        clicked = true;
      }
    });
    // The host's call returns at once; the menu runs on the UI thread when its queue runs.
    const bool asked = watcher->ask(area->itemName(), "ContextMenu");
    const bool answered = asked && pumpUntil([&] { return clicked.load(); });
    person.join();
    // The menu's loop took the click; let the choice's work run.
    return answered && pumpUntil([] { return true; });
  }

  platform::testing::ScopedDesktopSession session{withTray ? platform::testing::ScopedDesktopSession::WindowManager::none
                                                           : platform::testing::ScopedDesktopSession::WindowManager::openbox};
  std::optional<xd::testing::TrayWatcher> watcher;
  platform::winui::testing::UiThread ui;
  std::shared_ptr<xd::X11WindowHost> host;
  std::optional<xd::ScopedX11WindowHost> scoped;
  std::shared_ptr<xd::X11NotificationArea> area;
  xd::testing::User user;
  std::shared_ptr<platform::winui::Window> window;
  wm::WindowHandle hwnd = 0;
  std::shared_ptr<ExitRecorder> commands = std::make_shared<ExitRecorder>();
  std::unique_ptr<NativeShellTray> tray;
};

using NativeShellTrayDesktopTest = TrayDesktop<true>;
using NativeShellNoTrayDesktopTest = TrayDesktop<false>;

TEST_F(NativeShellTrayDesktopTest, CloseHidesToTheTrayWhoseMenuShowsTheWindowAgainAndExits) {
  ASSERT_FALSE(area->itemName().empty());
  ASSERT_TRUE(pumpUntil([&] { return watcher->registered() == area->itemName(); }));
  EXPECT_EQ(watcher->title(area->itemName()), "MurmurQuill");

  tray->presentInitially(false);
  const std::uint32_t xWindow = host->xWindowOf(*window);
  ASSERT_NE(xWindow, 0u);
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));

  // The title bar's close button: hidden, not closed.
  user.requestClose(xWindow);
  ASSERT_TRUE(pumpUntil([&] { return !user.isMapped(xWindow); }));
  EXPECT_FALSE(window->isClosed());
  EXPECT_EQ(host->xWindowOf(*window), xWindow);

  ASSERT_TRUE(chooseFromTrayMenu(0)) << "Show";
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  EXPECT_TRUE(commands->calls.empty());

  // A click on the icon itself shows the hidden window as well.
  user.requestClose(xWindow);
  ASSERT_TRUE(pumpUntil([&] { return !user.isMapped(xWindow); }));
  ASSERT_TRUE(watcher->ask(area->itemName(), "Activate"));
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));

  ASSERT_TRUE(chooseFromTrayMenu(2)) << "Exit";
  ASSERT_TRUE(pumpUntil([&] { return !commands->calls.empty(); }));
  EXPECT_EQ(commands->calls, std::vector<std::string>{"exit:user"});
  EXPECT_FALSE(window->isClosed()) << "the application decides how its exit ends";

  // Once the application is closing, the window manager's close request really closes it.
  tray->prepareClose();
  user.requestClose(xWindow);
  ASSERT_TRUE(pumpUntil([&] { return window->isClosed(); }));
  EXPECT_EQ(host->xWindowOf(*window), 0u);
}

// No notification area shows the icon: closing the window minimises it, so the taskbar keeps the
// way back (and through the window, to Exit); hidden, it would be out of reach for good.
TEST_F(NativeShellNoTrayDesktopTest, CloseMinimisesTheWindowTheTaskbarBringsBack) {
  EXPECT_TRUE(area->itemName().empty()) << "no watcher took the icon";
  EXPECT_EQ(area->dockedWindow(), 0u) << "no tray docked it";
  EXPECT_FALSE(wm::shellNotifyIconShown(hwnd, trayIconId)) << "the icon is kept, not shown";

  tray->presentInitially(false);
  const std::uint32_t xWindow = host->xWindowOf(*window);
  ASSERT_NE(xWindow, 0u);
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));

  user.requestClose(xWindow);
  ASSERT_TRUE(pumpUntil([&] { return wm::isIconic(hwnd) && !user.isMapped(xWindow); })) << "minimised";
  EXPECT_FALSE(window->isClosed());
  EXPECT_EQ(host->xWindowOf(*window), xWindow);
  EXPECT_TRUE(commands->calls.empty());

  user.activateFromTaskbar(xWindow);
  EXPECT_TRUE(pumpUntil([&] { return user.isMapped(xWindow) && !wm::isIconic(hwnd); })) << "back from the taskbar";
}

}  // namespace
}  // namespace murmurquill
