#pragma once
// The System section page: the appearance choice, the always-visible widget, start at login
// with its startup-apps link and status line, and muting while dictating.
//
// 1. UI thread only. Handlers and the refresh timer hold a weak reference and do nothing once
//    the page is gone or closed; none lets an error escape (it ends as the handler's failure).
// 2. The page takes only its page model. While it renders a record (the render helper's scope)
//    the switch and selection events this raises are not commands.
// 3. The start-at-login state is reloaded every 5 seconds while the page is loaded, so a change
//    made in the system's settings shows up here.

#include <cstdint>
#include <memory>
#include <vector>

#include "ViewModels/RootWindow/Settings/System/SystemSettingsPageModel.h"
#include "Views/Settings/SettingsSectionPage.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class ComboBox;
class ScrollViewer;
class TextBlock;
class ToggleSwitch;
class UIElement;
}  // namespace platform::winui

class SystemSettingsView final : public ISystemSettingsUiStateObserver,
                                 public ISettingsSectionPage,
                                 public std::enable_shared_from_this<SystemSettingsView> {
 public:
  static constexpr std::int64_t loginStartupRefreshTicks = 50'000'000;  // 5 s in 100 ns ticks

  static std::shared_ptr<SystemSettingsView> create(std::shared_ptr<ISystemSettingsPageModel> viewModel);
  ~SystemSettingsView() override;
  SystemSettingsView(const SystemSettingsView&) = delete;
  SystemSettingsView& operator=(const SystemSettingsView&) = delete;

  std::shared_ptr<platform::winui::UIElement> root() override;
  void close() override;
  void onSystemSettingsUiStateChanged(const SystemSettingsUiState& state) override;

  std::shared_ptr<platform::winui::ComboBox> appearanceBox() const { return appearanceBox_; }
  std::shared_ptr<platform::winui::ToggleSwitch> widgetAlwaysSwitch() const { return widgetAlwaysSwitch_; }
  std::shared_ptr<platform::winui::ToggleSwitch> loginStartupSwitch() const { return loginStartupSwitch_; }
  std::shared_ptr<platform::winui::ToggleSwitch> muteSwitch() const { return muteSwitch_; }
  std::shared_ptr<platform::winui::Button> openStartupSettingsLink() const { return openStartupSettingsLink_; }
  std::shared_ptr<platform::winui::TextBlock> loginStartupMessageText() const { return loginStartupMessageText_; }
  bool refreshTimerRunning() const { return refreshTimer_.isRunning(); }

 private:
  explicit SystemSettingsView(std::shared_ptr<ISystemSettingsPageModel> viewModel);
  void build();
  void render(const SystemSettingsUiState& state);

  std::shared_ptr<ISystemSettingsPageModel> viewModel_;
  ObserverConnection connection_;
  SystemSettingsUiState state_;
  std::shared_ptr<platform::winui::ScrollViewer> root_;
  std::shared_ptr<platform::winui::ComboBox> appearanceBox_;
  std::shared_ptr<platform::winui::ToggleSwitch> widgetAlwaysSwitch_;
  std::shared_ptr<platform::winui::ToggleSwitch> loginStartupSwitch_;
  std::shared_ptr<platform::winui::ToggleSwitch> muteSwitch_;
  std::shared_ptr<platform::winui::Button> openStartupSettingsLink_;
  std::shared_ptr<platform::winui::TextBlock> loginStartupMessageText_;
  platform::winui::DispatcherQueueTimer refreshTimer_;
  winUI::PageRender render_;
};

}  // namespace murmurquill
