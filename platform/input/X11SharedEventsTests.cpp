// The keyboard and the window facts of one real X display read their events on one connection
// and one thread, in a private desktop session: each still gets its own events, whichever came
// first, while the other lives and after it has gone, and the thread ends with the last of them.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/ClockWaits.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/input/X11InputTestSupport.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/x11/XcbConnection.h"

namespace murmurquill::platform::input {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;

// A hang guard for waits on the real server and on threads ending, never what a test checks.
constexpr auto hungLimit = 30s;

std::size_t processThreads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Threads end a moment after their last work (the desktop's input thread among them).
bool threadsSettleAt(std::size_t expected) {
  // The kernel's list of threads: looked at again until it holds the count.
  return becomesTrue([&] { return processThreads() == expected; }, hungLimit, 5ms);
}

struct SharedCase {
  const char* name;
  bool keyboardFirst;        // connected first
  bool keyboardLeavesFirst;  // dropped first
};

class X11SharedEventsTest : public ::testing::TestWithParam<SharedCase> {
 protected:
  bool pumpUntil(const std::function<bool()>& reached) {
    const auto limit = std::chrono::steady_clock::now() + hungLimit;
    while (!reached()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      queue->waitAndDispatch(20ms);
    }
    return true;
  }

  // A press and release of `vk` by the user's keyboard reaches the keyboard hook.
  bool keyReachesTheHook(testing::X11OtherClient& user, std::uint32_t vk, std::uint8_t keycode) {
    const std::size_t before = keys.size();
    user.key(keycode, true);
    user.key(keycode, false);
    return pumpUntil([&] { return keys.size() >= before + 2; }) && keys[before] == vk && keys[before + 1] == vk;
  }

  // Activating `window` reaches the foreground hook.
  bool activationReachesTheHook(X11Display& display, xcb_window_t window) {
    display.activate(window);
    return pumpUntil([&] { return !foregrounds.empty() && foregrounds.back() == window; });
  }

  ScopedDesktopSession session;
  InputTestControl control;
  std::shared_ptr<winmsg::MessageQueue> queue = winmsg::MessageQueue::forCurrentThread();
  std::vector<std::uint32_t> keys;
  std::vector<WindowHandle> foregrounds;
};

xcb_window_t mapTopLevel(xcb_connection_t* c, xcb_window_t root) {
  const xcb_window_t id = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root, 30, 30, 100, 60, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, id);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return id;
}

TEST_P(X11SharedEventsTest, EachGetsItsOwnEventsOnOneThreadThatEndsWithTheLastOfThem) {
  const SharedCase& c = GetParam();
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto user = testing::X11OtherClient::connect();
  ASSERT_TRUE(user);
  const auto windows = x11::connectScreen(nullptr);
  ASSERT_TRUE(windows);
  const xcb_window_t first = mapTopLevel(windows->connection, windows->root);
  const xcb_window_t second = mapTopLevel(windows->connection, windows->root);
  auto keyHook = installKeyboardHook([this](int, std::uint32_t message, const KeyboardHookEvent& event) {
    if (message == wmKeyDown || message == wmKeyUp) keys.push_back(event.vkCode);
    return false;
  });
  auto foregroundHook = installForegroundEventHook([this](WindowHandle window) { foregrounds.push_back(window); });
  ASSERT_TRUE(keyHook && foregroundHook);

  const std::size_t before = processThreads();
  std::shared_ptr<X11Display> display;
  std::shared_ptr<X11Keyboard> keyboard;
  const auto connectOne = [&](bool theKeyboard) {
    if (theKeyboard) {
      keyboard = X11Keyboard::connect();
    } else {
      display = X11Display::connect();
    }
  };
  connectOne(c.keyboardFirst);
  EXPECT_TRUE(threadsSettleAt(before + 1)) << "the first of them holds one event thread";
  connectOne(!c.keyboardFirst);
  ASSERT_TRUE(display && keyboard);
  EXPECT_TRUE(threadsSettleAt(before + 1)) << "the second started an event thread of its own";
  std::optional<ScopedX11Display> scopedDisplay(std::in_place, display);
  std::optional<ScopedX11Keyboard> scopedKeyboard(std::in_place, keyboard);
  const std::uint32_t keycode = keyboard->keycodeOf('A');
  ASSERT_NE(keycode, 0u);

  EXPECT_TRUE(keyReachesTheHook(*user, 'A', static_cast<std::uint8_t>(keycode)));
  EXPECT_TRUE(activationReachesTheHook(*display, first));

  if (c.keyboardLeavesFirst) {
    scopedKeyboard.reset();
    keyboard.reset();
    EXPECT_TRUE(activationReachesTheHook(*display, second)) << "the window facts lost their events";
  } else {
    scopedDisplay.reset();
    display.reset();
    EXPECT_TRUE(keyReachesTheHook(*user, 'A', static_cast<std::uint8_t>(keycode))) << "the keyboard lost its keys";
  }
  control.waitUntilIdle();
  EXPECT_TRUE(threadsSettleAt(before + 1)) << "the event thread ended while one of them still reads";

  scopedDisplay.reset();
  scopedKeyboard.reset();
  display.reset();
  keyboard.reset();
  EXPECT_TRUE(threadsSettleAt(before)) << "the event thread stayed after the last of them";
  xcb_disconnect(windows->connection);
}

INSTANTIATE_TEST_SUITE_P(Orders, X11SharedEventsTest,
                         ::testing::Values(SharedCase{"TheKeyboardFirstAndFirstToGo", true, true},
                                           SharedCase{"TheKeyboardFirstAndLastToGo", true, false},
                                           SharedCase{"TheWindowFactsFirstAndFirstToGo", false, false},
                                           SharedCase{"TheWindowFactsFirstAndLastToGo", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murmurquill::platform::input
