// One recording on its own capture thread: opening the device (reusing a kept client), the
// event-driven packet loop, one reopen and then fail-over when the device is lost or silent,
// the end of the recording and its one final delivery.

#include <algorithm>

#include "Services/Audio/AudioCaptureServiceState.h"
#include "Services/Audio/StageFailureRecording.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace hr = platform::hr;
using platform::hresult;

namespace {

// Counted from the moment the device starts and again from each resume that happens before the
// first packet. A stop that arrives during the start also consults it: past the window with no
// packet, the client is released rather than kept.
constexpr auto firstPacketWindow = std::chrono::seconds(2);
// Caps one wait, so a device that never signals is still checked against the deadline: with a 2 s
// window the silence is noticed about 2.5 s after the start at the latest, unless the drain itself
// takes long.
constexpr auto waitSlice = std::chrono::milliseconds(500);
constexpr std::size_t rawSilenceSamples = 32000;  // 2 s at 16 kHz

// Returns an empty string when the id cannot be read. Callers must treat that as unknown: an empty
// id never allows a kept client to be reused and is not added to triedEndpoints.
std::string deviceIdOf(platform::audio::AudioDevice& device) {
  std::u16string id;
  if (platform::failed(device.getId(id))) return {};
  return endpointIdToUtf8(id);
}

}  // namespace

// Holds the mutex only to copy the session id, so the line is written without it.
void WasapiAudioCapture::Impl::writeStageLine(const char* stage) {
  std::string session;
  {
    std::lock_guard lock(mutex);
    session = formatUuid(request.sessionId);
  }
  writeRecordingDiagnostic("stage=", stage, " session=", session, " duration_ms=", millisecondsSince(captureStart));
}

