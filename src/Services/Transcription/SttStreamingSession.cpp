// What runs on the wire for one streaming operation: its session thread (connect, stream the live
// audio as Ogg Opus, end it, wait for the final message, replay the whole recording once when the
// live stream could not carry it) and its watchdog thread (the operation's deadlines).

#include <algorithm>
#include <climits>
#include <random>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Transcription/OggOpusStreamEncoder.h"
#include "Services/Transcription/SttClientMessages.h"
#include "Services/Transcription/SttFailureClassification.h"
#include "Services/Transcription/SttResultInterpretation.h"
#include "Services/Transcription/SttTranscriberState.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {

using Impl = SttV2WebSocketTranscriber::Impl;
using Operation = SttV2WebSocketTranscriber::Impl::Operation;
using Kind = TranscriptionFailureKind;

namespace {

constexpr std::size_t sliceSamples = 320;  // 20 ms at 16 kHz
constexpr std::int64_t pollNs = 20'000'000;
constexpr std::int64_t pendingAudioIdLifetimeNs = 120'000'000'000;
// Under a test's clock waits are sliced so that a clock that jumps ahead is noticed within a
// slice; on the real clock a wait lasts until its deadline or a change (a warm-up backing off
// while the service cannot be reached must not wake fifty times a second).
constexpr auto waitSlice = std::chrono::milliseconds(20);

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

// One wait until `deadlineNs` (a `platform::steadyNowNs` time) or a notification; at most a
// slice while a test's clock runs.
template <typename Lock>
void waitSliceUntil(std::condition_variable& cv, Lock& lock, std::int64_t deadlineNs) {
  const std::int64_t left = deadlineNs - platform::steadyNowNs();
  if (left <= 0) return;
  const auto deadline = platform::steadyNow() + std::chrono::nanoseconds(left);
  cv.wait_for(lock, std::min<std::chrono::nanoseconds>(platform::waitSliceUntil(deadline, waitSlice),
                                                       std::chrono::nanoseconds(left)));
}

std::uint32_t sendTimed(SttTransport& transport, const std::vector<std::uint8_t>& bytes, std::int64_t& uploadNs) {
  const std::int64_t before = platform::steadyNowNs();
  const std::uint32_t error = transport.sendBinary(bytes.data(), bytes.size());
  uploadNs += platform::steadyNowNs() - before;
  return error;
}

// What one session keeps while it runs.
struct SessionState {
  std::shared_ptr<SttTransport> transport;
  bool streamOpen = false;
  bool awaitingFinal = false;
  std::optional<std::string> replayReason;
  std::uint64_t liveSamples = 0;
  std::int64_t encodingNs = 0;
  std::int64_t uploadNs = 0;
  std::int64_t audioEndNs = 0;
  std::optional<std::string> rememberedTranscription;
  std::optional<OggOpusStreamEncoder> encoder;
  std::string audioId;
};

class Session {
 public:
  Session(Impl& impl, Operation& operation) : impl_(impl), op_(operation) {}

  void run(std::unique_lock<std::mutex>& sessionLock);

 private:
  void runWarmUp(std::unique_lock<std::mutex>& sessionLock);
  void checkRequest();
  void connect();
  void stepCheck();
  void streamLoop();
  bool endAudio();  // false: no audio went out, replay instead
  void finalWait();
  void replayWithoutAudio();
  bool tryLocalFallback(Kind kind);
  void takeRecordingForReplay(std::string reason);
  void failOnError(const SttServerMessage& message) const;
  void cancelWireStream();
  void reportFailure(Kind kind);
  void cleanUp();
  void closeTransport() {
    if (s_.transport) s_.transport->close();
  }

