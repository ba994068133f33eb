#pragma once
// The transcriber's shared state and one streaming operation, shared by the service, the
// operation and the session that runs it on the wire. Internal to this area.
//
// Locks, taken in this order when nested and never in reverse: the session lock, the state lock
// (the connection cache's), an operation's lock, a transport's lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/OwnedDeadlineTimer.h"
#include "Services/Transcription/SpeechToTextWebSocket.h"
#include "Services/Transcription/SttV2WebSocketTranscriber.h"
#include "Services/Transcription/TranscriptionInterfaces.h"

namespace murmurquill {

struct SttV2WebSocketTranscriber::Impl {
  struct Operation;

  Impl(std::shared_ptr<IAccessTokenProvider> tokens, std::shared_ptr<IHistoryEntryCreatedSink> history,
       SttConnectionSettings settings);
  ~Impl();

  // Refused (empty) once the service stopped accepting work.
  std::shared_ptr<Operation> createStream(SessionId sessionId);
  // Starts the watchdog, then the session thread, of a started operation.
  void startOperationThreads(Operation& operation);
  // Stops accepting, closes every operation, joins their threads, closes the cached connection
  // gracefully. Idempotent.
  void shutdown();

  std::weak_ptr<Impl> self;
  // Token source, history sink, state lock, cached transport, connection generation, accepting.
  SttConnectionCache cache;
  // Held by a running session for its whole run: one dictation on the wire at a time.
  std::mutex sessionLock;
  // Under the state lock; creation order.
  std::vector<std::shared_ptr<Operation>> operations;
};

struct SttV2WebSocketTranscriber::Impl::Operation final : IStreamingTranscription {
  Operation(std::weak_ptr<Impl> owner, SessionId sessionId);
  ~Operation() override;

  void push(SessionId sessionId, std::vector<std::int16_t> samples) override;
  void start(TranscriptionRequest request, std::unique_ptr<ITranscriptionCallback> callback) override;
  void finish(CapturedAudio audio, bool replayAllowed) override;
  void close() override;

  // The one way an operation is closed; the caller does not hold the operation lock. Only a
  // notified close tells the callback (`cancelled`).
  void closeOperation(bool notify);
  // Reported once: a recorded failure wins over the result; nothing once closed.
  void deliverResult(TranscriptionResult result);
  void deliverFailure(TranscriptionFailureKind kind, std::optional<std::string> detail);
  // Joins the session thread and cancels the watchdog. Not from the session or the watchdog.
  void joinThreads();

  // The request's audio id when present, else the session id's text. Under the operation lock
  // or once started.
  std::string audioId() const;
  std::int64_t nowNs() const;

  std::weak_ptr<Operation> self;
  std::weak_ptr<Impl> owner;
  const SessionId sessionId;
  TranscriptionRequest request;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::int16_t>> pending;
  std::unique_ptr<ITranscriptionCallback> callback;
  std::optional<CapturedAudio> recording;

  std::atomic<bool> closed{false};
  std::atomic<bool> terminated{false};
  std::atomic<bool> started{false};
  std::atomic<bool> finishRequested{false};
  std::atomic<bool> liveStreamAbandoned{false};
  std::atomic<bool> oneShot{false};
  std::atomic<bool> prepared{false};
  // Under the operation lock.
  bool replayAllowed = true;
  bool streamStarted = false;
  bool workerStartFailed = false;
  std::uint64_t pendingSamples = 0;
  std::uint64_t peakPendingSamples = 0;
  std::optional<TranscriptionFailureKind> recordedFailure;
  std::optional<std::int64_t> deadline;     // platform steady clock, ns
  std::optional<std::string> replayReason;  // the session's, for a report the watchdog makes
  std::weak_ptr<SttTransport> transport;

  std::thread sessionThread;

  // Arms the watchdog for `deadline` (none: nothing). Under the operation lock; a deadline moved
  // or cleared later needs no disarming, as the watchdog looks at `deadline` again when it fires.
  // False when no thread can wait for the deadline: nothing would bound the wait for the answer
  // any more, so the operation has failed as one whose threads cannot start (`internalFailure`,
  // live audio abandoned, the deadline gone), and the caller calls `endWithoutWatchdog` once it
  // has let go of the lock.
  [[nodiscard]] bool armWatchdogLocked() noexcept;
  // After a refused arming, without the operation lock: closes the transport, so that the session
  // ends without waiting for a limit, and reports the failure at once when `finish` has come
  // (otherwise `finish` reports it).
  void endWithoutWatchdog() noexcept;
  // Under the operation lock: the operation failed for want of a thread (`internalFailure`) and
  // counts as terminated. True when `finish` already came, so the failure is reported at once.
  bool failWithoutThreadsLocked();

  // The watchdog is a deadline or two per dictation: a shared deadline whose callback runs on the
  // pool, not a thread per stream that sleeps until then.
  OwnedDeadlineTimer<Operation> watchdog;
};

// Thread bodies; they report every outcome through the operation and never throw.
void runStreamingSession(SttV2WebSocketTranscriber::Impl& impl,
                         SttV2WebSocketTranscriber::Impl::Operation& operation) noexcept;
// The watchdog's callback once its deadline passed: a result that did not come in time ends the
// operation.
void onOperationDeadline(SttV2WebSocketTranscriber::Impl::Operation& operation) noexcept;

// `ms` after `nowNs`, in nanoseconds: negative waits count as none, and the sum saturates.
std::int64_t deadlineAfterMs(std::int64_t nowNs, std::int64_t ms);

}  // namespace murmurquill