// Owns the session from open to delivery. Each way out leads through completeCapture or
// failCapture, either here or inside the helper that reported the end, so a new early return must
// make sure one of them has run.
void WasapiAudioCapture::Impl::captureThreadMain() {
  bool started = false;
  try {
    // One reopen is shared by the start and the loop. If the device was lost during the first
    // open, later trouble before the first packet goes straight to fail-over.
    bool reopenUsed = false;
    std::optional<hresult> opened = openCaptureDevice();
    if (opened && isDeviceLostResult(*opened)) {
      reopenUsed = true;
      // Clears clientKept and the endpoint id, which forces the second open to negotiate a new
      // client instead of reusing the lost one.
      releaseCaptureClient();
      opened = openCaptureDevice();
    }
    if (!opened) return;
    if (platform::failed(*opened)) {
      classifyOpenFailure(*opened);
      return;
    }

    // Tells the catch block below which failure to report: startFailed with the stage recorded
    // before this point, captureFailed after it.
    started = true;
    auto captureDeadline = platform::steadyNow() + firstPacketWindow;
    {
      std::lock_guard lock(mutex);
      starting = false;
      stageFailure.restarted = stageFailure.firstStage != nullptr;
    }
    clientKept = true;
    writeStageLine("audio_client_started");

    // A stop or cancel overtook the start. The client is kept for the next capture only if it
    // stopped and reset properly and its first-packet window was still open; the session completes
    // either way.
    if (readControl() != 0) {
      const hresult stopped = client.audioClient->stop();
      const hresult reset = client.audioClient->reset();
      if (platform::succeeded(stopped) && platform::succeeded(reset) &&
          (firstPacket || platform::steadyNow() < captureDeadline)) {
        scheduleIdleClientRelease();
      } else {
        releaseCaptureClient();
      }
      completeCapture();
      return;
    }

    std::shared_ptr<platform::sync::WaitableEvent> controlWait;
    {
      // The local copy keeps the control event alive for the raw pointer used in the wait, because
      // completeCapture and failCapture reset the member. Muting is set up only while no stop or
      // cancel has been requested.
      std::lock_guard lock(mutex);
      if (outputMute && control == 0) outputMute->setSession(request.sessionId, muteWhileRecording, endpointId);
      controlWait = controlEvent;
    }
    std::shared_ptr<platform::sync::WaitableEvent> ready = client.readyEvent;

    hresult result = hr::ok;
    bool timedOut = false;
    bool switchTried = false;
    bool switched = false;
    bool silentFailOverTried = false;
    for (;;) {
      if (readControl() != 0) break;
      // The control event is listed first, so object0 means stop or cancel. A ready signal and an
      // expired slice both fall through to the drain, which returns ok at once if no packet is
      // queued.
      const std::uint32_t waited = platform::sync::waitForAnyEvent({controlWait.get(), ready.get()}, waitSlice);
      if (waited == platform::wait::object0) break;
      if (waited == platform::wait::failed) {
        result = platform::hresultFromWin32(platform::win32::invalidHandle);
        if (!firstPacket) {
          std::lock_guard lock(mutex);
          recordFailedStage(stageFailure, "audio_packet_wait", result);
        }
        break;
      }
      result = client.converter ? drainPackets(client.captureClient.get(), client.converter.get(), false, nullptr)
                                : hr::unexpected;

      // The raw path may deliver packets that hold nothing but zeros. Once 32000 samples are
      // recorded without one non-zero peak, another path is tried, once per capture; a single
      // non-zero sample earlier sets signalSeen and rules the switch out.
      if (platform::succeeded(result) && !switchTried && client.formatPath == formatPathRaw && !signalSeen) {
        std::size_t recorded = 0;
        {
          std::lock_guard lock(mutex);
          recorded = recording.size();
        }
        if (recorded >= rawSilenceSamples && readControl() == 0) {
          switchTried = true;
          hresult replacement = hr::ok;
          if (leaveRawPath(replacement)) {
            switched = true;
            // The wait must follow the event of the client now in use, and the replacement's own
            // result decides below whether the loop goes on.
            ready = client.readyEvent;
            result = replacement;
          } else if (isDeviceLostResult(replacement)) {
            // The old client went away while the replacement was tried: recover below.
            result = replacement;
          }
          // Otherwise the recording goes on with the old client.
        }
      }

      // Silence here means no packet at all, not quiet audio. Example: started at 0 s with no
      // packet, the first check at or after 2 s sets this while result is still ok. Once
      // silentFailOverTried is set, silence no longer triggers recovery; a lost device still does.
      timedOut = !silentFailOverTried && platform::succeeded(result) && !firstPacket &&
                 platform::steadyNow() >= captureDeadline;
      if (platform::succeeded(result) && !timedOut) continue;
      // An error that is not a lost device is not worth a reopen; finishCapture reports it.
      if (platform::failed(result) && !timedOut && !isDeviceLostResult(result)) break;

      // Recovery: the device was lost, or delivered nothing within its first two seconds. A
      // device still silent after its reopen is left for another endpoint, once.
      if (readControl() != 0) break;
      // Example: silent at 2 s, the device is reopened with a new window; silent again 2 s after
      // that, this becomes true and another endpoint is looked for.
      const bool silentAfterReopen = timedOut && reopenUsed;
      if (silentAfterReopen) {
        silentFailOverTried = true;
        {
          std::lock_guard lock(mutex);
          recordFailedStage(stageFailure, "audio_packet_wait", hr::timeout);
        }
        writeStageLine("silent_endpoint_fail_over");
      }
      bool resumed = false;
      bool tryFailOver = true;
      // Reopening is only for a device that has not yet delivered a packet. One lost in the middle
      // of a recording goes directly to fail-over, and the samples recorded so far stay in place.
      if (!reopenUsed && !firstPacket) {
        if (timedOut) {
          std::lock_guard lock(mutex);
          recordFailedStage(stageFailure, "audio_packet_wait", hr::timeout);
        }
        // Must come before releaseCaptureClient, which clears endpointId. Marking the endpoint as
        // tried keeps fail-over from choosing it again.
        if (!endpointId.empty()) triedEndpoints.insert(endpointId);
        if (client.audioClient) client.audioClient->stop();
        releaseCaptureClient();
        {
          std::lock_guard lock(mutex);
          starting = true;
        }
        const std::optional<hresult> reopened = openCaptureDevice();
        reopenUsed = true;
        {
          std::lock_guard lock(mutex);
          starting = false;
        }
        // No value means openCaptureDevice has already ended and delivered the session, so nothing
        // more may be reported here.
        if (!reopened) return;
        if (platform::succeeded(*reopened)) {
          // A reopen that finds the device lost or missing still leaves fail-over to try; any
          // other error ends the capture as an open failure.
          resumed = true;
        } else if (!isDeviceLostResult(*reopened) && *reopened != hr::notFound) {
          classifyOpenFailure(*reopened);
          return;
        }
        tryFailOver = !resumed;
      }
      if (tryFailOver) {
        if (readControl() == 0 && failOverCaptureEndpoint()) {
          resumed = true;
        } else if (silentAfterReopen && readControl() == 0) {
          // Nowhere else to go: the silent device may still wake up, so keep waiting on it.
          result = hr::ok;
          continue;
        } else {
          // With a client still open and no stop requested, the loop ends and finishCapture shuts
          // the client down. The same holds for a stop after the first packet. Otherwise the
          // client is released and the session is completed or failed right here.
          const std::int32_t current = readControl();
          if (client.audioClient && current == 0) break;
          if (client.audioClient && current != 0 && firstPacket) {
            timedOut = false;
            break;
          }
          releaseCaptureClient();
          if (current != 0) {
            completeCapture();
          } else {
            failCapture(AudioCaptureFailureKind::deviceLost);
          }
          return;
        }
      }
      // Resume on the endpoint now open.
      endpointId = endpoint ? deviceIdOf(*endpoint) : std::string();
      {
        std::lock_guard lock(mutex);
        if (outputMute && control == 0) outputMute->setSession(request.sessionId, muteWhileRecording, endpointId);
        if (!firstPacket) {
          stageFailure.mode = formatPathName(client.formatPath);
          stageFailure.restarted = true;
        }
      }
      // The endpoint now open gets a full window of its own; with the old deadline it would count
      // as timed out at once.
      if (!firstPacket) captureDeadline = platform::steadyNow() + firstPacketWindow;
      clientKept = true;
      ready = client.readyEvent;
      result = hr::ok;
    }

    // Worked out afresh because the loop may have ended through the control event, with the
    // deadline passing in the meantime. finishCapture uses it to avoid keeping a client that never
    // delivered.
    timedOut = !firstPacket && platform::steadyNow() >= captureDeadline;
    finishCapture(result, timedOut, switched);
  } catch (...) {
    // The error is captured first so that it can still be recorded after the client is released.
    // The inner try keeps anything thrown by the clean-up from leaving the thread function.
    const std::exception_ptr error = std::current_exception();
    try {
      if (started && client.audioClient) client.audioClient->stop();
      releaseCaptureClient();
      if (!started) {
        std::lock_guard lock(mutex);
        recordStageFailure(stageFailure, currentStage, error);
      }
      failCapture(started ? AudioCaptureFailureKind::captureFailed : AudioCaptureFailureKind::startFailed);
    } catch (...) {
      // Nothing more can be reported.
    }
  }
}

