#pragma once
// Brings the history view model's notifications, from whatever thread sent them, to the UI
// thread as at most one pending render, which reads the model's newest state when it runs.
//
// 1. Any number of notifications before the UI thread runs give one render; one that arrives
//    while a render runs gives exactly one more.
// 2. After `close` nothing is posted and a render already posted does nothing.
// 3. The posted work holds the dispatcher and its target weakly.

#include <memory>
#include <mutex>
#include <optional>

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"

namespace murmurquill {

// What the dispatcher renders into: the page.
class IHistoryRenderTarget {
 public:
  virtual ~IHistoryRenderTarget() = default;
  virtual std::shared_ptr<HistoryViewModel> renderedViewModel() const = 0;
  virtual void render(const HistoryUiState& state) = 0;
};

class HistoryStateDispatcher final : public IHistoryUiStateObserver,
                                     public std::enable_shared_from_this<HistoryStateDispatcher> {
 public:
  HistoryStateDispatcher(ISerialExecutor& executor, std::weak_ptr<IHistoryRenderTarget> target);
  void onHistoryUiStateChanged(const HistoryUiState& state) override;
  void close();

 private:
  void renderLatest();

  ISerialExecutor& executor_;
  std::weak_ptr<IHistoryRenderTarget> target_;
  std::mutex mutex_;
  bool closed_ = false;
  bool pending_ = false;
};

// What the plain history page renders into.
class IHistoryStateSink {
 public:
  virtual ~IHistoryStateSink() = default;
  virtual void render(const HistoryUiState& state) = 0;
};

// The plain page's dispatcher: it keeps the newest state itself and delivers it once per burst.
class NativeHistoryStateDispatcher final : public IHistoryUiStateObserver,
                                           public std::enable_shared_from_this<NativeHistoryStateDispatcher> {
 public:
  NativeHistoryStateDispatcher(ISerialExecutor& executor, std::weak_ptr<IHistoryStateSink> page);
  void onHistoryUiStateChanged(const HistoryUiState& state) override;
  void close();

 private:
  void deliver();

  ISerialExecutor& executor_;
  std::weak_ptr<IHistoryStateSink> page_;
  std::mutex mutex_;
  std::optional<HistoryUiState> pending_;
  bool closed_ = false;
  bool scheduled_ = false;
};

}  // namespace murmurquill
