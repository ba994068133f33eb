/*
 * Drives simulated pointer and key input through a real window and checks who receives it while an
 * element holds the capture. The fixture records the events that reach `left` in `seen`, and the
 * tests compare that list, order included. Since the moves that set up a press are recorded too, a
 * test clears `seen` before the step it examines.
 */
#include "platform/winui/PointerCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

// Two boxes of 100 by 100 on a canvas, `left` at x 0 and `right` at x 200, both at the top. So
// 50,50 is over `left`, 250,50 is over `right`, and x from 100 to 200 is bare canvas.
class PointerCaptureTest : public ::testing::Test {
 protected:
  PointerCaptureTest() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    root = std::make_shared<Canvas>();
    root->setBackground(std::make_shared<SolidColorBrush>(Color{0xFF, 0xFF, 0xFF, 0xFF}));
    window->setContent(root);
    window->activate();
    for (auto* box : {&left, &right}) {
      *box = std::make_shared<Border>();
      (*box)->setWidth(100);
      (*box)->setHeight(100);
      (*box)->setBackground(std::make_shared<SolidColorBrush>(Color{0xFF, 0x20, 0x40, 0x60}));
      root->children().append(*box);
    }
    Canvas::setLeft(*right, 200);
    // The boxes need their arranged positions before a pointer position can be matched to one of
    // them.
    window->xamlRoot()->updateLayout();
    // Records every pointer event reaching `left`, handled ones too.
    for (const auto* event : {&UIElement::PointerMovedEvent(), &UIElement::PointerReleasedEvent(),
                              &UIElement::PointerCaptureLostEvent(), &UIElement::PointerCanceledEvent()}) {
      left->addHandler(
          *event,
          [this, event](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
            // The suffix makes an event that was already handled differ from the plain name, so a
            // comparison with `seen` also fails on an unexpected handler.
            seen.push_back(event->name() + (args.handled ? u"(handled)" : u""));
          },
          true);
    }
    right->addHandler(UIElement::PointerPressedEvent(),
                      [](const std::shared_ptr<Object>&, RoutedEventArgs& args) { args.handled = true; });
  }
  ~PointerCaptureTest() override { window->close(); }
  XamlRoot& xamlRoot() { return *window->xamlRoot(); }

  // Declared first, so it is constructed before the window and the elements and destroyed after
  // them.
  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<Canvas> root;
  std::shared_ptr<Border> left, right;
  std::vector<std::u16string> seen;
};

TEST_F(PointerCaptureTest, TheCapturingElementGetsTheMovesAndTheReleaseWherever) {
  EXPECT_FALSE(capturePointer(*left, 1)) << "no press is down";
  pointerMoved(xamlRoot(), {50, 50});
  pointerPressed(xamlRoot(), {50, 50});
  // The id differs from the one refused above: what changed the answer is the press that is now
  // down.
  ASSERT_TRUE(capturePointer(*left, 7));
  EXPECT_EQ(pointerCaptureOf(xamlRoot()), left);
  seen.clear();
  pointerMoved(xamlRoot(), {250, 50});  // over `right`
  pointerReleased(xamlRoot(), {250, 50});
  // The capture is lost after the release is raised, so the element still sees its own release.
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"PointerMoved", u"PointerReleased", u"PointerCaptureLost"}));
  EXPECT_FALSE(pointerCaptureOf(xamlRoot())) << "the release ends the capture";
  seen.clear();
  // This point is over `right`, so without a capture `left` must hear nothing.
  pointerMoved(xamlRoot(), {260, 60});
  EXPECT_TRUE(seen.empty()) << "moves go to the element under the pointer again";
}

TEST_F(PointerCaptureTest, ReleasingCancellingOrLeavingTheTreeEndsTheCapture) {
  struct Case {
    std::string name;
    std::function<void()> end;
    std::vector<std::u16string> events;
  };
  const std::vector<Case> cases = {
      {"released by the element", [&] { releasePointerCaptures(*left); }, {u"PointerCaptureLost"}},
      {"cancelled by the system", [&] { pointerCanceled(xamlRoot()); }, {u"PointerCanceled", u"PointerCaptureLost"}},
      {"the element left the window",
       [&] {
         // The removal is followed by a move because the capture ends at the next pointer event.
         // That move must not reach the detached element, so only the loss is expected.
         root->children().remove(left);
         pointerMoved(xamlRoot(), {60, 60});
       },
       {u"PointerCaptureLost"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may have taken `left` out of the tree; putting it back keeps the cases independent of
    // their order.
    if (!left->isLoaded()) root->children().append(left);
    xamlRoot().updateLayout();
    pointerMoved(xamlRoot(), {50, 50});
    pointerPressed(xamlRoot(), {50, 50});
    ASSERT_TRUE(capturePointer(*left, 1));
    seen.clear();
    c.end();
    EXPECT_EQ(seen, c.events);
    EXPECT_FALSE(pointerCaptureOf(xamlRoot()));
    // Ends the press that a case left down, so the next round starts without one.
    pointerReleased(xamlRoot(), {50, 50});
  }
}

TEST_F(PointerCaptureTest, TheKeyStateFollowsTheKeysTheWindowReceived) {
  EXPECT_FALSE(isKeyDown(VirtualKey::Menu));
  keyDown(xamlRoot(), VirtualKey::Menu);
  EXPECT_TRUE(isKeyDown(VirtualKey::Menu));
  EXPECT_FALSE(isKeyDown(VirtualKey::Control));
  keyUp(xamlRoot(), VirtualKey::Menu);
  EXPECT_FALSE(isKeyDown(VirtualKey::Menu));
  keyDown(xamlRoot(), VirtualKey::Shift);
  // Shift gets no KeyUp here, so only the clearing can make it read as up. It also leaves no key
  // down on the thread.
  clearKeyState();
  EXPECT_FALSE(isKeyDown(VirtualKey::Shift));
}

}  // namespace
}  // namespace murmurquill::platform::winui
