/*
 * Drives the kit's tooltips in a test window with simulated pointer moves, key presses and focus
 * changes, then checks what is open, where it sits and how its element tree is built. TooltipTest
 * covers the ToolTip attached by setTooltip and the surface and popup built directly;
 * IconButtonTooltipTest adds a button whose label opens from its own hover and focus handling.
 * Waiting for the show delay is done by advancing the fixture's queue. Pointer and focus carry
 * over from step to step, so a test that needs a fresh hover first moves the pointer to an empty
 * spot.
 */
#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Shapes.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

class TooltipTest : public KitFixture {
 protected:
  // Coordinates in the tests rely on this size: {5, 390} is the bottom-left corner, clear of the
  // buttons, so moving there ends a hover.
  TooltipTest() { window->appWindow().resize({600, 400}); }

  // Returns the attached object itself, so that tests can compare pointers and tell a reused
  // ToolTip from a replacement.
  std::shared_ptr<winui::ToolTip> attached(const winui::FrameworkElement& e) {
    return winui::as<winui::ToolTip>(winui::ToolTipService::getToolTip(e).object());
  }
  // A button placed `top` pixels down the window, `left` across.
  std::shared_ptr<winui::Button> placedButton(double left, double top) {
    auto b = button(u"+", {.kind = ButtonKind::icon});
    b->setMargin({left, top, 0, 0});
    show(b);
    // Lays the button out before returning, because centreOf and the popup's placement read its
    // actual size and position.
    window->xamlRoot()->updateLayout();
    return b;
  }
  // The middle of the element in window coordinates, as of the last layout pass: an element at
  // (100, 200) measuring 40 by 30 gives (120, 215).
  winui::Point centreOf(const winui::FrameworkElement& e) {
    const auto at = winui::transformPoint(e, nullptr, {});
    return {at.x + e.actualWidth() / 2, at.y + e.actualHeight() / 2};
  }
  // Root and target are set before the popup opens, since the side it opens on depends on where
  // the target is. Returning the popup lets a test build and open one in a single expression.
  std::shared_ptr<winui::Popup> openPopup(std::shared_ptr<winui::Popup> popup,
                                          const std::shared_ptr<winui::FrameworkElement>& target) {
    popup->setXamlRoot(target->xamlRoot());
    popup->setPlacementTarget(target);
    popup->setIsOpen(true);
    return popup;
  }
};

TEST_F(TooltipTest, SetTooltipReusesItsOwnToolTipAndReplacesOthers) {
  auto element = std::make_shared<winui::Border>();
  setTooltip(*element, u"", TooltipAppearance::Custom);
  EXPECT_TRUE(winui::ToolTipService::getToolTip(*element).empty()) << "nothing attached, nothing changes";

  setTooltip(*element, u"Copy", TooltipAppearance::Custom);
  auto first = attached(*element);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), u"MqCustomTooltip");
  EXPECT_EQ(first->placement(), winui::PlacementMode::Top);
  // Counts changes of the content property: still 0 after the same text is set again, then 1 after
  // "Copied".
  int writes = 0;
  first->registerPropertyChangedCallback(winui::ContentControl::ContentProperty(), [&](auto&, auto&) { ++writes; });
  setTooltip(*element, u"Copy", TooltipAppearance::Custom);
  EXPECT_EQ(attached(*element), first);
  EXPECT_EQ(writes, 0) << "same text: nothing written";
  setTooltip(*element, u"Copied", TooltipAppearance::Custom);
  EXPECT_EQ(attached(*element), first);
  EXPECT_EQ(first->content().get<std::u16string>(), u"Copied");
  EXPECT_EQ(writes, 1);

  // The text stays the same and only the look changes, which is enough to rule out reuse: a
  // different ToolTip object is attached.
  setTooltip(*element, u"Copied", TooltipAppearance::Standard);
  auto standard = attached(*element);
  EXPECT_NE(standard, first);
  EXPECT_EQ(standard->name(), u"MqStandardTooltip");

  // This ToolTip was not made by the kit, so it may not be adopted and filled with the text; the
  // kit attaches one of its own in its place.
  winui::ToolTipService::setToolTip(*element,
                                    std::static_pointer_cast<winui::Object>(std::make_shared<winui::ToolTip>()));
  setTooltip(*element, u"Copied", TooltipAppearance::Standard);
  EXPECT_EQ(attached(*element)->name(), u"MqStandardTooltip") << "another's ToolTip is replaced";
  setTooltip(*element, u"", TooltipAppearance::Standard);
  EXPECT_TRUE(winui::ToolTipService::getToolTip(*element).empty());
}

