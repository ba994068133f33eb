/*
 * Drives a ProfileSettingsViewModel through doubles that record what it sends and hand back what a
 * test scripts. ProfileHarness owns the doubles; its make() builds the view model from the
 * snapshot set in the constructor and attaches the observer. A sent update changes nothing by
 * itself, because RecordingUpdates only stores it, so a test plays the controller with beginUpdate
 * and then endUpdate.
 */
#pragma once
// The Profile settings view model over a scripted authentication state, a recorder of the
// profile updates it sends and a picker double that answers or drops each request.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/Settings/Profile/ProfileSettingsViewModel.h"

namespace murmurquill::profilesettingstest {

class KeyLocalizer final : public IStringLocalizer {
 public:
  // Widens the key char by char and returns it as the text, so a test can compare a label or error
  // with its key.
  std::u16string localize(std::string_view key) const override { return std::u16string(key.begin(), key.end()); }
};

class RecordingUpdates final : public IAccountProfileUpdates {
 public:
  void updateProfile(AccountProfileUpdate update) override { sent.push_back(std::move(update)); }
  std::vector<AccountProfileUpdate> sent;
};

class ScriptedPicker final : public ISystemIntegrationService {
 public:
  void selectProfileImage(std::u16string label, std::unique_ptr<IProfileImageSelectionCallback> callback) override {
    labels.push_back(std::move(label));
    // The callback runs inside the request and is destroyed on return, leaving `pending`
    // untouched. The scripted answer is copied, so it serves later requests too.
    if (answerAtOnce) {
      callback->result(*answerAtOnce);
      return;
    }
    pending = std::move(callback);
  }
  void cancelProfileImageSelection() override {
    ++cancellations;
    // Destroying an unanswered callback is itself a report: its destructor tells the view model,
    // if that still exists.
    pending.reset();
  }
  bool openExternalLink(const std::string&) override { return false; }
  void answer(ProfileImageSelectionResult result) {
    // Emptied before the answer runs, so a request opened from inside result() would find the slot
    // free.
    auto callback = std::move(pending);
    ASSERT_TRUE(callback) << "no picker request is open";
    callback->result(std::move(result));
  }
  void drop() { pending.reset(); }

  std::vector<std::u16string> labels;
  std::unique_ptr<IProfileImageSelectionCallback> pending;
  std::optional<ProfileImageSelectionResult> answerAtOnce;
  int cancellations = 0;
};

class RecordingProfileObserver final : public IProfileSettingsUiStateObserver {
 public:
  void onProfileSettingsUiStateChanged(const ProfileSettingsUiState& state) override { seen.push_back(state); }
  std::vector<ProfileSettingsUiState> seen;
};

inline AuthenticationSnapshot signedInAs(std::string account, std::string first, std::string last) {
  auto s = testing::signedInSnapshot(std::move(account));
  s.operation = AuthenticationOperation::none;
  s.profile->firstName = std::move(first);
  s.profile->lastName = std::move(last);
  // No trailing space without a last name: "Ada" and "" give "Ada", "Grace" and "Hopper" give
  // "Grace Hopper".
  s.profile->displayName = s.profile->firstName + (s.profile->lastName.empty() ? "" : " " + s.profile->lastName);
  s.profile->email = "ada@example.com";
  return s;
}

inline ProfileImageSelectionResult pickedImage() {
  ProfileImageSelectionResult r;
  r.status = ProfileImageSelectionStatus::selected;
  r.image = PreparedProfileImage{"image/jpeg", {0xFF, 0xD8, 0xFF, 0xD9}};
  return r;
}

struct ProfileHarness {
  explicit ProfileHarness(AuthenticationSnapshot first = signedInAs("user_a", "Ada", "")) {
    authentication.setSilently(first);
  }
  std::shared_ptr<ProfileSettingsViewModel> make(bool withPicker = true) {
    viewModel =
        ProfileSettingsViewModel::create(authentication, updates, localizer, &metrics, withPicker ? &picker : nullptr);
    // Attached after create() has rendered, so `seen` starts empty and its counts cover later
    // publishes only.
    connection = viewModel->addObserver(observer);
    return viewModel;
  }
  ProfileSettingsUiState state() const { return viewModel->uiState(); }
  // The controller's snapshots around one update: running, then ended.
  void beginUpdate(bool withImage) {
    // Starts from the current snapshot, so the account and operation id stay and only the update
    // flags move.
    auto s = authentication.snapshot();
    s.profileUpdateInProgress = true;
    s.profileImageUpdateInProgress = withImage;
    s.operation = AuthenticationOperation::updateProfile;
    authentication.publish(s);
  }
  void endUpdate(std::optional<AccountProfileUpdate> applied, bool failed = false) {
    auto s = authentication.snapshot();
    s.profileUpdateInProgress = false;
    s.profileImageUpdateInProgress = false;
    s.operation = AuthenticationOperation::none;
    if (failed) {
      s.error = AuthenticationFailure::accountProfileUpdateFailed;
    } else {
      // A leftover error would keep the view model from counting this end as a success.
      s.error.reset();
      if (applied) {
        s.profile->firstName = applied->firstName;
        s.profile->lastName = applied->lastName;
      }
    }
    authentication.publish(s);
  }
  std::size_t dashboardEvents() const {
    std::size_t count = 0;
    for (const auto& event : metrics.events()) count += event.name == "dashboard" ? 1 : 0;
    return count;
  }

  // Members are destroyed in reverse order: the view model goes before the picker, which its
  // destructor may still call.
  testing::ScriptedAuthenticationStateSource authentication;
  RecordingUpdates updates;
  ScriptedPicker picker;
  KeyLocalizer localizer;
  testing::RecordingMetrics metrics;
  std::shared_ptr<RecordingProfileObserver> observer = std::make_shared<RecordingProfileObserver>();
  std::shared_ptr<ProfileSettingsViewModel> viewModel;
  ObserverConnection connection;
};

}  // namespace murmurquill::profilesettingstest
