#pragma once
// The history retry: a row whose transcription failed is transcribed again from its kept
// recording, nothing inserted. Its steps, each posted to the controller's executor once the store
// or the service answers:
//
//   start → the row is marked pending (`pendingWritten`) → its recording is read back
//   (`recordingLoaded`) → transcribed (`answered` or `failed`) → the row is written with the new
//   transcript, the failure, or what it was before an interruption → `finish` answers the caller.
//
// Every step that finds the retry interrupted (the system stopped automatic transcription) ends it
// as cancelled, the row put back as it was. Where the retry stands, its analytics attempt and the
// recording's lease are `RecoveryStateMachine`'s retry part, guarded by the controller's lock like
// the rest of the controller's state; this object takes that lock for each read or write and
// calls the stores and services without it.
//
// The object lives inside the controller; `start` is given it as a pointer sharing the
// controller's lifetime, so an answer that arrives after the controller is gone is dropped (the
// caller's callback destroyed unreported), as every other answer the controller waits for is.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Services/Dictation/AttemptReporter.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Dictation/RecoveryStateMachine.h"

namespace murmurquill {

class HistoryRetry {
 public:
  // The stores and services a retry calls.
  struct Services {
    ISerialExecutor& executor;
    IConfigurationProvider& configuration;
    IHistoryStore* history = nullptr;
    IRecordingArtifactStore* artifacts = nullptr;
    ITranscriptionService* transcription = nullptr;
    IHistoryService* historyEvents = nullptr;
    const AttemptReporter& reports;
  };
  // What it shares with the controller, read and written under the controller's lock.
  struct Shared {
    std::mutex& mutex;
    RecoveryStateMachine& recovery;
    IDictionaryDataSession* const& dictionary;
    IToneDataSession* const& tone;
    // Read under the lock: the controller cannot take a retry now (it is unavailable, or an
    // attempt runs or is being prepared).
    std::function<bool()> controllerBusy;
    // Called once a retry finished, without the lock.
    std::function<void()> afterRetry;
  };

  HistoryRetry(Services services, Shared shared) : services_(services), shared_(std::move(shared)) {}
  HistoryRetry(const HistoryRetry&) = delete;
  HistoryRetry& operator=(const HistoryRetry&) = delete;

  // Retries the row `entryId`; `self` is this object, sharing its owner's lifetime. The caller
  // hears once, through `callback`, unless the owner goes first.
  void start(const std::shared_ptr<HistoryRetry>& self, std::string entryId,
             std::unique_ptr<IHistoryRetryCallback> callback);

  // The steps, posted as the stores and services answer.
  void pendingWritten(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback, HistoryMutationResult result);
  void recordingLoaded(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback,
                       RecordingArtifactLoadResult result);
  void answered(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback, TranscriptionResult result);
  void failed(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback, TranscriptionFailure failure);
  void finish(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback, HistoryRetryError error);

 private:
  class Answer;
  class ItemAnswer;
  class PendingCallback;
  class ArtifactCallback;
  class TranscriptionCallback;
  class TerminalCallback;

  bool interrupted() const;
  // The retry's attempt records `step`, under the lock, when it is open.
  template <class Step>
  void record(Step step) {
    std::lock_guard lock(shared_.mutex);
    if (AttemptRecorder* recorder = shared_.recovery.retryRecorder()) step(*recorder);
  }
  void writeFailure(const std::string& entryId, std::unique_ptr<IHistoryRetryCallback> callback, std::string error,
                    std::string errorKey);
  // The row's last write, after which `finish` answers with `error` (or the store's failure).
  std::unique_ptr<IHistoryMutationCallback> terminal(const std::string& entryId,
                                                     std::unique_ptr<IHistoryRetryCallback> callback,
                                                     HistoryRetryError error);

  Services services_;
  Shared shared_;
  // This object as `start` was given it, handed to each answer's adapter; set and read on the
  // executor only.
  std::weak_ptr<HistoryRetry> self_;
};

}  // namespace murmurquill
