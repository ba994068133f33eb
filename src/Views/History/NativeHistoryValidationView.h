#pragma once
// A second, plain rendering of the history page's state with stock controls only: a title, the
// load-failure text with its retry button, a button per day and, under an expanded day, each
// row's text with its recover and copy buttons. It checks the history state without the shared
// recording rows; nothing in the application opens it.
//
// 1. UI thread only. Each render rebuilds the whole column from the state.
// 2. Notifications from any thread reach the UI thread as one delivery of the newest state.
// 3. A reveal brings its row into view once per reveal serial.
// 4. `close` runs once; afterwards deliveries and clicks do nothing.

#include <memory>

#include "ViewModels/RootWindow/Main/History/HistoryStateDispatcher.h"

namespace murmurquill {

namespace platform::winui {
class StackPanel;
}

class NativeHistoryValidationView final : public IHistoryStateSink,
                                          public std::enable_shared_from_this<NativeHistoryValidationView> {
 public:
  // The page's own view model, without playback.
  static std::shared_ptr<NativeHistoryValidationView> create(HistoryViewModelServices services,
                                                             ISerialExecutor& uiExecutor);
  ~NativeHistoryValidationView();
  NativeHistoryValidationView(const NativeHistoryValidationView&) = delete;
  NativeHistoryValidationView& operator=(const NativeHistoryValidationView&) = delete;

  void render(const HistoryUiState& state) override;
  void close();

  std::shared_ptr<platform::winui::StackPanel> root() const { return root_; }
  const std::shared_ptr<HistoryViewModel>& viewModel() const noexcept { return viewModel_; }
  std::uint64_t renderCount() const noexcept { return renders_; }

 private:
  NativeHistoryValidationView();

  std::shared_ptr<HistoryViewModel> viewModel_;
  ObserverConnection connection_;
  std::shared_ptr<NativeHistoryStateDispatcher> dispatcher_;
  std::shared_ptr<platform::winui::StackPanel> root_;
  bool closed_ = false;
  std::uint64_t lastRevealSerial_ = 0;
  std::uint64_t renders_ = 0;
};

}  // namespace murmurquill
