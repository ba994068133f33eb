// The window in front on a real X display, in a private desktop session with and without a
// window manager: a managed desktop's _NET_ACTIVE_WINDOW, else the window that has the keyboard
// focus, and the application's own windows named by their own handles both ways.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/Input.h"
#include "platform/input/X11Windows.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/x11/XcbConnection.h"

namespace murmurquill::platform::input {
namespace {

using platform::testing::ScopedDesktopSession;

// Polls the server until `condition` holds; false after ten seconds.
bool serverReaches(const std::function<bool()>& condition) {
  // The X server's state: no event to wait on from here.
  return platform::becomesTrue(condition, std::chrono::seconds(10), std::chrono::milliseconds(20));
}

// A top-level window of another client, mapped.
xcb_window_t mapWindow(xcb_connection_t* c, xcb_window_t root) {
  const xcb_window_t id = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root, 20, 20, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, id);
  xcb_flush(c);
  return id;
}

struct ForegroundCase {
  const char* name;
  ScopedDesktopSession::WindowManager manager;
};

class X11ForegroundTest : public ::testing::TestWithParam<ForegroundCase> {};

TEST_P(X11ForegroundTest, TheWindowInFrontIsFoundAndOwnWindowsKeepTheirHandles) {
  ScopedDesktopSession session(GetParam().manager);
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto display = X11Display::connect();
  ASSERT_TRUE(display);
  ScopedX11Display scoped(display);
  const auto other = x11::connectScreen(nullptr);
  ASSERT_TRUE(other);
  xcb_connection_t* c = other->connection;

  const xcb_window_t first = mapWindow(c, other->root);
  const xcb_window_t second = mapWindow(c, other->root);
  ASSERT_TRUE(serverReaches([&] { return display->isViewable(first) && display->isViewable(second); }));
  // Another client activates each in turn as a pager would; without a window manager that
  // leaves only the focus to go by.
  for (const xcb_window_t window : {first, second, first}) {
    display->activate(window);
    EXPECT_TRUE(serverReaches([&] { return foregroundWindow() == window; }))
        << "expected " << window << ", the foreground is " << foregroundWindow();
  }

  // The application's own window: named by its own handle in front, and its facts read through it.
  const winmsg::WindowHandle own = 0x10042;
  winmsg::setDisplayWindowId(own, second);
  display->activate(own);
  EXPECT_TRUE(serverReaches([&] { return foregroundWindow() == own; })) << foregroundWindow();
  EXPECT_TRUE(isWindowVisible(own));
  xcb_unmap_window(c, second);
  xcb_flush(c);
  EXPECT_TRUE(serverReaches([&] { return !isWindowVisible(own); }));
  winmsg::setDisplayWindowId(own, 0);
  EXPECT_FALSE(isWindowVisible(own)) << "once the window is gone its handle names nothing on the server";

  xcb_disconnect(c);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, X11ForegroundTest,
    ::testing::Values(ForegroundCase{"WithoutAWindowManager", ScopedDesktopSession::WindowManager::none},
                      ForegroundCase{"WithAWindowManager", ScopedDesktopSession::WindowManager::openbox}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murmurquill::platform::input