// The result has three meanings. No value: the session was ended and delivered in here. Success:
// the client is started. Failure: nothing was delivered, and the caller chooses between a reopen,
// fail-over and reporting the error.
std::optional<hresult> WasapiAudioCapture::Impl::openCaptureDevice() {
  currentStage = "audio_device_open";
  if (readControl() != 0) {
    completeCapture();
    return std::nullopt;
  }
  std::string deviceId;
  StageFailure record;
  {
    std::lock_guard lock(mutex);
    deviceId = request.deviceId;
    // Resolving the endpoint works on a copy, so the mutex is not held during device calls; the
    // whole record is written back afterwards.
    record = stageFailure;
  }
  std::shared_ptr<platform::audio::AudioDevice> resolved;
  hresult result = resolveCaptureEndpoint(&record, resolved, deviceId);
  {
    std::lock_guard lock(mutex);
    stageFailure = record;
  }
  {
    std::string session;
    {
      std::lock_guard lock(mutex);
      session = formatUuid(request.sessionId);
    }
    writeRecordingDiagnostic("stage=audio_device_open session=", session,
                             " hresult=", static_cast<std::uint32_t>(result));
  }

  // A missing endpoint is reported as noMicrophone only if enumeration succeeds and counts zero
  // active capture devices. If some exist, or counting fails, notFound goes back to the caller,
  // which may try another endpoint.
  if (result == hr::notFound) {
    std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator;
    std::shared_ptr<platform::audio::AudioDeviceCollection> collection;
    std::uint32_t count = 0;
    if (platform::succeeded(platform::audio::createAudioDeviceEnumerator(enumerator)) &&
        platform::succeeded(enumerator->enumAudioEndpoints(platform::audio::AudioDataFlow::capture,
                                                           platform::audio::audioDeviceState::active, collection)) &&
        platform::succeeded(collection->getCount(count)) && count == 0) {
      releaseCaptureClient();
      if (readControl() != 0) {
        completeCapture();
      } else {
        failCapture(AudioCaptureFailureKind::noMicrophone);
      }
      return std::nullopt;
    }
  }

  std::string newId;
  if (platform::succeeded(result)) {
    newId = deviceIdOf(*resolved);
    currentStage = "audio_device_metadata";
    const auto checkStart = platform::steadyNow();
    bool builtIn = false;
    std::shared_ptr<platform::audio::AudioPropertyStore> properties;
    if (platform::succeeded(resolved->openPropertyStore(properties)) && properties)
      builtIn = isBuiltInMicrophone(*properties);
    std::string session;
    {
      std::lock_guard lock(mutex);
      session = formatUuid(request.sessionId);
    }
    writeRecordingDiagnostic("stage=audio_device_selected session=", session, " requested=", requestedKind(deviceId),
                             " resolved_built_in=", builtIn, " stage_ms=", millisecondsSince(checkStart),
                             " duration_ms=", millisecondsSince(captureStart));
  }

  const auto hasClient = [&] { return client.audioClient && client.captureClient && client.readyEvent; };
  // A stop or cancel that came during the set-up ends it here: a working client is kept for the
  // next capture (and released after its retention), a broken one is released.
  const auto stoppedDuringSetup = [&] {
    if (readControl() == 0) return false;
    if (platform::succeeded(result) && hasClient()) {
      clientKept = true;
      scheduleIdleClientRelease();
    } else {
      releaseCaptureClient();
    }
    completeCapture();
    return true;
  };
  if (stoppedDuringSetup()) return std::nullopt;

  if (platform::succeeded(result)) {
    // Reuse needs a complete client on the same endpoint. The test for an empty id matters: two
    // ids that could not be read would otherwise compare equal.
    if (clientKept && hasClient() && !newId.empty() && newId == endpointId) {
      if (busKind.load() == static_cast<std::int32_t>(EndpointBusKind::unknown)) {
        busKind.store(static_cast<std::int32_t>(classifyEndpointBus(*resolved)));
      }
      {
        std::lock_guard lock(mutex);
        stageFailure.reused = true;
      }
      writeStageLine("audio_client_reused");
    } else {
      const EndpointBusKind bus = classifyEndpointBus(*resolved);
      // The release clears the endpoint, its id and the bus kind, so the new values are assigned
      // only after it.
      releaseCaptureClient();
      endpoint = resolved;
      endpointId = newId;
      busKind.exchange(static_cast<std::int32_t>(bus));
      currentStage = "audio_client_initialize";
      result = negotiateCaptureFormat(*endpoint, client, ClientSetupMode::capture, formatPathRaw);
    }
  }

  if (stoppedDuringSetup()) return std::nullopt;

  if (platform::succeeded(result)) {
    currentStage = "audio_client_start";
    result = startAudioClientWithRetry();
    // A stop that came during the start attempts makes this a completed session, not a start
    // failure. If the start succeeded, the caller checks for the stop itself.
    if ((platform::failed(result) || result == 1) && readControl() != 0) {
      releaseCaptureClient();
      completeCapture();
      return std::nullopt;
    }
  }
  return result;
}