TEST_F(TooltipTest, TheCustomLookIsThemedAndAHoverOpensItAfterTheShowDelay) {
  auto b = placedButton(100, 200);
  setTooltip(*b, u"Copy", TooltipAppearance::Custom);
  auto tip = attached(*b);
  winui::pointerMoved(*window->xamlRoot(), centreOf(*b));
  // Half a delay and then a whole one make 1.5 delays in total, so the two checks fall on either
  // side of the threshold whatever its length is.
  ui.queue().advanceBy(winui::ToolTipService::initialShowDelay() / 2);
  EXPECT_FALSE(tip->isOpen());
  ui.queue().advanceBy(winui::ToolTipService::initialShowDelay());
  ASSERT_TRUE(tip->isOpen());
  EXPECT_EQ(winui::testing::argbOf(tip->getValue(winui::Control::BackgroundProperty())), 0xFF1B1F24u);
  EXPECT_EQ(tip->cornerRadius().topLeft, 8);
  // The open tip needs a layout pass before its position is compared; the smaller y is the higher
  // one.
  window->xamlRoot()->updateLayout();
  EXPECT_LT(winui::transformPoint(*tip, nullptr, {}).y, winui::transformPoint(*b, nullptr, {}).y)
      << "above its element";
  winui::pointerMoved(*window->xamlRoot(), {5, 390});
  EXPECT_FALSE(tip->isOpen());
}

TEST_F(TooltipTest, OnlyOneKitTooltipIsOpenPerThread) {
  auto a = placedButton(100, 200);
  auto b = placedButton(300, 10);
  setTooltip(*a, u"Copy", TooltipAppearance::Custom);
  auto tip = attached(*a);
  winui::pointerMoved(*window->xamlRoot(), centreOf(*a));
  ui.queue().advanceBy(winui::ToolTipService::initialShowDelay() * 2);
  ASSERT_TRUE(tip->isOpen());

  // The pointer still rests on `a` here, so the ToolTip closes because the popup opened and not
  // because the hover ended.
  auto first = openPopup(tooltipPopup({std::make_shared<winui::TextBlock>(u"One")}, {.size = TooltipSize::Regular}), b);
  EXPECT_FALSE(tip->isOpen()) << "a popup closes the ToolTip";
  auto second =
      openPopup(tooltipPopup({std::make_shared<winui::TextBlock>(u"Two")}, {.size = TooltipSize::Compact}), a);
  EXPECT_FALSE(first->isOpen()) << "a second popup closes the first";
  EXPECT_TRUE(second->isOpen());

  // Leaving `a` and coming back starts a new hover with its own show delay; the pointer had stayed
  // on `a` since the ToolTip was closed.
  winui::pointerMoved(*window->xamlRoot(), {5, 390});
  winui::pointerMoved(*window->xamlRoot(), centreOf(*a));
  ui.queue().advanceBy(winui::ToolTipService::initialShowDelay() * 2);
  EXPECT_TRUE(tip->isOpen());
  EXPECT_FALSE(second->isOpen()) << "a ToolTip closes the popup";
}

TEST_F(TooltipTest, SurfacesRestyleTheirLinesBySize) {
  struct Case {
    TooltipSize size;
    double fontSize, lineHeight, radius;
    winui::Thickness padding;
  };
  // The last case uses 7, which names no TooltipSize, and expects the same numbers as Regular: an
  // unknown size falls back to the regular look.
  for (const auto& c :
       {Case{TooltipSize::Compact, 12, 15, 10, {12, 8, 12, 8}}, Case{TooltipSize::Regular, 14, 20, 8, {8, 8, 8, 8}},
        Case{static_cast<TooltipSize>(7), 14, 20, 8, {8, 8, 8, 8}}}) {
    auto line = std::make_shared<winui::TextBlock>(u"Line");
    // A size set beforehand shows that the surface overwrites the caller's font size: 30 becomes
    // 12 or 14.
    line->setValue(winui::TextBlock::FontSizeProperty(), 30.0);
    auto surface = tooltipSurface({line}, c.size);
    EXPECT_EQ(line->get<double>(winui::TextBlock::FontSizeProperty()), c.fontSize);
    EXPECT_EQ(line->get<double>(winui::TextBlock::LineHeightProperty()), c.lineHeight);
    EXPECT_EQ(surface->get<winui::CornerRadius>(winui::Border::CornerRadiusProperty()).bottomRight, c.radius);
    EXPECT_EQ(surface->get<winui::Thickness>(winui::Border::PaddingProperty()), c.padding);
    EXPECT_EQ(line->text(), u"Line");
  }
  // Without lines the surface keeps its full shape, a Border around a ContentControl around a
  // StackPanel that is merely empty, so code walking down the tree finds the same levels.
  auto empty = tooltipSurface({}, TooltipSize::Regular);
  auto host = std::dynamic_pointer_cast<winui::ContentControl>(empty->child());
  ASSERT_TRUE(host);
  EXPECT_EQ(winui::as<winui::StackPanel>(host->content().object())->children().size(), 0u);
}

