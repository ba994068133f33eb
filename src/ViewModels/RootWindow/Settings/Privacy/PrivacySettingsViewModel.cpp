#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsViewModel.h"

#include <utility>

#include "Services/Backend/SettingsCompletion.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill {

std::shared_ptr<PrivacySettingsViewModel> PrivacySettingsViewModel::create(IPrivacySettingsService& service,
                                                                           const IStringLocalizer& localizer,
                                                                           ISerialExecutor& uiExecutor) {
  return std::shared_ptr<PrivacySettingsViewModel>(new PrivacySettingsViewModel(service, localizer, uiExecutor));
}

PrivacySettingsViewModel::PrivacySettingsViewModel(IPrivacySettingsService& service, const IStringLocalizer& localizer,
                                                   ISerialExecutor& uiExecutor)
    : service_(service), uiExecutor_(uiExecutor) {
  state_.title = localizer.localize("Settings_PrivacyDataSection");
  state_.privacyModeTitle = localizer.localize("Settings_PrivacyModeTitle");
  state_.privacyModeDescription = localizer.localize("Settings_PrivacyModeDescription");
  state_.dataSyncTitle = localizer.localize("Settings_DataSyncTitle");
  state_.dataSyncDescription = localizer.localize("Settings_DataSyncDescription");
  state_.retryLabel = localizer.localize("Common_Retry");
  state_.disableSyncTitle = localizer.localize("Settings_DisableSyncTitle");
  state_.disableSyncDescription = localizer.localize("Settings_DisableSyncDescription");
  state_.disableSyncAction = localizer.localize("Settings_DisableSyncAction");
  state_.cancelLabel = localizer.localize("Common_Cancel");
  const PrivacySettingsSnapshot known = service_.privacySettings();
  if (known.settings) {
    cached_ = *known.settings;
    hasCached_ = true;
    state_.privacyModeEnabled = cached_.privacyModeEnabled;
    state_.dataSyncEnabled = cached_.dataSyncEnabled;
    state_.editable = !known.pendingChange;
    if (known.pendingChange) show(*known.pendingChange);
  }
  publisher_ = PageStatePublisher<PrivacySettingsUiState, IPrivacySettingsObserver>::create(
      uiExecutor_, &IPrivacySettingsObserver::onPrivacySettingsChanged, state_);
}

PrivacySettingsViewModel::~PrivacySettingsViewModel() { publisher_->close(); }

ObserverConnection PrivacySettingsViewModel::addObserver(std::weak_ptr<IPrivacySettingsObserver> observer) {
  return publisher_->addObserver(std::move(observer));
}

void PrivacySettingsViewModel::close() { publisher_->close(); }

void PrivacySettingsViewModel::publish() { publisher_->publish(state_); }

void PrivacySettingsViewModel::setSwitch(PrivacySwitch which, bool on) {
  setSetting(which == PrivacySwitch::privacyMode ? PrivacySetting::privacyMode : PrivacySetting::dataSync, on);
}

void PrivacySettingsViewModel::show(const PrivacySettingChange& change) {
  if (change.setting == PrivacySetting::privacyMode) {
    state_.privacyModeEnabled = change.enabled;
  } else {
    state_.dataSyncEnabled = change.enabled;
  }
}

void PrivacySettingsViewModel::setSetting(PrivacySetting setting, bool value) {
  if (state_.editable) request(PrivacySettingChange{setting, value}, std::nullopt);
}

void PrivacySettingsViewModel::request(std::optional<PrivacySettingChange> change,
                                       std::optional<PrivacySettingChange> followUp) {
  if (changing_) return;
  if (!change && loading_) return;
  if (!change && !followUp) {
    loading_ = true;
    state_.failed = false;
  } else {
    changing_ = true;
    state_.editable = false;
    state_.failed = false;
    if (change) show(*change);
  }
  if (followUp) show(*followUp);
  publish();
  service_.updatePrivacySettings(
      change, SettingsCompletion<std::optional<AccountPrivacySettings>>::of(
                  [&ui = uiExecutor_, weak = weak_from_this(), change,
                   followUp](std::optional<AccountPrivacySettings> result) {
                    // The UI executor is the application's and outlives every page.
                    postWeakMember(ui, weak, &PrivacySettingsViewModel::completed, std::move(result), change,
                                   followUp);
                  })
                  .release());
}

void PrivacySettingsViewModel::completed(std::optional<AccountPrivacySettings> result,
                                         std::optional<PrivacySettingChange> change,
                                         std::optional<PrivacySettingChange> followUp) {
  if (change || followUp) {
    changing_ = false;
  } else {
    loading_ = false;
  }
  if (result) {
    cached_ = *result;
    hasCached_ = true;
  } else if (!change) {
    const PrivacySettingsSnapshot known = service_.privacySettings();
    hasCached_ = known.settings.has_value();
    if (known.settings) cached_ = *known.settings;
  }
  // A change started while this read was in flight publishes when it completes.
  if (changing_) return;
  if (followUp && result) {
    const bool held =
        followUp->setting == PrivacySetting::privacyMode ? result->privacyModeEnabled : result->dataSyncEnabled;
    if (held != followUp->enabled) {
      request(followUp, std::nullopt);
      return;
    }
  }
  if (result) {
    pendingChange_.reset();
  } else {
    pendingChange_ = change ? change : followUp;
  }
  if (hasCached_) {
    state_.privacyModeEnabled = cached_.privacyModeEnabled;
    state_.dataSyncEnabled = cached_.dataSyncEnabled;
  }
  state_.editable = hasCached_;
  state_.failed = !result;
  publish();
}

}  // namespace murmurquill
