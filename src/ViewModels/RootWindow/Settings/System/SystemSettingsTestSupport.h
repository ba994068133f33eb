/*
 * Builds a System settings view model whose surroundings a test can steer step by step.
 * `SystemHarness` owns the executors, the preferences, the doubles and the view model. A test
 * usually signs in, stores values, calls `make`, sends commands, and then uses `settle` to run the
 * queued work. Preference writes go to the real service unless `held` is filled before `make`, in
 * which case the test answers each write itself.
 */
#pragma once
// The System settings view model over the real preferences on a temporary folder (both of their
// executors run by the test on its own thread, the UI thread), with a scripted login-startup
// service and a recording system-integration double.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Preferences/ApplicationPreferenceDefinitions.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "Services/System/SystemIntegrationService.h"
#include "ViewModels/RootWindow/Settings/System/SystemSettingsViewModel.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::systemsettingstest {

class KeyLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return std::u16string(key.begin(), key.end()); }
};

// Keeps the state the test sets and follows the service's own rule for `setEnabled`: a change
// is taken only when the state is known, nothing is pending and the revision is current.
class ScriptedLoginStartup final : public ILoginStartupService {
 public:
  // Only counts the call; no state is published, so a test that wants a result calls `report`.
  void refresh() override { ++refreshes; }
  void setEnabled(bool enabled, std::uint64_t revision) override {
    // Recorded before the checks, so a test also sees requests that are then turned down.
    requests.push_back({enabled, revision});
    if (!current.known || current.pending || revision != current.revision || enabled == current.enabled) return;
    current.pending = true;
    // The new revision makes a repeat of the old request outdated. With a known state at revision
    // 3 and off, `setEnabled(true, 3)` leaves it pending at revision 4 and still off, until the
    // test reports the outcome.
    ++current.revision;
    publish();
  }
  LoginStartupState state() const override { return current; }
  ObserverConnection addObserver(const std::shared_ptr<ILoginStartupObserver>& observer) override {
    return observers.add(observer);
  }
  // Replaces the whole state with no checks, including the pending flag and the revision, so the
  // caller must set every field it cares about.
  void report(LoginStartupState state) {
    current = state;
    publish();
  }
  void publish() { observers.notify(&ILoginStartupObserver::onLoginStartupStateChanged, current); }

  struct Request {
    bool enabled;
    std::uint64_t revision;
    friend bool operator==(const Request&, const Request&) = default;
  };
  LoginStartupState current;
  std::vector<Request> requests;
  int refreshes = 0;
  ObserverList<ILoginStartupObserver> observers;
};

class RecordingSystemIntegration final : public ISystemIntegrationService {
 public:
  void selectProfileImage(std::u16string label, std::unique_ptr<IProfileImageSelectionCallback> callback) override {
    pickerLabels.push_back(std::move(label));
    // A second request replaces the first, whose callback is destroyed without an answer.
    pending = std::move(callback);
  }
  void cancelProfileImageSelection() override { ++cancellations; }
  bool openExternalLink(const std::string& link) override {
    links.push_back(link);
    return linkOpens;
  }
  // Answers the open picker request; the callback is released afterwards, as the service does.
  void answer(ProfileImageSelectionResult result) {
    // Moved out before the call, so a new picker request made from inside `result` is kept as the
    // next pending one.
    auto callback = std::move(pending);
    ASSERT_TRUE(callback) << "no picker request is open";
    callback->result(std::move(result));
  }
  // The service dropping the request without an answer (superseded, or closing).
  void drop() { pending.reset(); }

  std::vector<std::u16string> pickerLabels;
  std::unique_ptr<IProfileImageSelectionCallback> pending;
  std::vector<std::string> links;
  bool linkOpens = true;
  int cancellations = 0;
};

