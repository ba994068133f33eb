/*
 * Decides how a dictation session moves from phase to phase, and builds the immutable-looking
 * facts a session starts with. Events enter through reduceSessionState, which picks the matching
 * reduce overload; that returns the next state, one effect for the caller to carry out, and a flag
 * telling whether the event counted. Nothing here performs the effect or keeps state between
 * calls. Events about a running attempt carry its session id and are rejected when it is not the
 * current one, so late answers from an ended attempt change nothing.
 */
#include "Services/Dictation/DictationSession.h"

#include <stdexcept>
#include <type_traits>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

// An empty text is blank too, as the loop then finds nothing to object to. Testing single UTF-16
// units is enough because Unicode has no white space outside the range one unit can hold.
bool isBlankSelection(const std::string& utf8) {
  const std::optional<std::u16string> wide = platform::utf8ToUtf16(utf8);
  if (!wide) return true;  // text that cannot be read cannot be edited either
  for (const char16_t unit : *wide) {
    if (!isUnicodeWhiteSpace(static_cast<char32_t>(unit))) return false;
  }
  return true;
}

// Covers only what describes the attempt. The session id and the errors are dropped by bare, so a
// transition that ends an attempt uses both.
void clearAttempt(SessionState& state) {
  state.intent.reset();
  state.activationSource.reset();
  state.interaction.reset();
}

// The state every accepted event starts from: no session, no error, the same availability.
SessionState bare(const SessionState& state) {
  // Phase and the attempt's fields are carried over by this copy, so a caller has to set the phase
  // itself.
  SessionState next = state;
  next.sessionId.reset();
  next.errorKey.reset();
  next.errorMessage.reset();
  return next;
}

// The phase follows the stored availability. A service lost during a session therefore shows up
// here: available is false by then, and the session ends in unavailable instead of ready.
SessionState atRest(const SessionState& state) {
  SessionState next = bare(state);
  next.phase = state.available ? ControllerPhase::ready : ControllerPhase::unavailable;
  clearAttempt(next);
  return next;
}

// Hands back the state as it came, with no effect and a false flag, so a caller can apply the
// result without a special case.
SessionTransition rejected(const SessionState& state) { return {state, SessionEffect::none, false}; }

SessionTransition accepted(SessionState next, SessionEffect effect) { return {std::move(next), effect, true}; }

// The phases in which an attempt is under way. Transitions that leave them for a result or rest
// phase drop the session id through bare.
bool holdsSession(const SessionState& state) {
  return state.phase == ControllerPhase::arming || state.phase == ControllerPhase::recording ||
         state.phase == ControllerPhase::processing;
}

using namespace sessionEvents;

// A change of availability never interrupts a running session. For example, a loss while recording
// keeps the phase and stores available = false; when the attempt is later delivered, atRest turns
// that into unavailable.
SessionTransition reduce(const SessionState& state, const AvailabilityChanged& event) {
  if (state.phase == ControllerPhase::shutDown) return rejected(state);
  SessionState next = state;
  next.available = event.available;
  const bool flagChanged = state.available != event.available;
  // Cancelled keeps its phase in both directions, because a recovery may still start from it. Only
  // the stored availability changes.
  if (state.phase == ControllerPhase::cancelled) return {next, SessionEffect::none, flagChanged};
  if (event.available && state.phase == ControllerPhase::unavailable) {
    next = bare(next);
    next.phase = ControllerPhase::ready;
    return accepted(next, SessionEffect::none);
  }
  // Without a session any remaining phase gives way, including a failed one, whose error is
  // dropped with it.
  if (!event.available && !state.sessionId) {
    next = bare(next);
    next.phase = ControllerPhase::unavailable;
    clearAttempt(next);
    // A repeated loss still returns the settled effect, but its flag is false because nothing
    // changed.
    const bool wasAlready = state.phase == ControllerPhase::unavailable && !state.available;
    return {next, SessionEffect::settled, !wasAlready};
  }
  return {next, SessionEffect::none, flagChanged};
}