void WasapiAudioCapture::Impl::classifyOpenFailure(hresult result) {
  if (result == hr::accessDenied) {
    // The access state is read before the mutex is taken, and only for a denied open, where it
    // helps to explain the result.
    const char* access = microphoneAccessState();
    std::lock_guard lock(mutex);
    stageFailure.microphoneClassAccess = access;
  }
  releaseCaptureClient();
  failCapture(isDeviceLostResult(result) ? AudioCaptureFailureKind::deviceLost : AudioCaptureFailureKind::startFailed);
}

// Empties the device queue and returns ok at size 0. Each buffer obtained is released before the
// next one is asked for, also when conversion throws. Failures are added to the start diagnostics
// only until the first packet has arrived.
hresult WasapiAudioCapture::Impl::drainPackets(platform::audio::AudioCaptureClient* captureClient,
                                               CaptureFormatConverter* converter, bool forceLevels, bool* sawAudio) {
  if (!captureClient || !converter) return hr::unexpected;
  for (;;) {
    std::uint32_t size = 0;
    hresult result = captureClient->getNextPacketSize(size);
    if (platform::failed(result)) {
      if (!firstPacket) {
        std::lock_guard lock(mutex);
        recordFailedStage(stageFailure, "audio_packet_size", result);
      }
      return result;
    }
    if (size == 0) return hr::ok;

    const std::uint8_t* data = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
    result = captureClient->getBuffer(data, frames, flags);
    if (platform::failed(result)) {
      if (!firstPacket) {
        std::uint32_t state = 0;
        // For the general failure code the endpoint's state is queried as extra evidence, before
        // the mutex is taken. Either the state or the error from reading it is stored.
        const hresult stateResult = result == hr::fail && endpoint ? endpoint->getState(state) : hr::ok;
        std::lock_guard lock(mutex);
        recordFailedStage(stageFailure, "audio_packet_get", result);
        if (result == hr::fail) {
          stageFailure.packetFrames = size;
          stageFailure.hasPacketFrames = true;
          if (platform::succeeded(stateResult) && endpoint) {
            stageFailure.endpointState = state;
            stageFailure.hasEndpointState = true;
          } else if (platform::failed(stateResult)) {
            stageFailure.endpointStateHresult = stateResult;
            stageFailure.hasEndpointStateHresult = true;
          }
        }
      }
      return result;
    }

    std::vector<std::int16_t> chunk;
    try {
      // The silent flag is passed on because WASAPI then wants the packet treated as silence
      // whatever the buffer contains.
      chunk = converter->convert(data, frames, (flags & platform::audio::audioBufferFlags::silent) != 0);
    } catch (...) {
      if (!firstPacket) {
        std::lock_guard lock(mutex);
        recordStageFailure(stageFailure, "audio_packet_convert", std::current_exception());
      }
      captureClient->releaseBuffer(frames);
      throw;
    }
    result = captureClient->releaseBuffer(frames);
    if (platform::failed(result)) {
      if (!firstPacket) {
        std::lock_guard lock(mutex);
        recordFailedStage(stageFailure, "audio_packet_release", result);
      }
      return result;
    }
    if (sawAudio && frames != 0) *sawAudio = true;

    const PacketLevel level = measurePacketLevel(chunk);
    // Must be computed before signalSeen changes. For peaks 0, 0, 0.2, 0.3 it is true for the
    // third packet only.
    const bool firstNonZero = level.peak > 0.0f && !signalSeen;
    if (level.peak > 0.0f) signalSeen = true;
    // Noted now because the chunk is moved away on the next line, while the level is published
    // only at the end of the pass.
    const bool metered = !chunk.empty();
    if (metered) appendSamples(std::move(chunk));

    // Any frames count, even silent ones: they end the wait for a first packet, whereas signalSeen
    // needs a non-zero peak. The receiver is called without the mutex held.
    if (!firstPacket && frames != 0) {
      firstPacket = true;
      IAudioCaptureCallback* notify = nullptr;
      SessionId session;
      {
        std::lock_guard lock(mutex);
        stageFailure.firstPacketReceived = true;
        notify = callback.get();
        session = request.sessionId;
      }
      writeStageLine("first_audio_packet");
      if (notify) {
        try {
          notify->onCaptureStarted(session, stageFailure);
        } catch (...) {
          // The receiver's trouble does not end the recording.
          writeRecordingDiagnostic("stage=capture_callback_failed callback=started dropped=rest_of_callback");
        }
      }
    }
    if (metered) publishLevel(level.rms, level.peak, forceLevels && firstNonZero);
  }
}

