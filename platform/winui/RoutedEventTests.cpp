/*
 * Checks how elements pass on events and property changes. The routed event tests build a
 * three-level tree, attach handlers that mostly write a name to a log, raise one event on the
 * innermost element and check what ran and in what order. The element tests cover parent links and
 * the rules for a button's click. The property tests count or collect callbacks on a single
 * border, so they need no tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

// outer Grid > inner StackPanel > leaf Border
struct Tree {
  std::shared_ptr<Grid> outer = std::make_shared<Grid>();
  std::shared_ptr<StackPanel> inner = std::make_shared<StackPanel>();
  std::shared_ptr<Border> leaf = std::make_shared<Border>();
  std::vector<std::string> log;
  Tree() {
    outer->children().append(inner);
    inner->children().append(leaf);
  }
  // The returned handler holds a plain pointer to this Tree, so the Tree must stay at its address
  // and outlive the last raise. With handle left false it does not touch args.handled, so the
  // route goes on.
  RoutedEventHandler record(std::string name, bool handle = false) {
    return [this, name, handle](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
      log.push_back(name);
      if (handle) args.handled = true;
    };
  }
};

TEST(RoutedEventTest, BubblesFromSourceToRootWithSenderAndOriginalSource) {
  Tree t;
  std::shared_ptr<Object> sawSender, sawSource;
  t.leaf->addHandler(UIElement::TappedEvent(), t.record("leaf"));
  t.inner->addHandler(UIElement::TappedEvent(), t.record("inner"));
  // The root's handler keeps what it was given instead of logging, to show that the sender changes
  // along the route while originalSource stays the element that raised the event.
  t.outer->addHandler(UIElement::TappedEvent(), [&](const std::shared_ptr<Object>& sender, RoutedEventArgs& args) {
    sawSender = sender;
    sawSource = args.originalSource;
  });
  TappedRoutedEventArgs args;
  t.leaf->raiseEvent(UIElement::TappedEvent(), args);
  EXPECT_EQ(t.log, (std::vector<std::string>{"leaf", "inner"}));
  EXPECT_EQ(sawSender, t.outer);
  EXPECT_EQ(sawSource, t.leaf);
}

// The first handler on the leaf marks the event handled. That skips the second handler on the same
// element as well as the one on the parent, yet the route itself goes on to the root, where the
// handler registered with handledEventsToo still runs.
TEST(RoutedEventTest, HandledStopsHandlersUnlessTheyAskForHandledEventsToo) {
  Tree t;
  t.leaf->addHandler(UIElement::PointerPressedEvent(), t.record("leaf", true));
  t.leaf->addHandler(UIElement::PointerPressedEvent(), t.record("leaf-second"));
  t.inner->addHandler(UIElement::PointerPressedEvent(), t.record("inner"));
  t.outer->addHandler(UIElement::PointerPressedEvent(), t.record("outer-too"), /*handledEventsToo=*/true);
  PointerRoutedEventArgs args;
  t.leaf->raiseEvent(UIElement::PointerPressedEvent(), args);
  EXPECT_TRUE(args.handled);
  EXPECT_EQ(t.log, (std::vector<std::string>{"leaf", "outer-too"}));
}

// Handlers are attached leaf first, so the expected order outer, leaf can come only from the route
// running downwards and not from the order of registration.
TEST(RoutedEventTest, PreviewKeyDownTunnelsFromRootToSource) {
  Tree t;
  t.leaf->addHandler(UIElement::PreviewKeyDownEvent(), t.record("leaf"));
  t.outer->addHandler(UIElement::PreviewKeyDownEvent(), t.record("outer"));
  KeyRoutedEventArgs args;
  args.key = VirtualKey::Escape;
  t.leaf->raiseEvent(UIElement::PreviewKeyDownEvent(), args);
  EXPECT_EQ(t.log, (std::vector<std::string>{"outer", "leaf"}));
}

