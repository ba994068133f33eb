/*
 * Builds the plain records an attempt hands to its neighbours: target snapshots, transcription
 * requests and the capture request made ahead of an attempt. Nothing is kept between calls, so
 * each result depends on the arguments. The fields set on a target steer what follows: they decide
 * whether reading the selection can be deferred, and a selection read late is put back into the
 * target, from which the factory makes the session again. The transcription request is then filled
 * from whichever session is current.
 */
#include "Services/Dictation/AttemptRequests.h"

#include <cstdint>
#include <stdexcept>

#include "Services/Dictation/DictationAttempt.h"
#include "Services/Focus/ApplicationIdentity.h"

namespace murmurquill {
namespace {

// Falls back to the executable path when the application has no user model id, so the result is
// empty only when both are.
std::string bundleIdOf(const ApplicationIdentity& application) {
  return application.appUserModelId.empty() ? application.normalizedExecutablePath : application.appUserModelId;
}

}  // namespace

TargetSnapshot practiceTarget(SessionId sessionId, std::chrono::steady_clock::time_point requestedAt,
                              const std::optional<OnboardingPracticeSelection>& selection) {
  TargetSnapshot target;
  target.sessionId = sessionId;
  target.application.executablePath = u"Murmur Quill";
  target.application.displayName = u"Murmur Quill";
  target.application.appUserModelId = "murmurquill";
  target.targetId = "onboarding-practice";
  target.requestTime = requestedAt;
  target.traits.editability = Editability::editable;
  target.traits.acceptsKeyboard = true;
  target.traits.canReadSelection = true;
  // Together with the target id above, this meets the first two conditions of
  // `canDeferEditSelection`, which the other two target builders do not.
  target.manualRequired = false;
  if (selection) {
    EditSelection explicitSelection;
    explicitSelection.source = EditSelectionSource::Uia;
    explicitSelection.text = selection->selectedText;
    explicitSelection.textBefore = selection->textBeforeCursor;
    explicitSelection.textAfter = selection->textAfterCursor;
    target.selection = explicitSelection;
    // The selected text is held in two places, here and in `target.selection`.
    // `sessionWithSelection` fills both as well, so a change to one place has to be made to the
    // other.
    target.text.selectedText = selection->selectedText;
  }
  return target;
}

TargetSnapshot foregroundTarget(const ForegroundContext& foreground, SessionId sessionId,
                                std::chrono::steady_clock::time_point requestedAt) {
  TargetSnapshot target;
  target.sessionId = sessionId;
  target.application = foreground.identity();
  target.window = foreground.window;
  target.traits = foreground.traits;
  // No target id is set here, and delivery is manual; the manual flag alone already keeps
  // `canDeferEditSelection` false.
  target.manualRequired = true;
  target.requestTime = requestedAt;
  return target;
}

TargetSnapshot unknownTarget(SessionId sessionId, std::chrono::steady_clock::time_point requestedAt) {
  TargetSnapshot target;
  target.sessionId = sessionId;
  target.requestTime = requestedAt;
  target.traits.editability = Editability::undetermined;
  target.manualRequired = true;
  return target;
}

bool canDeferEditSelection(const TargetSnapshot& target) {
  // "Target available" is what the focus service tells by a target id of the foreground field.
  const bool available = !target.targetId.empty();
  // Only `notEditable` rules a target out, so an undetermined field still qualifies. For example,
  // a target with an id, keyboard input and no selection qualifies when its selection cannot be
  // read; if it can be read, the answer is true only with `preferCopySelection`.
  return !target.manualRequired && available && !target.selection && target.traits.acceptsKeyboard &&
         target.traits.editability != Editability::notEditable &&
         (!target.traits.canReadSelection || target.traits.preferCopySelection);
}

bool selectionTooLong(const DictationSession& session) {
  // The limit itself is allowed: with a limit of 100, 100 words pass and 101 are too long. A
  // session without an edit selection is never too long.
  return session.editSelection && static_cast<std::int64_t>(countSelectionWords(session.editSelection->selectedText)) >
                                      session.settings.editSelectionWordLimit;
}

std::optional<DictationSession> sessionWithSelection(const DictationSessionFactory& factory,
                                                     const DictationSession& session, EditSelection selection) {
  TargetSnapshot target = session.target;
  // The text has to be copied before the next line moves `selection` away.
  target.text.selectedText = selection.text;
  target.selection = std::move(selection);
  // The factory tells of a refused target by throwing `std::invalid_argument`; an exception of
  // another type passes through to the caller.
  try {
    DictationSession rebuilt =
        factory.makeDictationSession(session.sessionId, RecordingIntent::dictation, session.activationSource,
                                     session.interaction, std::move(target), session.settings, session.startedAt);
    // The factory is not given the practice value, so it is copied by hand. Every other field is
    // what the factory makes of its arguments: a value set on the old session after it was made is
    // lost unless it is copied here too.
    rebuilt.practice = session.practice;
    return rebuilt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<std::string> toneAppKey(const DictationSession& current) {
  if (!current.toneContextEnabled || current.practice != 0 || current.intent != RecordingIntent::dictation) {
    return std::nullopt;
  }
  const std::string key = appIdentityKey(current.target.application);
  // The literal key "unknown" counts as no application, just like an empty one, so no tone is
  // looked up under it.
  if (key.empty() || key == "unknown") return std::nullopt;
  return canonicalApplicationName(key);
}

TranscriptionRequest buildTranscriptionRequest(const DictationSession& current, const CapturedAudio& audio) {
  TranscriptionRequest request;
  request.sessionId = current.sessionId;
  request.intent = current.intent;
  request.audio = audio;
  request.language = current.settings.language;
  request.scenario = current.settings.scenario;
  request.model = current.settings.sttModel;
  request.sttUrl = current.settings.sttWebSocketUrl;
  request.connectTimeoutMs = current.settings.connectTimeoutMs;
  request.audioEndToResultTimeoutMs = current.settings.audioEndToResultTimeoutMs;
  request.stopToAudioEndTimeoutMs = current.settings.stopToAudioEndTimeoutMs;
  // The edit context is taken from the session's edit selection, not from its target, and is left
  // unset when there is none.
  if (current.editSelection) {
    EditContext context;
    context.appName = current.editSelection->application.displayName;
    context.bundleId = bundleIdOf(current.editSelection->application);
    context.selectedText = current.editSelection->selectedText;
    context.textBeforeCursor = current.editSelection->textBeforeCursor;
    context.textAfterCursor = current.editSelection->textAfterCursor;
    context.language = current.editSelection->language;
    request.editContext = std::move(context);
  }
  // Only practice 1 is announced as onboarding practice. Another non-zero value still switches off
  // the tone key and the preceding text below.
  if (current.practice == 1) request.invocationContext = InvocationContext::onboardingPractice;
  request.useDictionary = true;
  if (current.target.traits.searchField) request.fieldKind = TargetFieldKind::search;
  // No key is sent as an empty string.
  request.toneAppId = toneAppKey(current).value_or(std::string());
  // The same three conditions as in `toneAppKey`, but without its test of the application: for an
  // unknown application the key is empty and the preceding text is still sent.
  if (current.toneContextEnabled && current.intent == RecordingIntent::dictation && current.practice == 0) {
    request.textBeforeCursor = current.target.text.precedingText;
  }
  request.toneId = current.toneId;
  return request;
}

AudioCaptureRequest unconfirmedCaptureRequest(SessionId sessionId, const std::optional<std::string>& deviceId,
                                              std::shared_ptr<IAudioChunkSink> sink,
                                              const std::optional<SessionId>& previous) {
  AudioCaptureRequest request;
  request.sessionId = sessionId;
  request.deviceId = deviceId.value_or(std::string());
  request.confirmed = false;
  request.audioSink = std::move(sink);
  // The flag tells whether `previousSessionId` was filled in, so the two are set together.
  if (previous) {
    request.previousSessionId = *previous;
    request.hasPreviousSession = true;
  }
  return request;
}

// No attempt exists yet, so the session id, audio, edit context and tone fields keep their
// defaults. A connection setting added to `buildTranscriptionRequest` has to be added here as well
// if prepared streams are to use it.
TranscriptionRequest buildPreparedStreamRequest(const TranscriptionSettings& settings) {
  TranscriptionRequest request;
  request.language = settings.language;
  request.scenario = settings.scenario;
  request.model = settings.sttModel;
  request.sttUrl = settings.sttWebSocketUrl;
  request.connectTimeoutMs = settings.connectTimeoutMs;
  request.audioEndToResultTimeoutMs = settings.audioEndToResultTimeoutMs;
  request.stopToAudioEndTimeoutMs = settings.stopToAudioEndTimeoutMs;
  return request;
}

}  // namespace murmurquill
