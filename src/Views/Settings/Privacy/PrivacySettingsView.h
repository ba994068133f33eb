#pragma once
// The Privacy and data section page: a card with the privacy-mode and data-sync switches and a
// Retry button under it. Turning data sync off asks first; every other switch change is written
// at once.
//
// Contract
// 1. UI thread only. The page takes only its page model; it renders each record it hears,
//    setting only what differs, and switch events raised while it renders are not commands.
// 2. At most one confirmation is open; it is forgotten when it closes.
// 3. A new page (and page model) each time the section is shown; the first read starts at once.

#include <memory>
#include <string_view>

#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsPageModel.h"
#include "Views/Settings/SettingsSectionPage.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class ContentDialog;
class ScrollViewer;
class ToggleSwitch;
class UIElement;
}  // namespace platform::winui

class PrivacySettingsView final : public ISettingsSectionPage,
                                  public IPrivacySettingsObserver,
                                  public std::enable_shared_from_this<PrivacySettingsView> {
 public:
  static std::shared_ptr<PrivacySettingsView> create(std::shared_ptr<IPrivacySettingsPageModel> model);
  ~PrivacySettingsView() override;
  PrivacySettingsView(const PrivacySettingsView&) = delete;
  PrivacySettingsView& operator=(const PrivacySettingsView&) = delete;

  std::shared_ptr<platform::winui::UIElement> root() override;
  void close() override;
  void onPrivacySettingsChanged(const PrivacySettingsUiState& state) override;

  // What tests look at.
  const PrivacySettingsUiState& shownState() const noexcept { return state_; }
  const std::shared_ptr<platform::winui::ToggleSwitch>& privacyModeSwitch() const noexcept { return privacyMode_; }
  const std::shared_ptr<platform::winui::ToggleSwitch>& dataSyncSwitch() const noexcept { return dataSync_; }
  const std::shared_ptr<platform::winui::Button>& retryButton() const noexcept { return retry_; }
  const std::shared_ptr<platform::winui::ContentDialog>& confirmation() const noexcept { return dialog_; }

 private:
  explicit PrivacySettingsView(std::shared_ptr<IPrivacySettingsPageModel> model);
  void build();
  std::shared_ptr<platform::winui::ToggleSwitch> toggle(std::u16string_view label, PrivacySwitch which);
  void confirmDisableSync();
  void render();

  std::shared_ptr<IPrivacySettingsPageModel> model_;
  ObserverConnection connection_;
  PrivacySettingsUiState state_;
  winUI::PageRender render_;
  std::shared_ptr<platform::winui::ScrollViewer> root_;
  std::shared_ptr<platform::winui::ToggleSwitch> privacyMode_;
  std::shared_ptr<platform::winui::ToggleSwitch> dataSync_;
  std::shared_ptr<platform::winui::Button> retry_;
  std::shared_ptr<platform::winui::ContentDialog> dialog_;
  std::vector<platform::winui::EventRevoker> dialogRevokers_;
};

}  // namespace murmurquill