TEST_F(TooltipTest, NearTheTopThePopupFlipsBelowWithTheArrowAboveTurnedAround) {
  // Only 2 pixels are left above this button, too few for the popup, which therefore has to open
  // below.
  auto top = placedButton(100, 2);
  auto popup =
      tooltipPopup({std::make_shared<winui::TextBlock>(u"Below")}, {.size = TooltipSize::Regular, .showArrow = true});
  // Until the popup flips, its body stacks the surface at index 0 and the arrow at index 1. A flip
  // reorders these children, and the index checks below read that order.
  auto outer = std::dynamic_pointer_cast<winui::StackPanel>(popup->child());
  auto arrow = std::dynamic_pointer_cast<winui::Path>(outer->children().at(1));
  ASSERT_TRUE(arrow);
  openPopup(popup, top);
  EXPECT_EQ(popup->actualPlacement(), winui::PopupPlacementMode::Bottom);
  EXPECT_EQ(outer->children().at(0), arrow);
  EXPECT_EQ(arrow->rotation(), 180.0f);
  // Rotation turns an element about its centre point, which is its top-left corner by default; a
  // half turn about that corner would swing the arrow out of its place.
  EXPECT_EQ(arrow->centerPoint(), (winui::Vector3{5, 2, 0}));
  window->xamlRoot()->updateLayout();
  const auto body = winui::transformPoint(*outer, nullptr, {});
  // The body may start up to 4 pixels above the button's bottom edge: with that edge at 34, a y of
  // 30 still passes.
  EXPECT_GE(body.y, winui::transformPoint(*top, nullptr, {}).y + top->actualHeight() - 4) << "below the button";
  popup->setIsOpen(false);

  // Room above again: the arrow returns under the body, unturned.
  top->setMargin({100, 200, 0, 0});
  // The new margin moves the button only once layout has run, and the side is chosen anew when the
  // popup opens, so the order is layout first, then open.
  window->xamlRoot()->updateLayout();
  popup->setIsOpen(true);
  EXPECT_EQ(popup->actualPlacement(), winui::PopupPlacementMode::Top);
  EXPECT_EQ(outer->children().at(1), arrow);
  EXPECT_EQ(arrow->rotation(), 0.0f);

  auto plain = tooltipPopup({std::make_shared<winui::TextBlock>(u"x")}, {.size = TooltipSize::Regular});
  EXPECT_EQ(std::dynamic_pointer_cast<winui::StackPanel>(plain->child())->children().size(), 1u);
  EXPECT_FALSE(plain->isHitTestVisible());
  EXPECT_EQ(plain->get<double>(winui::Popup::VerticalOffsetProperty()), -4);
}

// Adds a laid-out button with its label. The tests never open `popup` themselves: they act on the
// button or the window and watch what the label's handlers do with it.
class IconButtonTooltipTest : public TooltipTest {
 protected:
  IconButtonTooltipTest() {
    target = placedButton(100, 200);
    popup = iconButtonTooltip(target, u"Copy", {});
  }
  std::shared_ptr<winui::Button> target;
  std::shared_ptr<winui::Popup> popup;
};

