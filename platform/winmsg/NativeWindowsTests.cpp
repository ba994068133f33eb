#include "platform/winmsg/NativeWindows.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/Thread.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/NetworkStatus.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Window.h"

namespace murmurquill::platform::winmsg {
namespace {

using namespace std::chrono_literals;

class NativeWindowsTest : public ::testing::Test {
 protected:
  NativeWindowsTest()
      : controller(winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {}
  winui::DispatcherQueueController controller;
  winui::DispatcherQueueTestControl queue;
  NativeWindowsTestControl desktop;
};

TEST_F(NativeWindowsTest, SubclassesRunNewestFirstAndDefaultCloseClosesTheBoundWindow) {
  auto window = winui::Window::create();
  const WindowHandle hwnd = windowHandleOf(*window);
  EXPECT_EQ(windowHandleOf(*window), hwnd) << "one handle for the window's life";
  std::vector<std::string> order;
  auto recorder = [&order](std::string name, bool swallowClose) {
    return [&order, name, swallowClose](WindowHandle, std::uint32_t m, std::uint64_t w, std::int64_t l,
                                        const NextProcedure& next) -> std::intptr_t {
      order.push_back(name);
      if (m == wmClose && swallowClose) return 0;
      return next(m, w, l);
    };
  };
  ASSERT_TRUE(setWindowSubclass(hwnd, recorder("first", false), 1));
  ASSERT_TRUE(setWindowSubclass(hwnd, recorder("second", true), 2));
  sendMessage(hwnd, wmClose, 0, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"second"}));
  EXPECT_FALSE(window->isClosed());
  ASSERT_TRUE(removeWindowSubclass(hwnd, 2));
  order.clear();
  sendMessage(hwnd, wmClose, 0, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(window->isClosed());
  EXPECT_FALSE(isWindow(hwnd));
  EXPECT_FALSE(postMessage(hwnd, wmClose, 0, 0));
}

TEST_F(NativeWindowsTest, TimersTickOnTheDispatcherClockUntilKilledOrTheWindowGoes) {
  auto window = winui::Window::create();
  const WindowHandle hwnd = windowHandleOf(*window);
  int ticks = 0;
  setWindowSubclass(
      hwnd,
      [&ticks](WindowHandle, std::uint32_t m, std::uint64_t w, std::int64_t l, const NextProcedure& next) {
        if (m == wmTimer && w == 7) ++ticks;
        return next(m, w, l);
      },
      1);
  ASSERT_TRUE(setTimer(hwnd, 7, 250));
  queue.advanceBy(249ms);
  EXPECT_EQ(ticks, 0);
  queue.advanceBy(1ms);
  EXPECT_EQ(ticks, 1);
  ASSERT_TRUE(setTimer(hwnd, 7, 250)) << "setting an armed timer restarts it";
  queue.advanceBy(200ms);
  EXPECT_EQ(ticks, 1);
  queue.advanceBy(50ms);
  EXPECT_EQ(ticks, 2);
  EXPECT_TRUE(killTimer(hwnd, 7));
  EXPECT_FALSE(killTimer(hwnd, 7));
  queue.advanceBy(1s);
  EXPECT_EQ(ticks, 2);
  setTimer(hwnd, 7, 100);
  window->close();
  queue.advanceBy(1s);
  EXPECT_EQ(ticks, 2);
}

TEST_F(NativeWindowsTest, PositionsKeepWhatTheirFlagsSayAndTheTopmostBandIsAnExtendedStyle) {
  registerWindowClass(u"NativeWindowsTest.Popup",
                      [](MessageOnlyWindow& w, const Message& m) { return defaultWindowProcedure(w, m); });
  const WindowHandle popup =
      createWindow(u"NativeWindowsTest.Popup", u"popup", wsExNoActivate | wsExToolWindow, wsPopup, {0, 0, 32, 32});
  ASSERT_NE(popup, 0u);
  EXPECT_EQ(getWindowExStyle(popup), wsExNoActivate | wsExToolWindow);

  ASSERT_TRUE(setWindowPos(popup, hwndTopmost, 10, 20, 300, 40, swpNoOwnerZOrder | swpNoActivate));
  EXPECT_EQ(getWindowRect(popup), (Rect{10, 20, 310, 60}));
  EXPECT_NE(getWindowExStyle(popup) & wsExTopmost, 0u);
  EXPECT_FALSE(isWindowVisible(popup)) << "only swpShowWindow shows it";
  EXPECT_EQ(getForegroundWindow(), 0u) << "swpNoActivate leaves the foreground alone";

  ASSERT_TRUE(setWindowPos(popup, hwndNoTopmost, 99, 99, 1, 1, swpNoMove | swpNoSize | swpShowWindow | swpNoActivate));
  EXPECT_EQ(getWindowRect(popup), (Rect{10, 20, 310, 60}));
  EXPECT_EQ(getWindowExStyle(popup) & wsExTopmost, 0u);
  EXPECT_TRUE(isWindowVisible(popup));
  ASSERT_TRUE(setWindowPos(popup, hwndTopmost, 0, 0, 5, 5, swpNoZOrder | swpNoActivate));
  EXPECT_EQ(getWindowExStyle(popup) & wsExTopmost, 0u) << "swpNoZOrder ignores the window to insert after";

  ASSERT_TRUE(setWindowExStyle(popup, wsExLayered | wsExTransparent));
  EXPECT_EQ(getWindowExStyle(popup), wsExLayered | wsExTransparent);

  EXPECT_EQ(windowThreadProcessId(popup), currentProcessId());
  desktop.setWindowProcess(popup, currentProcessId() + 1);
  EXPECT_EQ(windowThreadProcessId(popup), currentProcessId() + 1);
  ASSERT_TRUE(destroyWindow(popup));
  EXPECT_EQ(windowThreadProcessId(popup), std::nullopt);
  EXPECT_EQ(getWindowExStyle(popup), 0u);
  EXPECT_FALSE(setWindowExStyle(popup, 0));
}

TEST_F(NativeWindowsTest, MonitorFromRectangleWithoutDefault) {
  desktop.setMonitors({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  struct Case {
    std::string_view name;
    Rect rect;
    std::optional<MonitorHandle> monitor;
  };
  const Case cases[] = {
      {"inside the first", {10, 10, 500, 500}, 1},
      {"straddling both meets the first", {1800, 10, 2100, 500}, 1},
      {"on the second", {2000, 10, 2500, 500}, 2},
      {"beyond every monitor", {5000, 5000, 6000, 6000}, std::nullopt},
      {"touching an edge only", {3840, 0, 4000, 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitorFromRectOrNull(c.rect), c.monitor);
  }
}

TEST_F(NativeWindowsTest, NotificationAreaRefusesLongTipsDuplicatesAndUnknownWindows) {
  auto window = winui::Window::create();
  const WindowHandle hwnd = windowHandleOf(*window);
  NotifyIconData data;
  data.window = hwnd;
  data.id = 1;
  data.tip = std::u16string(128, u'x');
  EXPECT_FALSE(shellNotifyIcon(NotifyIconMessage::add, data));
  data.tip.resize(127);
  EXPECT_TRUE(shellNotifyIcon(NotifyIconMessage::add, data));
  EXPECT_FALSE(shellNotifyIcon(NotifyIconMessage::add, data));
  EXPECT_TRUE(shellNotifyIcon(NotifyIconMessage::remove, data));
  EXPECT_FALSE(shellNotifyIcon(NotifyIconMessage::remove, data));
  data.window = 42;
  EXPECT_FALSE(shellNotifyIcon(NotifyIconMessage::add, data));
}

TEST(NetworkStatusTest, HandlersRunOnAnotherThreadUntilRemoved) {
  std::vector<std::thread::id> callers;
  const NetworkStatusToken token =
      addNetworkStatusChanged([&callers] { callers.push_back(std::this_thread::get_id()); });
  ASSERT_NE(token, 0u);
  raiseNetworkStatusChanged();
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_NE(callers[0], std::this_thread::get_id());
  removeNetworkStatusChanged(token);
  raiseNetworkStatusChanged();
  EXPECT_EQ(callers.size(), 1u);
}

// The machine's own interfaces: every profile's adapter leads back to a readable interface row,
// loopback is never a profile, and an unknown adapter id leads nowhere.
TEST(NetworkStatusTest, MachineProfilesLeadToTheirInterfaces) {
  const auto profiles = connectionProfiles();
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.name);
    EXPECT_NE(profile.name, "lo");
    ASSERT_TRUE(profile.adapter);
    const auto luid = interfaceLuidFromGuid(profile.adapter->adapterId);
    ASSERT_TRUE(luid);
    const auto row = interfaceRow(*luid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->operStatusUp, profile.level != NetworkConnectivityLevel::none);
  }
  EXPECT_FALSE(interfaceLuidFromGuid("{not-an-adapter}"));
  EXPECT_FALSE(interfaceLuidFromGuid("{00000000-0000-0000-0000-00000000ffff}"));
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
