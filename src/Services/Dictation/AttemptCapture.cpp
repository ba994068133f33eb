/*
 * Tracks one microphone capture from its request to its adoption, and answers for sessions whose
 * attempt is already over. The prepared capture and the first-sound stamp hold one session at a
 * time, so a new request replaces them. Deletion marks and interruptions are keyed by the
 * formatted session id and outlive a later request or discard. An attempt calls takePrepared, then
 * adopted, which ends the request.
 */
#include "Services/Dictation/AttemptCapture.h"

namespace murmurquill {

void AttemptCapture::request(SessionId sessionId, TimePoint requestedAt, TranscriptionSettings settings) {
  Prepared prepared;
  prepared.sessionId = sessionId;
  prepared.requestedAt = requestedAt;
  prepared.settings = std::move(settings);
  prepared_ = std::move(prepared);
  requested_ = true;
  sessionId_ = sessionId;
  // A stamp left from the previous session would make startedOrUnknown answer false for the new
  // one.
  startedSessionId_.reset();
}

bool AttemptCapture::notePreparedStarted(const SessionId& sessionId) noexcept {
  if (!prepared_ || !(prepared_->sessionId == sessionId)) return false;
  prepared_->captureStarted = true;
  return true;
}

bool AttemptCapture::parkPreparedFailure(AudioCaptureFailure& failure) {
  if (!prepared_ || !(prepared_->sessionId == failure.sessionId)) return false;
  prepared_->parkedFailure = std::move(failure);
  return true;
}

std::optional<AttemptCapture::Prepared> AttemptCapture::takePrepared(const SessionId& sessionId) {
  if (!prepared_ || !(prepared_->sessionId == sessionId)) return std::nullopt;
  std::optional<Prepared> taken = std::move(prepared_);
  // Moving from an optional leaves it engaged, so without this prepared() would still point at a
  // hollow capture.
  prepared_.reset();
  return taken;
}

bool AttemptCapture::adopted(const SessionId& sessionId) noexcept {
  requested_ = false;
  return startedSessionId_ == sessionId;
}

void AttemptCapture::discard() noexcept {
  prepared_.reset();
  requested_ = false;
  sessionId_.reset();
  startedSessionId_.reset();
}

void AttemptCapture::stampStart(const SessionId& sessionId, const StageFailure& diagnostics, TimePoint now) {
  if (startedSessionId_ != sessionId) {
    startTime_ = now;
    startDiagnostics_ = diagnostics;
  }
  startedSessionId_ = sessionId;
}

std::optional<AttemptCapture::TimePoint> AttemptCapture::startTimeFor(const SessionId& sessionId) const {
  return startedFor(sessionId) ? startTime_ : std::nullopt;
}

const StageFailure* AttemptCapture::startDiagnosticsFor(const SessionId& sessionId) const noexcept {
  return startedFor(sessionId) ? &startDiagnostics_ : nullptr;
}

void AttemptCapture::markForDeletion(const SessionId& sessionId) { markedForDeletion_.insert(formatUuid(sessionId)); }

bool AttemptCapture::takeDeletionMark(const SessionId& sessionId) {
  return markedForDeletion_.erase(formatUuid(sessionId)) != 0;
}

void AttemptCapture::attemptInterrupted(const DictationSession& session, bool awaitsRecording) {
  const std::string key = formatUuid(session.sessionId);
  // Answers leave this mark in place, so a second late answer still finds the attempt over.
  interrupted_.insert(key);
  if (awaitsRecording) awaitingRecording_.insert_or_assign(key, session);
}

std::optional<AttemptCapture::LateRecording> AttemptCapture::lateRecording(const SessionId& sessionId) {
  if (!interrupted(sessionId)) return std::nullopt;
  LateRecording late;
  // Extracting the node empties the map entry, so a repeated recording gets a LateRecording with
  // no session in it.
  if (auto awaited = awaitingRecording_.extract(formatUuid(sessionId))) late.awaited = std::move(awaited.mapped());
  return late;
}

bool AttemptCapture::lateFailure(const SessionId& sessionId) {
  if (!interrupted(sessionId)) return false;
  awaitingRecording_.erase(formatUuid(sessionId));
  return true;
}

}  // namespace murmurquill