// Starts only from ready, so a result phase has to be cleared first, and a nil id is refused
// because later events are matched by it.
SessionTransition reduce(const SessionState& state, const AttemptStarted& event) {
  if (state.phase != ControllerPhase::ready || !state.available || event.sessionId.isNil()) return rejected(state);
  SessionState next = bare(state);
  // Fails before any capture is requested. No session id is stored, so there is no attempt for
  // later events to match.
  if (event.noMicrophone) {
    next.phase = ControllerPhase::failed;
    next.errorKey = "Audio.NoMicrophone";
    clearAttempt(next);
    return accepted(next, SessionEffect::none);
  }
  next.phase = ControllerPhase::arming;
  next.sessionId = event.sessionId;
  next.intent = event.intent;
  next.activationSource = event.activationSource;
  next.interaction = event.interaction;
  return accepted(next, SessionEffect::startCapture);
}

// Accepted once per attempt: a second report finds the phase already at recording, and one that
// arrives after a cancel finds no session id.
SessionTransition reduce(const SessionState& state, const CaptureStarted& event) {
  if (!sessionIdMatches(state, event.sessionId) || state.phase != ControllerPhase::arming) return rejected(state);
  SessionState next = state;
  next.phase = ControllerPhase::recording;
  return accepted(next, SessionEffect::none);
}

SessionTransition reduce(const SessionState& state, const EditIntentConfirmed& event) {
  if (!sessionIdMatches(state, event.sessionId) || !holdsSession(state)) return rejected(state);
  // The change goes one way, from dictation to edit. A repeated confirmation is rejected because
  // the intent is already edit.
  if (state.intent != RecordingIntent::dictation || event.intent != RecordingIntent::edit) return rejected(state);
  SessionState next = state;
  next.intent = RecordingIntent::edit;
  return accepted(next, SessionEffect::none);
}

SessionTransition reduce(const SessionState& state, const CaptureFailed& event) {
  if (!sessionIdMatches(state, event.sessionId) || !holdsSession(state)) return rejected(state);
  // Other capture failures end quietly at rest without an error. A missing microphone overrides
  // that with a failed phase and its key, whatever the availability.
  SessionState next = atRest(state);
  if (event.kind == static_cast<std::int32_t>(AudioCaptureFailureKind::noMicrophone)) {
    next.phase = ControllerPhase::failed;
    next.errorKey = "Audio.NoMicrophone";
  }
  return accepted(next, SessionEffect::cancelWork);
}

SessionTransition reduce(const SessionState& state, const StopRequested& event) {
  if (state.phase != ControllerPhase::arming && state.phase != ControllerPhase::recording) return rejected(state);
  if (!state.sessionId || !state.intent || !stopMatchesIntent(*state.intent, event.source)) return rejected(state);
  // While arming, capture has not been reported as started, so a stop there is treated like a
  // discard: the work is cancelled and nothing is transcribed.
  if (state.phase == ControllerPhase::arming || event.discard)
    return accepted(atRest(state), SessionEffect::cancelWork);
  // The session id and intent stay in place, since the attempt's result must still match them
  // while processing.
  SessionState next = state;
  next.phase = ControllerPhase::processing;
  return accepted(next, SessionEffect::stopCapture);
}

// May arrive in any phase that holds a session, so the effect cancels whatever work is still
// running.
SessionTransition reduce(const SessionState& state, const AttemptFailed& event) {
  if (!sessionIdMatches(state, event.sessionId) || !holdsSession(state)) return rejected(state);
  SessionState next = bare(state);
  next.phase = ControllerPhase::failed;
  next.errorKey = event.errorKey;
  clearAttempt(next);
  return accepted(next, SessionEffect::cancelWork);
}

