/*
 * Checks the ownership rules of the composition tree without drawing anything. The first test
 * follows the registration of targets by window number through creation, refusal, release and
 * reuse; the second follows the parent links and order of visuals as they are inserted, removed
 * and outlive their container. Refusals are read as error codes through failureOf.
 */
#include "platform/winui/CompositionDesktopTree.h"

#include <gtest/gtest.h>

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui::systemComposition {
namespace {

// The controller is declared first, so it exists before the compositor is constructed and is
// destroyed after it.
struct SystemCompositor {
  std::unique_ptr<DispatcherQueueController> controller = createDispatcherQueueController(
      {sizeof(DispatcherQueueOptions), DispatcherQueueThreadType::current, DispatcherQueueThreadApartmentType::none});
  Compositor compositor;
};

// Gives the code of a thrown hresult_error, or 0 when the call returns normally; an exception of
// another type passes through and fails the test.
hresult failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const hresult_error& error) {
    return error.code();
  }
  return 0;
}

// One live target per window, found by its window, released with its last reference.
TEST(CompositionDesktopTree, AWindowHasOneLiveTargetAtATime) {
  SystemCompositor s;
  auto target = createDesktopWindowTarget(s.compositor, 41, true);
  EXPECT_TRUE(target->isTopmost());
  EXPECT_EQ(desktopWindowTargetOf(41), target);
  EXPECT_EQ(desktopWindowTargetOf(42), nullptr);
  EXPECT_EQ(failureOf([&] { createDesktopWindowTarget(s.compositor, 41, false); }), windowAlreadyComposed);
  EXPECT_EQ(failureOf([&] { createDesktopWindowTarget(s.compositor, 0, true); }), hr::invalidArg);
  auto other = createDesktopWindowTarget(s.compositor, 42, false);
  // This was the last reference to the target, so window 41 is free again and can take a new one,
  // while window 42 keeps its own.
  target.reset();
  EXPECT_EQ(desktopWindowTargetOf(41), nullptr);
  auto again = createDesktopWindowTarget(s.compositor, 41, false);
  EXPECT_FALSE(again->isTopmost());
  EXPECT_EQ(desktopWindowTargetOf(42), other);
}

// Children draw bottom first; a visual has one parent, which removal (or its container's end)
// gives up.
TEST(CompositionDesktopTree, ChildrenKeepTheirOrderAndOneParentEach) {
  SystemCompositor s;
  auto root = createContainerVisual(s.compositor);
  auto a = createSpriteVisual(s.compositor);
  auto b = createContainerVisual(s.compositor);
  auto c = createSpriteVisual(s.compositor);
  root->children().insertAtTop(a);
  root->children().insertAtTop(b);
  // The order is bottom to top: a, then b above it, then c beneath both gives c, a, b.
  root->children().insertAtBottom(c);
  EXPECT_EQ(root->children().items(), (std::vector<std::shared_ptr<DesktopVisual>>{c, a, b}));
  EXPECT_EQ(a->parent(), root);

  // Refused because a still belongs to root; a visual has to be removed from one parent before
  // another can take it.
  EXPECT_EQ(failureOf([&] { b->children().insertAtTop(a); }), hr::invalidArg);
  EXPECT_EQ(failureOf([&] { root->children().insertAtTop(root); }), hr::invalidArg);
  EXPECT_EQ(failureOf([&] { root->children().insertAtTop(nullptr); }), hr::invalidArg);

  root->children().remove(a);
  // Removing a visual that is no longer a child does nothing.
  root->children().remove(a);
  EXPECT_EQ(a->parent(), nullptr);
  b->children().insertAtTop(a);
  EXPECT_EQ(root->children().items(), (std::vector<std::shared_ptr<DesktopVisual>>{c, b}));
  root->children().removeAll();
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_EQ(root->children().count(), 0u);

  // The removeAll above dropped the root's reference, so this destroys b. Its child a lives on
  // through the test's own pointer, has no parent and can be inserted again.
  b.reset();
  EXPECT_EQ(a->parent(), nullptr);
  root->children().insertAtTop(a);
}

}  // namespace
}  // namespace murmurquill::platform::winui::systemComposition
