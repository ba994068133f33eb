// Turning an opened capture endpoint into an initialised, event-driven shared-mode client whose
// packets the converter understands: up to three format paths, one diagnostic line per step,
// one renegotiation when a start fails for a known reason, and the replacement of a raw-path
// client that delivers only digital silence.

#include <new>

#include "Services/Audio/AudioCaptureServiceState.h"
#include "Services/Audio/StageFailureRecording.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"

namespace murmurquill {

namespace hr = platform::hr;
using platform::hresult;

namespace {

// With eventCallback the engine signals an event when a packet is ready, so the client needs an
// event handle before it starts.
constexpr std::uint32_t basicStreamFlags =
    platform::audio::audioStreamFlags::eventCallback | platform::audio::audioStreamFlags::noPersist;
// Lets the audio engine convert and resample from its mix format to the one requested. Without
// autoConvertPcm, shared mode would normally refuse 16 kHz mono on a 48 kHz stereo endpoint.
constexpr std::uint32_t enginePcm16StreamFlags = basicStreamFlags | platform::audio::audioStreamFlags::autoConvertPcm |
                                                 platform::audio::audioStreamFlags::srcDefaultQuality;

// Results that blame the format or the raw mode, so another path may still work. Device loss is
// not among them, since the next path would meet the same lost device.
bool isRetryableResult(hresult result) {
  return result == hr::notImplemented || result == hr::invalidArg || result == hr::audioUnsupportedFormat ||
         result == hr::audioRawModeUnsupported;
}

// Makes the lines show results as unsigned decimals: invalidArg, 0x80070057, prints as 2147942487.
std::uint32_t asUnsigned(hresult result) { return static_cast<std::uint32_t>(result); }

const char* phaseName(ClientSetupMode mode) { return mode == ClientSetupMode::capture ? "capture" : "prepare"; }

// Doubt counts as no: a store that won't open, a property that can't be read or a value that isn't
// a bool gives false, and negotiation then skips the raw path.
bool endpointSupportsRawProcessing(platform::audio::AudioDevice& endpoint) {
  std::shared_ptr<platform::audio::AudioPropertyStore> store;
  if (platform::failed(endpoint.openPropertyStore(store)) || !store) return false;
  platform::audio::PropertyValue value;
  if (platform::failed(store->getValue(platform::audio::propertyKeys::rawProcessingSupported, value))) return false;
  const bool* flag = std::get_if<bool>(&value);
  return flag && *flag;
}

}  // namespace

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - start).count();
}

const char* requestedKind(const std::string& deviceId) {
  if (deviceId.empty()) return "default";
  if (deviceId == builtInMicrophoneDeviceId) return "built_in";
  return "endpoint";
}

// Any value other than raw and default falls through to "engine_pcm16". The results are string
// literals, so the pointers stay valid for the whole run.
const char* formatPathName(std::int32_t path) noexcept {
  switch (path) {
    case formatPathRaw:
      return "raw";
    case formatPathDefault:
      return "default";
    default:
      return "engine_pcm16";
  }
}

bool isDeviceLostResult(hresult result) noexcept {
  return result == hr::audioDeviceInvalidated || result == hr::audioServiceNotRunning ||
         result == hr::audioResourcesInvalidated;
}

// Ends a stage in both modes. Prepare writes its line without touching the capture state; capture
// also notes a failure in stageFailure, but only while starting is set, so later failures do not
// alter the start record.
void WasapiAudioCapture::Impl::recordStage(const char* stage, std::chrono::steady_clock::time_point stageStart,
                                           hresult result, ClientSetupMode mode) {
  // Taken before the lock, so time spent waiting for the mutex is not counted as stage time.
  const std::int64_t stageMs = millisecondsSince(stageStart);
  const char* outcome = platform::succeeded(result) ? "success" : "failed";
  if (mode == ClientSetupMode::prepare) {
    writeRecordingDiagnostic("phase=prepare stage=", stage, " result=", outcome, " hresult=", asUnsigned(result),
                             " stage_ms=", stageMs);
    return;
  }
  std::string session;
  {
    // The session text is copied under the lock and the line written after its release, so the
    // diagnostic sink does not run with the mutex held.
    std::lock_guard lock(mutex);
    if (starting && platform::failed(result)) recordFailedStage(stageFailure, stage, result);
    session = formatUuid(request.sessionId);
  }
  writeRecordingDiagnostic("stage=", stage, " session=", session, " result=", outcome, " hresult=", asUnsigned(result),
                           " stage_ms=", stageMs, " duration_ms=", millisecondsSince(captureStart));
}