SessionTransition reduce(const SessionState& state, const AttemptFinished& event) {
  if (!sessionIdMatches(state, event.sessionId) || state.phase != ControllerPhase::processing) return rejected(state);
  SessionState next = bare(state);
  clearAttempt(next);
  // The first three outcomes leave nothing to show and go to rest, which respects the
  // availability. The others keep a phase of their own even if the service has become unavailable;
  // that is looked at again when the result is cleared.
  switch (event.outcome) {
    case TranscriptionOutcome::delivered:
    case TranscriptionOutcome::editApplied:
    case TranscriptionOutcome::editNotApplied:
      next = atRest(state);
      break;
    case TranscriptionOutcome::noVoice:
      next.phase = ControllerPhase::noVoice;
      break;
    case TranscriptionOutcome::emptyResponse:
      next.phase = ControllerPhase::emptyResponse;
      break;
    case TranscriptionOutcome::failed:
      next.phase = ControllerPhase::failed;
      next.errorKey = event.errorKey;
      break;
    // The one outcome that carries a message besides the error key.
    case TranscriptionOutcome::fallback:
      next.phase = ControllerPhase::fallback;
      next.errorKey = event.errorKey;
      next.errorMessage = event.errorMessage;
      break;
    // An outcome not handled above leaves the original state untouched, and the partly built next
    // state is thrown away.
    default:
      return rejected(state);
  }
  return accepted(next, SessionEffect::settled);
}

// Shared by the shutdown event and a cancel whose reason is shutdown. Whichever comes second is
// rejected, so the shutDown effect is issued once.
SessionTransition shutDownFrom(const SessionState& state) {
  if (state.phase == ControllerPhase::shutDown) return rejected(state);
  SessionState next = bare(state);
  next.phase = ControllerPhase::shutDown;
  next.available = false;
  return accepted(next, SessionEffect::shutDown);
}

SessionTransition reduce(const SessionState& state, const CancelRequested& event) {
  if (event.reason == CancelReason::shutdown) return shutDownFrom(state);
  // Lock and sleep apply with or without a session and also replace a cancelled or failed phase.
  // Because available becomes false, a later AvailabilityChanged is needed to return to ready.
  if (event.reason == CancelReason::sessionLocked || event.reason == CancelReason::systemSleep) {
    if (state.phase == ControllerPhase::shutDown) return rejected(state);
    SessionState next = bare(state);
    next.phase = ControllerPhase::unavailable;
    next.available = false;
    clearAttempt(next);
    const bool wasAlready = state.phase == ControllerPhase::unavailable && !state.available;
    // Work is cancelled only if a session was open; otherwise the state merely settles. The flag
    // is false when the state was already unavailable.
    return {next, state.sessionId ? SessionEffect::cancelWork : SessionEffect::settled, !wasAlready};
  }
  // Other reasons need a running attempt. They end in cancelled rather than at rest, which is a
  // phase a recovery can start from.
  if (!holdsSession(state)) return rejected(state);
  SessionState next = bare(state);
  next.phase = ControllerPhase::cancelled;
  clearAttempt(next);
  return accepted(next, SessionEffect::cancelWork);
}

SessionTransition reduce(const SessionState& state, const RecoveryStarted& event) {
  if (event.sessionId.isNil()) return rejected(state);
  if (state.phase != ControllerPhase::ready && state.phase != ControllerPhase::cancelled &&
      state.phase != ControllerPhase::failed) {
    return rejected(state);
  }
  // Enters processing directly, because the audio already exists: no capture is started, and
  // AttemptFinished or AttemptFailed ends it like any other attempt.
  SessionState next = bare(state);
  next.phase = ControllerPhase::processing;
  next.sessionId = event.sessionId;
  next.intent = event.intent;
  next.activationSource = event.activationSource;
  next.interaction = event.interaction;
  return accepted(next, SessionEffect::none);
}

SessionTransition reduce(const SessionState& state, const ResultCleared&) {
  if (!isResultPhase(state.phase)) return rejected(state);
  return accepted(atRest(state), SessionEffect::settled);
}

SessionTransition reduce(const SessionState& state, const ShutdownRequested&) { return shutDownFrom(state); }

}  // namespace

