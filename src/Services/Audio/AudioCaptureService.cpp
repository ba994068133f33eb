// The public face of the capture service: the queue of starts, stop, cancel and confirm, the
// preferred device and its prepared client, level publishing and the recording file.

#include "Services/Audio/AudioCaptureService.h"

#include "Services/Audio/Recordings/AudioCaptureInterlock.h"
#include "Services/Audio/AudioCaptureServiceState.h"
#include "Services/Audio/StageFailureRecording.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Audio/RecordingOutputMute.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

namespace hr = platform::hr;
using platform::hresult;

namespace {

constexpr std::int64_t levelIntervalNs = 50'000'000;

// Stops playback of stored recordings from the moment a capture is asked for until its
// callback is destroyed after the final notification.
class InterlockedCallback final : public IAudioCaptureCallback {
 public:
  InterlockedCallback(std::shared_ptr<IAudioCaptureInterlock> interlock, SessionId sessionId,
                      std::unique_ptr<IAudioCaptureCallback> inner)
      : interlock_(std::move(interlock)), sessionId_(sessionId), inner_(std::move(inner)) {
    interlock_->beginCapture(sessionId_);
  }
  ~InterlockedCallback() override {
    try {
      interlock_->endCapture(sessionId_);
    } catch (...) {
      // The playback side's trouble does not reach the capture thread.
    }
    inner_.reset();
    interlock_.reset();
  }
  void onCaptureStarted(SessionId sessionId, const StageFailure& diagnostics) override {
    inner_->onCaptureStarted(sessionId, diagnostics);
  }
  void onCapturedAudio(CapturedAudio audio) override { inner_->onCapturedAudio(std::move(audio)); }
  void onCaptureFailed(AudioCaptureFailure failure) override { inner_->onCaptureFailed(std::move(failure)); }

 private:
  std::shared_ptr<IAudioCaptureInterlock> interlock_;
  SessionId sessionId_;
  std::unique_ptr<IAudioCaptureCallback> inner_;
};

void deliverStartFailure(std::unique_ptr<IAudioCaptureCallback> callback, AudioCaptureFailure failure) {
  try {
    callback->onCaptureFailed(std::move(failure));
  } catch (...) {
    // The refusal stands whatever the receiver did.
  }
  callback.reset();
}

}  // namespace

// ---- WasapiAudioCapture ----

namespace {

std::unique_ptr<IRecordingOutputMute> outputMuteFor(AudioCaptureOutputMuting& muting) {
  if (!muting.muteWhileDictating) return nullptr;
  if (muting.mute) return std::move(muting.mute);
  return std::make_unique<RecordingOutputMute>(muting.stateFile);
}

}  // namespace

WasapiAudioCapture::WasapiAudioCapture(IRecordingArtifactStore* store,
                                       std::shared_ptr<IAudioCaptureInterlock> interlock,
                                       AudioCaptureOutputMuting muting)
    : impl_(std::make_shared<Impl>(store, outputMuteFor(muting))),
      interlock_(std::move(interlock)),
      muteWhileDictating_(std::move(muting.muteWhileDictating)) {
}

WasapiAudioCapture::~WasapiAudioCapture() {
  impl_->shutDown();
  interlock_.reset();
  impl_.reset();
}

ObserverConnection WasapiAudioCapture::addObserver(std::weak_ptr<IAudioLevelObserver> observer) {
  return impl_->observers.add(std::move(observer));
}

void WasapiAudioCapture::start(AudioCaptureRequest request, std::unique_ptr<IAudioCaptureCallback> callback) {
  if (!callback) return;
  if (interlock_) {
    callback = std::make_unique<InterlockedCallback>(interlock_, request.sessionId, std::move(callback));
  }
  const bool mute = muteWhileDictating_ ? muteWhileDictating_() : false;
  impl_->queueStart(std::move(request), std::move(callback), mute);
}

void WasapiAudioCapture::confirmCapture(SessionId sessionId) { impl_->confirm(sessionId); }
void WasapiAudioCapture::stop(SessionId sessionId) { impl_->requestControl(sessionId, 1, false); }
void WasapiAudioCapture::cancel(SessionId sessionId) { impl_->requestControl(sessionId, 2, false); }
void WasapiAudioCapture::setPreferredDevice(std::string deviceId) { impl_->setPreferredDevice(std::move(deviceId)); }

