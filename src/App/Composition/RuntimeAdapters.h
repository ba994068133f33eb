#pragma once
// The small objects of the signed-in runtime that turn one service's events into another
// service's commands, and the two preference tables the composition root applies.
//
// Contract:
// 1. No adapter owns a thread, an executor or a lock: each runs on the thread of the service that
//    notifies it and calls its targets directly (they post to their own executors). The
//    composition root owns them through shared pointers; they subscribe with weak pointers, so a
//    notification after their release finds no receiver.
// 2. A preference value of an unexpected type is skipped; exceptions of the called services
//    propagate to the notifying observer list.
// 3. `CancellableClerkJsBridge::call` may be entered from several threads at once. Once
//    `cancelAll` ran, every call in flight and every later one answers nothing, even when the
//    inner bridge answers afterwards.

#include "Services/Authentication/ClerkJsBridge.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Dictionary/DictionarySessionInterface.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Hotkeys/Service/EscapeCancellationService.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Onboarding/OnboardingState.h"
#include "Services/Pairs/Upload/DictationPairUploader.h"
#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/LocalPreferences.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace murmurquill {

// A source that never changes (by default the state of a user who completed onboarding, phase 4):
// for pages and tests that need a fixed answer. It refuses every command.
class FixedOnboardingStateSource final : public IOnboardingStateSource, public IOnboardingCommands {
 public:
  explicit FixedOnboardingStateSource(OnboardingState state = {4, 0}) : state_(state) {}
  OnboardingState state() const override { return state_; }
  ObserverConnection addObserver(std::weak_ptr<IOnboardingStateObserver>) override { return {}; }
  void returnToWelcomeBack() override { throw std::runtime_error("Shortcut is not active"); }
  void leaveWelcomeBack() override { throw std::runtime_error("Welcome back is not active"); }
  void advance(std::int32_t) override { throw std::runtime_error("Onboarding step changed"); }
  void goBack(std::int32_t) override { throw std::runtime_error("Onboarding step changed"); }
  void selectHotkey(const RecordingShortcut&) override { throw std::runtime_error("Shortcut is not active"); }
  void finishDictationPractice(std::string) override { throw std::runtime_error("Dictation practice is not active"); }
  void finishEditingPractice(std::string) override { throw std::runtime_error("Editing practice is not active"); }
  void complete(std::unique_ptr<IOnboardingCommandCallback>) override {
    throw std::runtime_error("Completion is unavailable");
  }
  void replay(std::unique_ptr<IOnboardingCommandCallback> callback) override {
    if (callback) callback->onCommandFinished(OnboardingCommandResult::failed);
  }

 private:
  OnboardingState state_;
};

// "auto-detect" when automatic (whatever the codes), else the codes in order joined by ",".
std::string dictationLanguageSetting(const DictationLanguagePreference& preference);

// What the hotkey adapter drives on the controller; the controller itself in the runtime.
class IHotkeyDictationCommands {
 public:
  virtual ~IHotkeyDictationCommands() = default;
  virtual ControllerSnapshot snapshot() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IDictationStateObserver> observer) = 0;
  virtual void setOnboardingActive(bool active) = 0;
  virtual void captureEditSelection() = 0;
  virtual void startRecordingFromHotkey(ActivationSource source, RecordingInteraction interaction,
                                        std::shared_ptr<RecordingGestureTelemetry> telemetry) = 0;
  virtual void stopRecording(StopSource source, std::shared_ptr<RecordingGestureTelemetry> telemetry) = 0;
  virtual void cancel(CancelReason reason) = 0;
  virtual void prewarmCapture(bool practiceContext) = 0;
  virtual void releasePrewarmedCapture() = 0;
};

// Forwards to a `DictationController`, which must outlive it.
std::unique_ptr<IHotkeyDictationCommands> hotkeyCommandsOf(DictationController& controller);