  Impl& impl_;
  Operation& op_;
  SessionState s_;
};

void Session::stepCheck() {
  if (op_.closed) failWorker(Kind::cancelled);
  {
    std::lock_guard lock(op_.mutex);
    if (op_.recordedFailure) failWorker(*op_.recordedFailure);
  }
  if (s_.transport) {
    if (auto failure = s_.transport->recordedFailure()) failWorker(*failure);
    if (s_.transport->closed()) failWorker(Kind::networkFailed);
  }
}

void Session::checkRequest() {
  std::lock_guard lock(op_.mutex);
  const TranscriptionRequest& r = op_.request;
  if (r.sessionId != op_.sessionId || r.sessionId.isNil()) failWorker(Kind::invalidRequest);
  if (r.intent == RecordingIntent::edit && (!r.editContext || r.editContext->selectedText.empty())) {
    failWorker(Kind::invalidRequest);
  }
  s_.audioId = op_.audioId();
}

void Session::connect() {
  SttOpenRequest open;
  bool watched = true;
  {
    std::lock_guard lock(op_.mutex);
    open.sttUrl = op_.request.sttUrl;
    open.connectTimeoutMs = op_.request.connectTimeoutMs;
    // A replay or a stored recording has no stop-to-audio-end limit; the connection attempt
    // itself is still bounded, so a hung token fetch or handshake ends in an answer.
    if (op_.finishRequested && !op_.deadline) {
      op_.deadline = deadlineAfterMs(op_.nowNs(), op_.request.stopToAudioEndTimeoutMs);
      watched = op_.armWatchdogLocked();
    }
  }
  op_.changed.notify_all();
  if (!watched) op_.endWithoutWatchdog();
  open.sessionId = op_.sessionId;
  open.closed = &op_.closed;
  open.adoptTransport = [this](const std::shared_ptr<SttTransport>& t) {
    std::lock_guard lock(op_.mutex);
    op_.transport = t;
  };
  s_.transport.reset();
  auto transport = openSttWebSocket(impl_.cache, open);
  {
    std::lock_guard lock(op_.mutex);
    op_.transport = transport;
  }
  s_.transport = std::move(transport);
  stepCheck();
  const std::int64_t now = op_.nowNs();
  s_.transport->prunePendingAudioIds(now - pendingAudioIdLifetimeNs);
  s_.transport->notePendingAudioId(s_.audioId, now);
  // A reused connection may still hold what an earlier dictation's stream left behind (a late
  // error, a cancel acknowledgement); none of it concerns this one.
  s_.transport->discardQueuedMessages();

  TranscriptionRequest request;
  {
    std::lock_guard lock(op_.mutex);
    request = op_.request;
  }
  if (s_.transport->sendText(makeConfigMessage(request)) != 0) failWorker(Kind::networkFailed);
  if (s_.transport->sendText(makeAudioStartMessage(request)) != 0) failWorker(Kind::networkFailed);
  s_.streamOpen = true;
  writeRecordingDiagnostic("stage=stream_started session=", formatUuid(op_.sessionId),
                           " replay=", s_.replayReason.has_value());
  {
    std::lock_guard lock(op_.mutex);
    op_.streamStarted = true;
    if (s_.replayReason || op_.oneShot) {
      op_.deadline.reset();  // the connection limit ends with the connection
    } else if (op_.finishRequested) {
      op_.deadline = deadlineAfterMs(op_.nowNs(), op_.request.stopToAudioEndTimeoutMs);
      watched = op_.armWatchdogLocked();
    }
  }
  op_.changed.notify_all();
  if (!watched) op_.endWithoutWatchdog();
  s_.encoder.emplace(OggOpusStreamEncoder::create());
}

void Session::failOnError(const SttServerMessage& message) const {
  if (message.kind != SttServerMessageKind::error) return;
  // An error that names another dictation is a leftover of that one, not a verdict on this.
  if (message.audioId && *message.audioId != s_.audioId) return;
  failWorker(errorMessageFailureKind(message.text));
}

void Session::streamLoop() {
  for (;;) {
    stepCheck();
    while (auto queued = s_.transport->takeMessage()) failOnError(queued->message);

    std::optional<std::vector<std::int16_t>> chunk;
    bool finishSeen = false;
    {
      std::unique_lock lock(op_.mutex);
      const std::int64_t until = saturatingAdd(op_.nowNs(), pollNs);
      while (!op_.closed && !op_.finishRequested && op_.pending.empty() && op_.nowNs() < until) {
        waitSliceUntil(op_.changed, lock, until);
      }
      if (!op_.pending.empty()) {
        chunk = std::move(op_.pending.front());
        op_.pending.pop_front();
        op_.pendingSamples -= std::min<std::uint64_t>(op_.pendingSamples, chunk->size());
      } else {
        finishSeen = op_.finishRequested;
      }
    }
    if (!chunk) {
      if (finishSeen) return;
      continue;
    }
    for (std::size_t at = 0; at < chunk->size(); at += sliceSamples) {
      if (op_.closed) failWorker(Kind::cancelled);
      stepCheck();
      const std::size_t count = std::min(sliceSamples, chunk->size() - at);
      const std::int64_t before = platform::steadyNowNs();
      std::vector<std::uint8_t> pages = s_.encoder->encode(chunk->data() + at, count);
      s_.encodingNs += platform::steadyNowNs() - before;
      stepCheck();
      if (!pages.empty() && sendTimed(*s_.transport, pages, s_.uploadNs) != 0) failWorker(Kind::networkFailed);
    }
    s_.liveSamples += chunk->size();
  }
}

bool Session::endAudio() {
  stepCheck();
  const bool mayReplay = !s_.replayReason && !op_.oneShot;
  const std::int64_t before = platform::steadyNowNs();
  std::vector<std::uint8_t> pages = s_.encoder->finish();
  s_.encodingNs += platform::steadyNowNs() - before;
  stepCheck();
  if (!pages.empty() && sendTimed(*s_.transport, pages, s_.uploadNs) != 0) failWorker(Kind::networkFailed);
  stepCheck();
  if ((s_.liveSamples == 0 || s_.encoder->audioPageCount() == 0) && mayReplay) return false;
  {
    std::lock_guard lock(op_.mutex);
    if (op_.closed) failWorker(Kind::cancelled);
    s_.streamOpen = false;
    s_.awaitingFinal = true;
  }
  if (s_.transport->sendText(makeAudioEndMessage()) != 0) failWorker(Kind::networkFailed);
  s_.audioEndNs = platform::steadyNowNs();
  writeRecordingDiagnostic("stage=audio_end_sent session=", formatUuid(op_.sessionId),
                           " encoding_ms=", s_.encodingNs / 1000000, " upload_ms=", s_.uploadNs / 1000000);
  s_.transport->notePendingAudioId(s_.audioId, s_.audioEndNs);
  bool watched = true;
  {
    std::lock_guard lock(op_.mutex);
    if (!op_.closed) {
      op_.deadline = deadlineAfterMs(s_.audioEndNs, op_.request.audioEndToResultTimeoutMs);
      watched = op_.armWatchdogLocked();
    }
  }
  op_.changed.notify_all();
  if (!watched) op_.endWithoutWatchdog();
  return true;
}

void Session::finalWait() {
  for (;;) {
    if (op_.closed) failWorker(Kind::cancelled);
    std::optional<QueuedSttMessage> queued = s_.transport->takeMessage();
    if (!queued) {
      stepCheck();
      std::unique_lock lock(s_.transport->mutex());
      const std::int64_t until = saturatingAdd(platform::steadyNowNs(), pollNs);
      // Woken by every queued message and by the transport closing.
      waitSliceUntil(s_.transport->changed(), lock, until);
      continue;
    }
    SttServerMessage& message = queued->message;
    failOnError(message);
    if (!message.audioId || *message.audioId != s_.audioId) continue;
    if (message.kind == SttServerMessageKind::transcription) {
      s_.rememberedTranscription = message.text;
      continue;
    }
    if (message.kind != SttServerMessageKind::processed) continue;
    s_.awaitingFinal = false;
    TranscriptionRequest request;
    {
      std::lock_guard lock(op_.mutex);
      request = op_.request;
    }
    TranscriptionResult result =
        interpretSttResult(request, std::move(message), std::move(s_.rememberedTranscription), s_.audioEndNs);
    result.replayReason = s_.replayReason;
    if (s_.audioEndNs <= queued->receivedNs)
      result.streamTiming = TranscriptionStreamTiming{s_.audioEndNs, queued->receivedNs};
    op_.deliverResult(std::move(result));
    return;
  }
}

// Under no lock; throws when the recording cannot be sent again.
void Session::takeRecordingForReplay(std::string reason) {
  {
    std::lock_guard lock(op_.mutex);
    if (!op_.replayAllowed) failWorker(Kind::networkFailed);
    if (!op_.recording || op_.recording->samples.empty()) failWorker(Kind::invalidRequest);
    op_.pending.clear();
    op_.pending.push_back(op_.recording->samples);
    op_.pendingSamples = op_.recording->samples.size();
    op_.peakPendingSamples = std::max(op_.peakPendingSamples, op_.pendingSamples);
    op_.deadline.reset();
    op_.replayReason = reason;
  }
  op_.changed.notify_all();
  s_.replayReason = std::move(reason);
  s_.encoder.reset();
}

void Session::replayWithoutAudio() {
  cancelWireStream();
  takeRecordingForReplay(s_.liveSamples > 0 ? "no_audio_pages" : "no_live_samples");
}

bool Session::tryLocalFallback(Kind kind) {
  if (kind != Kind::connectionTimeout && kind != Kind::networkFailed) return false;
  if (op_.closed || s_.replayReason || op_.oneShot || op_.finishRequested || s_.awaitingFinal) return false;
  {
    std::lock_guard lock(op_.mutex);
    op_.liveStreamAbandoned = true;
    op_.pending.clear();
    op_.pendingSamples = 0;
    op_.deadline.reset();
  }
  op_.changed.notify_all();
  writeRecordingDiagnostic("stage=stream_local_only session=", formatUuid(op_.sessionId),
                           " failure=", static_cast<std::int32_t>(kind));
  closeTransport();
  s_.streamOpen = false;
  {
    std::unique_lock lock(op_.mutex);
    op_.changed.wait(lock, [&] { return op_.finishRequested || op_.closed; });
  }
  if (op_.closed) failWorker(Kind::cancelled);
  {
    std::lock_guard lock(op_.mutex);
    op_.recordedFailure.reset();
  }
  takeRecordingForReplay(kind == Kind::connectionTimeout ? "connection_timeout" : "network");
  return true;
}

void Session::cancelWireStream() {
  if (!s_.transport) return;
  if (op_.closed) s_.transport->forgetPendingAudioId(s_.audioId);
  if (s_.transport->closed() || !(s_.streamOpen || (s_.awaitingFinal && op_.closed))) return;
  s_.streamOpen = false;
  s_.awaitingFinal = false;
  if (s_.transport->sendText(makeAudioCancelMessage()) == 0) {
    std::int64_t limit = 0;
    {
      std::lock_guard lock(op_.mutex);
      limit = deadlineAfterMs(platform::steadyNowNs(), op_.request.connectTimeoutMs);
    }
    std::unique_lock lock(s_.transport->mutex());
    for (;;) {
      if (auto queued = s_.transport->takeMessageLocked()) {
        if (queued->message.kind == SttServerMessageKind::audioCanceled && queued->message.audioId == s_.audioId) {
          return;  // the connection stays open for the next dictation
        }
        continue;
      }
      if (s_.transport->closed() || platform::steadyNowNs() >= limit) break;
      waitSliceUntil(s_.transport->changed(), lock, limit);
    }
  }
  s_.transport->close();
}

void Session::reportFailure(Kind kind) {
  if (kind != Kind::cancelled) closeTransport();
  {
    std::unique_lock lock(op_.mutex);
    op_.liveStreamAbandoned = true;
    op_.pending.clear();
    op_.pendingSamples = 0;
    // Never while the user is still recording: the report waits for the end of the recording.
    op_.changed.wait(lock, [&] { return op_.finishRequested || op_.closed; });
  }
  op_.deliverFailure(kind, s_.replayReason);
}

void Session::cleanUp() {
  try {
    cancelWireStream();
  } catch (...) {
    // A stream that cannot be cancelled politely is closed; nothing of it is kept.
    closeTransport();
  }
  std::uint64_t peak = 0;
  {
    std::lock_guard lock(op_.mutex);
    op_.pending.clear();
    op_.pendingSamples = 0;
    op_.recording.reset();
    op_.terminated = true;
    op_.deadline.reset();
    peak = op_.peakPendingSamples;
  }
  writeRecordingDiagnostic("stage=stream_terminal session=", formatUuid(op_.sessionId),
                           " cancelled=", op_.closed.load(), " peak_pending_samples=", peak);
  op_.changed.notify_all();
}

void Session::run(std::unique_lock<std::mutex>& sessionLock) {
  if (op_.prepared) {
    runWarmUp(sessionLock);
    return;
  }
  std::optional<Kind> failure;
  try {
    checkRequest();
    for (;;) {
      try {
        connect();
        streamLoop();
        if (!endAudio()) {
          replayWithoutAudio();
          continue;
        }
        finalWait();
        break;
      } catch (const WorkerFailure& f) {
        if (!tryLocalFallback(f.kind)) throw;
      }
    }
  } catch (const WorkerFailure& f) {
    failure = f.kind;
  } catch (const AccessTokenNetworkError&) {
    failure = Kind::networkFailed;
  } catch (...) {
    writeRecordingDiagnostic("stage=stt_session_failed reason=", platform::currentExceptionKind());
    failure = Kind::internalFailure;
  }
  if (failure) {
    try {
      reportFailure(*failure);
    } catch (...) {
      // Telling the failure is the last thing the session does; clean-up follows whatever the receiver did.
    }
  }
  cleanUp();
}

void Session::runWarmUp(std::unique_lock<std::mutex>& sessionLock) {
  thread_local std::mt19937 random{std::random_device{}()};
  unsigned failures = 0;
  while (!op_.closed) {
    try {
      SttOpenRequest open;
      TranscriptionRequest request;
      {
        std::lock_guard lock(op_.mutex);
        request = op_.request;
      }
      open.sttUrl = request.sttUrl;
      open.connectTimeoutMs = request.connectTimeoutMs;
      open.sessionId = op_.sessionId;
      open.closed = &op_.closed;
      open.adoptTransport = [this](const std::shared_ptr<SttTransport>& t) {
        std::lock_guard lock(op_.mutex);
        op_.transport = t;
      };
      s_.transport = openSttWebSocket(impl_.cache, open);
      {
        std::lock_guard lock(op_.mutex);
        op_.transport = s_.transport;
      }
      if (s_.transport->sendText(makeConfigMessage(request)) != 0) failWorker(Kind::networkFailed);
      break;
    } catch (...) {
      writeRecordingDiagnostic("stage=stt_warm_up_failed action=retry reason=", platform::currentExceptionKind());
    }
    {
      std::lock_guard lock(op_.mutex);
      if (auto t = op_.transport.lock()) t->close();
    }
    s_.transport.reset();
    if (op_.closed) break;
    const SttBackoffRange range = sttWarmUpBackoff(failures++);
    const double seconds = std::uniform_real_distribution<double>(range.low, range.high)(random);
    const std::int64_t until = saturatingAdd(platform::steadyNowNs(), static_cast<std::int64_t>(seconds * 1e9));
    sessionLock.unlock();
    {
      std::unique_lock lock(op_.mutex);
      while (!op_.closed && platform::steadyNowNs() < until) waitSliceUntil(op_.changed, lock, until);
    }
    sessionLock.lock();
  }
  s_.transport.reset();
  {
    std::lock_guard lock(op_.mutex);
    op_.terminated = true;
  }
  op_.changed.notify_all();
}

}  // namespace