TEST_F(IconButtonTooltipTest, HoverOpensAtOnceAndLeavingTheBoundsClosesIt) {
  auto& r = *window->xamlRoot();
  winui::pointerMoved(r, centreOf(*target));
  EXPECT_TRUE(popup->isOpen()) << "no show delay";
  // The label's text is also the button's automation help text, and later changes to that property
  // reach the label.
  EXPECT_EQ(target->get<std::u16string>(winui::AutomationProperties::HelpTextProperty()), u"Copy");
  // A PointerExited whose position is still inside (the pointer moved onto a child) keeps it.
  winui::PointerRoutedEventArgs stillInside;
  // The event is raised by hand with a position in the button's middle, so the label has to judge
  // by the position and not by the exit event alone.
  stillInside.position = centreOf(*target);
  target->raiseEvent(winui::UIElement::PointerExitedEvent(), stillInside);
  EXPECT_TRUE(popup->isOpen());
  // Moving over another control that handles pointer moves still closes it.
  auto other = placedButton(300, 10);
  // A handled event no longer reaches ordinary handlers further up the tree, so closing the label
  // must not depend on such a handler seeing the move.
  other->addHandler(winui::UIElement::PointerMovedEvent(),
                    [](const auto&, winui::RoutedEventArgs& a) { a.handled = true; });
  winui::pointerMoved(r, centreOf(*other));
  EXPECT_FALSE(popup->isOpen());
  // The state is read only after the fifth round, which would expose a close that works once and
  // then stops working.
  for (int i = 0; i < 5; ++i) {
    winui::pointerMoved(r, centreOf(*target));
    winui::pointerLeftWindow(r);
  }
  EXPECT_FALSE(popup->isOpen()) << "leaving the window closes it, cycle after cycle";
}

TEST_F(IconButtonTooltipTest, KeyboardFocusOpensItAndItStaysWhileTheMouseMovesElsewhere) {
  auto& r = *window->xamlRoot();
  target->focus(winui::FocusState::Pointer);
  EXPECT_FALSE(popup->isOpen()) << "pointer focus does not show it";
  auto other = placedButton(300, 10);
  other->focus(winui::FocusState::Keyboard);
  // Tab with `true` walks backwards, here from `other` to `target`, which was placed before it.
  // The assertion on the focused element keeps a wrong tab order from looking like a fault of the
  // label.
  winui::keyDown(r, winui::VirtualKey::Tab, true);
  ASSERT_EQ(winui::FocusManager::getFocusedElement(r), target);
  EXPECT_TRUE(popup->isOpen()) << "keyboard focus shows it";
  winui::pointerMoved(r, {500, 350});
  EXPECT_TRUE(popup->isOpen()) << "shown for the keyboard, it stays";
  winui::keyDown(r, winui::VirtualKey::Escape);
  EXPECT_FALSE(popup->isOpen()) << "Escape";
  // One step back and one forward bring keyboard focus to the target afresh, and the label
  // dismissed by Escape opens again.
  winui::keyDown(r, winui::VirtualKey::Tab, true);
  winui::keyDown(r, winui::VirtualKey::Tab);
  EXPECT_TRUE(popup->isOpen());
  winui::keyDown(r, winui::VirtualKey::Tab);
  EXPECT_FALSE(popup->isOpen()) << "focus left";
}

TEST_F(IconButtonTooltipTest, DisablingCollapsingScrollingAndHelpTextChangesAct) {
  auto& r = *window->xamlRoot();
  winui::pointerMoved(r, centreOf(*target));
  // Walks down to the label's text: the popup's StackPanel, the surface Border, its
  // ContentControl, the StackPanel of lines and the first TextBlock. This works only after the
  // hover above, because the body does not exist before the first show.
  auto label = std::dynamic_pointer_cast<winui::TextBlock>(
      winui::as<winui::StackPanel>(
          std::dynamic_pointer_cast<winui::ContentControl>(
              std::dynamic_pointer_cast<winui::Border>(
                  std::dynamic_pointer_cast<winui::StackPanel>(popup->child())->children().at(0))
                  ->child())
              ->content()
              .object())
          ->children()
          .at(0));
  ASSERT_TRUE(label);
  target->setValue(winui::AutomationProperties::HelpTextProperty(), std::u16string(u"Copy link"));
  EXPECT_EQ(label->text(), u"Copy link") << "the help text is the label, also while open";
  target->setIsEnabled(false);
  EXPECT_FALSE(popup->isOpen());
  // Leaving and returning makes a new hover, so this checks that a disabled button refuses to open
  // its label, beyond the open one having closed.
  winui::pointerMoved(r, {5, 390});
  winui::pointerMoved(r, centreOf(*target));
  EXPECT_FALSE(popup->isOpen()) << "a disabled button never shows it";
  target->setIsEnabled(true);
  winui::pointerMoved(r, {5, 390});
  winui::pointerMoved(r, centreOf(*target));
  ASSERT_TRUE(popup->isOpen());
  // The pointer stays still while the button moves up by 50 pixels; the label closes once the
  // layout pass gives the button its new position.
  target->setMargin({100, 150, 0, 0});  // the page scrolled or moved
  r.updateLayout();
  EXPECT_FALSE(popup->isOpen());
  winui::pointerMoved(r, {5, 390});
  winui::pointerMoved(r, centreOf(*target));
  ASSERT_TRUE(popup->isOpen());
  // No layout pass follows: collapsing the button is enough to close the label at once.
  target->setVisibility(winui::Visibility::Collapsed);
  EXPECT_FALSE(popup->isOpen());
}

