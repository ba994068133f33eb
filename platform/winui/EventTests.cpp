/*
 * Checks how event subscriptions end, how a handler's exception becomes a stored failure, and how
 * the rendering guard mutes handlers. Most cases attach lambdas that count or record their calls,
 * end a subscription or scope, raise the event again and compare the totals.
 */
#include "platform/winui/Event.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/winui/ToggleControls.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

// Only 1 is recorded, as the block's end detaches the handler before 2 is raised; `empty` shows
// that it left the list.
TEST(EventRevokerTest, DestroyedRevokerDetachesItsHandler) {
  Event<int> event;
  std::vector<int> seen;
  {
    auto revoker = event.addRevocable([&](int v) { seen.push_back(v); });
    event.invoke(1);
  }
  event.invoke(2);
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_TRUE(event.empty());
}

// The revoker holds a weak pointer to the event's life marker, which has expired by the time it is
// revoked.
TEST(EventRevokerTest, RevokerOutlivesEvent) {
  EventRevoker revoker;
  {
    Event<int> event;
    revoker = event.addRevocable([](int) {});
  }
  revoker.revoke();  // the event is gone: nothing to detach, nothing touched
  EXPECT_FALSE(revoker);
}

TEST(EventRevokerTest, ReassignedRevokerDetachesThePreviousHandler) {
  Event<int> event;
  int first = 0, second = 0;
  EventRevoker revoker = event.addRevocable([&](int) { ++first; });
  // The right side runs first, so both handlers are attached for a moment before the assignment
  // revokes the old one.
  revoker = event.addRevocable([&](int) { ++second; });
  event.invoke(0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(EventRevokerTest, MovedRevokerDetachesOnlyFromItsNewOwner) {
  Event<int> event;
  int calls = 0;
  std::optional<EventRevoker> owner;
  {
    auto local = event.addRevocable([&](int) { ++calls; });
    owner.emplace(std::move(local));
  }  // the moved-from revoker is destroyed here and must not detach
  event.invoke(0);
  EXPECT_EQ(calls, 1);
  owner.reset();
  event.invoke(0);
  EXPECT_EQ(calls, 1);
}

// The round's snapshot holds both tokens, but the second is looked up again just before its turn
// and is no longer found.
TEST(EventRevokerTest, RevokeOtherDuringInvokeSkipsItInTheSameRound) {
  Event<int> event;
  int later = 0;
  EventRevoker second;
  auto first = event.addRevocable([&](int) { second.revoke(); });
  second = event.addRevocable([&](int) { ++later; });
  event.invoke(0);
  EXPECT_EQ(later, 0);
}

// `invoke` calls a copy of the handler, so the running lambda survives its own removal from the
// list.
TEST(EventRevokerTest, RevokeSelfDuringInvokeKeepsTheRestRunning) {
  Event<int> event;
  int selfCalls = 0, otherCalls = 0;
  EventRevoker self;
  self = event.addRevocable([&](int) {
    ++selfCalls;
    self.revoke();
  });
  auto other = event.addRevocable([&](int) { ++otherCalls; });
  event.invoke(0);
  event.invoke(0);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 2);
}

// The copy has the same tokens in its own list, while the revoker acts on the original alone.
TEST(EventRevokerTest, RevokerFromACopiedEventDoesNotDetachTheCopy) {
  Event<int> original;
  int calls = 0;
  auto revoker = original.addRevocable([&](int) { ++calls; });
  Event<int> copy = original;
  revoker.revoke();
  copy.invoke(0);
  original.invoke(0);
  EXPECT_EQ(calls, 1) << "the copy keeps its handler; the original lost it";
}

TEST(InvokeAsHandlerTest, AThrowingHandlerEndsAsAFailureResultNotAnEscape) {
  // Empties the thread's list first, so failures left by earlier tests cannot upset the count
  // below.
  takeHandlerFailures();
  bool after = false;
  EXPECT_NO_THROW(invokeAsHandler([] { throw std::runtime_error("store is locked"); }));
  invokeAsHandler([&] { after = true; });
  EXPECT_TRUE(after);
  const auto failures = takeHandlerFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], u"store is locked");
}

TEST(RenderingGuardTest, RenderedValueDoesNotEchoBackAsACommand) {
  testing::UiThread ui;
  auto toggle = std::make_shared<ToggleSwitch>();
  RenderingGuard guard;
  std::vector<bool> commands;
  auto revoker = toggle->toggled.addRevocable(guard.unlessRendering(
      [&](const std::shared_ptr<Object>&, RoutedEventArgs&) { commands.push_back(toggle->isOn()); }));
  {
    auto rendering = guard.rendering();
    toggle->setIsOn(true);
  }
  EXPECT_TRUE(commands.empty()) << "the view's own write came back";
  // The switch was left on by the muted write, so this flip turns it off and records false.
  toggle->toggle();
  EXPECT_EQ(commands, std::vector<bool>{false}) << "the user's flip still reaches the view model";
}

// The depth goes 1, 2, 1 and then 0; the first call falls at 1 and is dropped, the second runs.
TEST(RenderingGuardTest, NestedRenderingEndsOnlyWithTheOuterScope) {
  RenderingGuard guard;
  int calls = 0;
  auto handler = guard.unlessRendering([&] { ++calls; });
  {
    auto outer = guard.rendering();
    { auto inner = guard.rendering(); }
    handler();
    EXPECT_TRUE(guard.isRendering());
  }
  handler();
  EXPECT_EQ(calls, 1);
}

// The wrapper shares ownership of the depth counter, which stays readable at 0 after the guard is
// gone.
TEST(RenderingGuardTest, HandlerOutlivesTheGuardThatWrappedIt) {
  std::function<void()> handler;
  int calls = 0;
  {
    RenderingGuard guard;
    handler = guard.unlessRendering([&] { ++calls; });
  }
  handler();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace murmurquill::platform::winui