std::vector<AudioInputDevice> WasapiAudioCapture::enumerateCaptureEndpoints() const {
  return murmurquill::enumerateCaptureEndpoints();
}

// ---- Impl ----

WasapiAudioCapture::Impl::Impl(IRecordingArtifactStore* artifactStore, std::unique_ptr<IRecordingOutputMute> mute)
    : store(artifactStore),
      outputMute(std::move(mute)),
      captureExecutor(std::make_unique<ThreadSerialExecutor>()) {
  releaseTimer = std::make_shared<PooledDeadlineTimer>(*captureExecutor);
}

WasapiAudioCapture::Impl::~Impl() {
  observers.close();
  releaseTimer.reset();
  if (captureThread.joinable()) captureThread.join();
}

void WasapiAudioCapture::Impl::shutDown() {
  {
    std::lock_guard lock(mutex);
    shuttingDown = true;
    releaseDeadline.reset();
    ++releaseGeneration;
  }
  // Waits for a release in progress on the executor, which must outlive the timer.
  std::shared_ptr<PooledDeadlineTimer> timer;
  {
    std::lock_guard lock(mutex);
    timer = std::move(releaseTimer);
  }
  if (timer) timer->cancel();
  timer.reset();
  requestControl(SessionId{}, 1, true);
  std::unique_ptr<ThreadSerialExecutor> executor;
  {
    std::lock_guard lock(mutex);
    executor = std::move(captureExecutor);
  }
  executor.reset();  // runs the queued starts (they end at once) and the last prepare
  std::thread last;
  {
    std::lock_guard lock(mutex);
    last = std::move(captureThread);
  }
  if (last.joinable()) last.join();
  releaseCaptureClient();
}

std::int32_t WasapiAudioCapture::Impl::readControl() {
  std::lock_guard lock(mutex);
  return control;
}

void WasapiAudioCapture::Impl::queueStart(AudioCaptureRequest startRequest,
                                          std::unique_ptr<IAudioCaptureCallback> startCallback, bool mute) {
  auto entry = std::make_shared<PendingStart>();
  entry->request = std::move(startRequest);
  entry->callback = std::move(startCallback);
  entry->muteWhileRecording = mute;
  {
    std::lock_guard lock(mutex);
    releaseDeadline.reset();
    ++releaseGeneration;
    pending.push_back(entry);
    try {
      if (!captureExecutor) throw std::runtime_error("Capture service is shutting down");
      captureExecutor->post(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::runPendingStart, entry));
    } catch (...) {
      std::erase(pending, entry);
      throw;
    }
  }
  stopIdleReleaseTimer();
}

void WasapiAudioCapture::Impl::confirm(SessionId sessionId) {
  std::lock_guard lock(mutex);
  for (const auto& entry : pending) {
    if (entry->request.sessionId == sessionId) entry->request.confirmed = true;
  }
  if (captureActive && request.sessionId == sessionId) request.confirmed = true;
}

void WasapiAudioCapture::Impl::requestControl(SessionId sessionId, std::int32_t mode, bool everySession) {
  std::lock_guard lock(mutex);
  for (const auto& entry : pending) {
    if ((everySession || entry->request.sessionId == sessionId) && entry->control != 2) {
      entry->control = mode;
      if (outputMute) outputMute->clearSession(entry->request.sessionId);
    }
  }
  if (captureActive && (everySession || request.sessionId == sessionId)) {
    if (!(control == 2 && mode == 1)) {
      control = mode;
      handOverMutingLocked();
      if (controlEvent) controlEvent->set();
    }
  }
}

void WasapiAudioCapture::Impl::handOverMutingLocked() {
  if (!outputMute) return;
  if (!pending.empty()) {
    const PendingStart& newest = *pending.back();
    if (newest.request.sessionId != request.sessionId && newest.control == 0 && newest.muteWhileRecording &&
        !shuttingDown) {
      outputMute->releaseSession(request.sessionId, newest.request.sessionId);
      return;
    }
  }
  outputMute->releaseSession(request.sessionId, std::nullopt);
}

void WasapiAudioCapture::Impl::setPreferredDevice(std::string deviceId) {
  std::lock_guard lock(mutex);
  if (shuttingDown || !captureExecutor) return;
  preferredDeviceId = std::move(deviceId);
  preparePending = captureActive;
  ++prepareGeneration;
  if (!captureActive) {
    captureExecutor->post(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::prepareAudioClient, prepareGeneration));
  }
}