TEST(RoutedEventTest, RemovedHandlerAndHandlerRemovedDuringTheRouteDoNotRun) {
  Tree t;
  // The token is captured by reference because it is assigned only after the first handler has
  // been attached; the handler reads it when the event is raised.
  EventToken second;
  t.leaf->addHandler(UIElement::TappedEvent(), [&](const std::shared_ptr<Object>&, RoutedEventArgs&) {
    t.log.push_back("first");
    t.leaf->removeHandler(UIElement::TappedEvent(), second);
  });
  second = t.leaf->addHandler(UIElement::TappedEvent(), t.record("second"));
  auto removed = t.inner->addHandler(UIElement::TappedEvent(), t.record("removed"));
  // This handler is gone before the raise, while "second" goes in the middle of it. Both must stay
  // out of the log.
  t.inner->removeHandler(UIElement::TappedEvent(), removed);
  TappedRoutedEventArgs args;
  t.leaf->raiseEvent(UIElement::TappedEvent(), args);
  EXPECT_EQ(t.log, (std::vector<std::string>{"first"}));
}

TEST(RoutedEventTest, ThrowingHandlerWithoutSinkReachesTheRaiser) {
  Tree t;
  t.leaf->addHandler(UIElement::TappedEvent(),
                     [](const std::shared_ptr<Object>&, RoutedEventArgs&) { throw hresult_error(hr::fail, u"boom"); });
  TappedRoutedEventArgs args;
  EXPECT_THROW(t.leaf->raiseEvent(UIElement::TappedEvent(), args), hresult_error);
}

TEST(ElementTreeTest, AnElementHasOneParentAndNoCycles) {
  Tree t;
  auto other = std::make_shared<StackPanel>();
  // The leaf already sits under inner, so a second parent is refused and the first link stays as
  // it was.
  EXPECT_THROW(other->children().append(t.leaf), hresult_invalid_argument);
  EXPECT_EQ(t.leaf->visualParent(), t.inner);
  // Accepting this would close the loop outer, inner, leaf, outer.
  EXPECT_THROW(t.leaf->setChild(t.outer), hresult_invalid_argument);
  EXPECT_EQ(t.outer->visualParent(), nullptr);
  EXPECT_EQ(t.leaf->child(), nullptr);  // the refused child was not stored either
  auto holder = std::make_shared<ContentControl>();
  EXPECT_THROW(holder->setContent(t.leaf), hresult_invalid_argument);
  EXPECT_TRUE(holder->content().empty());
  EXPECT_EQ(t.inner->children().indexOf(t.leaf), 0);
  // Only leaving the old parent frees the leaf: its parent becomes null, and the append refused
  // above is then accepted.
  t.inner->children().removeAt(0);
  EXPECT_EQ(t.leaf->visualParent(), nullptr);
  EXPECT_NO_THROW(other->children().append(t.leaf));
}

TEST(ElementTreeTest, ButtonClicksOnPressReleaseEnterAndInvokeButNotWhenDisabled) {
  auto button = std::make_shared<Button>();
  int clicks = 0;
  button->click.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++clicks; });
  PointerRoutedEventArgs enter, press, release;
  press.properties.isLeftButtonPressed = true;
  button->raiseEvent(UIElement::PointerEnteredEvent(), enter);
  button->raiseEvent(UIElement::PointerPressedEvent(), press);
  EXPECT_TRUE(button->isPressed());
  // The click is counted once for the whole press and release, not once for each event.
  button->raiseEvent(UIElement::PointerReleasedEvent(), release);
  EXPECT_EQ(clicks, 1);

  KeyRoutedEventArgs enterKey;
  enterKey.key = VirtualKey::Enter;
  button->raiseEvent(UIElement::KeyDownEvent(), enterKey);
  EXPECT_EQ(clicks, 2);

  // Released outside the button: no click.
  PointerRoutedEventArgs press2, exit, release2;
  press2.properties.isLeftButtonPressed = true;
  // No second enter is raised here, since the pointer has not left the button since the first one.
  // The exit between press and release is what cancels the click, so the count stays at 2.
  button->raiseEvent(UIElement::PointerPressedEvent(), press2);
  button->raiseEvent(UIElement::PointerExitedEvent(), exit);
  button->raiseEvent(UIElement::PointerReleasedEvent(), release2);
  EXPECT_EQ(clicks, 2);

  button->setIsEnabled(false);
  // On a disabled button invoke reports false and raises no click.
  EXPECT_FALSE(button->invoke());
  EXPECT_EQ(clicks, 2);
}

