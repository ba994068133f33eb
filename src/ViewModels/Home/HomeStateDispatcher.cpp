/*
 * Collapses change notifications into a queued flush guarded by one mutex, which flush releases
 * before rendering so that a render may itself cause notifications.
 */
#include "ViewModels/Home/HomeStateDispatcher.h"

#include <utility>

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "ViewModels/Home/HomeViewModel.h"

namespace murmurquill {

HomeStateDispatcher::HomeStateDispatcher(ISerialExecutor& executor, std::weak_ptr<IHomeRenderTarget> target)
    : executor_(executor), target_(std::move(target)) {}

void HomeStateDispatcher::onHomeUiStateChanged(const HomeUiState&) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || flushPending_) return;
    flushPending_ = true;
  }
  // Posted after the lock is released, since flush takes the same non-recursive mutex.
  postWeakMember(executor_, weak_from_this(), &HomeStateDispatcher::flush);
}

void HomeStateDispatcher::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void HomeStateDispatcher::flush() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the state is read; otherwise a change arriving after that read would queue
    // nothing and stay unseen.
    flushPending_ = false;
    if (closed_) return;
  }
  const auto target = target_.lock();
  if (!target) return;
  const auto model = target->renderedViewModel();
  if (!model) return;
  target->render(model->uiState());
}

}  // namespace murmurquill