class RecordingSystemObserver final : public ISystemSettingsUiStateObserver {
 public:
  void onSystemSettingsUiStateChanged(const SystemSettingsUiState& state) override { seen.push_back(state); }
  std::vector<SystemSettingsUiState> seen;
};

// Holds the writes until the test answers them.
class HeldPreferenceCommands final : public ILocalPreferencesCommands {
 public:
  struct Write {
    std::uint64_t revision = 0;
    PendingMutation mutation;
    std::unique_ptr<ILocalPreferenceWriteCallback> callback;
  };
  void apply(std::uint64_t revision, PendingMutation mutation,
             std::unique_ptr<ILocalPreferenceWriteCallback> callback) override {
    writes.push_back({revision, std::move(mutation), std::move(callback)});
  }
  void answer(std::size_t index, LocalPreferenceWriteResult result) {
    // Taking the callback leaves the entry in place with its revision and mutation, so indexes
    // stay stable and a second answer meets the null check. An index past the end throws
    // `std::out_of_range`.
    auto callback = std::move(writes.at(index).callback);
    ASSERT_TRUE(callback) << "answered twice";
    // Runs from a local pointer, so a further `apply` made by the callback may grow `writes`
    // without harm.
    callback->onWriteCompleted(result);
  }
  std::vector<Write> writes;
};

struct SystemHarness {
  SystemHarness()
      : preferences(ui, store, std::make_unique<JsonLocalPreferencesStore>(folder.path()),
                    applicationPreferenceDefinitions({"en"}, [] { return false; })) {
    ui.bindToCurrentThread();
  }
  // The view model holds references to the preferences and the localizer in this harness, so a
  // test must not keep the pointer from `make` beyond the harness's life.
  ~SystemHarness() { viewModel.reset(); }

  void settle() {
    // Work on one executor may post to the other, so both are run until a full pass finds nothing
    // to do in either.
    while (store.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
    ui.bindToCurrentThread();
  }
  void signIn(const std::string& account) {
    // Calling this again with another name is an account switch: the bound account is released
    // first, then the new one is bound and loaded.
    if (preferences.status().state != LocalPreferencesState::unbound) preferences.unbindAccount();
    preferences.bindAccount({"test", account});
    settle();
  }
  void storeValue(const std::string& key, std::any value) {
    // Quotes the revision of this moment, so the write is current, and passes no callback because
    // nobody waits for the result.
    preferences.apply(preferences.status().revision, {key, std::move(value)}, nullptr);
    settle();
  }
  std::shared_ptr<SystemSettingsViewModel> make(bool withLoginStartup = true, bool withIntegration = true) {
    viewModel = SystemSettingsViewModel::create(
        preferences,
        held ? static_cast<ILocalPreferencesCommands&>(*held) : static_cast<ILocalPreferencesCommands&>(preferences),
        localizer, withLoginStartup ? loginStartup : nullptr, withIntegration ? &integration : nullptr);
    // Added after creation, so `seen` holds nothing from the start-up notifications and its first
    // entry comes from the test's own actions.
    connection = viewModel->addObserver(observer);
    return viewModel;
  }
  SystemSettingsUiState state() const { return viewModel->uiState(); }

  platform::testing::TempFolder folder;
  ManualSerialExecutor ui;
  ManualSerialExecutor store;
  // Declared after the folder and both executors because its constructor uses them; moving it
  // above them would hand it members that are not yet built.
  LocalPreferencesService preferences;
  KeyLocalizer localizer;
  std::shared_ptr<ScriptedLoginStartup> loginStartup = std::make_shared<ScriptedLoginStartup>();
  RecordingSystemIntegration integration;
  std::unique_ptr<HeldPreferenceCommands> held;  // the real service when empty
  std::shared_ptr<RecordingSystemObserver> observer = std::make_shared<RecordingSystemObserver>();
  std::shared_ptr<SystemSettingsViewModel> viewModel;
  ObserverConnection connection;
};

}  // namespace murmurquill::systemsettingstest