// Builds one client for one path and reports through retryable whether a failure could depend on
// that path. It is false for activation and the version query, true from the properties up to
// initialize, and false again for the event and the capture service. The caller must pass an
// attempt whose converter exists.
hresult WasapiAudioCapture::Impl::initializeAudioClient(platform::audio::AudioDevice& endpoint,
                                                        NegotiatedClient& attempt, std::int32_t path,
                                                        ClientSetupMode mode, bool& retryable) {
  retryable = false;
  attempt.audioClient.reset();
  auto stageStart = platform::steadyNow();
  hresult result = endpoint.activateAudioClient(attempt.audioClient);
  recordStage("audio_client_activate", stageStart, result, mode);
  if (platform::failed(result)) return result;

  stageStart = platform::steadyNow();
  result = attempt.audioClient->queryVersion2();
  recordStage("audio_client_query_v2", stageStart, result, mode);
  if (platform::failed(result)) return result;

  retryable = true;
  platform::audio::AudioClientProperties properties;
  properties.options =
      path == formatPathRaw ? platform::audio::AudioStreamOption::raw : platform::audio::AudioStreamOption::none;
  stageStart = platform::steadyNow();
  result = attempt.audioClient->setClientProperties(properties);
  recordStage("audio_client_set_properties", stageStart, result, mode);
  if (platform::failed(result)) return result;

  platform::audio::WaveFormat format;
  // The engine path requests 16 kHz, mono, 16-bit itself. The other two take the endpoint's mix
  // format and leave the conversion to the converter.
  if (path == formatPathEnginePcm16) {
    format = platform::audio::makeWaveFormat(16000, 1, 16, false, false);
  } else {
    stageStart = platform::steadyNow();
    result = attempt.audioClient->getMixFormat(format);
    // Only a failure is recorded here; a mix format that was read successfully shows up in the
    // later initialize line.
    if (platform::failed(result)) {
      recordStage("audio_mix_format", stageStart, result, mode);
      return result;
    }
  }

  stageStart = platform::steadyNow();
  CaptureConverterConfigureResult configured;
  try {
    // Configured before initialize, so a format the converter cannot read is turned down before a
    // stream is set up for it. Running out of memory becomes outOfMemory, which isRetryableResult
    // does not list, so negotiation ends there.
    configured = attempt.converter->configure(format);
  } catch (const std::bad_alloc&) {
    if (mode == ClientSetupMode::capture) {
      std::lock_guard lock(mutex);
      if (starting) recordStageFailure(stageFailure, "audio_converter_configure", std::current_exception());
    }
    return hr::outOfMemory;
  }
  const std::string session = mode == ClientSetupMode::capture ? [&] {
    std::lock_guard lock(mutex);
    return formatUuid(request.sessionId);
  }() : std::string();
  if (platform::failed(configured.result)) {
    if (mode == ClientSetupMode::capture) {
      std::lock_guard lock(mutex);
      // Keeps the first rejected field, so a later path's rejection cannot replace it. The lock's
      // scope closes before recordStage, which takes the same mutex.
      if (starting && !stageFailure.formatReason) stageFailure.formatReason = configured.failedField;
    }
    recordStage("audio_converter_configure", stageStart, configured.result, mode);
    // The extension fields count only when the tag is extensible and extraSize covers them.
    // Otherwise the line says "unavailable" and zero valid bits rather than printing fields that
    // carry no meaning.
    const bool extension = format.formatTag == platform::audio::waveFormatTag::extensible &&
                           format.extraSize >= platform::audio::waveFormatExtensionSize;
    const auto subFormat = platform::audio::formatSubFormatText(format.subFormat);
    writeRecordingDiagnostic(
        "stage=audio_format_rejected phase=", phaseName(mode), " session=", session,
        " mode=", path == formatPathRaw ? "raw" : "default", " format_path=", formatPathName(path),
        " rate=", format.samplesPerSec, " channels=", format.channels, " bits=", format.bitsPerSample,
        " tag=", format.formatTag, " block_align=", format.blockAlign, " cb_size=", format.extraSize,
        " extension_present=", extension, " subformat=", extension ? subFormat.data() : "unavailable",
        " valid_bits=", extension ? format.validBitsPerSample : std::uint16_t{0},
        " hresult=", asUnsigned(configured.result));
    return configured.result;
  }

  stageStart = platform::steadyNow();
  // The two zeros are buffer duration and period, which leaves both to the engine, as an
  // event-driven shared stream expects.
  result = attempt.audioClient->initialize(platform::audio::AudioShareMode::shared,
                                           path == formatPathEnginePcm16 ? enginePcm16StreamFlags : basicStreamFlags, 0,
                                           0, format);
  writeRecordingDiagnostic("stage=audio_format_initialize phase=", phaseName(mode), " session=", session,
                           " mode=", path == formatPathRaw ? "raw" : "default", " format_path=", formatPathName(path),
                           " rate=", format.samplesPerSec, " channels=", format.channels,
                           " bits=", format.bitsPerSample, " tag=", format.formatTag,
                           " block_align=", format.blockAlign, " hresult=", asUnsigned(result),
                           " accepted=", platform::succeeded(result));
  recordStage("audio_client_initialize", stageStart, result, mode);
  if (platform::failed(result)) return result;

  // The format has been accepted, so a failure from here on has another cause and trying the next
  // path would not help.
  retryable = false;
  stageStart = platform::steadyNow();
  platform::win32Error eventError = 0;
  attempt.readyEvent = platform::sync::createWaitableEvent(false, false, eventError);
  if (!attempt.readyEvent) {
    result = platform::hresultFromWin32(eventError);
    recordStage("audio_ready_event_create", stageStart, result, mode);
    return result;
  }
  recordStage("audio_ready_event_create", stageStart, hr::ok, mode);

  stageStart = platform::steadyNow();
  // Must come before start: a stream initialised with eventCallback refuses to start without an
  // event handle.
  result = attempt.audioClient->setEventHandle(attempt.readyEvent);
  recordStage("audio_client_set_event", stageStart, result, mode);
  if (platform::failed(result)) return result;

  stageStart = platform::steadyNow();
  result = attempt.audioClient->getCaptureClient(attempt.captureClient);
  recordStage("audio_capture_get_service", stageStart, result, mode);
  return result;
}