// Hotkey gestures to dictation commands, and the hotkey service's three switches kept in step with
// the dictation state and the onboarding state.
class RecordingHotkeyRuntimeAdapter final : public IRecordingHotkeyObserver,
                                            public IDictationStateObserver,
                                            public IOnboardingStateObserver,
                                            public std::enable_shared_from_this<RecordingHotkeyRuntimeAdapter> {
 public:
  // Subscribes to the hotkey service, the controller and the onboarding source (in this order),
  // then applies the onboarding state once. All three must outlive the adapter.
  static std::shared_ptr<RecordingHotkeyRuntimeAdapter> create(IRecordingHotkeyService& hotkeys,
                                                               IHotkeyDictationCommands& dictation,
                                                               IOnboardingStateSource& onboarding);
  // Leaves the hotkey service neutral: activation, recording and hands-free all off.
  ~RecordingHotkeyRuntimeAdapter() override;

  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override;
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override;
  void onOnboardingStateChanged(const OnboardingState& state) override;

  RecordingHotkeyRuntimeAdapter(IRecordingHotkeyService& hotkeys, IHotkeyDictationCommands& dictation,
                                IOnboardingStateSource& onboarding);

 private:
  // Caller holds switchesMutex_.
  void applySwitches(const ControllerSnapshot& snapshot, const OnboardingState& onboarding);

  IRecordingHotkeyService& hotkeys_;
  IHotkeyDictationCommands& dictation_;
  IOnboardingStateSource& onboarding_;
  std::mutex switchesMutex_;
  std::optional<ControllerSnapshot> latestDictation_;
  std::optional<OnboardingState> latestOnboarding_;
  ObserverConnection hotkeyConnection_;
  ObserverConnection dictationConnection_;
  ObserverConnection onboardingConnection_;
};

// Escape cancels the dictation in any application while it is being armed, recorded or
// processed: the service is armed for exactly those phases, and each press it swallows becomes a
// cancel with the reason escape. The desktop widget is meant to do this; the signed-in runtime
// owns this adapter until there is a widget to take it over.
class EscapeCancellationRuntimeAdapter final : public IDictationStateObserver,
                                               public IEscapeCancellationObserver,
                                               public std::enable_shared_from_this<EscapeCancellationRuntimeAdapter> {
 public:
  // Subscribes to the Escape service and the controller (whose registration answers with the
  // current state). Both must outlive the adapter.
  static std::shared_ptr<EscapeCancellationRuntimeAdapter> create(IEscapeCancellationService& escape,
                                                                  IHotkeyDictationCommands& dictation);
  // Unsubscribes, then disarms the service: no Escape is taken once the adapter is gone.
  ~EscapeCancellationRuntimeAdapter() override;

  void onDictationStateChanged(const ControllerSnapshot& snapshot) override;
  void onEscapePressed() override;

  EscapeCancellationRuntimeAdapter(IEscapeCancellationService& escape, IHotkeyDictationCommands& dictation);

 private:
  IEscapeCancellationService& escape_;
  IHotkeyDictationCommands& dictation_;
  ObserverConnection escapeConnection_;
  ObserverConnection dictationConnection_;
};

// Applies "dictation.language" (first) and "recording.hotkeys" (second) to the running services
// whenever the preferences are ready and one of them changed.
class RecordingPreferenceRuntimeAdapter final : public ILocalPreferencesObserver {
 public:
  // Subscribes for both keys, then applies the current values at once (as a reload).
  static std::shared_ptr<RecordingPreferenceRuntimeAdapter> create(ILocalPreferencesSource& preferences,
                                                                   IRecordingHotkeyService& hotkeys,
                                                                   IDictationLanguagePreferenceApplier& languages);
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override;

  RecordingPreferenceRuntimeAdapter(ILocalPreferencesSource& preferences, IRecordingHotkeyService& hotkeys,
                                    IDictationLanguagePreferenceApplier& languages);

 private:
  ILocalPreferencesSource& preferences_;
  IRecordingHotkeyService& hotkeys_;
  IDictationLanguagePreferenceApplier& languages_;
  ObserverConnection connection_;
};

// What the pair uploader tells the account's dictionary session, from the uploader's thread: the
// dictation id of every pair it is offered (the learning feed's source id) and, after an edited
// pair went up, an early poll of the learned-words feed. A session that is gone hears nothing.
class PairDictionaryFeedAdapter final : public pairs::IPairDictionaryFeed {
 public:
  explicit PairDictionaryFeedAdapter(std::weak_ptr<IDictionaryDataSession> session) : session_(std::move(session)) {}
  void setText(const std::string& dictationId) override;
  void restartBackoff() override;

 private:
  std::weak_ptr<IDictionaryDataSession> session_;
};

// The signed-in runtime's authentication bridge: `cancelAll` ends every call through it at once.
class CancellableClerkJsBridge final : public IClerkJsBridge {
 public:
  // `inner` must outlive the object.
  explicit CancellableClerkJsBridge(IClerkJsBridge& inner);
  std::optional<nlohmann::json> call(std::string_view method, const nlohmann::json& params,
                                     std::stop_token stopToken) override;
  std::optional<nlohmann::json> readyToken() override;
  void cancelAll() noexcept;
  // Stops with `cancelAll`; for clients that take the runtime's stop token.
  std::stop_token stopToken() const noexcept;

 private:
  IClerkJsBridge& inner_;
  std::stop_source stop_;
};

}  // namespace murmurquill
