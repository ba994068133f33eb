/*
 * Moves view-model notifications onto the UI executor: relay posts a work item that refers to the
 * dispatcher weakly, and deliver reads the state again just before handing it on.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetStateDispatcher.h"

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

namespace murmurquill {

DesktopWidgetStateDispatcher::DesktopWidgetStateDispatcher(ISerialExecutor& uiExecutor,
                                                           std::weak_ptr<DesktopWidgetViewModel> viewModel,
                                                           std::weak_ptr<IDesktopWidgetUiStateObserver> target)
    : uiExecutor_(uiExecutor), viewModel_(std::move(viewModel)), target_(std::move(target)) {}

void DesktopWidgetStateDispatcher::onUiStateChanged(const DesktopWidgetUiState&) { relay(); }

void DesktopWidgetStateDispatcher::relay() {
  // weak_from_this is empty unless a shared_ptr owns the dispatcher, so it must be created as one.
  postWeakMember(uiExecutor_, weak_from_this(), &DesktopWidgetStateDispatcher::deliver);
}

void DesktopWidgetStateDispatcher::detach() {
  std::lock_guard lock(targetMutex_);
  target_.reset();
}

void DesktopWidgetStateDispatcher::deliver() {
  std::shared_ptr<IDesktopWidgetUiStateObserver> target;
  {
    // The lock covers only the copy; calling the target under it would deadlock an observer that
    // calls detach.
    std::lock_guard lock(targetMutex_);
    target = target_.lock();
  }
  if (!target) return;
  const auto viewModel = viewModel_.lock();
  if (!viewModel) return;
  target->onUiStateChanged(viewModel->uiState());
}

}  // namespace murmurquill