void WasapiAudioCapture::Impl::runPendingStart(std::shared_ptr<PendingStart> entry) {
  std::unique_ptr<IAudioCaptureCallback> startCallback = std::move(entry->callback);
  if (!startCallback) return;
  const SessionId sessionId = entry->request.sessionId;

  std::thread previous;
  {
    std::unique_lock lock(mutex);
    if (captureActive && callback) {
      if (control == 0 && entry->request.hasPreviousSession && entry->request.previousSessionId == request.sessionId &&
          sessionId != request.sessionId) {
        control = 2;  // superseded by the same caller's next dictation
        if (controlEvent) controlEvent->set();
      } else if (control == 0) {
        std::erase(pending, entry);
        if (outputMute) outputMute->clearSession(sessionId);
        AudioCaptureFailure refusal;
        refusal.sessionId = sessionId;
        refusal.kind = AudioCaptureFailureKind::startFailed;
        refusal.startDiagnostics.firstStage = "capture_busy";
        refusal.startDiagnostics.lastStage = "capture_busy";
        refusal.startDiagnostics.busySessionId = request.sessionId;
        lock.unlock();
        deliverStartFailure(std::move(startCallback), std::move(refusal));
        return;
      }
    }
    previous = std::move(captureThread);
  }
  if (previous.joinable()) previous.join();

  platform::win32Error eventError = 0;
  std::shared_ptr<platform::sync::WaitableEvent> event = platform::sync::createWaitableEvent(true, false, eventError);
  if (!event) {
    {
      std::lock_guard lock(mutex);
      std::erase(pending, entry);
      if (outputMute) outputMute->clearSession(sessionId);
    }
    AudioCaptureFailure failure;
    failure.sessionId = sessionId;
    failure.kind = AudioCaptureFailureKind::startFailed;
    recordFailedStage(failure.startDiagnostics, "control_event", platform::hresultFromWin32(eventError));
    deliverStartFailure(std::move(startCallback), std::move(failure));
    return;
  }

  {
    std::lock_guard lock(mutex);
    stageFailure = StageFailure{};
    starting = true;
    request = entry->request;
    callback = std::move(startCallback);
    recording.clear();
    signalSeen = false;
    writer.reset();
    writerRefused = false;
    handedOver = 0;
    deviceDiagnostics.reset();
    captureStart = platform::steadyNow();
    normalizer.reset();
    lastLevelNs.reset();
    control = shuttingDown ? 2 : entry->control;
    muteWhileRecording = entry->muteWhileRecording;
    std::erase(pending, entry);
    controlEvent = std::move(event);
    captureActive = true;
    triedEndpoints.clear();
    firstPacket = false;
    currentStage = "audio_device_open";
  }
  try {
    std::thread thread = platform::startThread(platform::ThreadRole::capture, [this] { captureThreadMain(); });
    std::lock_guard lock(mutex);
    captureThread = std::move(thread);
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      recordStageFailure(stageFailure, "worker_create", std::current_exception());
    }
    failCapture(AudioCaptureFailureKind::startFailed);
  }
}

void WasapiAudioCapture::Impl::prepareAudioClient(std::uint64_t generation) {
  try {
    std::string deviceId;
    std::thread finished;
    {
      std::lock_guard lock(mutex);
      if (shuttingDown || generation != prepareGeneration) return;
      if (captureActive) {
        preparePending = true;
        return;
      }
      deviceId = preferredDeviceId;
      finished = std::move(captureThread);
    }
    if (finished.joinable()) finished.join();
    {
      std::lock_guard lock(mutex);
      if (shuttingDown || generation != prepareGeneration) return;
      if (captureActive) {
        preparePending = true;
        return;
      }
    }
    const char* kind = requestedKind(deviceId);
    writeRecordingDiagnostic("phase=prepare stage=begin generation=", generation, " requested=", kind);

    std::shared_ptr<platform::audio::AudioDevice> resolved;
    if (platform::failed(resolveCaptureEndpoint(nullptr, resolved, deviceId)) || !resolved) return;
    std::u16string wideId;
    if (platform::failed(resolved->getId(wideId)) || wideId.empty()) return;
    const std::string resolvedId = endpointIdToUtf8(wideId);
    if (classifyEndpointBus(*resolved) != EndpointBusKind::wired) return;
    if (clientKept && client.audioClient && resolvedId == endpointId) {
      busKind.store(static_cast<std::int32_t>(EndpointBusKind::wired));
      cancelIdleClientRelease();
      return;
    }
    NegotiatedClient fresh;
    if (platform::failed(negotiateCaptureFormat(*resolved, fresh, ClientSetupMode::prepare, formatPathRaw))) return;
    {
      std::lock_guard lock(mutex);
      if (generation != prepareGeneration || captureActive || shuttingDown) return;
    }
    // Starts run on this executor too, so nothing can begin between the check and the swap.
    releaseCaptureClient();
    endpoint = std::move(resolved);
    endpointId = resolvedId;
    client = std::move(fresh);
    busKind.store(static_cast<std::int32_t>(EndpointBusKind::wired));
    clientKept = true;
    writeRecordingDiagnostic("phase=prepare stage=audio_client_prepared generation=", generation, " requested=", kind);
  } catch (...) {
    // A prepare is an optimisation; the next start opens the device itself.
  }
}

