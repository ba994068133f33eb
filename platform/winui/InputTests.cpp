/*
 * Drives hit testing, popups, pointer events, capture and Tab navigation by calling the input
 * functions directly on a window's XamlRoot. The fixture gives each test an active window with a
 * filled Canvas as its content, and elements are placed on it by coordinates. A hit or a pointer
 * move goes by arranged places, so layout runs after the tree is built: nameAt does it itself, the
 * pointer tests call updateLayout. Events are written to a list of strings and compared as a
 * whole, which checks their order as well as their number.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PointerCapture.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

// The UiThread is the first member, so it exists before the constructor makes the window and is
// destroyed after the window and the canvas. The destructor closes the window while all three are
// still alive.
class InputTest : public ::testing::Test {
 protected:
  InputTest() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    root = std::make_shared<Canvas>();
    // A panel without a background is not hit. With this one, a point inside the window that no
    // element covers reports the canvas instead of nothing.
    root->setBackground(std::make_shared<SolidColorBrush>(Color{0xFF, 0xFF, 0xFF, 0xFF}));
    window->setContent(root);
    window->activate();
  }
  ~InputTest() override { window->close(); }

  // A filled border at (x, y) of the given size, named.
  std::shared_ptr<Border> box(std::u16string name, double x, double y, double w, double h) {
    auto b = std::make_shared<Border>();
    b->setName(std::move(name));
    b->setWidth(w);
    b->setHeight(h);
    b->setBackground(std::make_shared<SolidColorBrush>(Color{0xFF, 0x20, 0x40, 0x60}));
    Canvas::setLeft(*b, x);
    Canvas::setTop(*b, y);
    // Inside a border (no canvas) the same place comes from the margin.
    b->setHorizontalAlignment(HorizontalAlignment::Left);
    // An element with a fixed size and the default Stretch alignment is centred in its parent.
    // Left and Top pin it to the corner that the margin counts from.
    b->setVerticalAlignment(VerticalAlignment::Top);
    return b;
  }
  std::u16string nameAt(Point p) {
    window->xamlRoot()->updateLayout();
    auto hit = std::dynamic_pointer_cast<FrameworkElement>(hitTest(*window->xamlRoot(), p));
    return hit ? hit->name() : u"<none>";
  }

  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<Canvas> root;
};

TEST_F(InputTest, HitTestingFindsTheTopmostDrawnElementAndSkipsHiddenOnes) {
  root->setName(u"root");
  // The boxes cover 10 to 110 and 50 to 150 on both axes: (20, 20) lies only in the first, (60,
  // 60) in both and (120, 120) only in the second. The last point therefore falls to the canvas
  // once the second box is collapsed.
  auto below = box(u"below", 10, 10, 100, 100);
  auto above = box(u"above", 50, 50, 100, 100);
  root->children().append(below);
  root->children().append(above);
  EXPECT_EQ(nameAt({20, 20}), u"below");
  EXPECT_EQ(nameAt({60, 60}), u"above") << "later children lie on top";
  EXPECT_EQ(nameAt({300, 250}), u"root");
  above->setIsHitTestVisible(false);
  EXPECT_EQ(nameAt({60, 60}), u"below") << "not hit-test visible: the pointer goes through";
  above->setIsHitTestVisible(true);
  above->setVisibility(Visibility::Collapsed);
  EXPECT_EQ(nameAt({120, 120}), u"root");
  // An element without a background is not hit, its filled child is.
  auto frame = std::make_shared<Border>();
  // The frame covers 200 to 280 across and 10 to 90 down, with the inner box in its first 20 by
  // 20. (250, 60) is inside the frame but outside the inner box, so the hit goes on to the canvas.
  frame->setName(u"frame");
  frame->setWidth(80);
  frame->setHeight(80);
  Canvas::setLeft(*frame, 200);
  Canvas::setTop(*frame, 10);
  auto inner = box(u"inner", 0, 0, 20, 20);
  frame->setChild(inner);
  root->children().append(frame);
  EXPECT_EQ(nameAt({205, 15}), u"inner");
  EXPECT_EQ(nameAt({250, 60}), u"root");
}

TEST_F(InputTest, OpenPopupsAndHostedPopupsLieAboveTheContent) {
  root->setName(u"root");
  root->children().append(box(u"content", 0, 0, 200, 200));
  auto popup = std::make_shared<Popup>();
  // The two popups' children cover 20 to 70 and 25 to 75, and the content 0 to 200, so the one
  // point (30, 30) lies in all three and tells which is on top.
  popup->setChild(box(u"inTree", 0, 0, 50, 50));
  popup->setHorizontalOffset(20);
  popup->setVerticalOffset(20);
  root->children().append(popup);
  EXPECT_EQ(nameAt({30, 30}), u"content") << "closed";
  popup->setIsOpen(true);
  EXPECT_EQ(nameAt({30, 30}), u"inTree");
  auto hosted = std::make_shared<Popup>();
  hosted->setChild(box(u"hosted", 0, 0, 50, 50));
  hosted->setHorizontalOffset(25);
  hosted->setVerticalOffset(25);
  // This popup is not put into the tree, so it has to be given its root before it is opened; the
  // root then lists it among its hosted popups.
  hosted->setXamlRoot(window->xamlRoot());
  int loads = 0;
  std::static_pointer_cast<FrameworkElement>(hosted->child())->loaded.add([&](const auto&, auto&) { ++loads; });
  hosted->setIsOpen(true);
  EXPECT_EQ(loads, 1) << "opening a hosted popup loads its child";
  EXPECT_EQ(nameAt({30, 30}), u"hosted");
  EXPECT_EQ(openPopupsForXamlRoot(*window->xamlRoot()).back(), hosted);
  hosted->setIsHitTestVisible(false);
  EXPECT_EQ(nameAt({30, 30}), u"inTree") << "a popup that takes no input lets it through";
  // Closing undoes the opening: the child is unloaded and the root no longer lists the popup.
  hosted->setIsOpen(false);
  EXPECT_FALSE(hosted->child()->isLoaded());
  EXPECT_TRUE(window->xamlRoot()->hostedPopups().empty());
  EXPECT_EQ(hosted->xamlRoot(), window->xamlRoot()) << "it keeps the root it was given";
}

TEST_F(InputTest, PointerMovesEnterAndLeaveAndAPressWithReleaseTaps) {
  auto outer = box(u"outer", 10, 10, 100, 100);
  auto inner = box(u"inner", 10, 10, 20, 20);
  // Inside a border the canvas coordinates have no effect, and the margin places the inner box: 10
  // + 10 = 20 in the window. The move to (25, 25) is therefore (5, 5) relative to it.
  inner->setMargin({10, 10, 0, 0});
  outer->setChild(inner);
  root->children().append(outer);
  window->xamlRoot()->updateLayout();
  std::vector<std::u16string> log;
  for (auto e :
       {std::static_pointer_cast<FrameworkElement>(outer), std::static_pointer_cast<FrameworkElement>(inner)}) {
    const auto name = e->name();
    e->addHandler(UIElement::PointerEnteredEvent(),
                  [&log, name](const auto&, RoutedEventArgs&) { log.push_back(u"enter " + name); });
    e->addHandler(UIElement::PointerExitedEvent(),
                  [&log, name](const auto&, RoutedEventArgs&) { log.push_back(u"exit " + name); });
  }
  // Stands for "no tap yet", as no point used here is negative.
  Point tappedAt{-1, -1};
  outer->addHandler(UIElement::TappedEvent(), [&](const auto&, RoutedEventArgs& a) {
    tappedAt = static_cast<TappedRoutedEventArgs&>(a).position;
  });
  Point relative{};
  inner->addHandler(UIElement::PointerMovedEvent(), [&](const auto&, RoutedEventArgs& a) {
    relative = static_cast<PointerRoutedEventArgs&>(a).getPosition(inner.get());
  });
  auto& r = *window->xamlRoot();
  pointerMoved(r, {15, 15});
  pointerMoved(r, {25, 25});
  EXPECT_EQ(relative.x, 5);
  EXPECT_EQ(relative.y, 5);
  // One move leaves both elements. The inner one is told first and the outer one after it, the
  // reverse of entering; moving onto the inner box earlier was no exit from the outer one, which
  // contains it.
  pointerMoved(r, {300, 200});
  EXPECT_EQ(log, (std::vector<std::u16string>{u"enter outer", u"enter inner", u"exit inner", u"exit outer"}));
  pointerPressed(r, {20, 20});
  pointerReleased(r, {300, 200});
  EXPECT_EQ(tappedAt.x, -1) << "released elsewhere: no tap";
  // The tap's position is in window coordinates: (60, 70) is reported as it was given, not as (50,
  // 60) relative to the element that handles it.
  tap(r, {60, 70});
  EXPECT_EQ(tappedAt.x, 60);
  EXPECT_EQ(tappedAt.y, 70);
}

// The pointer resting where it moved, the tree under it changes: the next layout pass tells the
// elements that came under it or left, as a move there would, and tells each only once.
TEST_F(InputTest, ALayoutPassTellsTheCrossingsOfATreeChangedUnderARestingPointer) {
  std::vector<std::u16string> log;
  // Moves are logged beside the crossings, so a layout pass that sent a move as well would show up
  // in the comparison. The name is captured by value because the handlers outlive this call.
  const auto watched = [&](std::u16string name, double x, double y) {
    auto b = box(name, x, y, 50, 50);
    b->addHandler(UIElement::PointerEnteredEvent(),
                  [&log, name](const auto&, RoutedEventArgs&) { log.push_back(u"enter " + name); });
    b->addHandler(UIElement::PointerExitedEvent(),
                  [&log, name](const auto&, RoutedEventArgs&) { log.push_back(u"exit " + name); });
    b->addHandler(UIElement::PointerMovedEvent(),
                  [&log, name](const auto&, RoutedEventArgs&) { log.push_back(u"move " + name); });
    return b;
  };
  // Holds the element of the running case. The lambdas below capture it by reference, so a change
  // acts on whatever that case's own setup made.
  std::shared_ptr<Border> b;
  const auto add = [&](double x, double y) {
    b = watched(u"b", x, y);
    root->children().append(b);
  };
  const auto place = [&](double x, double y) {
    Canvas::setLeft(*b, x);
    Canvas::setTop(*b, y);
  };
  struct Case {
    const char* what;
    std::function<void()> before;              // the tree when the pointer comes to rest
    enum { rests, leaves, captured } pointer;  // after the move, before the change
    std::function<void()> change;
    std::vector<std::u16string> told;
  };
  // The pointer rests at (20, 20). A box 50 wide placed at 10 covers 10 to 60 and lies under it;
  // one placed at 200 does not.
  const std::vector<Case> cases = {
      {"an element built under it", [] {}, Case::rests, [&] { add(10, 10); }, {u"enter b"}},
      {"one taken from under it", [&] { add(10, 10); }, Case::rests, [&] { root->children().clear(); }, {u"exit b"}},
      {"one hidden", [&] { add(10, 10); }, Case::rests, [&] { b->setVisibility(Visibility::Collapsed); }, {u"exit b"}},
      {"one moved under it", [&] { add(200, 200); }, Case::rests, [&] { place(10, 10); }, {u"enter b"}},
      {"one moved from under it", [&] { add(10, 10); }, Case::rests, [&] { place(200, 200); }, {u"exit b"}},
      {"one built again in the place of the one it was over",
       [&] { add(10, 10); },
       Case::rests,
       [&] {
         // The new box takes the same place but is another element, so the old one is still told
         // of the exit before the new one is entered.
         root->children().clear();
         root->children().append(watched(u"c", 10, 10));
       },
       {u"exit b", u"enter c"}},
      {"nothing changed", [&] { add(10, 10); }, Case::rests, [] {}, {}},
      {"the pointer out of the window", [] {}, Case::leaves, [&] { add(10, 10); }, {}},
      // Its crossings wait for the release, as its moves' do.
      {"the pointer captured",
       [&] { add(10, 10); },
       Case::captured,
       [&] { b->setVisibility(Visibility::Collapsed); },
       {}},
  };
  auto& r = *window->xamlRoot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root->children().clear();
    b.reset();
    r.updateLayout();
    c.before();
    // The move below finds its target by arranged places, so the starting tree has to be laid out
    // before the pointer comes to rest.
    r.updateLayout();
    pointerMoved(r, {20, 20});
    if (c.pointer == Case::leaves) pointerLeftWindow(r);
    if (c.pointer == Case::captured) {
      pointerPressed(r, {20, 20});
      ASSERT_TRUE(capturePointer(*b, 1));
    }
    // Drops the events of setting up, such as the enter caused by the move itself; only what the
    // layout pass tells remains to be compared.
    log.clear();
    c.change();
    r.updateLayout();
    EXPECT_EQ(log, c.told);
    r.updateLayout();
    EXPECT_EQ(log, c.told) << "told once";
    // Ends the capture before the pointer leaves the window, so that the next case starts with no
    // capture and no element under the pointer.
    if (c.pointer == Case::captured) pointerReleased(r, {20, 20});
    pointerLeftWindow(r);
  }
}

TEST_F(InputTest, TabMovesKeyboardFocusThroughEnabledStopsAndWraps) {
  auto panel = std::make_shared<StackPanel>();
  std::vector<std::shared_ptr<Button>> buttons;
  for (int i = 0; i < 4; ++i) {
    auto b = std::make_shared<Button>();
    b->setName(std::u16string(u"b") + static_cast<char16_t>(u'0' + i));
    buttons.push_back(b);
    panel->children().append(b);
  }
  // Two different reasons to be passed over: the second button is disabled, the third is enabled
  // but no tab stop. That leaves b0 and b3 as the ring that Tab goes round.
  buttons[1]->setIsEnabled(false);
  buttons[2]->setValue(Control::IsTabStopProperty(), false);
  root->children().append(panel);
  std::vector<std::u16string> log;
  for (auto& b : buttons) {
    const auto name = b->name();
    b->addHandler(UIElement::GotFocusEvent(),
                  [&log, name](const auto&, RoutedEventArgs&) { log.push_back(u"got " + name); });
    b->addHandler(UIElement::LostFocusEvent(),
                  [&log, name](const auto&, RoutedEventArgs&) { log.push_back(u"lost " + name); });
  }
  auto& r = *window->xamlRoot();
  EXPECT_TRUE(keyDown(r, VirtualKey::Tab));
  EXPECT_EQ(FocusManager::getFocusedElement(r), buttons[0]);
  EXPECT_EQ(buttons[0]->focusState(), FocusState::Keyboard);
  keyDown(r, VirtualKey::Tab);
  EXPECT_EQ(FocusManager::getFocusedElement(r), buttons[3]) << "disabled and non-stops are skipped";
  keyDown(r, VirtualKey::Tab);
  EXPECT_EQ(FocusManager::getFocusedElement(r), buttons[0]) << "wraps";
  keyDown(r, VirtualKey::Tab, true);
  EXPECT_EQ(FocusManager::getFocusedElement(r), buttons[3]) << "Shift goes back";
  // The four moves give one entry for the first, which had no focus to take away, and two for each
  // of the others, the loss before the gain: 1 + 3 * 2 = 7.
  EXPECT_EQ(log, (std::vector<std::u16string>{u"got b0", u"lost b0", u"got b3", u"lost b3", u"got b0", u"lost b0",
                                              u"got b3"}));
  // A handled key is not navigation.
  buttons[3]->addHandler(UIElement::KeyDownEvent(), [](const auto&, RoutedEventArgs& a) { a.handled = true; });
  // Unhandled, this Tab would wrap from b3 to b0; the focus staying where it is shows that the
  // handler's mark stopped the navigation.
  keyDown(r, VirtualKey::Tab);
  EXPECT_EQ(FocusManager::getFocusedElement(r), buttons[3]);
}

}  // namespace
}  // namespace murmurquill::platform::winui