// The order matters: last drain, stop, converter flush, device description, reset, and only then
// keeping or releasing the client, because each of these steps still uses it.
void WasapiAudioCapture::Impl::finishCapture(hresult result, bool timedOut, bool switched) {
  const std::int32_t mode = readControl();
  {
    std::lock_guard lock(mutex);
    handOverMutingLocked();
  }
  // Only control value 1 with a good result collects what the device still has queued.
  if (mode == 1 && platform::succeeded(result)) {
    result = client.converter ? drainPackets(client.captureClient.get(), client.converter.get(), false, nullptr)
                              : hr::unexpected;
  }
  const hresult stopped = client.audioClient ? client.audioClient->stop() : hr::ok;
  if (client.converter) {
    // The converter may hold back samples until it is flushed; they belong after the last drained
    // packet.
    std::vector<std::int16_t> tail = client.converter->flush();
    if (!tail.empty()) appendSamples(std::move(tail));
  }
  bool deliverAudio = false;
  bool confirmed = false;
  bool haveDiagnostics = false;
  std::string requestedId;
  {
    std::lock_guard lock(mutex);
    // Decided before the stop and reset results count. Example: the drain succeeded with 48000
    // samples but stop fails; the client is released, yet the audio is still delivered through
    // completeCapture.
    deliverAudio = mode == 1 && platform::succeeded(result) && !recording.empty();
    confirmed = request.confirmed;
    haveDiagnostics = deviceDiagnostics.has_value();
    requestedId = request.deviceId;
  }
  // Fail-over fills in the diagnostics itself, and those are not overwritten here.
  if (confirmed && !haveDiagnostics && firstPacket && endpoint) {
    const AudioInputDevice described = describeCaptureEndpoint(*endpoint, client.audioClient.get());
    CaptureDeviceDiagnostics diagnostics;
    diagnostics.endpointId = described.id;
    diagnostics.name = endpointIdToUtf8(described.name);
    diagnostics.deviceType = described.isBuiltIn ? "Built-in Microphone" : "Unknown Device";
    diagnostics.channelCount = static_cast<std::int64_t>(described.channelCount);
    diagnostics.status = requestedId.empty() ? "auto_detect" : "selected_available";
    std::lock_guard lock(mutex);
    deviceDiagnostics = std::move(diagnostics);
  }

  hresult reset = hr::ok;
  if (platform::succeeded(result) && platform::succeeded(stopped) && client.audioClient &&
      platform::succeeded(reset = client.audioClient->reset())) {
    // A client that stayed silent is not kept, or the next capture on the same endpoint would
    // reuse it. That covers one that timed out without a packet and one switched to from the raw
    // path without a single active frame.
    if ((timedOut && !firstPacket) || (switched && normalizer.summary().activeFrameCount == 0)) {
      releaseCaptureClient();
    } else {
      scheduleIdleClientRelease();
    }
    completeCapture();
    return;
  }
  // Reports the step that went wrong. A failed stop comes first, since reset was then never
  // attempted and still reads ok.
  if (platform::succeeded(result))
    result = platform::failed(stopped) ? stopped : (client.audioClient ? reset : hr::unexpected);
  releaseCaptureClient();
  if (deliverAudio) {
    completeCapture();
  } else {
    failCapture(isDeviceLostResult(result) ? AudioCaptureFailureKind::deviceLost
                                           : AudioCaptureFailureKind::captureFailed);
  }
}