// Tries the paths in ascending order from firstPath and stops at the first success or the first
// failure that another path cannot cure. Slots is written only on success, so after a failure the
// caller still has what it passed in.
hresult WasapiAudioCapture::Impl::negotiateCaptureFormat(platform::audio::AudioDevice& endpoint,
                                                         NegotiatedClient& slots, ClientSetupMode mode,
                                                         std::int32_t firstPath) {
  // An endpoint without raw support begins on the default path, so its first line reads attempt=2.
  if (firstPath == formatPathRaw && !endpointSupportsRawProcessing(endpoint)) firstPath = formatPathDefault;
  const std::string session = mode == ClientSetupMode::capture ? [&] {
    std::lock_guard lock(mutex);
    return formatUuid(request.sessionId);
  }() : std::string();
  hresult result = hr::fail;
  for (std::int32_t path = firstPath; path <= formatPathEnginePcm16; ++path) {
    if (mode == ClientSetupMode::capture) {
      std::lock_guard lock(mutex);
      // Stop and cancel are honoured between paths, not before the first, so one attempt runs even
      // when control is already set.
      if (path != firstPath && control != 0) return hr::cancelled;
      if (starting) stageFailure.mode = formatPathName(path);
    }
    // Lives for one pass of the loop, so a failed client and its event are released before the
    // next path activates a new one.
    NegotiatedClient attempt;
    try {
      attempt.converter = std::make_unique<CaptureFormatConverter>();
    } catch (const std::bad_alloc&) {
      if (mode == ClientSetupMode::capture) {
        std::lock_guard lock(mutex);
        if (starting) recordStageFailure(stageFailure, "audio_converter_create", std::current_exception());
      }
      return hr::outOfMemory;
    }
    bool retryable = false;
    result = initializeAudioClient(endpoint, attempt, path, mode, retryable);
    // The attempt number is the path plus one, not a count of tries: raw is 1, default 2 and the
    // engine path 3, wherever the loop began.
    writeRecordingDiagnostic(
        "stage=audio_format_negotiation phase=", phaseName(mode), " mode=", path == formatPathRaw ? "raw" : "default",
        " session=", session, " attempt=", path + 1,
        " format_path=", path == formatPathEnginePcm16 ? "engine_pcm16" : "native", " hresult=", asUnsigned(result),
        " outcome=", platform::succeeded(result) ? "selected" : "failed");
    if (platform::succeeded(result)) {
      attempt.formatPath = path;
      slots = std::move(attempt);
      return result;
    }
    // Both conditions are needed. An invalidArg from initialize moves on to the next path, but the
    // same result from fetching the capture service ends the negotiation.
    if (!(retryable && isRetryableResult(result))) return result;
  }
  return result;
}

