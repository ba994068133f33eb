#pragma once
// The Privacy and data section page: a card with the privacy-mode and data-sync switches and a
// Retry button under it. Turning data sync off asks first; every other switch change is written
// at once.
//
// Contract
// 1. UI thread only. Handlers and posted work hold a weak reference and do nothing once the page
//    is gone or closed; switch events raised while the page applies state are ignored.
// 2. At most one confirmation is open; it is forgotten when it closes.
// 3. A new page (and view model) each time the section is shown; the first read starts at once.

#include <memory>
#include <string_view>

#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsViewModel.h"
#include "Views/Settings/SettingsView.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class ContentDialog;
class ScrollViewer;
class ToggleSwitch;
}  // namespace platform::winui

class PrivacySettingsView final : public ISettingsSectionPage,
                                  public std::enable_shared_from_this<PrivacySettingsView> {
 public:
  // The service and localizer must outlive the page.
  static std::shared_ptr<PrivacySettingsView> create(IPrivacySettingsService& service,
                                                     const IStringLocalizer& localizer);
  ~PrivacySettingsView() override;
  PrivacySettingsView(const PrivacySettingsView&) = delete;
  PrivacySettingsView& operator=(const PrivacySettingsView&) = delete;

  std::shared_ptr<platform::winui::UIElement> root() override;
  void close() override;

  // What tests look at.
  const std::shared_ptr<PrivacySettingsViewModel>& viewModel() const noexcept { return viewModel_; }
  const std::shared_ptr<platform::winui::ToggleSwitch>& privacyModeSwitch() const noexcept { return privacyMode_; }
  const std::shared_ptr<platform::winui::ToggleSwitch>& dataSyncSwitch() const noexcept { return dataSync_; }
  const std::shared_ptr<platform::winui::Button>& retryButton() const noexcept { return retry_; }
  const std::shared_ptr<platform::winui::ContentDialog>& confirmation() const noexcept { return dialog_; }

 private:
  PrivacySettingsView();
  void build(IPrivacySettingsService& service, const IStringLocalizer& localizer);
  std::shared_ptr<platform::winui::ToggleSwitch> toggle(std::u16string_view label, PrivacySetting setting);
  void confirmDisableSync();
  void render();

  std::shared_ptr<PrivacySettingsViewModel> viewModel_;
  std::shared_ptr<platform::winui::ScrollViewer> root_;
  std::shared_ptr<platform::winui::ToggleSwitch> privacyMode_;
  std::shared_ptr<platform::winui::ToggleSwitch> dataSync_;
  std::shared_ptr<platform::winui::Button> retry_;
  std::shared_ptr<platform::winui::ContentDialog> dialog_;
  std::vector<platform::winui::EventRevoker> revokers_;
  std::vector<platform::winui::EventRevoker> dialogRevokers_;
  bool rendering_ = false;
  bool closed_ = false;
};

}  // namespace murmurquill
