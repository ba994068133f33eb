#pragma once
// The onboarding controller over the real preferences service: the account binding follows a
// scripted authentication state, the store answers as the test scripts it, and the UI and store
// executors run when the test says.

#include <memory>
#include <string>
#include <vector>

#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Onboarding/OnboardingController.h"
#include "Services/Preferences/AccountPreferenceBindingCoordinator.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "Services/Preferences/PreferencesTestSupport.h"

namespace murmurquill::testing {

// A stored document whose "onboarding.completed" holds `json`.
inline LocalPreferencesLoadResult storedOnboarding(const std::string& json) {
  StoredLocalPreferencesDocument document;
  document.entries["onboarding.completed"] = json;
  return {LocalPreferencesLoadStatus::Loaded, document, {}};
}

class OnboardingStateLog final : public IOnboardingStateObserver {
 public:
  void onOnboardingStateChanged(const OnboardingState& state) override { states.push_back(state); }
  std::vector<OnboardingState> states;
};

struct OnboardingRig {
  // `extra`: preference definitions besides "onboarding.completed".
  explicit OnboardingRig(std::vector<std::shared_ptr<ILocalPreferenceDefinition>> extra = {})
      : preferences(ui, store, std::make_unique<ScriptedPreferencesStore>(stored), withCompletion(std::move(extra))) {
    ui.bindToCurrentThread();
  }
  static std::vector<std::shared_ptr<ILocalPreferenceDefinition>> withCompletion(
      std::vector<std::shared_ptr<ILocalPreferenceDefinition>> definitions) {
    definitions.push_back(std::make_shared<OnboardingCompletedPreferenceDefinition>());
    return definitions;
  }

  // Makes the controller (and the preference binding before it, as the application does).
  void create() {
    binding = AccountPreferenceBindingCoordinator::create(authentication, preferences, "test");
    controller = OnboardingController::create(authentication, preferences, preferences, metrics, ui);
    log = std::make_shared<OnboardingStateLog>();
    connection = controller->addObserver(log);
  }
  // Signs `account` in and lets its file load.
  void signIn(const std::string& account) {
    authentication.publish(signedInSnapshot(account));
    settle();
  }
  void settle() {
    while (ui.runUntilIdle() + store.runUntilIdle() > 0) {
    }
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& event : metrics.events()) names.push_back(event.name);
    return names;
  }
  // Drives an account that just started onboarding to the completion step.
  void walkToCompletion() {
    controller->selectHotkey(RecordingShortcut{{{0x38, 1, 0}}});
    controller->advance(1);
    controller->finishDictationPractice("hello");
    controller->finishEditingPractice("edited");
  }

  ManualSerialExecutor ui;
  ManualSerialExecutor store;
  std::shared_ptr<ScriptedPreferencesStore::State> stored = std::make_shared<ScriptedPreferencesStore::State>();
  LocalPreferencesService preferences;
  ScriptedAuthenticationStateSource authentication;
  RecordingMetrics metrics;
  std::shared_ptr<AccountPreferenceBindingCoordinator> binding;
  std::shared_ptr<OnboardingController> controller;
  std::shared_ptr<OnboardingStateLog> log;
  ObserverConnection connection;
};

}  // namespace murmurquill::testing
