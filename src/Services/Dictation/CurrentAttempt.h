#pragma once
// The attempt the controller is running: everything one dictation or edit gathers from the key
// press (or the capture requested for it) to the moment the controller is at rest again. The
// controller holds one and starts it afresh for every attempt, so nothing of an attempt outlives it
// unless the controller keeps it on purpose (the recording offered for recovery, the last edit's
// result and undo, the row that failed), and those are held apart (`AttemptAftermath.h`,
// `RecoveryStateMachine.h`). Its fields change through its own steps below.
//
// Guarded by the controller's mutex, as the controller's other shared state is.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Dictation/AttemptCapture.h"
#include "Services/Dictation/AttemptRecorder.h"
#include "Services/Dictation/DictationAttempt.h"
#include "Services/Dictation/DictationSession.h"

namespace murmurquill {

// An edit whose selection is still being read while the capture runs; its audio waits here when
// the capture ends first.
struct PendingEditSelection {
  SessionId sessionId;
  std::optional<CapturedAudio> parkedAudio;
};

struct CurrentAttempt {
  using TimePoint = std::chrono::steady_clock::time_point;

  // From the key press to rest: the session, the writer of its analytics record and the
  // recording's lease.
  std::optional<DictationSession> session;
  AttemptRecorder recorder;
  std::optional<PendingEditSelection> pendingEditSelection;
  std::shared_ptr<IRecordingArtifactLease> lease;
  bool editProgressSeen = false;

  // Its capture, from the request (which may come before the session, to start early) to the
  // discard of an unused one.
  AttemptCapture capture;

  // Its delivery, and the cancel that stops one.
  std::stop_source deliveryStop;
  std::optional<SessionId> deliverySession;
  std::optional<SessionId> cancelledSession;

  // A new attempt with its session and a fresh record. The capture is kept: it may have been
  // requested for this attempt before the session existed. The lease is the capture's to set, and
  // the delivery's fields are replaced by the next delivery.
  void begin(DictationSession newSession) {
    session = std::move(newSession);
    pendingEditSelection.reset();
    editProgressSeen = false;
    recorder = AttemptRecorder{};
  }

  // A recovery became the attempt: its session, with the lease of the recording it transcribes.
  void adoptRecovery(DictationSession recovered, std::shared_ptr<IRecordingArtifactLease> recordingLease) {
    lease = std::move(recordingLease);
    session = std::move(recovered);
    editProgressSeen = false;
  }

  // The recovery's analytics record goes on in the attempt it became.
  void adoptRecovery(DictationSession recovered, std::shared_ptr<IRecordingArtifactLease> recordingLease,
                     AttemptRecorder recoveryRecorder) {
    adoptRecovery(std::move(recovered), std::move(recordingLease));
    recorder = std::move(recoveryRecorder);
  }

  // The recording the capture writes for this attempt is leased, so the store keeps it while the
  // attempt may still need it; the lease goes at `close`.
  void holdLease(std::shared_ptr<IRecordingArtifactLease> recordingLease) { lease = std::move(recordingLease); }

  // The edit's selection is read while the capture runs.
  void deferSelection(const SessionId& sessionId) { pendingEditSelection = PendingEditSelection{sessionId, {}}; }
  // The deferred selection was read: the attempt is the edit of it that `withSelection` describes.
  void selectionRead(DictationSession withSelection) { session = std::move(withSelection); }
  // The capture's audio waits for the deferred selection of its session; false when none waits.
  bool parkAudio(CapturedAudio& audio) {
    if (!pendingEditSelection || !(pendingEditSelection->sessionId == audio.sessionId)) return false;
    pendingEditSelection->parkedAudio = std::move(audio);
    return true;
  }
  // The deferred selection was read (or its session ended): the audio that waited for it.
  std::optional<CapturedAudio> endSelectionStep() {
    std::optional<CapturedAudio> parked;
    if (pendingEditSelection) parked = std::move(pendingEditSelection->parkedAudio);
    pendingEditSelection.reset();
    return parked;
  }

  // The transcription says the edit is underway: true the first time only.
  bool noteEditProgress() {
    if (editProgressSeen) return false;
    editProgressSeen = true;
    return true;
  }

  // The delivery (or the edit) of `sessionId` starts, with a fresh stop for its cancel.
  std::stop_token startDelivery(const SessionId& sessionId) {
    deliveryStop = std::stop_source();
    deliverySession = sessionId;
    return deliveryStop.get_token();
  }
  // The running session is cancelled: its later answers are dropped. The stop of its delivery,
  // when one runs.
  std::optional<std::stop_source> cancelSession() {
    cancelledSession = session->sessionId;
    if (deliverySession && *deliverySession == session->sessionId) return deliveryStop;
    return std::nullopt;
  }

  // At rest: the session and its record go; the lease is handed to the caller, to be released
  // outside the mutex.
  std::shared_ptr<IRecordingArtifactLease> close() {
    pendingEditSelection.reset();
    auto released = std::move(lease);
    lease.reset();
    session.reset();
    editProgressSeen = false;
    recorder = AttemptRecorder{};
    return released;
  }
};

}  // namespace murmurquill
