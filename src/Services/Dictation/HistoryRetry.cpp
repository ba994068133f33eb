/*
 * Runs one retry of a history row as a chain of asynchronous steps: the row is written, its
 * recording loaded, the audio transcribed, the answer stored and the end reported. Each service
 * answers through an adapter that owns the caller's callback and posts the next step to the
 * executor. `shared_` holds the retry's progress behind a mutex that is held only for short reads
 * and updates. An interruption does not break the chain; steps look for it when they run. An
 * admitted retry ends in `finish`, so a new path has to lead there.
 */
#include "Services/Dictation/HistoryRetry.h"

#include "Services/Dictation/DictationAttempt.h"
#include "Services/Dictation/DictationRetry.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {

// The adapters carry the history item (or its id) and the caller's retry callback through every
// step; one destroyed without running destroys the callback unreported, and one that answers after
// the controller is gone posts nothing.

class HistoryRetry::Answer {
 protected:
  explicit Answer(std::weak_ptr<HistoryRetry> owner) : owner_(std::move(owner)) {}
  template <class... Params, class... Given>
  void post(void (HistoryRetry::*step)(Params...), Given&&... args) {
    // The strong reference lasts only for the posting, where it keeps `services_` alive. The work
    // item is given the weak one.
    if (const auto owner = owner_.lock())
      postWeakMember<HistoryRetry>(owner->services_.executor, owner_, step, std::forward<Given>(args)...);
  }
  std::weak_ptr<HistoryRetry> owner_;
};

// The answers before the row's last write carry the whole history item on.
class HistoryRetry::ItemAnswer : protected Answer {
 public:
  ItemAnswer(std::weak_ptr<HistoryRetry> owner, HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback)
      : Answer(std::move(owner)), item_(std::move(item)), callback_(std::move(callback)) {}

 protected:
  HistoryItem item_;
  // Ownership moves from adapter to step and on to the next adapter, so one holder at a time can
  // answer the caller. An adapter that has posted has given it away.
  std::unique_ptr<IHistoryRetryCallback> callback_;
};

class HistoryRetry::PendingCallback final : public IHistoryMutationCallback, ItemAnswer {
 public:
  using ItemAnswer::ItemAnswer;
  void onHistoryMutation(HistoryMutationResult result) override {
    post(&HistoryRetry::pendingWritten, std::move(item_), std::move(callback_), std::move(result));
  }
};

class HistoryRetry::ArtifactCallback final : public IRecordingArtifactLoadCallback, ItemAnswer {
 public:
  using ItemAnswer::ItemAnswer;
  void onLoaded(RecordingArtifactLoadResult result) override {
    post(&HistoryRetry::recordingLoaded, std::move(item_), std::move(callback_), std::move(result));
  }
};

class HistoryRetry::TranscriptionCallback final : public ITranscriptionCallback, ItemAnswer {
 public:
  using ItemAnswer::ItemAnswer;
  void onProgress(TranscriptionProgress) override {}
  void onResult(TranscriptionResult result) override {
    // The id is enough here, because `answered` does not put the row's old error back.
    post(&HistoryRetry::answered, item_.id, std::move(callback_), std::move(result));
  }
  // A failure needs the whole item, since a cancellation restores the row from it.
  void onFailure(TranscriptionFailure failure) override {
    post(&HistoryRetry::failed, std::move(item_), std::move(callback_), std::move(failure));
  }
};