void WasapiAudioCapture::Impl::endCaptureActivity() {
  std::lock_guard lock(mutex);
  captureActive = false;
  if (!preparePending || shuttingDown) return;
  preparePending = false;
  const std::uint64_t generation = prepareGeneration;
  try {
    if (captureExecutor) {
      captureExecutor->post(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::prepareAudioClient, generation));
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=capture_prepare_post_failed kept=pending reason=",
                             platform::currentExceptionReason());
    if (generation == prepareGeneration && !shuttingDown) preparePending = true;
  }
}

void WasapiAudioCapture::Impl::publishLevel(float rms, float peak, bool force) {
  const std::int64_t nowNs = platform::steadyNowNs();
  if (lastLevelNs && nowNs - *lastLevelNs < levelIntervalNs && !force) return;
  lastLevelNs = nowNs;
  AudioLevelSample sample;
  sample.rms = rms;
  sample.peak = peak;
  sample.level = normalizer.normalize(rms);
  {
    std::lock_guard lock(mutex);
    sample.sessionId = request.sessionId;
  }
  observers.notify(&IAudioLevelObserver::onAudioLevel, sample);
}

void WasapiAudioCapture::Impl::appendSamples(std::vector<std::int16_t> samples) {
  if (samples.empty()) return;
  std::shared_ptr<IAudioChunkSink> sink;
  SessionId sessionId;
  {
    std::lock_guard lock(mutex);
    recording.insert(recording.end(), samples.begin(), samples.end());
    sink = request.audioSink;
    sessionId = request.sessionId;
  }
  if (sink) sink->push(sessionId, std::move(samples));
  forwardToArtifactWriter();
}

void WasapiAudioCapture::Impl::forwardToArtifactWriter() {
  std::vector<std::int16_t> chunk;
  SessionId sessionId;
  {
    std::lock_guard lock(mutex);
    if (!request.confirmed || !store) return;
    if (handedOver < recording.size()) {
      chunk.assign(recording.begin() + static_cast<std::ptrdiff_t>(handedOver), recording.end());
    }
    handedOver = recording.size();
    sessionId = request.sessionId;
  }
  if (chunk.empty() || writerRefused) return;
  bool first = false;
  if (!writerExecutor) {
    try {
      writerExecutor = std::make_unique<ThreadSerialExecutor>();
    } catch (...) {
      // No thread to write on: the recording goes on without its file, as after a failed append.
      writerRefused = true;
      writeRecordingDiagnostic("stage=capture_writer_unavailable dropped=recording_file reason=",
                               platform::currentExceptionKind());
      return;
    }
    first = true;
  }
  writerExecutor->post(
      makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::writeArtifactChunk, sessionId, std::move(chunk), first));
}

void WasapiAudioCapture::Impl::writeArtifactChunk(SessionId sessionId, std::vector<std::int16_t> samples, bool first) {
  if (first) {
    writer = store->createWriter(formatUuid(sessionId), captureSampleRate, captureChannels, captureBitsPerSample);
  }
  if (writer && !writer->append(samples)) writer.reset();
}

std::optional<RecordingArtifactInfo> WasapiAudioCapture::Impl::commitArtifact() {
  if (!writer) return std::nullopt;
  std::optional<RecordingArtifactInfo> info = writer->commit();
  writer.reset();
  return info;
}

}  // namespace murmurquill