// Delivers the session once: the callback is moved out under the mutex, so a later call finds
// none. If forwarding or the commit throws before that, the callback is still there for
// failCapture, which captureThreadMain's handler calls.
void WasapiAudioCapture::Impl::completeCapture() {
  {
    std::lock_guard lock(mutex);
    handOverMutingLocked();
  }
  // The remaining audio is handed on before the commit, so the artifact is not closed ahead of it.
  forwardToArtifactWriter();
  writerExecutor.reset();
  std::optional<RecordingArtifactInfo> artifact = commitArtifact();

  CapturedAudio audio;
  std::unique_ptr<IAudioCaptureCallback> notify;
  {
    std::lock_guard lock(mutex);
    audio.sessionId = request.sessionId;
    audio.samples = std::move(recording);
    recording.clear();
    audio.levels = normalizer.summary();
    audio.artifact = std::move(artifact);
    audio.device = std::move(deviceDiagnostics);
    deviceDiagnostics.reset();
    audio.startDiagnostics = stageFailure;
    notify = std::move(callback);
    request = AudioCaptureRequest{};
    controlEvent.reset();
  }
  if (notify) {
    try {
      notify->onCapturedAudio(std::move(audio));
    } catch (...) {
      // The capture has ended whatever the receiver did.
    }
  }
  // The receiver is destroyed last, after its call and without the mutex held.
  endCaptureActivity();
  notify.reset();
}