TEST_F(TooltipTest, ScrollingThePageThatHoldsTheButtonClosesItsLabel) {
  auto viewer = std::make_shared<winui::ScrollViewer>();
  viewer->setHeight(200);
  viewer->setVerticalAlignment(winui::VerticalAlignment::Top);
  auto page = std::make_shared<winui::StackPanel>();
  auto filler = std::make_shared<winui::Border>();
  // With 100 above the button and 400 below it, the page is at least 500 high in a viewer of 200,
  // so there is room to scroll, and the button starts inside the visible part.
  filler->setHeight(100);
  page->children().append(filler);
  auto b = button(u"+", {.kind = ButtonKind::icon});
  page->children().append(b);
  auto tail = std::make_shared<winui::Border>();
  tail->setHeight(400);
  page->children().append(tail);
  viewer->setContent(std::static_pointer_cast<winui::Object>(page));
  show(viewer);
  window->xamlRoot()->updateLayout();
  auto label = iconButtonTooltip(b, u"Add", {});
  winui::pointerMoved(*window->xamlRoot(), centreOf(*b));
  ASSERT_TRUE(label->isOpen());
  // At offset 30 the button's top moves from 100 to 70 and is still in view, so the label closes
  // because its button moved, not because it was scrolled away.
  viewer->changeView(std::nullopt, 30);
  EXPECT_FALSE(label->isOpen());
}

TEST_F(IconButtonTooltipTest, ALabelThatNeverShowedHasNoBodyAndGetsTheHelpTextOfItsFirstShow) {
  auto& r = *window->xamlRoot();
  EXPECT_FALSE(popup->child()) << "nothing is built for a label before it shows";
  auto arrowed = placedButton(300, 100);
  // The options are given long before there is a body, so showArrow has to be remembered until the
  // first show at the end of this test.
  auto arrowedLabel = iconButtonTooltip(arrowed, u"Add", {.showArrow = true});
  // Help text changed before the first show: the body, when it comes, says the newest.
  target->setValue(winui::AutomationProperties::HelpTextProperty(), std::u16string(u"Copy link"));
  target->setIsEnabled(false);
  // A hover over the disabled button must not even build the body, which is checked apart from the
  // popup staying closed.
  winui::pointerMoved(r, centreOf(*target));
  EXPECT_FALSE(popup->child()) << "a disabled button shows nothing and builds nothing";
  EXPECT_FALSE(arrowedLabel->child());
  target->setIsEnabled(true);
  winui::pointerMoved(r, {5, 390});
  winui::pointerMoved(r, centreOf(*target));
  ASSERT_TRUE(popup->isOpen());
  auto body = std::dynamic_pointer_cast<winui::StackPanel>(popup->child());
  ASSERT_TRUE(body);
  EXPECT_EQ(body->children().size(), 1u) << "no arrow when none was asked for";
  auto surface = std::dynamic_pointer_cast<winui::Border>(body->children().at(0));
  ASSERT_TRUE(surface);
  auto lines = winui::as<winui::StackPanel>(
      std::dynamic_pointer_cast<winui::ContentControl>(surface->child())->content().object());
  ASSERT_TRUE(lines);
  auto text = std::dynamic_pointer_cast<winui::TextBlock>(lines->children().at(0));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), u"Copy link");
  EXPECT_EQ(text->get<double>(winui::TextBlock::FontSizeProperty()), 14) << "the regular size";
  // Shown again, the same body.
  winui::pointerMoved(r, {5, 390});
  winui::pointerMoved(r, centreOf(*target));
  // Compares the object itself: a second show reuses the body and does not build an equal one.
  EXPECT_EQ(popup->child(), body);
  // Keyboard focus is a first show too; the arrow asked for comes with the body.
  arrowed->focus(winui::FocusState::Keyboard);
  ASSERT_TRUE(arrowedLabel->isOpen());
  auto arrowedBody = std::dynamic_pointer_cast<winui::StackPanel>(arrowedLabel->child());
  ASSERT_TRUE(arrowedBody);
  EXPECT_EQ(arrowedBody->children().size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::Path>(arrowedBody->children().at(1)));
}