TEST(PropertyCallbackTest, CallbacksRunOnEffectiveChangesAndStopAfterUnregister) {
  auto border = std::make_shared<Border>();
  // Each callback reads the value back from the object, so the list also shows that the new value
  // is in place by the time the callback runs.
  std::vector<Value> seen;
  auto token = border->registerPropertyChangedCallback(
      FrameworkElement::TagProperty(),
      [&](DependencyObject& d, const DependencyProperty& p) { seen.push_back(d.getValue(p)); });
  border->setTag(u"a");
  border->setTag(u"a");  // same value: no change
  border->setTag(5.0);
  border->unregisterPropertyChangedCallback(FrameworkElement::TagProperty(), token);
  border->setTag(u"b");
  // Of the four sets, "a" and 5.0 notify; the repeated "a" changes nothing, and "b" comes after
  // the callback was unregistered.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].get<std::u16string>(), u"a");
  EXPECT_EQ(seen[1].get<double>(), 5.0);
}

TEST(PropertyCallbackTest, CallbackMayUnregisterItselfAndOthersOfTheSameRound) {
  auto border = std::make_shared<Border>();
  int firstCalls = 0, secondCalls = 0;
  // Captured by reference: the second token is still 0 when the first callback is registered and
  // is filled in before the first change.
  std::int64_t first = 0, second = 0;
  first = border->registerPropertyChangedCallback(UIElement::OpacityProperty(),
                                                  [&](DependencyObject& d, const DependencyProperty& p) {
                                                    ++firstCalls;
                                                    d.unregisterPropertyChangedCallback(p, first);
                                                    d.unregisterPropertyChangedCallback(p, second);
                                                  });
  second = border->registerPropertyChangedCallback(
      UIElement::OpacityProperty(), [&](DependencyObject&, const DependencyProperty&) { ++secondCalls; });
  // Both callbacks are due in this round. The first removes them both, so the second must be
  // skipped although it was registered when the round began.
  border->setOpacity(0.5);
  border->setOpacity(0.25);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 0);
}

TEST(PropertyCallbackTest, StyleValueChangeUnderALocalValueDoesNotNotify) {
  auto border = std::make_shared<Border>();
  int calls = 0;
  border->registerPropertyChangedCallback(UIElement::OpacityProperty(),
                                          [&](DependencyObject&, const DependencyProperty&) { ++calls; });
  border->setOpacity(0.5);
  EXPECT_EQ(calls, 1);
  border->setLayerValue(UIElement::OpacityProperty(), ValueLayer::Style, 0.7);  // hidden by the local value
  EXPECT_EQ(calls, 1);
  // With the local 0.5 gone the style's 0.7 shows through, so the effective value changes now and
  // the callback runs a second time.
  border->clearValue(UIElement::OpacityProperty());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(border->opacity(), 0.7);
}

TEST(PropertyCallbackTest, WrongKindOfValueIsRefusedAndNothingChanges) {
  auto border = std::make_shared<Border>();
  EXPECT_THROW(border->setValue(UIElement::OpacityProperty(), u"half"), hresult_invalid_argument);
  // The value is an object, as the property wants, but a Border is not a brush, so the object's
  // type is checked too.
  EXPECT_THROW(border->setValue(Border::BackgroundProperty(), std::make_shared<Border>()), hresult_invalid_argument);
  EXPECT_EQ(border->opacity(), 1.0);
  EXPECT_EQ(border->background(), nullptr);
}

}  // namespace
}  // namespace murmurquill::platform::winui