// Runs on the history store's thread: forwards the retried row's timing to the backend before it
// posts the end.
class HistoryRetry::TerminalCallback final : public IHistoryMutationCallback, Answer {
 public:
  TerminalCallback(std::weak_ptr<HistoryRetry> owner, std::string entryId,
                   std::unique_ptr<IHistoryRetryCallback> callback, HistoryRetryError error)
      : Answer(std::move(owner)), entryId_(std::move(entryId)), callback_(std::move(callback)), error_(error) {}
  void onHistoryMutation(HistoryMutationResult result) override {
    const std::shared_ptr<HistoryRetry> owner = owner_.lock();
    if (!owner) return;
    // A failed write outranks the error the retry came with: a good transcription that could not
    // be stored ends as `persistenceFailed`.
    const HistoryRetryError error =
        result.status != HistoryMutationStatus::succeeded ? HistoryRetryError::persistenceFailed : error_;
    IHistoryService* events = owner->services_.historyEvents;
    // A cancelled retry also arrives with `noError` once its row is restored, so the row's
    // completed status is checked as well.
    if (error == HistoryRetryError::noError && result.entry && events) {
      const HistoryItem& entry = *result.entry;
      const auto timing = entry.metadata.find(std::string(historyWords::clientAudioEndToProcessedMs));
      if (entry.transcriptionStatus == HistoryTranscriptionStatus::completed && entry.audioId &&
          timing != entry.metadata.end()) {
        // The server id goes out before the timing; a row without one still sends its timing.
        if (entry.serverEntryId) events->historyEntryCreated(*entry.audioId, *entry.serverEntryId);
        events->historyMetadataChanged(*entry.audioId, {{timing->first, timing->second}});
      }
    }
    post(&HistoryRetry::finish, std::move(entryId_), std::move(callback_), error);
  }

 private:
  std::string entryId_;
  std::unique_ptr<IHistoryRetryCallback> callback_;
  HistoryRetryError error_;
};

namespace {

// The nil session id and missing detail do no harm, because `failed` looks only at the kind of a
// cancellation.
TranscriptionFailure cancelledRetry() {
  return TranscriptionFailure{SessionId{}, TranscriptionFailureKind::cancelled, std::nullopt};
}

}  // namespace

// The flag may change as soon as the lock is released, so later steps ask again.
bool HistoryRetry::interrupted() const {
  std::lock_guard lock(shared_.mutex);
  return shared_.recovery.retryInterrupted();
}

std::unique_ptr<IHistoryMutationCallback> HistoryRetry::terminal(const std::string& entryId,
                                                                 std::unique_ptr<IHistoryRetryCallback> callback,
                                                                 HistoryRetryError error) {
  return std::make_unique<TerminalCallback>(self_, entryId, std::move(callback), error);
}

// A refusal answers the callback right here, before returning, and begins no retry; an admitted
// retry is answered later by `finish`. A null callback starts nothing.
void HistoryRetry::start(const std::shared_ptr<HistoryRetry>& self, std::string entryId,
                         std::unique_ptr<IHistoryRetryCallback> callback) {
  if (!callback) return;
  // The adapters are built from `self_`, so it must be set before the first one is made.
  self_ = self;
  IHistoryStore* history = services_.history;
  if (!history || !services_.artifacts || !services_.transcription) {
    callback->onRetryFinished(std::move(entryId), HistoryRetryError::recordingUnavailable);
    return;
  }
  const std::optional<HistoryItem> item = history->findEntry(entryId);
  const bool usable = item && isRetryableHistoryEntry(*item);
  std::shared_ptr<IRecordingArtifactLease> lease;
  // Taken before the lock, so the artifact service is not called while the mutex is held.
  if (usable) lease = services_.artifacts->lease(*item->recordingArtifactId);
  std::optional<HistoryRetryError> error;
  {
    std::lock_guard lock(shared_.mutex);
    // The busy check and `beginRetry` share one lock, so two starts cannot both pass. Busy is
    // tested first: an unknown entry requested during another retry gets `busy`, not
    // `entryNotFound`.
    if (shared_.recovery.retryRunning() || shared_.controllerBusy()) {
      error = HistoryRetryError::busy;
    } else if (usable) {
      shared_.recovery.beginRetry(std::move(lease));
    } else {
      error = item ? HistoryRetryError::notRetryable : HistoryRetryError::entryNotFound;
    }
  }
  if (error) {
    // A lease taken for a retry that turned out busy is given back before the caller hears of it.
    lease.reset();
    callback->onRetryFinished(std::move(entryId), *error);
    return;
  }
  // No error means `usable` was true, so `item` holds a row here.
  const OpenedAttempt opened = openHistoryRetryAttempt(
      *item, transcriptionSettingsFrom(services_.configuration.configuration()), randomUuid(), platform::steadyNow());
  {
    std::lock_guard lock(shared_.mutex);
    shared_.recovery.openRetryAttempt(opened);
  }
  services_.reports.attemptStarted(opened.context, opened.record, false);
  // The item travels on as it was read before this write, which lets a cancellation restore the
  // old error.
  history->updateTranscription(entryId, std::make_unique<PendingCallback>(self_, *item, std::move(callback)));
}