// Resets the converter before starting, so state from the client's earlier use does not carry into
// this recording. A client slot without an audio client is recorded as a failed start with
// unexpected.
hresult WasapiAudioCapture::Impl::startAudioClient() {
  {
    std::lock_guard lock(mutex);
    stageFailure.mode = formatPathName(client.formatPath);
  }
  try {
    if (client.converter) client.converter->reset();
  } catch (...) {
    std::lock_guard lock(mutex);
    recordStageFailure(stageFailure, "audio_converter_reset", std::current_exception());
    return hr::fail;
  }
  const auto stageStart = platform::steadyNow();
  const hresult result = client.audioClient ? client.audioClient->start() : hr::unexpected;
  recordStage("audio_client_start", stageStart, result, ClientSetupMode::capture);
  return result;
}

// Starts the client and renegotiates at most once, since the second start's result is returned as
// it is. A return of 1 means stop or cancel intervened; it is not a failure code, so callers must
// tell it apart from ok.
hresult WasapiAudioCapture::Impl::startAudioClientWithRetry() {
  hresult result = startAudioClient();
  if (platform::succeeded(result)) return result;
  // A raw client refused for its format continues on the default path, while a kept client that
  // has gone stale is rebuilt on the path it had. A newly negotiated client that reports
  // audioNotInitialized fits neither case and its failure is returned.
  const bool formatFamily = client.formatPath == formatPathRaw && isRetryableResult(result);
  const bool staleFamily = clientKept && (result == hr::audioNotInitialized || result == hr::audioNotStopped);
  if (!formatFamily && !staleFamily) return result;
  if (readControl() != 0) return 1;
  const std::int32_t firstPath = formatFamily ? formatPathDefault : client.formatPath;
  // The old client is released before a new one is negotiated, and clearing clientKept stops the
  // replacement from being treated as kept.
  client = NegotiatedClient{};
  clientKept = false;
  try {
    result = negotiateCaptureFormat(*endpoint, client, ClientSetupMode::capture, firstPath);
  } catch (...) {
    std::lock_guard lock(mutex);
    recordStageFailure(stageFailure, "audio_client_initialize", std::current_exception());
    return hr::fail;
  }
  // Tested before the result, so a negotiation that ended with cancelled because control was set
  // returns 1 instead of a failure.
  if (readControl() != 0) return 1;
  if (platform::failed(result)) return result;
  return startAudioClient();
}