TEST_F(IconButtonTooltipTest, ARowsLabelMakesItsPopupOnlyWhenItFirstShowsAndBehavesAsTheOthers) {
  auto& r = *window->xamlRoot();
  auto b = placedButton(300, 100);
  // The returned handle gives an empty popup() until the label first shows, while the help text is
  // already on the button, so it can be read without a popup.
  const auto label = lazyIconButtonTooltip(b, u"Play", {});
  EXPECT_FALSE(label.popup()) << "a label that never showed has no popup";
  EXPECT_EQ(b->get<std::u16string>(winui::AutomationProperties::HelpTextProperty()), u"Play");
  label.close();  // nothing to close: no popup made for it
  EXPECT_FALSE(label.popup());
  b->setIsEnabled(false);
  winui::pointerMoved(r, centreOf(*b));
  EXPECT_FALSE(label.popup()) << "a disabled button shows nothing and makes nothing";
  b->setIsEnabled(true);
  winui::pointerMoved(r, {5, 390});
  winui::pointerMoved(r, centreOf(*b));
  const auto shown = label.popup();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->isOpen());
  EXPECT_EQ(shown->placementTarget(), b);
  // Changed while the label is open, so the new text has to reach the TextBlock that is already
  // showing.
  b->setValue(winui::AutomationProperties::HelpTextProperty(), std::u16string(u"Pause"));
  auto lines = winui::as<winui::StackPanel>(
      std::dynamic_pointer_cast<winui::ContentControl>(
          std::dynamic_pointer_cast<winui::Border>(
              std::dynamic_pointer_cast<winui::StackPanel>(shown->child())->children().at(0))
              ->child())
          ->content()
          .object());
  ASSERT_TRUE(lines);
  EXPECT_EQ(std::dynamic_pointer_cast<winui::TextBlock>(lines->children().at(0))->text(), u"Pause");
  winui::pointerMoved(r, {5, 390});
  EXPECT_FALSE(shown->isOpen()) << "leaving the bounds closes it";
  // Another label opening closes this one, and keyboard focus shows it again, the same popup.
  winui::pointerMoved(r, centreOf(*target));
  EXPECT_TRUE(popup->isOpen());
  // The pointer still rests on `target`, whose label is open, so keyboard focus on `b` has to take
  // over from a hover that has not ended.
  b->focus(winui::FocusState::Keyboard);
  EXPECT_EQ(label.popup(), shown);
  EXPECT_TRUE(shown->isOpen());
  EXPECT_FALSE(popup->isOpen());
  winui::keyDown(r, winui::VirtualKey::Escape, false);
  EXPECT_FALSE(shown->isOpen());
}

TEST_F(IconButtonTooltipTest, AToolTipAttachedBeforeNoLongerShows) {
  auto b = placedButton(300, 100);
  setTooltip(*b, u"Old", TooltipAppearance::Custom);
  // Making the label detaches the ToolTip that setTooltip left on the button; otherwise one hover
  // could bring up both.
  auto own = iconButtonTooltip(b, u"New", {.showArrow = true});
  EXPECT_TRUE(winui::ToolTipService::getToolTip(*b).empty());
  winui::pointerMoved(*window->xamlRoot(), centreOf(*b));
  // The label needs no delay; the wait gives the old ToolTip time to appear if it were still
  // attached.
  ui.queue().advanceBy(winui::ToolTipService::initialShowDelay() * 2);
  EXPECT_TRUE(own->isOpen());
  // `popup` belongs to the fixture's other button, which this hover never touched.
  EXPECT_FALSE(popup->isOpen());
}

}  // namespace
}  // namespace murmurquill::winUI
