#include "Services/Transcription/SttV2WebSocketTranscriber.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Transcription/SttTranscriberState.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

using Impl = SttV2WebSocketTranscriber::Impl;
using Operation = SttV2WebSocketTranscriber::Impl::Operation;

namespace {

// A random version-4 identifier: a prepared stream must never share a dictation's id.
SessionId randomSessionId() {
  std::random_device device;
  SessionId id;
  for (std::size_t i = 0; i < id.bytes.size(); i += 4) {
    const std::uint32_t value = device();
    for (std::size_t j = 0; j < 4; ++j) id.bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace

std::int64_t deadlineAfterMs(std::int64_t nowNs, std::int64_t ms) {
  const std::int64_t clamped = std::clamp<std::int64_t>(ms, 0, INT64_MAX / 1000000);
  return nowNs > INT64_MAX - clamped * 1000000 ? INT64_MAX : nowNs + clamped * 1000000;
}

SttBackoffRange sttWarmUpBackoff(unsigned failures) {
  const double base = failures >= 6 ? 60.0 : std::min(60.0, static_cast<double>(1u << failures));
  return {base >= 60.0 ? 42.0 : base, std::min(1.3 * base, 60.0)};
}

// --- operation ------------------------------------------------------------------------------------

Operation::Operation(std::weak_ptr<Impl> owner, SessionId sessionId) : owner(std::move(owner)), sessionId(sessionId) {}

Operation::~Operation() {
  if (!terminated) closeOperation(false);
  joinThreads();
}

std::int64_t Operation::nowNs() const { return platform::steadyNowNs(); }

std::string Operation::audioId() const { return request.audioId ? *request.audioId : formatUuid(sessionId); }

void Operation::closeOperation(bool notify) {
  std::unique_ptr<ITranscriptionCallback> told;
  bool watched = true;
  {
    std::lock_guard lock(mutex);
    if (closed.exchange(true)) return;
    if (notify) {
      told = std::move(callback);
    } else {
      callback.reset();
    }
    pending.clear();
    pendingSamples = 0;
    // A closed dictation gets no history notification.
    if (auto t = transport.lock()) t->forgetPendingAudioId(audioId());
    if (!started) {
      terminated = true;
    } else if (!terminated) {
      // The session gets this long to end its stream on the wire before the watchdog cuts it.
      deadline = deadlineAfterMs(nowNs(), request.connectTimeoutMs);
      watched = armWatchdogLocked();
    }
  }
  changed.notify_all();
  if (!watched) endWithoutWatchdog();
  if (told) {
    try {
      told->onFailure({sessionId, TranscriptionFailureKind::cancelled, std::nullopt});
    } catch (...) {
      writeRecordingDiagnostic("stage=transcription_callback_failed callback=cancelled dropped=rest_of_callback");
    }
  }
}

void Operation::close() { closeOperation(false); }

void Operation::push(SessionId id, std::vector<std::int16_t> samples) {
  if (id != sessionId || closed || finishRequested || liveStreamAbandoned) return;
  try {
    {
      std::lock_guard lock(mutex);
      if (closed || finishRequested || liveStreamAbandoned) return;
      const std::size_t count = samples.size();
      pending.push_back(std::move(samples));
      pendingSamples += count;
      peakPendingSamples = std::max(peakPendingSamples, pendingSamples);
    }
    changed.notify_all();
  } catch (...) {
    writeRecordingDiagnostic("stage=transcription_audio_push_failed action=abandon_stream reason=",
                             platform::currentExceptionKind());
    {
      std::lock_guard lock(mutex);
      recordedFailure = TranscriptionFailureKind::internalFailure;
      liveStreamAbandoned = true;
    }
    changed.notify_all();
  }
}

void Operation::start(TranscriptionRequest newRequest, std::unique_ptr<ITranscriptionCallback> newCallback) {
  if (started.exchange(true) || closed) return;  // the callback goes uncalled
  bool unwatched = false;
  {
    std::lock_guard lock(mutex);
    request = std::move(newRequest);
    callback = std::move(newCallback);
    // A finish that came first armed its limit with the defaults; the request's own limit holds.
    if (finishRequested && !oneShot && !liveStreamAbandoned) {
      deadline = deadlineAfterMs(nowNs(), request.stopToAudioEndTimeoutMs);
      // Without its limit the session is not started at all: the failure is told at once, since
      // the finish came first.
      unwatched = !armWatchdogLocked() && failWithoutThreadsLocked();
    }
  }
  if (unwatched) {
    changed.notify_all();
    deliverFailure(TranscriptionFailureKind::internalFailure, std::nullopt);
    return;
  }
  auto impl = owner.lock();
  if (!impl) {
    closeOperation(false);
    return;
  }
  impl->startOperationThreads(*this);
}

void Operation::finish(CapturedAudio audio, bool allowReplay) {
  bool startFailed = false;
  bool watched = true;
  {
    std::lock_guard lock(mutex);
    if (finishRequested || closed) return;
    recording = std::move(audio);
    if (recording->sampleRate != 16000 || recording->channels != 1 || recording->bitsPerSample != 16 ||
        recording->sessionId != sessionId) {
      recordedFailure = TranscriptionFailureKind::invalidRequest;
    }
    replayAllowed = allowReplay;
    finishRequested = true;
    // Armed also before the stream got on the wire: a connection attempt that hangs (a token
    // fetch, a handshake) must not leave the dictation without an answer.
    // A stored recording on the wire is bounded only after "audio_end"; before it got there, the
    // same limit bounds the connection attempt.
    if (!liveStreamAbandoned && (!oneShot || !streamStarted)) {
      deadline = deadlineAfterMs(nowNs(), request.stopToAudioEndTimeoutMs);
      watched = armWatchdogLocked();
    }
    startFailed = workerStartFailed;
  }
  changed.notify_all();
  if (!watched) {
    endWithoutWatchdog();
  } else if (startFailed) {
    deliverFailure(TranscriptionFailureKind::internalFailure, std::nullopt);
  }
}

void Operation::deliverResult(TranscriptionResult result) {
  std::unique_ptr<ITranscriptionCallback> told;
  std::optional<TranscriptionFailureKind> failure;
  {
    std::lock_guard lock(mutex);
    if (closed) return;
    deadline.reset();
    told = std::move(callback);
    failure = recordedFailure;
  }
  if (!told) return;
  try {
    if (failure) {
      told->onFailure({sessionId, *failure, result.replayReason});
    } else {
      told->onResult(std::move(result));
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=transcription_callback_failed callback=outcome dropped=rest_of_callback");
  }
}

void Operation::deliverFailure(TranscriptionFailureKind kind, std::optional<std::string> detail) {
  std::unique_ptr<ITranscriptionCallback> told;
  {
    std::lock_guard lock(mutex);
    if (recordedFailure) kind = *recordedFailure;
    if (!closed) told = std::move(callback);
  }
  if (!told) return;
  try {
    told->onFailure({sessionId, kind, std::move(detail)});
  } catch (...) {
    writeRecordingDiagnostic("stage=transcription_callback_failed callback=failure dropped=rest_of_callback");
  }
}

void Operation::joinThreads() {
  const auto me = std::this_thread::get_id();
  // Joining a thread from itself would deadlock; the contract keeps the last owner off these
  // threads, so this only guards against a misuse.
  if (sessionThread.joinable()) {
    if (sessionThread.get_id() == me) {
      sessionThread.detach();
    } else {
      sessionThread.join();
    }
  }
  {
    std::lock_guard lock(mutex);
    terminated = true;
  }
  changed.notify_all();
  // Waits for a deadline's callback in progress; none starts after it.
  watchdog.cancel();
}

bool Operation::armWatchdogLocked() noexcept {
  if (!deadline || terminated) return true;
  try {
    watchdog.arm(std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::nanoseconds(*deadline))),
                 self, &onOperationDeadline);
    return true;
  } catch (...) {
    writeRecordingDiagnostic("stage=transcription_watchdog_unavailable action=fail_stream reason=",
                             platform::currentExceptionKind());
  }
  // An earlier verdict (an invalid recording) stays the one reported.
  if (!recordedFailure) recordedFailure = TranscriptionFailureKind::internalFailure;
  liveStreamAbandoned = true;
  pending.clear();
  pendingSamples = 0;
  deadline.reset();
  return false;
}

void Operation::endWithoutWatchdog() noexcept {
  std::shared_ptr<SttTransport> cut;
  bool report = false;
  std::optional<std::string> detail;
  try {
    std::lock_guard lock(mutex);
    cut = transport.lock();
    report = finishRequested && !closed;
    detail = replayReason;
  } catch (...) {
    // Without the detail the failure is still reported.
  }
  changed.notify_all();
  if (cut) cut->close();
  cut.reset();
  if (!report) return;
  try {
    deliverFailure(TranscriptionFailureKind::internalFailure, std::move(detail));
  } catch (...) {
    // deliverFailure swallows the callback's exceptions; nothing else of it throws in practice.
  }
}

bool Operation::failWithoutThreadsLocked() {
  workerStartFailed = true;
  liveStreamAbandoned = true;
  recordedFailure = TranscriptionFailureKind::internalFailure;
  pending.clear();
  pendingSamples = 0;
  deadline.reset();
  terminated = true;
  return finishRequested;
}

// --- shared state ---------------------------------------------------------------------------------

Impl::Impl(std::shared_ptr<IAccessTokenProvider> tokens, std::shared_ptr<IHistoryEntryCreatedSink> history,
           SttConnectionSettings settings)
    : cache(std::move(tokens), std::move(history), std::move(settings)) {}

Impl::~Impl() { shutdown(); }

std::shared_ptr<Operation> Impl::createStream(SessionId sessionId) {
  auto operation = std::make_shared<Operation>(self, sessionId);
  operation->self = operation;
  std::vector<std::shared_ptr<Operation>> pruned;  // destroyed after the lock
  {
    std::lock_guard lock(cache.stateMutex());
    if (!cache.acceptingLocked()) return {};
    for (const auto& listed : operations) {
      if (listed->prepared) listed->closeOperation(false);
    }
    for (auto& listed : operations) {
      if (listed->terminated) pruned.push_back(std::move(listed));
    }
    std::erase(operations, nullptr);
    operations.push_back(operation);
  }
  return operation;
}

void Impl::startOperationThreads(Operation& operation) {
  std::unique_lock lock(cache.stateMutex());
  if (!cache.acceptingLocked()) {
    operation.closeOperation(false);
    return;
  }
  try {
    // The thread keeps the transcriber's state until it has let go of its session lock: a stream
    // that ended leaves the list at the next stream's creation while its thread still finishes,
    // and its client may hold it past the transcriber.
    operation.sessionThread = platform::startThread(
        platform::ThreadRole::worker, [keep = self.lock(), this, &operation] { runStreamingSession(*this, operation); });
  } catch (const std::system_error&) {
    bool finished = false;
    {
      std::lock_guard operationLock(operation.mutex);
      finished = operation.failWithoutThreadsLocked();
    }
    operation.changed.notify_all();
    lock.unlock();
    if (finished) operation.deliverFailure(TranscriptionFailureKind::internalFailure, std::nullopt);
  }
}

void Impl::shutdown() {
  std::vector<std::shared_ptr<Operation>> taken;
  std::shared_ptr<SttTransport> cached;
  {
    std::lock_guard lock(cache.stateMutex());
    cached = cache.stopAcceptingLocked();
    taken = std::move(operations);
    operations.clear();
  }
  for (const auto& operation : taken) operation->closeOperation(false);
  for (const auto& operation : taken) operation->joinThreads();
  if (cached) cached->shutdown();
}

// --- service --------------------------------------------------------------------------------------

SttV2WebSocketTranscriber::SttV2WebSocketTranscriber(std::shared_ptr<IAccessTokenProvider> tokens,
                                                     std::shared_ptr<IHistoryEntryCreatedSink> history,
                                                     SttConnectionSettings settings)
    : impl_(std::make_shared<Impl>(std::move(tokens), std::move(history), std::move(settings))) {
  impl_->self = impl_;
}

SttV2WebSocketTranscriber::~SttV2WebSocketTranscriber() {
  impl_->shutdown();
  impl_.reset();
}

TranscriptionCapabilities SttV2WebSocketTranscriber::capabilities() const { return {true, true, true}; }

std::shared_ptr<IStreamingTranscription> SttV2WebSocketTranscriber::createStream(SessionId sessionId) {
  return impl_->createStream(sessionId);
}

void SttV2WebSocketTranscriber::transcribe(TranscriptionRequest request,
                                           std::unique_ptr<ITranscriptionCallback> callback) {
  if (!callback) return;
  auto operation = impl_->createStream(request.sessionId);
  if (!operation) return;
  operation->oneShot = true;
  CapturedAudio audio = request.audio;
  operation->push(request.sessionId, audio.samples);
  operation->start(std::move(request), std::move(callback));
  operation->finish(std::move(audio), true);
}

void SttV2WebSocketTranscriber::cancel(SessionId sessionId) {
  std::lock_guard lock(impl_->cache.stateMutex());
  for (const auto& operation : impl_->operations) {
    if (operation->sessionId == sessionId) operation->closeOperation(false);
  }
}

void SttV2WebSocketTranscriber::closeAll() {
  std::vector<std::shared_ptr<Operation>> listed;
  std::shared_ptr<SttTransport> cached;
  {
    std::lock_guard lock(impl_->cache.stateMutex());
    listed = impl_->operations;
    cached = impl_->cache.cachedTransportLocked();
  }
  for (const auto& operation : listed) operation->closeOperation(operation->oneShot);
  for (const auto& operation : listed) {
    std::lock_guard lock(operation->mutex);
    if (auto t = operation->transport.lock()) t->close();
  }
  if (cached) cached->close();
}

void SttV2WebSocketTranscriber::closePreparedStreams() {
  std::lock_guard lock(impl_->cache.stateMutex());
  for (const auto& operation : impl_->operations) {
    if (operation->prepared) operation->closeOperation(false);
    std::lock_guard operationLock(operation->mutex);
    if (auto t = operation->transport.lock()) t->close();
  }
  if (auto cached = impl_->cache.cachedTransportLocked()) cached->close();
}

void SttV2WebSocketTranscriber::openPreparedStream(TranscriptionRequest request) {
  request.sessionId = randomSessionId();
  auto operation = impl_->createStream(request.sessionId);
  if (!operation) return;
  operation->prepared = true;
  operation->start(std::move(request), nullptr);
}

void SttV2WebSocketTranscriber::invalidateConnections() { impl_->cache.invalidateConnections(); }

}  // namespace murmurquill
