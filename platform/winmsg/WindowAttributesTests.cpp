/*
 * Checks the attribute store through real windows of the desktop under test, and the per-thread
 * system cursor on its own. The fixture sets up a dispatcher queue, a window class and the test
 * desktop; the first test then sets, reads and destroys windows in an order that shows where
 * values live and end. The cursor test needs no fixture, but it changes state of the running
 * thread and puts it back.
 */
#include "platform/winmsg/WindowAttributes.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"
#include "platform/winmsg/WindowCursor.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::platform::winmsg {
namespace {

class WindowAttributesTest : public ::testing::Test {
 protected:
  WindowAttributesTest()
      : controller(winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual)) {
    registerWindowClass(u"WindowAttributesTest.Popup",
                        [](MessageOnlyWindow& w, const Message& m) { return defaultWindowProcedure(w, m); });
  }
  WindowHandle popup() {
    return createWindow(u"WindowAttributesTest.Popup", u"popup", wsExNoActivate, wsPopup, {0, 0, 32, 32});
  }
  // Members are built in declaration order, so the queue exists before the desktop and is
  // destroyed after it.
  winui::DispatcherQueueController controller;
  NativeWindowsTestControl desktop;
};

// Each window keeps what it was given per attribute; unknown attributes and missing windows are
// refused; a destroyed window's values are gone and never reach a later window.
TEST_F(WindowAttributesTest, AttributesStayWithTheirWindowUntilItIsDestroyed) {
  const WindowHandle first = popup();
  const WindowHandle second = popup();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(dwmSetWindowAttribute(first, dwmwaUseHostBackdropBrush, true), platform::hr::ok);
  EXPECT_EQ(dwmSetWindowAttribute(second, dwmwaTransitionsForceDisabled, true), platform::hr::ok);
  // Sets true, then false: the later read must give false, not nullopt.
  EXPECT_EQ(dwmSetWindowAttribute(second, dwmwaTransitionsForceDisabled, false), platform::hr::ok);
  EXPECT_EQ(dwmWindowAttribute(first, dwmwaUseHostBackdropBrush), true);
  EXPECT_EQ(dwmWindowAttribute(first, dwmwaTransitionsForceDisabled), std::nullopt);
  EXPECT_EQ(dwmWindowAttribute(second, dwmwaTransitionsForceDisabled), false);
  EXPECT_EQ(dwmWindowAttribute(second, dwmwaUseHostBackdropBrush), std::nullopt);

  // 20 is neither 3 nor 17, so it is refused although the window exists.
  EXPECT_EQ(dwmSetWindowAttribute(first, 20, true), platform::hr::invalidArg);
  EXPECT_EQ(dwmSetWindowAttribute(0, dwmwaUseHostBackdropBrush, true), invalidWindowHandle);

  destroyWindow(first);
  EXPECT_EQ(dwmWindowAttribute(first, dwmwaUseHostBackdropBrush), std::nullopt);
  EXPECT_EQ(dwmSetWindowAttribute(first, dwmwaUseHostBackdropBrush, true), invalidWindowHandle);
  const WindowHandle third = popup();
  EXPECT_EQ(dwmWindowAttribute(third, dwmwaUseHostBackdropBrush), std::nullopt);
  destroyWindow(second);
  destroyWindow(third);
}

// System cursors are shared handles that name their shape; the arrow until a thread sets one,
// each thread its own.
TEST(WindowCursor, SystemCursorsAreSharedHandlesAndEachThreadKeepsItsOwn) {
  const SystemCursor all[] = {SystemCursor::arrow,       SystemCursor::ibeam,   SystemCursor::wait,
                              SystemCursor::cross,       SystemCursor::upArrow, SystemCursor::sizeNwse,
                              SystemCursor::sizeNesw,    SystemCursor::sizeWe,  SystemCursor::sizeNs,
                              SystemCursor::sizeAll,     SystemCursor::no,      SystemCursor::hand,
                              SystemCursor::appStarting, SystemCursor::help};
  for (const SystemCursor cursor : all) {
    EXPECT_EQ(loadSystemCursor(cursor), loadSystemCursor(cursor));
    EXPECT_EQ(systemCursorOf(loadSystemCursor(cursor)), cursor);
  }
  EXPECT_EQ(systemCursorOf(0), std::nullopt);
  // 32649 is the number of the hand; its handle is 65536 + 32649 = 98185.
  EXPECT_EQ(systemCursorOf(32649), std::nullopt) << "a bare number is no handle";

  EXPECT_EQ(systemCursorOf(currentCursor()), SystemCursor::arrow);
  const CursorHandle hand = loadSystemCursor(SystemCursor::hand);
  // setCursor answers with the cursor it replaced, here still the arrow.
  EXPECT_EQ(systemCursorOf(setCursor(hand)), SystemCursor::arrow);
  EXPECT_EQ(currentCursor(), hand);
  // A new thread starts with the arrow although this one now holds the hand.
  std::thread([] { EXPECT_EQ(systemCursorOf(currentCursor()), SystemCursor::arrow); }).join();
  // The cursor lives as long as the thread, so without this a later test on it would start with
  // the hand.
  setCursor(loadSystemCursor(SystemCursor::arrow));
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
