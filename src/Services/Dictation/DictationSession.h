#pragma once
// One dictation attempt as the controller fixes it when it admits the attempt (`DictationSession`),
// and the controller's one session state with the pure reducer through which every phase change
// goes.
//
// Contract:
// 1. `makeDictationSession` and `reduceSessionState` are pure and may run on any thread; the
//    controller calls them on its executor only.
// 2. The reducer never fails: an event that does not fit the state is rejected (the state comes
//    back unchanged, effect `none`, `changed` false).
// 3. `makeDictationSession` reports misuse with std::invalid_argument and fixed English texts;
//    nothing is built then.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Services/Dictation/DictationTypes.h"
#include "Services/Focus/TargetRecords.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Text/Identifiers.h"

namespace murmurquill {

// Service settings fixed for one attempt, copied from the service configuration.
struct TranscriptionSettings {
  std::optional<std::string> captureDeviceId;
  std::string asrMode = "remote";
  std::string sttModel;
  std::string language;
  std::string scenario;
  std::string sttWebSocketUrl;
  std::string auxiliaryUrl;
  std::string restBaseUrl;
  std::int64_t connectTimeoutMs = 5000;
  std::int64_t audioEndToResultTimeoutMs = 30000;
  std::int64_t stopToAudioEndTimeoutMs = 8000;
  std::int64_t editSelectionWordLimit = 4000;
  std::int64_t limit5 = 3000;
  std::int64_t limit6 = 30000;
};

TranscriptionSettings transcriptionSettingsFrom(const ServiceConfiguration& configuration);

// The explicit selection an edit session rewrites, with the application it lives in.
struct SessionEditSelection {
  ApplicationIdentity application;
  EditSelectionSource source = EditSelectionSource::Uia;
  std::string selectedText;  // UTF-8, never blank
  std::uint64_t selectionStart = 0;
  std::uint64_t selectionLength = 0;
  bool rangeKnown = false;
  std::string textBeforeCursor;
  std::string textAfterCursor;
  std::string language;
};

struct DictationSession {
  SessionId sessionId;
  RecordingIntent intent = RecordingIntent::dictation;
  ActivationSource activationSource = ActivationSource::toolkitClick;
  RecordingInteraction interaction = RecordingInteraction::handsFree;
  TargetSnapshot target;
  TranscriptionSettings settings;
  std::chrono::steady_clock::time_point startedAt{};
  std::optional<SessionEditSelection> editSelection;  // present exactly for an edit
  std::int32_t practice = 0;                          // 1 for an onboarding practice attempt
  std::string toneId;
  std::string toneName;
  bool toneContextEnabled = true;
};

// Stateless builder of attempt records; held by the controller so that it can be replaced.
class DictationSessionFactory {
 public:
  virtual ~DictationSessionFactory() = default;
  // A blank selection (empty, white space only, or not UTF-8) is dropped from the target; a
  // target that still carries a selection makes the session an edit. Throws
  // std::invalid_argument: "A dictation session requires a non-nil session ID", "Target and
  // session IDs must match", "Activation source and session intent must match", "An edit session
  // requires an explicit selection".
  virtual DictationSession makeDictationSession(SessionId sessionId, RecordingIntent requestedIntent,
                                                ActivationSource activationSource, RecordingInteraction interaction,
                                                TargetSnapshot target, TranscriptionSettings settings,
                                                std::chrono::steady_clock::time_point startedAt) const;
};

struct SessionState {
  ControllerPhase phase = ControllerPhase::unavailable;
  std::optional<SessionId> sessionId;  // present exactly in arming, recording and processing
  std::optional<std::string> errorKey;
  std::optional<std::u16string> errorMessage;
  std::optional<RecordingIntent> intent;
  std::optional<ActivationSource> activationSource;
  std::optional<RecordingInteraction> interaction;
  bool available = false;

  friend bool operator==(const SessionState&, const SessionState&) = default;
};

namespace sessionEvents {
struct AvailabilityChanged {
  bool available = false;
};
struct AttemptStarted {
  SessionId sessionId;
  RecordingIntent intent = RecordingIntent::dictation;
  ActivationSource activationSource = ActivationSource::hotkey;
  RecordingInteraction interaction = RecordingInteraction::pushToTalk;
  bool noMicrophone = false;
};
struct CaptureStarted {
  SessionId sessionId;
};
struct EditIntentConfirmed {
  SessionId sessionId;
  RecordingIntent intent = RecordingIntent::edit;
};
struct CaptureFailed {
  SessionId sessionId;
  std::int32_t kind = 0;  // an `AudioCaptureFailureKind`
};
struct StopRequested {
  StopSource source = StopSource::hotkey;
  bool discard = false;
};
struct AttemptFailed {
  SessionId sessionId;
  std::string errorKey;
};
struct AttemptFinished {
  SessionId sessionId;
  TranscriptionOutcome outcome = TranscriptionOutcome::delivered;
  std::optional<std::string> errorKey{};
  std::optional<std::u16string> errorMessage{};
};
struct CancelRequested {
  CancelReason reason = CancelReason::escape;
};
struct RecoveryStarted {
  SessionId sessionId;
  RecordingIntent intent = RecordingIntent::dictation;
  ActivationSource activationSource = ActivationSource::hotkey;
  RecordingInteraction interaction = RecordingInteraction::pushToTalk;
};
struct ResultCleared {};
struct ShutdownRequested {};
}  // namespace sessionEvents

using SessionEvent =
    std::variant<sessionEvents::AvailabilityChanged, sessionEvents::AttemptStarted, sessionEvents::CaptureStarted,
                 sessionEvents::EditIntentConfirmed, sessionEvents::CaptureFailed, sessionEvents::StopRequested,
                 sessionEvents::AttemptFailed, sessionEvents::AttemptFinished, sessionEvents::CancelRequested,
                 sessionEvents::RecoveryStarted, sessionEvents::ResultCleared, sessionEvents::ShutdownRequested>;

struct SessionTransition {
  SessionState next;
  SessionEffect effect = SessionEffect::none;
  bool changed = false;
};

SessionTransition reduceSessionState(const SessionState& state, const SessionEvent& event);

// True for the widget's stop, and for the hotkey's stop of a dictation or an edit.
bool stopMatchesIntent(RecordingIntent intent, StopSource source) noexcept;
// True when the state holds a session and it is `sessionId`.
bool sessionIdMatches(const SessionState& state, const SessionId& sessionId) noexcept;

}  // namespace murmurquill
