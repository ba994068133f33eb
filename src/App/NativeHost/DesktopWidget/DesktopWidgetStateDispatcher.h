#pragma once
// Hands the widget view model's UI-state changes, which arrive on its inputs' threads, to the
// widget session on the UI thread. Every notification posts one delivery to the UI executor;
// each delivery reads the view model's state as it is when it runs (the notified state is not
// used), so states that pile up deliver the newest state more than once, never a stale one.
// Deliveries after `detach`, or once the view model or the dispatcher is gone, do nothing.

#include <memory>
#include <mutex>

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

namespace murmurquill {

class DesktopWidgetStateDispatcher final : public IDesktopWidgetUiStateObserver,
                                           public std::enable_shared_from_this<DesktopWidgetStateDispatcher> {
 public:
  // The executor outlives the dispatcher.
  DesktopWidgetStateDispatcher(ISerialExecutor& uiExecutor, std::weak_ptr<DesktopWidgetViewModel> viewModel,
                               std::weak_ptr<IDesktopWidgetUiStateObserver> target);

  // Any thread.
  void onUiStateChanged(const DesktopWidgetUiState& state) override;
  // Any thread: one more delivery of the current state.
  void relay();
  // Any thread: no later delivery reaches the target.
  void detach();

 private:
  void deliver();

  ISerialExecutor& uiExecutor_;
  const std::weak_ptr<DesktopWidgetViewModel> viewModel_;
  std::mutex targetMutex_;
  std::weak_ptr<IDesktopWidgetUiStateObserver> target_;
};

}  // namespace murmurquill