void HistoryRetry::pendingWritten(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback,
                                  HistoryMutationResult result) {
  // Looked at before the write's result, so a cancelled retry restores its row even if this write
  // failed. Otherwise a failed write ends the retry with no second write.
  if (interrupted()) {
    failed(std::move(item), std::move(callback), cancelledRetry());
    return;
  }
  if (result.status != HistoryMutationStatus::succeeded || !item.recordingArtifactId || !services_.artifacts) {
    finish(item.id, std::move(callback), HistoryRetryError::persistenceFailed);
    return;
  }
  record([](AttemptRecorder& retry) { retry.recordingLoading(); });
  // Copied because the same call below moves `item` into the adapter.
  const std::string artifactId = *item.recordingArtifactId;
  services_.artifacts->load(artifactId,
                            std::make_unique<ArtifactCallback>(self_, std::move(item), std::move(callback)));
}

void HistoryRetry::recordingLoaded(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback,
                                   RecordingArtifactLoadResult result) {
  bool interruptedRetry = false;
  SessionId dictationId;
  IToneDataSession* toneSession = nullptr;
  {
    std::lock_guard lock(shared_.mutex);
    interruptedRetry = shared_.recovery.retryInterrupted();
    if (const auto opened = shared_.recovery.retryAttemptId()) dictationId = *opened;
  }
  if (interruptedRetry) {
    failed(std::move(item), std::move(callback), cancelledRetry());
    return;
  }
  // The code below dereferences `result.artifact` and relies on this check. A recording that did
  // not load is noted in the row, and the retry ends when that write is answered.
  if (!isLoadedRecording(result)) {
    services_.history->updateTranscription(
        item.id, "audio_unavailable", "Transcription.AudioUnavailable",
        terminal(item.id, std::move(callback), HistoryRetryError::recordingUnavailable));
    return;
  }
  // Without an open attempt's id the request gets a fresh one.
  if (dictationId.isNil()) dictationId = randomUuid();
  // Read now, because the artifact is moved into the request below.
  const std::uint64_t sampleCount = result.artifact->sampleCount;
  {
    std::lock_guard lock(shared_.mutex);
    toneSession = shared_.tone;
  }
  // With no tone session the last argument is true; only a session that reports itself unavailable
  // makes it false.
  TranscriptionRequest request = historyRetryRequest(
      item, std::move(*result.artifact), transcriptionSettingsFrom(services_.configuration.configuration()),
      dictationId, !toneSession || toneSession->isToneSessionAvailable());
  record([&](AttemptRecorder& retry) { retry.recordingTranscribing(sampleCount, nullptr, platform::steadyNow()); });
  services_.transcription->transcribe(
      std::move(request), std::make_unique<TranscriptionCallback>(self_, std::move(item), std::move(callback)));
}

