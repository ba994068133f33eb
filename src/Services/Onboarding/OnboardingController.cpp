/*
 * Turns two inputs, authentication snapshots and preference changes, into one onboarding state and
 * tells the observers of each new value. `applyAuthentication` decides whose onboarding it is and
 * parks a new account in the awaiting phase; `evaluate` leaves that phase once the preferences are
 * ready. The page commands then move the step, each checking the current state first and throwing
 * when it does not match. `complete` finishes in memory at once and leaves the stored flag to
 * `writePendingCompletion`, which `evaluate` and `completionWritten` call again until the write is
 * settled. The fields besides `state_` carry no lock and rely on the UI executor running one thing
 * at a time.
 */
#include "Services/Onboarding/OnboardingController.h"

#include <stdexcept>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "platform/core/Environment.h"

namespace murmurquill {

namespace onboarding {

// Finds the first and last byte that is no blank and copies what lies between. For two blanks,
// "ab" and one blank, `first` is 2 and `last` is 3, so 2 bytes are kept.
std::string trimAsciiWhitespace(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  // Text that is empty or all blanks ends here; past this point `last` is sure to exist.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace onboarding

namespace {

using namespace onboarding;

// Called by the constructor alone, so a controller keeps one version for its whole life even if
// the variable changes later.
std::string versionFromEnvironment() {
  std::string version;
  try {
    if (auto value = platform::environmentVariable("MURMURQUILL_ONBOARDING_VERSION")) {
      version = trimAsciiWhitespace(*value);
    }
  } catch (...) {
    // A variable that cannot be read counts as unset, so the default version holds.
    version.clear();
  }
  return version.empty() ? std::string(defaultVersion) : version;
}

// The commands call this before they store a new state, so a refused command leaves phase and step
// as they were.
[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

// Tells a failure that ends the account's session from one that may pass. A failed snapshot with
// another error, or with none, gives false, and the flow then stays where it is.
bool sessionInvalidated(const AuthenticationSnapshot& snapshot) {
  return snapshot.state == AuthenticationState::failed && snapshot.error &&
         *snapshot.error == AuthenticationFailure::sessionExpired;
}

}  // namespace

// Hands the result of one completion write to the UI executor, with the account it was made for.
class OnboardingController::CompletionWriteCallback final : public ILocalPreferenceWriteCallback {
 public:
  // Holds the controller weakly, so a slow write does not keep it alive. The executor is held by
  // reference and has to outlive the callback.
  CompletionWriteCallback(std::weak_ptr<OnboardingController> controller, ISerialExecutor& ui, std::string account)
      : controller_(std::move(controller)), ui_(ui), account_(std::move(account)) {}
  // Moves the account out, so one callback object can report one result.
  void onWriteCompleted(LocalPreferenceWriteResult result) override {
    postWeakMember(ui_, controller_, &OnboardingController::completionWritten, std::move(account_), result);
  }

 private:
  std::weak_ptr<OnboardingController> controller_;
  ISerialExecutor& ui_;
  std::string account_;
};

// Subscribes to nothing: `weak_from_this` yields an empty pointer until a shared_ptr owns the
// object, which is why `create` does the rest.
OnboardingController::OnboardingController(IAuthenticationStateSource& authentication,
                                           ILocalPreferencesSource& preferences,
                                           ILocalPreferencesCommands& preferenceCommands, IMetrics& metrics,
                                           ISerialExecutor& uiExecutor)
    : authentication_(authentication),
      preferences_(preferences),
      preferenceCommands_(preferenceCommands),
      metrics_(metrics),
      ui_(uiExecutor),
      version_(versionFromEnvironment()) {}

std::shared_ptr<OnboardingController> OnboardingController::create(IAuthenticationStateSource& authentication,
                                                                   ILocalPreferencesSource& preferences,
                                                                   ILocalPreferencesCommands& preferenceCommands,
                                                                   IMetrics& metrics, ISerialExecutor& uiExecutor) {
  auto controller =
      std::make_shared<OnboardingController>(authentication, preferences, preferenceCommands, metrics, uiExecutor);
  // Both subscriptions come before the snapshot is read below, so a change that falls between the
  // two steps is still reported.
  controller->authenticationConnection_ =
      authentication.addObserver(std::weak_ptr<IAuthenticationStateObserver>(controller));
  controller->preferencesConnection_ =
      preferences.addObserver({std::string(completedPreferenceKey), std::string(replayPendingPreferenceKey)},
                              std::weak_ptr<ILocalPreferencesObserver>(controller));
  // Puts an account that is signed in already through the same path as a later sign-in.
  controller->applyAuthentication(authentication.snapshot());
  return controller;
}

OnboardingController::~OnboardingController() {
  try {
    // Comes first, while `state_` still holds the step that the exit event reports. It does not go
    // through `setState`, so observers hear nothing of the destruction.
    endSession();
  } catch (...) {
    // Analytics never throw; a destructor must not either.
  }
  preferencesConnection_.reset();
  authenticationConnection_.reset();
  observers_.close();
}

OnboardingState OnboardingController::state() const { return state_.load(); }

ObserverConnection OnboardingController::addObserver(std::weak_ptr<IOnboardingStateObserver> observer) {
  return observers_.add(observer);
}

void OnboardingController::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  if (ui_.isCurrent()) {
    applyAuthentication(snapshot);
  } else {
    // The posted work outlives this call, which is why `applyAuthentication` takes its snapshot by
    // value.
    postWeakMember(ui_, weak_from_this(), &OnboardingController::applyAuthentication, snapshot);
  }
}

// Posts even when already on the UI thread, so `evaluate` runs after the notification has returned
// and not from inside it.
void OnboardingController::onLocalPreferencesChanged(const LocalPreferencesChange&) {
  postWeakMember(ui_, weak_from_this(), &OnboardingController::evaluate);
}

// Starts over for a new account, clears everything on sign-out or an expired session, and
// otherwise changes neither account nor state. A network failure in the middle of step 2 therefore
// leaves the user on step 2.
void OnboardingController::applyAuthentication(AuthenticationSnapshot snapshot) {
  if (snapshot.state != AuthenticationState::restoring && snapshot.state != AuthenticationState::signedIn) {
    launchAtLogin_ = false;
  }
  if (snapshot.state == AuthenticationState::signedIn) {
    // A repeated snapshot of the same account must not restart its onboarding, and one without an
    // account gives nothing to decide for.
    if (!snapshot.accountId || (account_ && *account_ == *snapshot.accountId)) return;
    // Must precede the new account and state: the exit event reads the step the old account had
    // reached.
    endSession();
    account_ = snapshot.accountId;
    completionPending_.reset();
    setState({awaitingPreferencesPhase, shortcutStep});
    evaluate();
    return;
  }
  if (snapshot.state == AuthenticationState::signedOut || sessionInvalidated(snapshot)) {
    endSession();
    account_.reset();
    completionPending_.reset();
    setState({signedOutPhase, shortcutStep});
  }
}

// Makes the one decision per sign-in between leading the user through the steps and skipping them.
// Once the phase has left awaiting, later preference changes can no longer alter that decision.
void OnboardingController::evaluate() {
  // Runs ahead of the phase check because a completion waiting for the preferences belongs to the
  // completed phase, where the next line returns.
  writePendingCompletion();
  if (!account_ || state().phase != awaitingPreferencesPhase) return;
  if (preferences_.status().state != LocalPreferencesState::ready) return;
  OnboardingState next;
  // Taken in a statement of its own, so the mark is spent even for an account whose stored
  // completion already settles the condition below.
  const bool atLogin = std::exchange(launchAtLogin_, false);
  if (!readBooleanPreference(preferences_, std::string(completedPreferenceKey)) && !atLogin) {
    // Flag and id are set before `track`, which drops an event when either is missing.
    sessionRunning_ = true;
    sessionId_ = formatUuid(randomUuid());
    track("onboarding_start", {});
    metrics_.flush();
    next = {inProgressPhase, shortcutStep};
  } else {
    sessionRunning_ = false;
    sessionId_.clear();
    next = {completedPhase, shortcutStep};
  }
  setState(next);
}

void OnboardingController::setState(OnboardingState next) {
  // Setting the same state again tells nobody.
  if (state_.load() == next) return;
  // Stored before the observers are told, so one that calls `state` or a command from its
  // notification meets the new value.
  state_.store(next);
  observers_.notify(&IOnboardingStateObserver::onOnboardingStateChanged, next);
}

// Outside a session the event is dropped silently, so callers need no check of their own. The
// three common properties replace any of the same name passed in.
void OnboardingController::track(std::string name, MetricProperties properties) {
  if (!sessionRunning_ || sessionId_.empty()) return;
  properties["onboarding_version"] = version_;
  properties["onboarding_session_id"] = sessionId_;
  properties["platform"] = std::string("windows");
  metrics_.track(MetricEvent{std::move(name), std::move(properties)});
}

// Does nothing when no session runs, so it can be called on each sign-out. The flag falls last
// because `track` needs it; leaving at step 2 records a "step_index" of 3.
void OnboardingController::endSession() {
  if (!sessionRunning_) return;
  track("onboarding_exit", {{"step_index", std::int64_t{state().step} + 1}});
  metrics_.flush();
  sessionRunning_ = false;
}

// Recording calls into the metrics while the old state still holds. If the state has changed by
// the time it returns, the command throws instead of overwriting the newer state; the event stays
// recorded.
void OnboardingController::recordThenRecheck(OnboardingState expected, std::string name, MetricProperties properties) {
  track(std::move(name), std::move(properties));
  if (state() != expected) refuse("Onboarding step changed");
}

void OnboardingController::returnToWelcomeBack() {
  if (state() != OnboardingState{inProgressPhase, shortcutStep}) refuse("Shortcut is not active");
  setState({welcomeBackPhase, shortcutStep});
}

void OnboardingController::leaveWelcomeBack() {
  if (state().phase != welcomeBackPhase) refuse("Welcome back is not active");
  setState({inProgressPhase, shortcutStep});
}

// The caller names the step it believes it is on. At step 1, `advance(1)` leads to step 2, and a
// second `advance(1)` from the same page is refused instead of skipping step 2.
void OnboardingController::advance(std::int32_t step) {
  const OnboardingState current = state();
  if (current.phase != inProgressPhase || current.step != step) refuse("Onboarding step changed");
  if (step == completionStep) refuse("The final onboarding step cannot advance");
  setState({inProgressPhase, step + 1});
}

void OnboardingController::goBack(std::int32_t step) {
  const OnboardingState current = state();
  if (current.phase != inProgressPhase || current.step != step) refuse("Onboarding step changed");
  if (step == shortcutStep) refuse("Use Welcome back for the first step");
  setState({inProgressPhase, step - 1});
}

void OnboardingController::selectHotkey(const RecordingShortcut& shortcut) {
  const OnboardingState expected{inProgressPhase, shortcutStep};
  if (state() != expected) refuse("Shortcut is not active");
  recordThenRecheck(expected, "onboarding_hotkey_selected",
                    {{"hotkey_option_selection", recordingShortcutDescriptor(shortcut)}});
  setState({inProgressPhase, languagesStep});
}

void OnboardingController::finishDictationPractice(std::string transcript) {
  const OnboardingState expected{inProgressPhase, dictationPracticeStep};
  if (state() != expected) refuse("Dictation practice is not active");
  recordThenRecheck(expected, "onboarding_voiceinput_completed", {{"transcript", trimAsciiWhitespace(transcript)}});
  setState({inProgressPhase, editingPracticeStep});
}

void OnboardingController::finishEditingPractice(std::string transcript) {
  const OnboardingState expected{inProgressPhase, editingPracticeStep};
  if (state() != expected) refuse("Editing practice is not active");
  recordThenRecheck(expected, "onboarding_voiceedit_completed", {{"transcript", trimAsciiWhitespace(transcript)}});
  setState({inProgressPhase, completionStep});
}

// A refusal throws before the callback is used, so the callback hears of success or nothing.
void OnboardingController::complete(std::unique_ptr<IOnboardingCommandCallback> callback) {
  const OnboardingState expected{inProgressPhase, completionStep};
  if (state() != expected) refuse("Completion is unavailable");
  // An observer may release the last other owner while it is told.
  const auto self = shared_from_this();
  recordThenRecheck(expected, "onboarding_completed", {});
  if (sessionRunning_) metrics_.flush();
  // Cleared before the observers are told, so a sign-out they trigger records no exit for a
  // finished run.
  sessionRunning_ = false;
  // Also set before the observers are told: if one of them signs the account out,
  // `applyAuthentication` clears it again and the write at the end finds nothing to do.
  completionPending_ = account_;
  setState({completedPhase, completionStep});
  if (callback) callback->onCommandFinished(OnboardingCommandResult::succeeded);
  callback.reset();
  writePendingCompletion();
}

void OnboardingController::replay(std::unique_ptr<IOnboardingCommandCallback> callback) {
  // Answers failed in any phase and leaves the state alone.
  if (callback) callback->onCommandFinished(OnboardingCommandResult::failed);
}

// The user finished onboarding in memory already; the account's file must say so too, or the next
// start would lead the user through it again. Waits while the preferences are not ready (their next
// change notification comes back here) and while a write is in flight.
void OnboardingController::writePendingCompletion() {
  if (!completionPending_ || completionWriting_) return;
  // A completion is written only for the account it was made by; otherwise it would land in the
  // preferences of whoever is signed in now.
  if (account_ != completionPending_) {
    completionPending_.reset();
    return;
  }
  const LocalPreferencesStatus status = preferences_.status();
  if (status.state != LocalPreferencesState::ready) return;
  // Set before `apply` and cleared in `completionWritten`, so preference changes arriving in
  // between start no second write.
  completionWriting_ = true;
  preferenceCommands_.apply(status.revision, PendingMutation{std::string(completedPreferenceKey), std::any(true)},
                            std::make_unique<CompletionWriteCallback>(weak_from_this(), ui_, *completionPending_));
}

// The flag is cleared first, since both calls of `writePendingCompletion` below return at once
// while it is set.
void OnboardingController::completionWritten(std::string account, LocalPreferenceWriteResult result) {
  completionWriting_ = false;
  // For example, user_a signs out during a write and user_b completes: user_b's write was held
  // back by the flag and starts here.
  if (completionPending_ != account) {
    // Written for an account that is gone; the one signed in now may wait for its own write.
    writePendingCompletion();
    return;
  }
  switch (result) {
    case LocalPreferenceWriteResult::written:
      completionPending_.reset();
      return;
    case LocalPreferenceWriteResult::rejected:
      // The revision moved on (or the file is being switched): write against the new one.
      writePendingCompletion();
      return;
    case LocalPreferenceWriteResult::failed:
    default:
      writeRecordingDiagnostic("stage=onboarding_completion_write result=failed status=",
                               static_cast<std::int32_t>(result));
      // Gives up without a retry. The phase stays completed, but unless the flag gets stored
      // another way, the next start leads the user through the steps again.
      completionPending_.reset();
      return;
  }
}

}  // namespace murmurquill