// Waits up to two seconds for the new client to deliver sound. The caller has to look at sawAudio,
// not just the result, because leaving on control 2 returns ok with nothing heard.
hresult WasapiAudioCapture::Impl::awaitFirstPacket(platform::audio::AudioCaptureClient& newClient,
                                                   CaptureFormatConverter& converter,
                                                   platform::sync::WaitableEvent& readyEvent, bool& sawAudio) {
  sawAudio = false;
  const auto deadline = platform::steadyNow() + std::chrono::seconds(2);
  std::shared_ptr<platform::sync::WaitableEvent> controlWait;
  {
    std::lock_guard lock(mutex);
    // The copied shared_ptr keeps the event alive through the waits below, which run without the
    // lock.
    controlWait = controlEvent;
  }
  for (;;) {
    const std::int32_t mode = readControl();
    // Control 1 drains what has already arrived before leaving; control 2 leaves without draining.
    if (mode == 1) return drainPackets(&newClient, &converter, true, &sawAudio);
    if (mode == 2) return hr::ok;
    const auto now = platform::steadyNow();
    if (now >= deadline) return hr::timeout;
    // Rounded up so that a remainder of 0.4 ms waits 1 ms instead of turning into a zero wait that
    // spins.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (remaining > std::chrono::milliseconds(500)) remaining = std::chrono::milliseconds(500);
    const std::uint32_t waited = platform::sync::waitForAnyEvent({controlWait.get(), &readyEvent}, remaining);
    if (waited == platform::wait::object0) continue;  // the control event: step 1 again
    if (waited == platform::wait::failed) return platform::hresultFromWin32(platform::win32::invalidHandle);
    // Reached after the ready event and after a plain timeout alike, so a packet whose event was
    // missed is still picked up within about 500 ms.
    const hresult result = drainPackets(&newClient, &converter, true, &sawAudio);
    if (platform::failed(result) || sawAudio) return result;
  }
}

// Swaps the raw client for one on a later path and returns true only when the swap took place. The
// replacement is negotiated while the old client is still in place, so a failure here leaves the
// recording on the raw path. On false, result may still be a success code.
bool WasapiAudioCapture::Impl::leaveRawPath(hresult& result) {
  NegotiatedClient replacement;
  result = negotiateCaptureFormat(*endpoint, replacement, ClientSetupMode::capture, formatPathDefault);
  if (platform::failed(result) || readControl() != 0) return false;

  rawReplacing = true;
  // Clears the flag on every way out, including the early returns and an exception from the
  // first-packet wait.
  struct ReplacingFlag {
    bool& flag;
    ~ReplacingFlag() { flag = false; }
  } replacingFlag{rawReplacing};

  bool sawAudio = false;
  // Sound from the raw client calls off the swap, so this is checked after each of its two drains.
  auto oldAudio = [&] { return signalSeen; };
  result = client.converter ? drainPackets(client.captureClient.get(), client.converter.get(), true, nullptr)
                            : hr::unexpected;
  if (platform::failed(result) || oldAudio() || readControl() != 0) return false;
  result = client.audioClient->stop();
  // Only control 2 leaves here. With control 1 the function goes on to the second drain, so the
  // last raw packets are still collected before it returns.
  if (platform::failed(result) || readControl() == 2) return false;
  // Picks up packets that arrived between the first drain and the stop.
  result = drainPackets(client.captureClient.get(), client.converter.get(), true, nullptr);
  if (platform::failed(result) || readControl() != 0) return false;
  // If the raw client did deliver sound, the replacement is never started. Either way the raw
  // client resumes, unless a stop or cancel has been asked for.
  if (oldAudio() || platform::failed(replacement.audioClient->start())) {
    if (readControl() == 0) client.audioClient->start();
    return false;
  }
  // The old converter's remaining samples are appended before the new client delivers any, which
  // keeps the recording in time order. The reset leaves that converter ready in case the raw
  // client has to resume.
  appendSamples(client.converter->flush());
  client.converter->reset();
  lastLevelNs.reset();
  try {
    result = awaitFirstPacket(*replacement.captureClient, *replacement.converter, *replacement.readyEvent, sawAudio);
  } catch (...) {
    replacement.audioClient->stop();
    throw;
  }
  // The replacement was silent too, or control ended the wait, so it is stopped and the raw client
  // takes over again if the capture is to continue.
  if (!sawAudio) {
    replacement.audioClient->stop();
    if (readControl() == 0) client.audioClient->start();
    return false;
  }
  // Done only once sound has arrived; until this point client still holds the raw client to fall
  // back on.
  client = std::move(replacement);
  {
    std::lock_guard lock(mutex);
    stageFailure.mode = formatPathName(client.formatPath);
  }
  return true;
}

}  // namespace murmurquill
