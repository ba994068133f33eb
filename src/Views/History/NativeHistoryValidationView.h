#pragma once
// A second, plain rendering of the history page's state with stock controls only: a title, the
// load-failure text with its retry button, a button per day and, under an expanded day, each
// row's text with its recover and copy buttons. It checks the history state without the shared
// recording rows; nothing in the application opens it.
//
// 1. UI thread only. Each render rebuilds the whole column from the state.
// 2. It follows its page model's records, which the model delivers on the UI thread.
// 3. A reveal brings its row into view once per reveal serial.
// 4. `close` runs once; afterwards deliveries and clicks do nothing.

#include <memory>
#include <vector>

#include "ViewModels/RootWindow/Main/History/HistoryPageModel.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class StackPanel;
}

class NativeHistoryValidationView final : public IHistoryUiStateObserver,
                                          public std::enable_shared_from_this<NativeHistoryValidationView> {
 public:
  // Renders the model's state at once and follows it until `close`, which also closes the model.
  static std::shared_ptr<NativeHistoryValidationView> create(std::shared_ptr<IHistoryPageModel> model);
  ~NativeHistoryValidationView();
  NativeHistoryValidationView(const NativeHistoryValidationView&) = delete;
  NativeHistoryValidationView& operator=(const NativeHistoryValidationView&) = delete;

  void onHistoryUiStateChanged(const HistoryUiState& state) override { render(state); }
  void render(const HistoryUiState& state);
  void close();

  std::shared_ptr<platform::winui::StackPanel> root() const { return root_; }
  const std::shared_ptr<IHistoryPageModel>& viewModel() const noexcept { return viewModel_; }
  std::uint64_t renderCount() const noexcept { return renders_; }

 private:
  NativeHistoryValidationView();

  std::shared_ptr<IHistoryPageModel> viewModel_;
  ObserverConnection connection_;
  // The scope of each render; its handlers go quiet with `close`, and it says whether the page closed.
  winUI::PageRender render_;
  // The handlers of the column's buttons, which every render draws anew.
  std::vector<platform::winui::EventRevoker> columnHandlers_;
  std::shared_ptr<platform::winui::StackPanel> root_;
  std::uint64_t lastRevealSerial_ = 0;
  std::uint64_t renders_ = 0;
};

}  // namespace murmurquill
