#include "Views/Settings/Privacy/PrivacySettingsView.h"

#include <utility>

#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill {

namespace winui = platform::winui;

std::shared_ptr<PrivacySettingsView> PrivacySettingsView::create(IPrivacySettingsService& service,
                                                                 const IStringLocalizer& localizer) {
  std::shared_ptr<PrivacySettingsView> view(new PrivacySettingsView());
  view->build(service, localizer);
  return view;
}

PrivacySettingsView::PrivacySettingsView() : retry_(std::make_shared<winui::Button>()) {}

PrivacySettingsView::~PrivacySettingsView() { close(); }

std::shared_ptr<winui::UIElement> PrivacySettingsView::root() { return root_; }

void PrivacySettingsView::build(IPrivacySettingsService& service, const IStringLocalizer& localizer) {
  const std::weak_ptr<PrivacySettingsView> weak = weak_from_this();
  viewModel_ = PrivacySettingsViewModel::create(
      service, localizer,
      [queue = winui::DispatcherQueue::getForCurrentThread()](std::function<void()> work) {
        // A refused item means the page's thread is going away; the answer has nowhere to go.
        (void)queue.tryEnqueue(std::move(work));
      },
      [weak] {
        if (const auto view = weak.lock(); view && !view->closed_) view->render();
      });
  const PrivacySettingsUiState& state = viewModel_->uiState();
  auto page = std::make_shared<winui::StackPanel>();
  page->setName(u"PrivacySettingsPage");
  page->children().append(settingsText(state.title, {.fontSize = 20, .semibold = true}));

  privacyMode_ = toggle(state.privacyModeTitle, PrivacySetting::privacyMode);
  privacyMode_->setName(u"PrivacyModeSwitch");
  dataSync_ = toggle(state.dataSyncTitle, PrivacySetting::dataSync);
  dataSync_->setName(u"DataSyncSwitch");
  auto rows = std::make_shared<winui::StackPanel>();
  rows->children().append(
      settingsRow(settingsTitleBlock(state.privacyModeTitle, state.privacyModeDescription, 0), privacyMode_, 64));
  rows->children().append(settingsSeparator());
  rows->children().append(
      settingsRow(settingsTitleBlock(state.dataSyncTitle, state.dataSyncDescription, 0), dataSync_, 64));
  page->children().append(settingsCard(rows));

  retry_->setName(u"PrivacyRetry");
  retry_->setContent(state.retryLabel);
  retry_->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  revokers_.push_back(
      retry_->click.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        const auto view = weak.lock();
        if (!view || view->closed_) return;
        view->viewModel_->request(std::nullopt, view->viewModel_->pendingChange());
      }));
  page->children().append(retry_);
  root_ = settingsPageScroller(page);
  render();
  viewModel_->request(std::nullopt, std::nullopt);
}

std::shared_ptr<winui::ToggleSwitch> PrivacySettingsView::toggle(std::u16string_view label, PrivacySetting setting) {
  auto control = winUI::toggleSwitch(label, u"", u"");
  control->setWidth(40);
  control->setMinWidth(40);
  const std::weak_ptr<PrivacySettingsView> weak = weak_from_this();
  const std::weak_ptr<winui::ToggleSwitch> weakSwitch = control;
  revokers_.push_back(control->toggled.addRevocable(
      [weak, weakSwitch, setting](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        const auto view = weak.lock();
        const auto source = weakSwitch.lock();
        if (!view || !source || view->closed_ || view->rendering_) return;
        if (setting == PrivacySetting::dataSync && !source->isOn()) {
          // The switch stays on until the user confirms.
          view->render();
          view->confirmDisableSync();
          return;
        }
        view->viewModel_->setSetting(setting, source->isOn());
      }));
  return control;
}

void PrivacySettingsView::confirmDisableSync() {
  if (dialog_ || !root_->xamlRoot()) return;
  const PrivacySettingsUiState& state = viewModel_->uiState();
  dialog_ = winUI::contentDialog(
      root_->xamlRoot(), state.disableSyncTitle, state.disableSyncDescription, state.disableSyncAction,
      state.cancelLabel,
      {.primaryKind = winUI::ButtonKind::destructive, .defaultButton = winui::ContentDialogButton::Primary});
  const std::weak_ptr<PrivacySettingsView> weak = weak_from_this();
  // One dialog's handlers at a time: each confirmation replaces the last one's.
  dialogRevokers_.clear();
  dialogRevokers_.push_back(dialog_->primaryButtonClick.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs&) {
        if (const auto view = weak.lock(); view && !view->closed_) {
          view->viewModel_->setSetting(PrivacySetting::dataSync, false);
        }
      }));
  dialogRevokers_.push_back(dialog_->closed.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        if (const auto view = weak.lock()) view->dialog_.reset();
      }));
  dialog_->showAsync();
}

void PrivacySettingsView::render() {
  const PrivacySettingsUiState& state = viewModel_->uiState();
  rendering_ = true;
  privacyMode_->setIsOn(state.privacyModeEnabled);
  dataSync_->setIsOn(state.dataSyncEnabled);
  privacyMode_->setIsEnabled(state.editable);
  dataSync_->setIsEnabled(state.editable);
  retry_->setVisibility(state.failed ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  rendering_ = false;
}

void PrivacySettingsView::close() {
  if (closed_) return;
  closed_ = true;
  if (dialog_) dialog_->hide();
  revokers_.clear();
  dialogRevokers_.clear();
  dialog_.reset();
}

}  // namespace murmurquill
