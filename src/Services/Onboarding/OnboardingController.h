#pragma once
// The one onboarding state machine of the application: decides, for the account signed in,
// whether the user is led through the onboarding steps, carries out the pages' commands, records
// the analytics of one onboarding run and stores the account's completion in its preferences
// ("onboarding.completed").
//
// Contract
// 1. Made once by the composition root with `create` on the UI thread, right after the account
//    binding of the preferences, and kept until shut-down. It owns no thread.
// 2. Every state change happens on the UI executor: authentication changes that arrive elsewhere,
//    preference changes and write results are posted there (weakly, in arrival order), and the
//    commands must be called there. Observers are told on the UI thread, after each change.
//    `state` may be read from any thread.
// 3. Phases and steps follow the table of the onboarding steps: sign-out (or a session invalidated,
//    error 22) gives (0, 0); a new account (1, 0) until its preferences are ready; then (3, 0)
//    with a new session ("onboarding_start") or (4, 0) when the account completed onboarding
//    before. The completed phase is left only through an authentication change.
// 4. `complete` answers succeeded as soon as the state is (4, 4). The completion is then written
//    once the preferences are ready (now or when they become ready), again when a write was
//    refused because the revision moved, and a write that fails is logged; all of it only while
//    the same account stays signed in.
// 5. Analytics are recorded only while a session runs; each event carries "onboarding_version"
//    (MURMURQUILL_ONBOARDING_VERSION trimmed, else "windows_onboarding_v1"),
//    "onboarding_session_id" and "platform" "windows". A session that ends otherwise than by
//    `complete` (sign-out, another account, destruction) records "onboarding_exit" with
//    "step_index" = step + 1.
// 6. `markLaunchAtLogin`, called by the shell before any decision when the process was started at
//    login: a session restored straight into the signed-in state then goes to the completed phase
//    even when the account never finished onboarding, so a login does not open the onboarding
//    every time. Any authentication state but restoring and signed in clears the mark, and the
//    first decision for a signed-in account consumes it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Onboarding/OnboardingState.h"
#include "Services/Preferences/LocalPreferences.h"

namespace murmurquill {

namespace onboarding {
inline constexpr std::string_view completedPreferenceKey = "onboarding.completed";
inline constexpr std::string_view replayPendingPreferenceKey = "onboarding.internalReplayPending";
inline constexpr std::string_view defaultVersion = "windows_onboarding_v1";
// Strips blank, tab, line feed, vertical tab, form feed and carriage return at both ends of UTF-8
// text (and nothing else: other white space and every non-ASCII byte stay).
std::string trimAsciiWhitespace(std::string_view text);
}  // namespace onboarding

class OnboardingController final : public IAuthenticationStateObserver,
                                   public ILocalPreferencesObserver,
                                   public IOnboardingStateSource,
                                   public IOnboardingCommands,
                                   public std::enable_shared_from_this<OnboardingController> {
 public:
  // All references must outlive the controller. Subscribes, then applies the current
  // authentication snapshot as a change.
  static std::shared_ptr<OnboardingController> create(IAuthenticationStateSource& authentication,
                                                      ILocalPreferencesSource& preferences,
                                                      ILocalPreferencesCommands& preferenceCommands, IMetrics& metrics,
                                                      ISerialExecutor& uiExecutor);
  // Ends a running session ("onboarding_exit"), disconnects, and waits for observers still being
  // told on other threads.
  ~OnboardingController() override;
  OnboardingController(const OnboardingController&) = delete;
  OnboardingController& operator=(const OnboardingController&) = delete;

  OnboardingState state() const override;
  ObserverConnection addObserver(std::weak_ptr<IOnboardingStateObserver> observer) override;

  void returnToWelcomeBack() override;
  void leaveWelcomeBack() override;
  void advance(std::int32_t step) override;
  void goBack(std::int32_t step) override;
  void selectHotkey(const RecordingShortcut& shortcut) override;
  void finishDictationPractice(std::string transcript) override;
  void finishEditingPractice(std::string transcript) override;
  void complete(std::unique_ptr<IOnboardingCommandCallback> callback) override;
  void replay(std::unique_ptr<IOnboardingCommandCallback> callback) override;

  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override;

  const std::string& onboardingVersion() const noexcept { return version_; }
  // UI thread only.
  void markLaunchAtLogin() { launchAtLogin_ = startedAtLogin_ = true; }
  // Whether this start was marked as one at login: the mark itself is consumed by the first
  // decision or cleared by a sign-out, which may come at once on another thread's news.
  bool startMarkedAtLogin() const noexcept { return startedAtLogin_; }

  // Through `create` only.
  OnboardingController(IAuthenticationStateSource& authentication, ILocalPreferencesSource& preferences,
                       ILocalPreferencesCommands& preferenceCommands, IMetrics& metrics, ISerialExecutor& uiExecutor);

 private:
  class CompletionWriteCallback;

  void applyAuthentication(AuthenticationSnapshot snapshot);
  void evaluate();
  void setState(OnboardingState next);
  void track(std::string name, MetricProperties properties);
  void endSession();
  void recordThenRecheck(OnboardingState expected, std::string name, MetricProperties properties);
  void writePendingCompletion();
  void completionWritten(std::string account, LocalPreferenceWriteResult result);

  IAuthenticationStateSource& authentication_;
  ILocalPreferencesSource& preferences_;
  ILocalPreferencesCommands& preferenceCommands_;
  IMetrics& metrics_;
  ISerialExecutor& ui_;
  const std::string version_;
  std::atomic<OnboardingState> state_{OnboardingState{}};
  std::optional<std::string> account_;
  bool sessionRunning_ = false;
  bool launchAtLogin_ = false;
  bool startedAtLogin_ = false;
  std::string sessionId_;
  // The account whose completion is still to be stored, and whether a write for it is in flight.
  std::optional<std::string> completionPending_;
  bool completionWriting_ = false;
  ObserverList<IOnboardingStateObserver> observers_;
  ObserverConnection authenticationConnection_;
  ObserverConnection preferencesConnection_;
};

}  // namespace murmurquill
