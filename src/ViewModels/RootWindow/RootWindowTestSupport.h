/*
 * Supplies inputs a test can set by hand and recorders that keep what comes out. The scripted
 * sources store a value first and then notify their observers, and the recorders append a copy of
 * each state they receive, so a test can publish, then count and compare. `snapshotIn` builds the
 * authentication snapshots that go in at the other end.
 */
#pragma once
// Doubles the root window's view-model and view tests share: the authentication and analytics
// doubles, a localizer that shows keys, scripted onboarding and runtime-phase sources, and
// recorders of the published states.

#include <memory>
#include <string>
#include <vector>

#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowViewModel.h"
#include "platform/core/Utf.h"

namespace murmurquill::root_window_testing {

// Makes expected texts equal to their keys, so tests need no resources. A key that is not valid
// UTF-8 throws.
class KeyLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return platform::utf8ToUtf16OrThrow(key); }
};

class ScriptedOnboarding final : public IOnboardingStateSource {
 public:
  OnboardingState state() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IOnboardingStateObserver> observer) override {
    return observers.add(observer);
  }
  void publish(OnboardingState next) {
    // Stored before the notification, so an observer that calls `state` from its callback reads
    // the new value.
    current = next;
    observers.notify(&IOnboardingStateObserver::onOnboardingStateChanged, current);
  }
  // Phase 4 is the one for which the root view model shows the main content to a signed-in user,
  // so a test that scripts nothing starts past onboarding.
  OnboardingState current{4, 0};
  ObserverList<IOnboardingStateObserver> observers;
};

class ScriptedRuntimePhase final : public IAuthenticatedRuntimePhaseSource {
 public:
  AuthenticatedRuntimeState state() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IAuthenticatedRuntimeStateObserver> observer) override {
    return observers.add(observer);
  }
  void publish(AuthenticatedRuntimeState next) {
    current = next;
    observers.notify(&IAuthenticatedRuntimeStateObserver::onAuthenticatedRuntimeStateChanged, current);
  }
  // Starts stopped, so a test has to publish `running` to see the runtime flag rise.
  AuthenticatedRuntimeState current = AuthenticatedRuntimeState::stopped;
  ObserverList<IAuthenticatedRuntimeStateObserver> observers;
};

// Owned by the test through a shared pointer, since the models register observers weakly.
struct RootStateRecorder final : IRootWindowUiStateObserver {
  void onRootWindowUiStateChanged(const RootWindowUiState& state) override { states.push_back(state); }
  std::vector<RootWindowUiState> states;
};

struct MainStateRecorder final : IMainUiStateObserver {
  void onMainUiStateChanged(const MainUiState& state) override { states.push_back(state); }
  std::vector<MainUiState> states;
};

inline AuthenticationSnapshot snapshotIn(AuthenticationState state, std::string account = "user_a") {
  AuthenticationSnapshot snapshot;
  snapshot.state = state;
  // Only these two states carry an account and a profile. For any other state both stay at their
  // defaults, so a test must not dereference `profile` there.
  if (state == AuthenticationState::signedIn || state == AuthenticationState::signingOut) {
    snapshot.accountId = account;
    AccountProfile profile;
    profile.userId = account;
    profile.firstName = "Ada";
    profile.lastName = "Lovelace";
    profile.displayName = "Ada Lovelace";
    snapshot.profile = profile;
  }
  return snapshot;
}

}  // namespace murmurquill::root_window_testing
