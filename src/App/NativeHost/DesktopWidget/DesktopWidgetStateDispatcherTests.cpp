/*
 * Checks the dispatcher with a hand-run executor standing in for the UI thread, so that posted
 * deliveries wait until the test runs them. One test covers the count and freshness of deliveries
 * and the effect of detach; the other takes away the view model and then the dispatcher while a
 * delivery is still queued.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetStateDispatcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "ViewModels/DesktopWidget/DesktopWidgetViewModelTestSupport.h"

namespace murmurquill {
namespace {

using widgettest::WidgetRig;

// Keeps one entry per delivery, so the vector's size counts deliveries and its values tell which
// state they carried.
class StateTarget final : public IDesktopWidgetUiStateObserver {
 public:
  void onUiStateChanged(const DesktopWidgetUiState& state) override { kinds.push_back(state.contentKind); }
  std::vector<DesktopWidgetViewKind> kinds;
};

TEST(DesktopWidgetStateDispatcherTest, EachNotificationDeliversTheStateCurrentWhenItRuns) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  ManualSerialExecutor ui;
  auto target = std::make_shared<StateTarget>();
  auto dispatcher = std::make_shared<DesktopWidgetStateDispatcher>(ui, rig.viewModel, target);
  auto connection = vm.addUiStateObserver(dispatcher);

  // Three changes published off the UI thread before it runs.
  std::thread inputs([&] {
    for (const ControllerPhase phase :
         {ControllerPhase::arming, ControllerPhase::recording, ControllerPhase::processing}) {
      ControllerSnapshot snapshot;
      snapshot.phase = phase;
      vm.onDictationStateChanged(snapshot);
    }
  });
  inputs.join();
  EXPECT_TRUE(target->kinds.empty()) << "nothing reaches the session off the UI thread";
  ui.runUntilIdle();
  // Arming and recording never show up: the view model had reached processing before the first of
  // the three deliveries ran.
  EXPECT_EQ(target->kinds, std::vector<DesktopWidgetViewKind>(3, DesktopWidgetViewKind::processing));

  dispatcher->relay();
  ui.runUntilIdle();
  EXPECT_EQ(target->kinds.size(), 4u);

  dispatcher->detach();
  dispatcher->relay();
  ui.runUntilIdle();
  EXPECT_EQ(target->kinds.size(), 4u) << "a closed session hears nothing";
}

TEST(DesktopWidgetStateDispatcherTest, DeliveriesAfterTheViewModelOrTheDispatcherIsGoneDoNothing) {
  WidgetRig rig;
  rig.make();
  ManualSerialExecutor ui;
  auto target = std::make_shared<StateTarget>();
  auto dispatcher = std::make_shared<DesktopWidgetStateDispatcher>(ui, rig.viewModel, target);
  dispatcher->relay();
  rig.viewModel->close();
  rig.viewModel.reset();
  ui.runUntilIdle();
  EXPECT_TRUE(target->kinds.empty());

  dispatcher->relay();
  dispatcher.reset();
  // The count of 1 shows that the queued item still runs; its weak reference has expired, so it
  // reaches no target.
  EXPECT_EQ(ui.runUntilIdle(), 1u);
  EXPECT_TRUE(target->kinds.empty());
}

}  // namespace
}  // namespace murmurquill
