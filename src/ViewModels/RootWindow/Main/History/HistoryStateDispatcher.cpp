/*
 * Collapses bursts of history notifications into single renders on an executor. One dispatcher
 * keeps just a flag and asks the model for its state when the render runs; the other keeps the
 * newest record and hands that over. In both, the mutex guards the flags against notifying threads
 * and is released before anything is posted or rendered.
 */
#include "ViewModels/RootWindow/Main/History/HistoryStateDispatcher.h"

#include <utility>

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

namespace murmurquill {

HistoryStateDispatcher::HistoryStateDispatcher(ISerialExecutor& executor, std::weak_ptr<IHistoryRenderTarget> target)
    : executor_(executor), target_(std::move(target)) {}

void HistoryStateDispatcher::onHistoryUiStateChanged(const HistoryUiState&) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || pending_) return;
    pending_ = true;
  }
  // Posted after the lock is released, since `renderLatest` takes the same mutex.
  postWeakMember(executor_, weak_from_this(), &HistoryStateDispatcher::renderLatest);
}

void HistoryStateDispatcher::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void HistoryStateDispatcher::renderLatest() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the state is read: a change that lands during the render posts another.
    pending_ = false;
    if (closed_) return;
  }
  const auto target = target_.lock();
  if (!target) return;
  if (const auto model = target->renderedViewModel()) target->render(model->state());
}

NativeHistoryStateDispatcher::NativeHistoryStateDispatcher(ISerialExecutor& executor,
                                                           std::weak_ptr<IHistoryStateSink> page)
    : executor_(executor), page_(std::move(page)) {}

void NativeHistoryStateDispatcher::onHistoryUiStateChanged(const HistoryUiState& state) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Replaced even when a delivery is already scheduled: three states in a burst leave one posted
    // item, which delivers the third.
    pending_ = state;
    if (scheduled_) return;
    scheduled_ = true;
  }
  postWeakMember(executor_, weak_from_this(), &NativeHistoryStateDispatcher::deliver);
}

void NativeHistoryStateDispatcher::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.reset();
}

void NativeHistoryStateDispatcher::deliver() {
  std::optional<HistoryUiState> state;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that takes the record, so a state arriving later finds no
    // delivery scheduled and posts its own.
    scheduled_ = false;
    if (closed_) return;
    state = std::exchange(pending_, std::nullopt);
  }
  if (auto page = page_.lock(); page && state) page->render(*state);
}

}  // namespace murmurquill
