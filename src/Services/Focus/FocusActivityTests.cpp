#include "Services/Focus/FocusActivity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Services/Focus/FocusTestSupport.h"
#include "Services/Hotkeys/Service/WindowsInputThread.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"

namespace murmurquill {
namespace {

using focustest::ScriptedDesktop;
using focustest::waitFor;
namespace input = platform::input;

class InputActivityThread {
 public:
  InputActivityThread() : thread_([](std::stop_token stop) { runInputActivityHooks(stop); }) {
    waitFor([] { return readFocusActivity().inputHooksActive; });
  }
  ~InputActivityThread() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::jthread thread_;
};

class FocusActivityTest : public ::testing::Test {
 protected:
  void SetUp() override { setFocusHookActive(true); }
  void TearDown() override { setFocusHookActive(false); }
  std::uint64_t generation() { return readFocusActivity().activityGeneration; }
  ScriptedDesktop desktop;
};

TEST_F(FocusActivityTest, OwnInjectedKeysDoNotCountButTheUsersDo) {
  InputActivityThread thread;
  const auto start = generation();
  const input::KeyboardInput marked{0x41, 0, 0, 0, ownInputMarker};
  input::sendKeyboardInput(std::span(&marked, 1));
  desktop.input.waitUntilIdle();
  EXPECT_EQ(generation(), start) << "the application's own key press";

  const input::KeyboardInput unmarked{0x41, 0, 0, 0, 0};
  input::sendKeyboardInput(std::span(&unmarked, 1));
  desktop.input.waitUntilIdle();
  EXPECT_EQ(generation(), start + 1) << "an injected key without the marker";

  desktop.input.keyDown(input::keys::b);
  EXPECT_EQ(generation(), start + 2) << "a physical key press";
  desktop.input.keyUp(input::keys::b);
  EXPECT_EQ(generation(), start + 2) << "a key release";
}

// The hooks need no thread of their own: on the input services' shared thread they count the
// user's presses as the hooks of a thread of their own do, and once gone they count nothing.
TEST_F(FocusActivityTest, HooksOnTheSharedInputThreadCountPressesUntilTheyGo) {
  WindowsInputThread inputServices;
  inputServices.start({});
  const std::uint32_t shared = inputServices.invoke([] { return platform::currentThreadId(); });
  struct Press {
    const char* name;
    std::function<void()> press;
  };
  const Press presses[] = {{"a key press",
                            [&] {
                              desktop.input.keyDown(input::keys::a);
                              desktop.input.keyUp(input::keys::a);
                            }},
                           {"a click", [&] {
                              desktop.input.mouseDown(1);
                              desktop.input.mouseUp(1);
                            }}};
  std::atomic<int> told{0};
  std::atomic<std::uint32_t> toldOn{0};
  {
    InputActivityHooks hooks([&] {
      ++told;
      toldOn = platform::currentThreadId();
    });
    ASSERT_TRUE(hooks.installed());
    EXPECT_TRUE(readFocusActivity().inputHooksActive);
    int expected = 0;
    for (const auto& press : presses) {
      SCOPED_TRACE(press.name);
      press.press();
      desktop.input.waitUntilIdle();
      EXPECT_EQ(told.load(), ++expected);
      EXPECT_EQ(toldOn.load(), shared) << "the hooks ran on a thread other than the shared one";
    }
  }
  EXPECT_FALSE(readFocusActivity().inputHooksActive);
  EXPECT_FALSE(readActivityGeneration()) << "activity is unknown without the hooks";
  const int before = told.load();
  for (const auto& press : presses) {
    SCOPED_TRACE(press.name);
    press.press();
    desktop.input.waitUntilIdle();
  }
  EXPECT_EQ(told.load(), before) << "a removed hook was still called";
  inputServices.stop();
}

TEST_F(FocusActivityTest, ClicksCountOnlyOnOtherApplicationsWindows) {
  InputActivityThread thread;
  ScriptedDesktop::AppWindow own;
  own.processId = platform::currentProcessId();
  own.rect = platform::uia::Rect{0, 0, 100, 100};
  const WindowHandle ownWindow = desktop.createWindow(own);
  const auto start = generation();
  desktop.input.mouseDown(3);
  desktop.input.mouseUp(3);
  EXPECT_EQ(generation(), start) << "a click on the application's own window";

  desktop.input.setWindowVisible(ownWindow, false);
  ScriptedDesktop::AppWindow other;
  other.processId = 7100;
  other.rect = platform::uia::Rect{0, 0, 100, 100};
  desktop.createWindow(other);
  desktop.input.mouseDown(4);
  EXPECT_EQ(generation(), start + 1) << "a click on another application";
  desktop.input.mouseUp(4);
  EXPECT_EQ(generation(), start + 1) << "a button release";
}

TEST_F(FocusActivityTest, ActivityGenerationNeedsBothHooks) {
  {
    InputActivityThread thread;
    EXPECT_TRUE(readActivityGeneration().has_value());
    setFocusHookActive(false);
    EXPECT_FALSE(readActivityGeneration().has_value()) << "focus hook missing";
    setFocusHookActive(true);
  }
  EXPECT_FALSE(readActivityGeneration().has_value()) << "input-activity thread stopped";
  EXPECT_GT(generation(), 0u) << "the counter keeps its value";
}

TEST_F(FocusActivityTest, FocusEventInsideTheWindowBetweenTwoReadsIsAChange) {
  const WindowHandle window = desktop.editor(7200);
  ScriptedDesktop::AppWindow child;
  child.processId = 7200;
  child.parent = window;
  const WindowHandle edit = desktop.createWindow(child);
  desktop.input.setForegroundWindow(window);
  desktop.focusInside(window, edit);

  const NativeFocusState earlier = readNativeFocusState(window);
  EXPECT_TRUE(earlier.trackingAvailable);
  EXPECT_EQ(effectiveFocusWindow(earlier), edit);
  EXPECT_TRUE(isFocusUnchanged(window, earlier));

  recordFocusEvent(edit, -4, 0);  // focus leaves and comes back to the same control
  EXPECT_FALSE(isFocusUnchanged(window, earlier));
  const NativeFocusState later = readNativeFocusState(window);
  EXPECT_EQ(later.trackedWindow, edit);
  EXPECT_EQ(later.objectId, -4);
  EXPECT_TRUE(isFocusUnchanged(window, later));
}

TEST_F(FocusActivityTest, UnchangedFocusNeedsForegroundTrackingAndFocusInsideTheWindow) {
  const WindowHandle window = desktop.editor(7300);
  const WindowHandle other = desktop.editor(7301);
  desktop.focusInside(window, window);
  desktop.input.setForegroundWindow(window);
  const NativeFocusState earlier = readNativeFocusState(window);
  ASSERT_TRUE(isFocusUnchanged(window, earlier));

  desktop.input.setForegroundWindow(other);
  EXPECT_FALSE(isFocusUnchanged(window, earlier)) << "window no longer in front";
  desktop.input.setForegroundWindow(window);

  setFocusHookActive(false);
  EXPECT_FALSE(isFocusUnchanged(window, readNativeFocusState(window))) << "tracking unavailable";
  setFocusHookActive(true);

  desktop.focusInside(window, other);
  EXPECT_FALSE(isFocusUnchanged(window, earlier)) << "focus window outside the target";
}

TEST_F(FocusActivityTest, FocusStateOfAnotherWindowDoesNotReportTheTrackedWindow) {
  const WindowHandle first = desktop.editor(7400);
  const WindowHandle second = desktop.editor(7401);
  recordFocusEvent(first, -4, 3);
  const NativeFocusState state = readNativeFocusState(second);
  EXPECT_EQ(state.trackedWindow, 0u);
  EXPECT_EQ(state.objectId, 0);
  EXPECT_EQ(state.childId, 0);
  EXPECT_EQ(state.focusSequence, readFocusActivity().focusSequence);
  EXPECT_EQ(readNativeFocusState(0), NativeFocusState{});
}

}  // namespace
}  // namespace murmurquill
