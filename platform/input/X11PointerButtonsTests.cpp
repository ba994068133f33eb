// The pointer buttons of a real X display, in a private desktop session: a press another client
// makes through XTest is what asyncKeyState reports for the button's key while the display is in
// use, and the scripted state stays the answer without one.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/input/X11Windows.h"
#include "platform/x11/XcbConnection.h"

namespace murmurquill::platform::input {
namespace {

using platform::testing::ScopedDesktopSession;

struct ButtonCase {
  std::uint32_t vk;
  std::uint8_t xButton;
};

class X11PointerButtonsTest : public ::testing::TestWithParam<ButtonCase> {};

// Presses or releases an X button as another client would, and waits until the server did it.
void fakeButton(xcb_connection_t* c, xcb_window_t root, std::uint8_t button, bool down) {
  xcb_test_fake_input(c, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, root, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST_P(X11PointerButtonsTest, AButtonDownOnTheServerIsDownForItsKeyAndOnlyItsKey) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto display = X11Display::connect();
  ASSERT_TRUE(display);
  ScopedX11Display scoped(display);
  const auto other = x11::connectScreen(nullptr);
  ASSERT_TRUE(other);

  const auto [key, button] = GetParam();
  EXPECT_FALSE(asyncKeyState(key));
  fakeButton(other->connection, other->root, button, true);
  EXPECT_TRUE(asyncKeyState(key));
  for (const std::uint32_t otherKey : {vk::lButton, vk::rButton, vk::mButton}) {
    if (otherKey != key) {
      EXPECT_FALSE(asyncKeyState(otherKey)) << otherKey;
    }
  }
  EXPECT_EQ(display->pointerButtonDown(key), true);
  fakeButton(other->connection, other->root, button, false);
  EXPECT_FALSE(asyncKeyState(key));
  EXPECT_EQ(display->pointerButtonDown('A'), std::nullopt);
  xcb_disconnect(other->connection);
}

INSTANTIATE_TEST_SUITE_P(Buttons, X11PointerButtonsTest,
                         ::testing::Values(ButtonCase{vk::lButton, 1}, ButtonCase{vk::mButton, 2},
                                           ButtonCase{vk::rButton, 3}));

TEST(ScriptedPointerButtons, WithoutADisplayTheButtonStateIsWhatPassedThrough) {
  InputTestControl control;
  control.mouseDown(3);  // the scripted bus's middle button
  EXPECT_TRUE(asyncKeyState(vk::mButton));
  control.mouseUp(3);
  EXPECT_FALSE(asyncKeyState(vk::mButton));
}

}  // namespace
}  // namespace murmurquill::platform::input
