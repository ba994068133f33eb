/*
 * Checks where a menu lands beside its button, what closes it, who gets the keys and the focus,
 * and when a backdrop is told of changes, then easing on its own. The menu tests build a
 * MenuFixture, send pointer and key input to its XamlRoot or call the menu directly, and read back
 * positions, focus and the counters kept by the event handlers. Nothing waits between a call and
 * its check, so opening, closing and their events have to be complete when the call returns. The
 * last two tests need no menu and hold only a UiThread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/winui/Animation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/SystemBackdrop.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

using namespace std::chrono_literals;
using testing::UiThread;

// A window of 600 × 400 with a 100 × 30 button at (200, 150) and a menu of three items.
struct MenuFixture {
  MenuFixture() {
    window = Window::create();
    window->appWindow().resize({600, 400});
    auto canvas = std::make_shared<Canvas>();
    target = std::make_shared<Button>();
    target->setWidth(100);
    target->setHeight(30);
    Canvas::setLeft(*target, 200);
    Canvas::setTop(*target, 150);
    canvas->children().append(target);
    window->setContent(canvas);
    window->activate();
    menu = std::make_shared<MenuFlyout>();
    for (const char16_t* text : {u"One", u"Two", u"Three"}) {
      auto item = std::make_shared<MenuFlyoutItem>();
      item->setText(text);
      // Three rows of 40 take 120 of the 150 above the button, leaving 30 for the presenter's own
      // edges before a Top placement would flip below.
      item->setWidth(160);
      item->setHeight(40);
      menu->items().push_back(item);
    }
    // Both handlers hold the fixture's address, so a fixture has to stay where it was built.
    menu->opened.add([this](const std::shared_ptr<Object>&) { ++opened; });
    menu->closed.add([this](const std::shared_ptr<Object>&) { ++closed; });
  }
  // Runs before the members are destroyed, so the window closes while the UI thread object, the
  // menu and the counters still exist.
  ~MenuFixture() { window->close(); }
  // The element's top-left corner, in the coordinates the fixture's canvas positions and the
  // pointer calls use.
  Point at(const UIElement& e) const { return transformPoint(e, nullptr, {}); }

  // Declared first so that it is built before the window and the elements, and destroyed after
  // them.
  UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<Button> target;
  std::shared_ptr<MenuFlyout> menu;
  int opened = 0, closed = 0;
};

TEST(MenuFlyoutTest, PlacementsPutThePresenterBesideItsTarget) {
  MenuFixture f;
  struct Case {
    FlyoutPlacementMode placement;
    bool above;
    enum { centre, left, right } align;
  };
  for (const auto& c : {Case{FlyoutPlacementMode::Top, true, Case::centre},
                        Case{FlyoutPlacementMode::TopEdgeAlignedLeft, true, Case::left},
                        Case{FlyoutPlacementMode::BottomEdgeAlignedRight, false, Case::right}}) {
    SCOPED_TRACE(static_cast<int>(c.placement));
    f.menu->setPlacement(c.placement);
    f.menu->showAt(f.target);
    auto presenter = f.menu->presenter();
    ASSERT_TRUE(presenter);
    const auto p = f.at(*presenter);
    const double w = presenter->actualWidth(), h = presenter->actualHeight();
    // Above, the presenter's bottom edge meets the button's top at 150; below, its top meets the
    // button's bottom at 150 + 30 = 180.
    if (c.above)
      EXPECT_DOUBLE_EQ(p.y + h, 150);
    else
      EXPECT_DOUBLE_EQ(p.y, 180);
    // The button spans 200 to 300 with its centre at 250. A presenter 160 wide would stand at 200
    // aligned left, 140 aligned right and 170 centred.
    const double expectedX = c.align == Case::left ? 200 : c.align == Case::right ? 300 - w : 250 - w / 2;
    EXPECT_DOUBLE_EQ(p.x, expectedX);
    EXPECT_EQ(presenter->items().size(), 3u);
    f.menu->hide();
  }
  // One event for each showing and each hide over the three cases, although the same menu and
  // presenter serve them all.
  EXPECT_EQ(f.opened, 3);
  EXPECT_EQ(f.closed, 3);
}

TEST(MenuFlyoutTest, APressOutsideClosesTheMenuAndGoesNoFurtherAPressInsideDoesNot) {
  MenuFixture f;
  int targetPresses = 0;
  // The last argument asks for presses already marked handled too, so a count of zero means the
  // press never reached the button.
  f.target->addHandler(
      UIElement::PointerPressedEvent(), [&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++targetPresses; },
      true);
  // Opens the menu from y = 180 downwards, which leaves the button's own area, 150 to 180, free
  // for the outside press at (210, 160).
  f.menu->setPlacement(FlyoutPlacementMode::BottomEdgeAlignedLeft);
  f.menu->showAt(f.target);
  const auto inside = f.at(*f.menu->items()[1]);
  pointerPressed(*f.window->xamlRoot(), {inside.x + 5, inside.y + 5});
  pointerReleased(*f.window->xamlRoot(), {inside.x + 5, inside.y + 5});
  EXPECT_EQ(f.closed, 1) << "the item's click closed it";
  f.menu->showAt(f.target);
  pointerPressed(*f.window->xamlRoot(), {210, 160});  // on the target, outside the menu
  EXPECT_FALSE(f.menu->isOpen());
  EXPECT_EQ(f.closed, 2);
  EXPECT_EQ(targetPresses, 0) << "the dismissing press is taken";
  // The same point with the menu closed does count, which shows that the zero before came from the
  // open menu and not from a miss.
  pointerPressed(*f.window->xamlRoot(), {210, 160});
  EXPECT_EQ(targetPresses, 1);
}

TEST(MenuFlyoutTest, TheOpenMenuTakesTheKeysAndGivesTheFocusBackWhenItCloses) {
  MenuFixture f;
  std::vector<std::u16string> clicked;
  for (const auto& base : f.menu->items()) {
    // The cast holds because the fixture adds plain items only; a separator or sub-item in the
    // menu would make it invalid.
    auto item = std::static_pointer_cast<MenuFlyoutItem>(base);
    item->click.add([&clicked, text = item->text()](const auto&, RoutedEventArgs&) { clicked.push_back(text); });
  }
  // "Two" takes no choice: the keys pass over it.
  f.menu->items()[1]->setIsEnabled(false);
  struct Case {
    const char* what;
    std::vector<VirtualKey> keys;
    std::vector<std::u16string> clicked;
  };
  // With "Two" disabled, Down goes from the presenter to "One", then "Three", then round to "One";
  // Up from the presenter goes straight to "Three".
  const Case cases[] = {
      {"Down, Enter: the first item", {VirtualKey::Down, VirtualKey::Enter}, {u"One"}},
      {"Down twice: past the disabled one", {VirtualKey::Down, VirtualKey::Down, VirtualKey::Space}, {u"Three"}},
      {"Down three times: round to the first", {VirtualKey::Down, VirtualKey::Down, VirtualKey::Down, VirtualKey::Enter},
       {u"One"}},
      {"Up, Enter: the last item", {VirtualKey::Up, VirtualKey::Enter}, {u"Three"}},
      {"Escape: none", {VirtualKey::Escape}, {}},
  };
  auto& root = *f.window->xamlRoot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clicked.clear();
    // Has to come before showAt, which remembers the focused element to give the focus back to;
    // the last check of the loop relies on it.
    f.target->focus(FocusState::Keyboard);
    f.menu->showAt(f.target);
    EXPECT_NE(root.focusedElement(), f.target) << "the keys go to the open menu";
    // This check also sends the key, so dropping it changes the sequence. Should Enter click an
    // item instead, this passes and the next assertion stops the test on the closed menu.
    EXPECT_FALSE(keyDown(root, VirtualKey::Enter) && !f.menu->isOpen() && clicked.empty())
        << "Enter with no item reached does nothing";
    ASSERT_TRUE(f.menu->isOpen());
    for (const auto key : c.keys) keyDown(root, key);
    // Each case ends with a click or Escape that closes the menu, so the next round starts closed
    // without a call to hide.
    EXPECT_FALSE(f.menu->isOpen());
    EXPECT_EQ(clicked, c.clicked);
    EXPECT_EQ(root.focusedElement(), f.target) << "the focus is back where it was";
  }
}

TEST(MenuFlyoutTest, ItemsClickTogglesFlipAndSubMenusOpenBesideTheirItem) {
  MenuFixture f;
  auto toggle = std::make_shared<ToggleMenuFlyoutItem>();
  toggle->setText(u"Toggle");
  auto sub = std::make_shared<MenuFlyoutSubItem>();
  sub->setText(u"More");
  auto child = std::make_shared<MenuFlyoutItem>();
  child->setText(u"Child");
  sub->items().push_back(child);
  f.menu->items().push_back(toggle);
  f.menu->items().push_back(sub);
  int clicks = 0;
  child->click.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++clicks; });
  f.menu->showAt(f.target);
  toggle->invoke();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_FALSE(f.menu->isOpen());
  // The toggle's click closed the menu, and openSubMenu needs the item's presenter to be open.
  f.menu->showAt(f.target);
  sub->openSubMenu();
  ASSERT_TRUE(sub->isSubMenuOpen());
  const auto subAt = f.at(*sub->subPresenter());
  EXPECT_DOUBLE_EQ(subAt.x, f.at(*sub).x + sub->actualWidth());
  EXPECT_DOUBLE_EQ(subAt.y, f.at(*sub).y);
  // The child sits in the sub-menu's own presenter, which belongs to the outer menu; that link
  // lets one click close both.
  child->invoke();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(f.menu->isOpen()) << "a sub-menu's item closes the whole menu";
  EXPECT_FALSE(sub->isSubMenuOpen());
}

TEST(MenuFlyoutTest, ADropDownButtonOpensItsFlyoutAndATargetOutsideAWindowIsRefused) {
  MenuFixture f;
  auto button = std::make_shared<DropDownButton>();
  button->setValue(DropDownButton::FlyoutProperty(), std::static_pointer_cast<Object>(f.menu));
  // The button has to be in the window before it is invoked, since its flyout opens on the
  // target's window.
  std::static_pointer_cast<Canvas>(f.window->content())->children().append(button);
  button->invoke();
  EXPECT_TRUE(f.menu->isOpen());
  EXPECT_EQ(f.menu->target(), button);
  f.menu->hide();
  // A button just made has no parent and so belongs to no window.
  EXPECT_THROW(f.menu->showAt(std::make_shared<Button>()), hresult_invalid_argument);
}

// Records what the platform tells it.
class RecordingBackdrop : public SystemBackdrop {
 public:
  RecordingBackdrop() = default;
  int connected = 0, disconnected = 0, changed = 0;
  // Returned by onTargetConnected only; the other two overrides report success whatever it holds.
  hresult failWith = hr::ok;

 protected:
  hresult onTargetConnected(ICompositionSupportsSystemBackdrop&, const std::shared_ptr<XamlRoot>&) override {
    ++connected;
    return failWith;
  }
  hresult onTargetDisconnected(ICompositionSupportsSystemBackdrop&) override {
    ++disconnected;
    return hr::ok;
  }
  hresult onDefaultSystemBackdropConfigurationChanged(ICompositionSupportsSystemBackdrop&,
                                                      const std::shared_ptr<XamlRoot>&) override {
    ++changed;
    return hr::ok;
  }
};

TEST(SystemBackdropTest, APresenterConnectsItsMenusBackdropWhileOpenAndPassesOnSettingChanges) {
  MenuFixture f;
  auto backdrop = std::make_shared<RecordingBackdrop>();
  f.menu->setSystemBackdrop(backdrop);
  f.menu->showAt(f.target);
  EXPECT_EQ(backdrop->connected, 1);
  f.ui.app().setHighContrast(true);
  f.ui.app().setHighContrast(false);
  // Switching high contrast on and off again makes two changes, each passed on once.
  EXPECT_EQ(backdrop->changed, 2);
  f.menu->hide();
  EXPECT_EQ(backdrop->disconnected, 1);
  f.ui.app().setHighContrast(true);
  EXPECT_EQ(backdrop->changed, 2) << "not while disconnected";
  f.ui.app().setHighContrast(false);
  // Empties the list of kept failures, so the single one counted below can only come from the
  // failing connection.
  takeHandlerFailures();
  backdrop->failWith = hr::unexpected;
  f.menu->showAt(f.target);
  EXPECT_EQ(takeHandlerFailures().size(), 1u) << "a failing override is kept, the menu still opens";
  EXPECT_TRUE(f.menu->isOpen());
}

TEST(SystemBackdropTest, TargetsTakeOnlySystemBrushesAndTheSystemCompositorNeedsItsQueue) {
  UiThread ui;
  auto presenter = std::make_shared<MenuFlyoutPresenter>();
  auto elementBrush = Compositor::forCurrentThread()->createColorBrush(0xFFFFFFFFu);
  EXPECT_THROW(presenter->setSystemBackdrop(elementBrush), hresult_invalid_argument);
  EXPECT_FALSE(presenter->systemBackdrop());
  hresult code = hr::ok;
  bool made = false;
  // A new thread starts without a dispatcher queue, so the first compositor fails there and the
  // second succeeds once the controller has made a queue on that thread.
  std::thread([&] {
    try {
      systemComposition::Compositor compositor;
    } catch (const hresult_error& e) {
      // An exception leaving a std::thread's function ends the process, so the expected one is
      // caught here and only its code is carried out.
      code = e.code();
    }
    auto controller = systemComposition::createDispatcherQueueController(
        {12, systemComposition::DispatcherQueueThreadType::current,
         systemComposition::DispatcherQueueThreadApartmentType::none});
    systemComposition::Compositor compositor;
    made = true;
  }).join();
  // The join above makes the thread's writes to code and made visible here without a lock.
  EXPECT_EQ(code, systemComposition::wrongThread);
  EXPECT_TRUE(made);
}

TEST(EasingTest, CubicEaseBendsProgressByItsMode) {
  UiThread ui;
  CubicEase ease;
  struct Case {
    EasingMode mode;
    double at, expected;
  };
  // EaseIn is t³, so 0.5 gives 0.125; EaseOut mirrors it, 1 − 0.5³ = 0.875. EaseInOut is 4t³ in
  // the first half, 0.0625 at 0.25, and mirrored in the second, 1 − 4 × 0.25³ = 0.9375 at 0.75.
  for (const auto& c : {Case{EasingMode::EaseIn, 0.5, 0.125}, Case{EasingMode::EaseOut, 0.5, 0.875},
                        Case{EasingMode::EaseInOut, 0.25, 0.0625}, Case{EasingMode::EaseInOut, 0.75, 0.9375},
                        Case{EasingMode::EaseOut, 1.0, 1.0}, Case{EasingMode::EaseIn, 0.0, 0.0}}) {
    ease.setEasingMode(c.mode);
    EXPECT_DOUBLE_EQ(ease.ease(c.at), c.expected);
  }
  // In a storyboard: an eased-in animation of 0 → 100 over a second stands at 12.5 after half.
  auto target = std::make_shared<Border>();
  auto storyboard = std::make_shared<Storyboard>();
  auto animation = std::make_shared<DoubleAnimation>();
  animation->setValue(DoubleAnimation::FromProperty(), 0.0);
  animation->setValue(DoubleAnimation::ToProperty(), 100.0);
  // TimeSpan counts units of 100 nanoseconds, so ten million of them make one second.
  animation->setValue(Timeline::DurationProperty(), Duration{Duration::Kind::TimeSpan, TimeSpan{10'000'000}});
  auto easeIn = std::make_shared<CubicEase>();
  easeIn->setEasingMode(EasingMode::EaseIn);
  animation->setEasingFunction(easeIn);
  Storyboard::setTarget(*animation, target);
  Storyboard::setTargetProperty(*animation, u"Width");
  storyboard->children().append(animation);
  storyboard->begin();
  // Half of the duration gives a progress of 0.5, which eases to 0.125 and so to a width of 12.5;
  // without the easing it would be 50.
  ui.queue().advanceBy(500ms);
  EXPECT_NEAR(target->width(), 12.5, 1e-9);
}

}  // namespace
}  // namespace murmurquill::platform::winui