// Runs the same closing steps as completeCapture, but a forwarding error is swallowed so that the
// failure still reaches the receiver. The samples in memory are dropped; only the committed
// artifact, if there is one, goes with the report.
void WasapiAudioCapture::Impl::failCapture(AudioCaptureFailureKind kind) {
  {
    std::lock_guard lock(mutex);
    handOverMutingLocked();
  }
  try {
    forwardToArtifactWriter();
  } catch (...) {
    // What was handed on before still gets committed.
    writeRecordingDiagnostic("stage=capture_forward_failed dropped=unforwarded_audio");
  }
  writerExecutor.reset();
  std::optional<RecordingArtifactInfo> artifact = commitArtifact();

  AudioCaptureFailure failure;
  std::unique_ptr<IAudioCaptureCallback> notify;
  {
    std::lock_guard lock(mutex);
    failure.sessionId = request.sessionId;
    failure.kind = kind;
    failure.artifact = std::move(artifact);
    failure.startDiagnostics = stageFailure;
    notify = std::move(callback);
    request = AudioCaptureRequest{};
    recording.clear();
    controlEvent.reset();
  }
  if (notify) {
    try {
      notify->onCaptureFailed(std::move(failure));
    } catch (...) {
      // The capture has ended whatever the receiver did.
    }
  }
  endCaptureActivity();
  notify.reset();
}

// ---- The open endpoint between captures ----

void WasapiAudioCapture::Impl::cancelIdleClientRelease() {
  {
    std::lock_guard lock(mutex);
    releaseDeadline.reset();
    // Invalidates a release whose callback is already under way. Example: armed with generation 5,
    // a cancel makes it 6, and releaseIdleClient(5) returns without touching the client.
    ++releaseGeneration;
  }
  stopIdleReleaseTimer();
}

// Outside the mutex: cancelling waits for a release in progress, which takes it.
void WasapiAudioCapture::Impl::stopIdleReleaseTimer() {
  // The copy keeps the timer alive while cancel runs outside the mutex.
  std::shared_ptr<PooledDeadlineTimer> timer;
  {
    std::lock_guard lock(mutex);
    timer = releaseTimer;
  }
  // A release's own cancel (inside its callback) returns at once.
  if (timer) timer->cancel();
}

// Call it without the mutex, which cancelling the timer takes. Afterwards clientKept is false and
// the id is empty, so the next open negotiates again.
void WasapiAudioCapture::Impl::releaseCaptureClient() {
  cancelIdleClientRelease();
  clientKept = false;
  client = NegotiatedClient{};
  endpoint.reset();
  endpointId.clear();
  // With no client open, wired is the resting value: it stops both the scheduling and the running
  // of an idle release.
  busKind.exchange(static_cast<std::int32_t>(EndpointBusKind::wired));
}

// A wired client is kept without a time limit. Any other bus kind, unknown included, is released
// after idleRetention unless a new schedule or a cancel changes the generation first.
void WasapiAudioCapture::Impl::scheduleIdleClientRelease() {
  std::int32_t bus = 0;
  bool armed = false;
  {
    std::lock_guard lock(mutex);
    ++releaseGeneration;
    bus = busKind.load();
    if (bus != static_cast<std::int32_t>(EndpointBusKind::wired) && releaseTimer && !shuttingDown) {
      releaseDeadline = platform::steadyNow() + idleRetention;
      const std::uint64_t generation = releaseGeneration;
      try {
        // Arming does not wait for a callback, so it may happen under the mutex the release takes.
        releaseTimer->arm(*releaseDeadline, [weak = weak_from_this(), generation] {
          if (const std::shared_ptr<Impl> self = weak.lock()) self->releaseIdleClient(generation);
        });
        armed = true;
      } catch (...) {
        // No thread to wait for it: the client stays kept until the next capture or shutdown.
        releaseDeadline.reset();
      }
    } else {
      releaseDeadline.reset();
    }
  }
  // Also stops a timer left armed by an earlier schedule. It runs outside the mutex because
  // cancelling may wait for a release that needs it.
  if (!armed) stopIdleReleaseTimer();
  if (armed) {
    writeRecordingDiagnostic("phase=idle_cache stage=bluetooth_release_scheduled retention_ms=",
                             static_cast<std::uint64_t>(idleRetention.count()));
  }
}