void HistoryRetry::answered(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback,
                            TranscriptionResult result) {
  bool interruptedRetry = false;
  IDictionaryDataSession* dictionarySession = nullptr;
  {
    std::lock_guard lock(shared_.mutex);
    interruptedRetry = shared_.recovery.retryInterrupted();
    dictionarySession = shared_.dictionary;
  }
  // The interruption is judged together with the answer. A refused answer is written as a failure;
  // the old error is not restored on this path.
  RetryAnswer answer = judgeRetryAnswer(result, interruptedRetry);
  if (!answer.accepted) {
    writeFailure(entryId, std::move(callback), std::move(answer.error), std::move(answer.errorKey));
    return;
  }
  if (!answer.edit) result = withDictionaryTerms(std::move(result), dictionarySession);
  const std::string text = *result.text;
  // Judged after the dictionary terms, and for dictations only. An answer of spaces is stored as
  // empty text without timing, and the retry still ends with `noError`; for an edit the same
  // answer is stored as received.
  const bool blank = !answer.edit && isBlankText(text);
  record([&](AttemptRecorder& retry) { retry.retryAnswered(result, text, blank, platform::steadyNow()); });
  services_.history->updateTranscription(
      entryId, blank ? std::u16string() : platform::utf8ToUtf16OrThrow(text),  // checked by judgeRetryAnswer
      terminal(entryId, std::move(callback), HistoryRetryError::noError),
      blank ? std::nullopt : result.audioEndToProcessedMs);
}

void HistoryRetry::failed(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback,
                          TranscriptionFailure failure) {
  if (failure.kind == TranscriptionFailureKind::cancelled) {
    record([](AttemptRecorder& retry) { retry.interrupted(); });
    // The row goes back to what it was before the retry, error and key included.
    const std::string id = item.id;
    // An error or key the row did not have is written back as an empty string.
    services_.history->updateTranscription(id, item.transcriptionError.value_or(std::string()),
                                           item.transcriptionErrorKey.value_or(std::string()),
                                           terminal(id, std::move(callback), HistoryRetryError::noError));
    return;
  }
  record([&](AttemptRecorder& retry) { retry.retryTranscriptionFailed(failure.detail, platform::steadyNow()); });
  // The key is stored as it is and also yields the short error word.
  const std::string key = transcriptionErrorKey(static_cast<std::int32_t>(failure.kind));
  writeFailure(item.id, std::move(callback), errorReasonName(key), key);
}

void HistoryRetry::writeFailure(const std::string& entryId, std::unique_ptr<IHistoryRetryCallback> callback,
                                std::string error, std::string errorKey) {
  // The recorder reads `error` before the next statement moves it away.
  record([&](AttemptRecorder& retry) { retry.failed(error); });
  services_.history->updateTranscription(entryId, std::move(error), std::move(errorKey),
                                         terminal(entryId, std::move(callback), HistoryRetryError::retryFailed));
}

// Closes and reports the attempt before the retry is ended in the recovery state. The reported
// phase follows `error` alone, so a cancelled retry whose row was restored completes as `ready`,
// with its recorder marked interrupted.
void HistoryRetry::finish(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback,
                          HistoryRetryError error) {
  RecoveryStateMachine::RetryEnd end;
  {
    std::lock_guard lock(shared_.mutex);
    end = shared_.recovery.closeRetryAttempt();
  }
  if (end.attempt) {
    AttemptRecorder& recorder = end.attempt->recorder;
    if (end.interrupted) recorder.interrupted();
    recorder.retryFinished(error);
    services_.reports.attemptCompleted(
        end.attempt->context, recorder.record(),
        error != HistoryRetryError::noError ? ControllerPhase::failed : ControllerPhase::ready, platform::steadyNow());
  }
  std::shared_ptr<IRecordingArtifactLease> released;
  {
    std::lock_guard lock(shared_.mutex);
    // The lease is carried out of the lock and dropped afterwards, so its release does not run
    // under the mutex.
    released = shared_.recovery.endRetry();
  }
  released.reset();
  if (services_.history) services_.history->notifyChanged();
  // The caller is answered with the lease gone and no lock held, and `afterRetry` follows last.
  if (callback) callback->onRetryFinished(std::move(entryId), error);
  if (shared_.afterRetry) shared_.afterRetry();
}

}  // namespace murmurquill
