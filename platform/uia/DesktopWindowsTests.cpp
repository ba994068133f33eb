/*
 * Checks window ancestry, class name cutting, focus hook delivery and the result codes of scripted
 * automation elements. The fixture creates a window in the input layer and then attaches its facts
 * by handle, so the queries under test draw on both controls. Focus events are posted, so a test
 * has to dispatch the current thread's queue before it counts calls.
 */
#include "platform/uia/DesktopWindows.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/core/Thread.h"
#include "platform/input/InputTestControl.h"
#include "platform/uia/AutomationTestControl.h"
#include "platform/uia/DesktopWindowsTestControl.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::uia {
namespace {

class DesktopWindowsTest : public ::testing::Test {
 protected:
  // The thread id is the process id plus one (300 gives 301), so windows made with the same pid
  // share a thread. The facts are stored by handle, hence the window comes first.
  WindowHandle window(std::uint32_t pid, WindowHandle parent = 0) {
    input::ScriptedWindow scripted;
    scripted.processId = pid;
    scripted.threadId = pid + 1;
    const auto handle = input.createWindow(scripted);
    WindowFacts facts;
    facts.className = u"SomeRatherLongClassName";
    facts.parent = parent;
    windows.setWindowFacts(handle, facts);
    return handle;
  }
  input::InputTestControl input;
  DesktopWindowsTestControl windows;
};

TEST_F(DesktopWindowsTest, AncestryAndClassNameBuffer) {
  const auto top = window(300);
  const auto child = window(300, top);
  const auto grandchild = window(300, child);
  EXPECT_EQ(rootWindow(grandchild), top);
  EXPECT_TRUE(isChild(top, grandchild));
  EXPECT_FALSE(isChild(grandchild, top));
  EXPECT_FALSE(isChild(top, top));
  EXPECT_EQ(childWindows(top), (std::vector<WindowHandle>{child, grandchild}));
  EXPECT_EQ(windowClassName(top, 5), u"Some") << "cut to the buffer with room for the terminator";
  EXPECT_EQ(windowClassName(0xdead), u"");
  EXPECT_FALSE(isWindowCloaked(0xdead).has_value());
}

TEST_F(DesktopWindowsTest, FocusEventsReachTheInstallingThreadButNeverForOwnWindows) {
  std::atomic<int> calls{0};
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto hook = installFocusEventHook([&](WindowHandle, std::int32_t, std::int32_t) { ++calls; });
  ASSERT_TRUE(hook);
  // The event of this process's own window goes first; a count of one after the dispatch therefore
  // belongs to the window of process 301.
  windows.raiseFocusEvent(window(currentProcessId()), -4, 0);
  windows.raiseFocusEvent(window(301), -4, 0);
  EXPECT_EQ(calls.load(), 0) << "posted, not called inline";
  queue->dispatchPending();
  EXPECT_EQ(calls.load(), 1);
  hook.reset();
  windows.raiseFocusEvent(window(302), -4, 0);
  queue->dispatchPending();
  EXPECT_EQ(calls.load(), 1) << "no call after the hook is gone";
  windows.refuseFocusHooks(true);
  EXPECT_FALSE(installFocusEventHook([](WindowHandle, std::int32_t, std::int32_t) {}));
}

TEST(Automation, RemovedElementsAndScriptedFailuresAnswerWithTheirCodes) {
  AutomationTestControl control;
  ScriptedElement element;
  element.runtimeId = {1, -2};
  // The failure is tied to one property: name() answers with it while the runtime id stays
  // readable. The id's parts are joined by dots with their signs kept.
  element.failures["name"] = uiaTimeout;
  const auto id = control.addElement(element);
  control.setFocusedElement(id);
  auto automation = Automation::create().value;
  const auto focused = automation->focusedElement().value;
  EXPECT_EQ(runtimeIdText(focused), "1.-2");
  EXPECT_EQ(focused.name().hr, uiaTimeout);
  // `focused` was fetched before the removal, so it still exists as an object and its next call
  // reports the lost element.
  control.removeElement(id);
  EXPECT_EQ(focused.isEnabled().hr, elementNotAvailable);
  control.refuseAutomation(hr::noInterface);
  EXPECT_EQ(Automation::create().hr, hr::noInterface);
}

}  // namespace
}  // namespace murmurquill::platform::uia
