#pragma once
// The model behind the Privacy and data section: the privacy-mode and data-sync switches of the
// signed-in account, read and written through the backend client. A change shows at once, is
// reverted when the backend refuses it and is kept so Retry can offer it again after a fresh read.
//
// Contract
// 1. UI thread only. The service's answers arrive on its worker and are handed to `post` first;
//    an answer for a view model that is gone is dropped.
// 2. At most one request is in flight; a change is refused while one runs, a read also while a
//    read runs.
// 3. `onChanged` is called after every change of the published state.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Backend/PrivacySettings.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill {

struct PrivacySettingsUiState {
  std::u16string title;
  std::u16string privacyModeTitle;
  std::u16string privacyModeDescription;
  std::u16string dataSyncTitle;
  std::u16string dataSyncDescription;
  std::u16string retryLabel;
  std::u16string disableSyncTitle;
  std::u16string disableSyncDescription;
  std::u16string disableSyncAction;
  std::u16string cancelLabel;
  bool privacyModeEnabled = false;
  bool dataSyncEnabled = false;
  bool editable = false;  // the switches take input
  bool failed = false;    // the last request failed; Retry shows
};

class PrivacySettingsViewModel final : public std::enable_shared_from_this<PrivacySettingsViewModel> {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // The service and localizer must outlive the view model.
  static std::shared_ptr<PrivacySettingsViewModel> create(IPrivacySettingsService& service,
                                                          const IStringLocalizer& localizer, Post post,
                                                          std::function<void()> onChanged);
  PrivacySettingsViewModel(const PrivacySettingsViewModel&) = delete;
  PrivacySettingsViewModel& operator=(const PrivacySettingsViewModel&) = delete;

  const PrivacySettingsUiState& uiState() const noexcept { return state_; }
  const std::optional<PrivacySettingChange>& pendingChange() const noexcept { return pendingChange_; }

  // Writes `change` now, or, with only `followUp`, writes it after a fresh read when the backend
  // does not hold it yet; with neither it reads.
  void request(std::optional<PrivacySettingChange> change, std::optional<PrivacySettingChange> followUp);
  void setSetting(PrivacySetting setting, bool value);

 private:
  PrivacySettingsViewModel(IPrivacySettingsService& service, const IStringLocalizer& localizer, Post post,
                           std::function<void()> onChanged);
  void show(const PrivacySettingChange& change);
  void completed(std::optional<AccountPrivacySettings> result, std::optional<PrivacySettingChange> change,
                 std::optional<PrivacySettingChange> followUp);

  IPrivacySettingsService& service_;
  Post post_;
  std::function<void()> onChanged_;
  PrivacySettingsUiState state_;
  AccountPrivacySettings cached_;
  bool hasCached_ = false;
  std::optional<PrivacySettingChange> pendingChange_;
  bool loading_ = false;
  bool changing_ = false;
};

}  // namespace murmurquill