void WasapiAudioCapture::Impl::releaseIdleClient(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex);
    // A release that is out of date, or that meets a running capture or a shutdown, leaves the
    // client alone.
    if (shuttingDown || captureActive || generation != releaseGeneration ||
        busKind.load() == static_cast<std::int32_t>(EndpointBusKind::wired)) {
      return;
    }
  }
  writeRecordingDiagnostic("phase=idle_cache stage=bluetooth_client_released");
  // Called after the mutex is given up, since it takes the mutex itself.
  releaseCaptureClient();
}

// Returns true with the new client running and installed. On false the old client, if any, is
// untouched, so the caller may keep listening to it.
bool WasapiAudioCapture::Impl::failOverCaptureEndpoint() {
  if (endpoint) {
    if (std::string id = deviceIdOf(*endpoint); !id.empty()) triedEndpoints.insert(id);
  }
  // The old client keeps running until another has started: a silent device left behind
  // may still be the one to listen to when nothing else works.
  std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator;
  if (platform::failed(platform::audio::createAudioDeviceEnumerator(enumerator))) return false;
  std::vector<AudioInputDevice> candidates = listActiveCaptureEndpoints(*enumerator);
  std::stable_sort(candidates.begin(), candidates.end(), [](const AudioInputDevice& a, const AudioInputDevice& b) {
    // The default device comes first, then built-in ones, then the rest; the stable sort keeps the
    // listed order among equals. USB, built-in, default headset becomes headset, built-in, USB.
    auto rank = [](const AudioInputDevice& d) { return d.isDefault ? 2 : (d.isBuiltIn ? 1 : 0); };
    return rank(a) > rank(b);
  });
  for (const AudioInputDevice& candidate : candidates) {
    if (readControl() != 0) return false;
    // Entered before the attempt, so an endpoint that fails to open is not tried again either.
    if (!triedEndpoints.insert(candidate.id).second) continue;
    const std::optional<std::u16string> wide = platform::utf8ToUtf16(candidate.id);
    std::shared_ptr<platform::audio::AudioDevice> device;
    if (!wide || wide->empty() || platform::failed(enumerator->getDevice(*wide, device))) continue;
    NegotiatedClient fresh;
    if (platform::failed(negotiateCaptureFormat(*device, fresh, ClientSetupMode::capture, formatPathRaw))) continue;
    // The new client must be running before the old one is stopped. If a stop request is the
    // reason for skipping, the next pass returns false.
    if (readControl() != 0 || platform::failed(fresh.audioClient->start())) continue;

    if (client.audioClient) client.audioClient->stop();
    if (client.converter) {
      // The old converter's last samples are appended before the client is replaced, which keeps
      // them ahead of the new endpoint's audio.
      std::vector<std::int16_t> tail = client.converter->flush();
      if (!tail.empty()) appendSamples(std::move(tail));
    }
    client = std::move(fresh);
    endpoint = device;
    busKind.exchange(static_cast<std::int32_t>(classifyEndpointBus(*device)));

    const AudioInputDevice described = describeCaptureEndpoint(*device, client.audioClient.get());
    std::lock_guard lock(mutex);
    // Replaces whatever was noted for an earlier endpoint, so the delivery describes the device
    // that ended up in use.
    if (!deviceDiagnostics) deviceDiagnostics.emplace();
    deviceDiagnostics->endpointId = candidate.id;
    deviceDiagnostics->name = endpointIdToUtf8(described.name);
    deviceDiagnostics->deviceType = described.isBuiltIn ? "Built-in Microphone" : "Unknown Device";
    deviceDiagnostics->channelCount = static_cast<std::int64_t>(described.channelCount);
    deviceDiagnostics->status = "fallback_available";
    return true;
  }
  return false;
}

}  // namespace murmurquill