void runStreamingSession(Impl& impl, Operation& operation) noexcept {
  try {
    std::unique_lock sessionLock(impl.sessionLock);
    Session session(impl, operation);
    session.run(sessionLock);
  } catch (...) {
    // Nothing is left to report to: the session reports through the operation.
    {
      std::lock_guard lock(operation.mutex);
      operation.terminated = true;
    }
    operation.changed.notify_all();
  }
}

void onOperationDeadline(Operation& operation) noexcept {
  std::unique_lock lock(operation.mutex);
  if (operation.terminated || !operation.deadline) return;
  if (platform::steadyNowNs() < *operation.deadline) {
    // Moved later since it was armed.
    if (operation.armWatchdogLocked()) return;
    lock.unlock();
    operation.endWithoutWatchdog();
    return;
  }
  operation.recordedFailure = Kind::resultTimeout;
  operation.deadline.reset();
  auto transport = operation.transport.lock();
  // The watchdog answers itself: the session may be stuck where no closing reaches it (a token
  // fetch), and the dictation must not wait for it. The session then finds the callback gone.
  const bool report = operation.finishRequested && !operation.closed;
  const std::optional<std::string> detail = operation.replayReason;
  lock.unlock();
  if (transport) transport->close();
  transport.reset();
  if (report) operation.deliverFailure(Kind::resultTimeout, detail);
}

}  // namespace murmurquill
