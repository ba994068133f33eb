#pragma once
// The model behind the Privacy and data section: the privacy-mode and data-sync switches of the
// signed-in account, read and written through the backend client. A change shows at once, is
// reverted when the backend refuses it and is kept so Retry can offer it again after a fresh read.
//
// Contract
// 1. UI thread only. The service's answers arrive on its worker and are taken to the UI
//    executor; an answer for a view model that is gone is dropped.
// 2. At most one request is in flight; a change is refused while one runs, a read also while a
//    read runs.
// 3. Every change of the record is published (PageStatePublisher: on the UI executor, newest
//    only, only when it changed).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Backend/PrivacySettings.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsPageModel.h"
#include "ViewModels/Shared/PageStatePublisher.h"

namespace murmurquill {

class PrivacySettingsViewModel final : public IPrivacySettingsPageModel,
                                       public std::enable_shared_from_this<PrivacySettingsViewModel> {
 public:
  // The service, the localizer and the executor must outlive the view model.
  static std::shared_ptr<PrivacySettingsViewModel> create(IPrivacySettingsService& service,
                                                          const IStringLocalizer& localizer,
                                                          ISerialExecutor& uiExecutor);
  ~PrivacySettingsViewModel() override;
  PrivacySettingsViewModel(const PrivacySettingsViewModel&) = delete;
  PrivacySettingsViewModel& operator=(const PrivacySettingsViewModel&) = delete;

  PrivacySettingsUiState state() const override { return state_; }
  ObserverConnection addObserver(std::weak_ptr<IPrivacySettingsObserver> observer) override;
  void refresh() override { request(std::nullopt, std::nullopt); }
  void setSwitch(PrivacySwitch which, bool on) override;
  void retry() override { request(std::nullopt, pendingChange_); }
  void close() override;

  const PrivacySettingsUiState& uiState() const noexcept { return state_; }
  const std::optional<PrivacySettingChange>& pendingChange() const noexcept { return pendingChange_; }

  // Writes `change` now, or, with only `followUp`, writes it after a fresh read when the backend
  // does not hold it yet; with neither it reads.
  void request(std::optional<PrivacySettingChange> change, std::optional<PrivacySettingChange> followUp);
  void setSetting(PrivacySetting setting, bool value);

 private:
  PrivacySettingsViewModel(IPrivacySettingsService& service, const IStringLocalizer& localizer,
                           ISerialExecutor& uiExecutor);
  void publish();
  void show(const PrivacySettingChange& change);
  void completed(std::optional<AccountPrivacySettings> result, std::optional<PrivacySettingChange> change,
                 std::optional<PrivacySettingChange> followUp);

  IPrivacySettingsService& service_;
  ISerialExecutor& uiExecutor_;
  PrivacySettingsUiState state_;
  std::shared_ptr<PageStatePublisher<PrivacySettingsUiState, IPrivacySettingsObserver>> publisher_;
  AccountPrivacySettings cached_;
  bool hasCached_ = false;
  std::optional<PrivacySettingChange> pendingChange_;
  bool loading_ = false;
  bool changing_ = false;
};

}  // namespace murmurquill
