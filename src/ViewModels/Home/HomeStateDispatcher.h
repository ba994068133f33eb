#pragma once
// Brings the Home view model's changes to the page: any number of notifications, from any
// threads, become at most one pending render on the UI executor, and that render reads the view
// model's state as it is when it runs.
//
// Contract
// 1. A notification while a render is queued adds nothing; one during a render queues one more.
// 2. After `close`, or once the page or its view model is gone, nothing renders.
// 3. The dispatcher keeps no state record of its own and holds the page weakly.

#include <memory>
#include <mutex>

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "ViewModels/Home/HomeUiState.h"

namespace murmurquill {

class HomeViewModel;

// The page as the dispatcher sees it.
class IHomeRenderTarget {
 public:
  virtual ~IHomeRenderTarget() = default;
  // Empty once the page was closed.
  virtual std::shared_ptr<HomeViewModel> renderedViewModel() const = 0;
  virtual void render(const HomeUiState& state) = 0;
};

class HomeStateDispatcher final : public IHomeUiStateObserver,
                                  public std::enable_shared_from_this<HomeStateDispatcher> {
 public:
  HomeStateDispatcher(ISerialExecutor& executor, std::weak_ptr<IHomeRenderTarget> target);
  void onHomeUiStateChanged(const HomeUiState& state) override;
  void close();

 private:
  void flush();

  ISerialExecutor& executor_;
  std::weak_ptr<IHomeRenderTarget> target_;
  std::mutex mutex_;
  bool flushPending_ = false;
  bool closed_ = false;
};

}  // namespace murmurquill
