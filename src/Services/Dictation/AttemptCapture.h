#pragma once
// The microphone's side of an attempt, from the request to the capture service (which may come
// before the attempt exists, to start early: a prewarm, or the key press before the target is
// read) to the attempt adopting it or its discard, and past its attempt: the recording of an
// attempt discarded before its capture answered, deleted when it comes, and the attempts
// interrupted while their capture may still answer. One object holds it all: the capture requested
// and not yet adopted by an attempt (`prepared()`, with what happened to it meanwhile), the
// session the request is for, and the moment and diagnostics of the capture's first sound, which
// the capture thread stamps.
//
// Not synchronised: the controller's mutex guards it, as it guards the rest of the attempt.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Dictation/DictationSession.h"

namespace murmurquill {

class AttemptCapture {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A capture requested before any attempt took it over.
  struct Prepared {
    SessionId sessionId;
    TimePoint requestedAt{};
    TranscriptionSettings settings;
    // What the capture service said before an attempt adopted the capture.
    bool captureStarted = false;
    std::optional<AudioCaptureFailure> parkedFailure;
  };

  // ---- The request ----

  // A capture is asked for `sessionId`; it waits to be adopted by an attempt.
  void request(SessionId sessionId, TimePoint requestedAt, TranscriptionSettings settings);
  // A capture was asked for and not yet adopted or discarded.
  bool requested() const noexcept { return requested_; }
  bool requestedFor(const SessionId& sessionId) const noexcept { return requested_ && sessionId_ == sessionId; }
  std::optional<SessionId> requestedSession() const { return requested_ ? sessionId_ : std::nullopt; }
  const Prepared* prepared() const noexcept { return prepared_ ? &*prepared_ : nullptr; }
  std::optional<Prepared> preparedCopy() const { return prepared_; }

  // ---- Before an attempt adopts it ----

  // The capture service's start or failure for the prepared capture is kept for the attempt that
  // adopts it; false when `sessionId` is not the prepared capture's.
  bool notePreparedStarted(const SessionId& sessionId) noexcept;
  bool parkPreparedFailure(AudioCaptureFailure& failure);
  // The attempt of `sessionId` takes the prepared capture over; none when it is another's.
  std::optional<Prepared> takePrepared(const SessionId& sessionId);
  // The attempt confirmed the capture it took: the request is over. True when the capture of
  // `sessionId` already started.
  bool adopted(const SessionId& sessionId) noexcept;
  // The capture requested for no attempt, or not taken up, is forgotten.
  void discard() noexcept;

  // ---- Its first sound ----

  // The capture thread's report that `sessionId` started, with its diagnostics; the first report
  // of a session stays.
  void stampStart(const SessionId& sessionId, const StageFailure& diagnostics, TimePoint now);
  // Whether the armed `sessionId` has started as far as anyone knows (no capture stamped yet
  // counts as started: there is nothing to wait for).
  bool startedOrUnknown(const SessionId& sessionId) const noexcept {
    return !startedSessionId_ || *startedSessionId_ == sessionId;
  }
  bool startedFor(const SessionId& sessionId) const noexcept { return startedSessionId_ == sessionId; }
  // When `sessionId`'s capture started, and how; none unless it is the stamped one.
  std::optional<TimePoint> startTimeFor(const SessionId& sessionId) const;
  const StageFailure* startDiagnosticsFor(const SessionId& sessionId) const noexcept;

  // ---- After its attempt ----

  // `sessionId`'s attempt was discarded: its recording, when the capture hands it back (or fails),
  // is deleted, not kept.
  void markForDeletion(const SessionId& sessionId);
  // True, once, when `sessionId`'s recording was marked: the caller deletes it.
  bool takeDeletionMark(const SessionId& sessionId);

  // `session`'s attempt was interrupted while its capture may still answer. When `awaitsRecording`
  // nothing else keeps the recording: it gets its cancelled history row when it comes, also once
  // the offer it would have made was withdrawn meanwhile.
  void attemptInterrupted(const DictationSession& session, bool awaitsRecording);
  bool interrupted(const SessionId& sessionId) const { return interrupted_.count(formatUuid(sessionId)) != 0; }
  bool awaitsRecording(const SessionId& sessionId) const {
    return awaitingRecording_.count(formatUuid(sessionId)) != 0;
  }
  bool awaitsAnyRecording() const noexcept { return !awaitingRecording_.empty(); }
  // The recording of an interrupted attempt came back.
  struct LateRecording {
    // The session that awaited it for its cancelled row, handed over once; none when nothing did.
    std::optional<DictationSession> awaited;
  };
  // None when `sessionId`'s attempt was not interrupted (it runs, or is unknown).
  std::optional<LateRecording> lateRecording(const SessionId& sessionId);
  // The capture of an interrupted attempt failed: no recording comes back, so nothing awaits it.
  // False when `sessionId`'s attempt was not interrupted.
  bool lateFailure(const SessionId& sessionId);

 private:
  std::optional<Prepared> prepared_;
  bool requested_ = false;
  std::optional<SessionId> sessionId_;
  std::optional<SessionId> startedSessionId_;
  std::optional<TimePoint> startTime_;
  StageFailure startDiagnostics_;
  std::set<std::string> markedForDeletion_;
  std::set<std::string> interrupted_;
  std::map<std::string, DictationSession> awaitingRecording_;
};

}  // namespace murmurquill