TranscriptionSettings transcriptionSettingsFrom(const ServiceConfiguration& configuration) {
  TranscriptionSettings settings;
  settings.captureDeviceId = configuration.captureDeviceId;
  settings.asrMode = configuration.asrMode;
  settings.sttModel = configuration.sttModel;
  settings.language = configuration.language;
  settings.scenario = configuration.scenario;
  settings.sttWebSocketUrl = configuration.sttWebSocketUrl;
  settings.auxiliaryUrl = configuration.auxiliaryUrl;
  settings.restBaseUrl = configuration.apiBaseUrl;
  // The six limits are converted to signed integers without scaling. The fourth fills a word
  // limit, so its number is a count of words despite the Ms in the source name.
  settings.connectTimeoutMs = static_cast<std::int64_t>(configuration.timeLimit1Ms);
  settings.audioEndToResultTimeoutMs = static_cast<std::int64_t>(configuration.timeLimit2Ms);
  settings.stopToAudioEndTimeoutMs = static_cast<std::int64_t>(configuration.timeLimit3Ms);
  settings.editSelectionWordLimit = static_cast<std::int64_t>(configuration.timeLimit4Ms);
  settings.limit5 = static_cast<std::int64_t>(configuration.timeLimit5Ms);
  settings.limit6 = static_cast<std::int64_t>(configuration.timeLimit6Ms);
  return settings;
}

DictationSession DictationSessionFactory::makeDictationSession(SessionId sessionId, RecordingIntent requestedIntent,
                                                               ActivationSource activationSource,
                                                               RecordingInteraction interaction, TargetSnapshot target,
                                                               TranscriptionSettings settings,
                                                               std::chrono::steady_clock::time_point startedAt) const {
  if (sessionId.isNil()) throw std::invalid_argument("A dictation session requires a non-nil session ID");
  if (!(target.sessionId == sessionId)) throw std::invalid_argument("Target and session IDs must match");
  if (requestedIntent != RecordingIntent::dictation) {
    throw std::invalid_argument("Activation source and session intent must match");
  }
  // Runs before the intent is chosen, so selecting only spaces gives a plain dictation. The
  // selected text is held in two places of the target, and both are emptied to keep them in
  // agreement.
  if (target.selection && isBlankSelection(target.selection->text)) {
    target.selection.reset();
    target.text.selectedText.clear();
  }
  // An edit is never requested by the caller; it follows from a selection that survived the blank
  // check.
  const RecordingIntent intent = target.selection ? RecordingIntent::edit : requestedIntent;
  std::optional<SessionEditSelection> editSelection;
  if (intent == RecordingIntent::edit) {
    if (!target.selection || target.selection->text.empty()) {
      throw std::invalid_argument("An edit session requires an explicit selection");
    }
    // Refers into target, so the fields must be copied out before target is moved into the session
    // below. The same holds for the language taken from settings.
    const EditSelection& selection = *target.selection;
    SessionEditSelection edit;
    edit.application = target.application;
    edit.source = selection.source;
    edit.selectedText = selection.text;
    edit.selectionStart = selection.start;
    edit.selectionLength = selection.length;
    edit.rangeKnown = selection.rangeKnown;
    edit.textBeforeCursor = selection.textBefore;
    edit.textAfterCursor = selection.textAfter;
    edit.language = settings.language;
    editSelection = std::move(edit);
  }
  DictationSession session;
  session.sessionId = sessionId;
  session.intent = intent;
  session.activationSource = activationSource;
  session.interaction = interaction;
  session.target = std::move(target);
  session.settings = std::move(settings);
  session.startedAt = startedAt;
  session.editSelection = std::move(editSelection);
  return session;
}

// The overload is picked at compile time for each alternative of the event, so a new event type
// without a reduce that accepts it does not build.
SessionTransition reduceSessionState(const SessionState& state, const SessionEvent& event) {
  return std::visit([&](const auto& e) { return reduce(state, e); }, event);
}

// The widget may stop any intent, the hotkey only dictation and edit. Another source returns
// false, and StopRequested is then rejected.
bool stopMatchesIntent(RecordingIntent intent, StopSource source) noexcept {
  if (source == StopSource::widget) return true;
  if (source == StopSource::hotkey) return intent == RecordingIntent::dictation || intent == RecordingIntent::edit;
  return false;
}

// With no session open nothing matches, not even a nil id.
bool sessionIdMatches(const SessionState& state, const SessionId& sessionId) noexcept {
  return state.sessionId && *state.sessionId == sessionId;
}

}  // namespace murmurquill
