#pragma once
// The Profile section's state: the account's picture or initials, name and e-mail, and the
// changes of the first and last name and of the picture.
//
// 1. UI thread only: the authentication state, the picker's answers and the commands all come
//    there.
// 2. At most one name update is in flight and one waits behind it; the waiting one is replaced
//    by each newer save, so the latest names are the ones sent.
// 3. A picture result counts only for the account and the controller operation that were
//    current when the picker opened. A picker request the service drops without an answer
//    unlocks the page again.
// 4. Publishes the whole state after every change; nothing is sent on registration. A save that
//    changes nothing (refused, empty, or the names already stored) publishes the record as it is.
//
// Why it keeps its own observer list rather than the page state publisher: the page renders each
// account snapshot before the source's call returns, and what it does with the boxes the user is
// typing in (which one keeps its text, when a lock takes both) is decided against that order;
// the unchanged record of such a save (4) is what puts the stored names back in a box the user
// left. Delivered later, the boxes would take each snapshot a turn after it came, when the focus
// they are decided by may have moved.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Services/Authentication/AuthenticationService.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/System/SystemIntegrationService.h"
#include "ViewModels/RootWindow/Settings/Profile/ProfileSettingsPageModel.h"

namespace murmurquill {

class IMetrics;
class IStringLocalizer;

// The profile changes the page sends (the authentication controller's `updateProfile`).
class IAccountProfileUpdates {
 public:
  virtual ~IAccountProfileUpdates() = default;
  virtual void updateProfile(AccountProfileUpdate update) = 0;
};

// ASCII white space only (space, tab, LF, VT, FF, CR), at both ends.
std::string trimAsciiWhitespace(std::string text);

class ProfileSettingsViewModel final : public IProfileSettingsPageModel,
                                       public IAuthenticationStateObserver,
                                       public std::enable_shared_from_this<ProfileSettingsViewModel> {
 public:
  // The state source, the updates, the localizer and the metrics outlive the view model;
  // `metrics` and `systemIntegration` may be null.
  static std::shared_ptr<ProfileSettingsViewModel> create(IAuthenticationStateSource& authentication,
                                                          IAccountProfileUpdates& updates,
                                                          const IStringLocalizer& localizer, IMetrics* metrics,
                                                          ISystemIntegrationService* systemIntegration);
  ~ProfileSettingsViewModel() override;
  ProfileSettingsViewModel(const ProfileSettingsViewModel&) = delete;
  ProfileSettingsViewModel& operator=(const ProfileSettingsViewModel&) = delete;

  ProfileSettingsUiState uiState() const override { return pageState_; }
  ObserverConnection addObserver(std::weak_ptr<IProfileSettingsUiStateObserver> observer) override;

  void chooseProfileImage() override;
  void saveName(std::string firstName, std::string lastName) override;
  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;

 private:
  class ImageCallback;

  ProfileSettingsViewModel(IAuthenticationStateSource& authentication, IAccountProfileUpdates& updates,
                           const IStringLocalizer& localizer, IMetrics* metrics);
  void render();
  void publish();
  void applyImageSelection(std::uint64_t request, const std::optional<std::string>& accountId,
                           const std::optional<std::uint64_t>& operationId, ProfileImageSelectionResult result);
  void imageSelectionDropped(std::uint64_t request);

  ISystemIntegrationService* systemIntegration_ = nullptr;
  bool imageSelectionPending_ = false;
  std::uint64_t imageRequest_ = 0;
  std::u16string localError_;
  IAuthenticationStateSource& authentication_;
  IAccountProfileUpdates& updates_;
  const IStringLocalizer& localizer_;
  IMetrics* metrics_ = nullptr;
  AuthenticationSnapshot lastSnapshot_;
  ProfileSettingsUiState pageState_;
  ObserverList<IProfileSettingsUiStateObserver> observers_;
  ObserverConnection controllerConnection_;
  std::uint64_t imageRevision_ = 0;
  std::optional<AccountProfileUpdate> pendingNameUpdate_;
  std::optional<AccountProfileUpdate> queuedNameUpdate_;
};

}  // namespace murmurquill
