#pragma once
// What an attempt asks its neighbours for, made from the attempt's session alone: the target of
// an onboarding practice, whether an edit's selection can be read while the capture runs, the
// tone's application key and the transcription requests. Pure: the controller's handlers call
// them with copies taken under its lock.

#include <chrono>
#include <optional>
#include <string>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Dictation/DictationSession.h"
#include "Services/Focus/FocusService.h"
#include "Services/Focus/TargetRecords.h"
#include "Services/Transcription/TranscriptionRequest.h"

namespace murmurquill {

// The practice page's own field, with the selection the practice step set.
TargetSnapshot practiceTarget(SessionId sessionId, std::chrono::steady_clock::time_point requestedAt,
                              const std::optional<OnboardingPracticeSelection>& selection);
// The foreground as the target when no focus service reads it: delivered by hand.
TargetSnapshot foregroundTarget(const ForegroundContext& foreground, SessionId sessionId,
                                std::chrono::steady_clock::time_point requestedAt);
// No target known: its editability undetermined, delivered by hand.
TargetSnapshot unknownTarget(SessionId sessionId, std::chrono::steady_clock::time_point requestedAt);
// A keyboard-reachable editable target whose selection cannot be read at once: the selection is
// read by copying while the capture runs.
bool canDeferEditSelection(const TargetSnapshot& target);
// An edit whose selection has more words than the settings allow.
bool selectionTooLong(const DictationSession& session);
// The attempt's session again, with the selection read while its capture ran: an edit when the
// selection makes it one. None when the factory refuses the target.
std::optional<DictationSession> sessionWithSelection(const DictationSessionFactory& factory,
                                                     const DictationSession& session, EditSelection selection);
// The canonical application name the tone is kept under; none outside a tone-enabled dictation or
// for an unknown application.
std::optional<std::string> toneAppKey(const DictationSession& session);
// The request that transcribes `audio` for the session (its edit context, practice, tone and
// field kind included).
TranscriptionRequest buildTranscriptionRequest(const DictationSession& session, const CapturedAudio& audio);
// The request of a stream opened ahead of any attempt, from the current settings.
TranscriptionRequest buildPreparedStreamRequest(const TranscriptionSettings& settings);
// The capture the controller asks for `sessionId` ahead of its attempt: unconfirmed until the
// attempt adopts it, its chunks to `sink`, on the device `deviceId` names (none: the system's),
// continuing from the capture of `previous` when there was one.
AudioCaptureRequest unconfirmedCaptureRequest(SessionId sessionId, const std::optional<std::string>& deviceId,
                                              std::shared_ptr<IAudioChunkSink> sink,
                                              const std::optional<SessionId>& previous);

}  // namespace murmurquill
