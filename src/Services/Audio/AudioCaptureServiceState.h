#pragma once
// The shared state of the capture service and the members that work on it: the service's queue
// and control rules (AudioCaptureService.cpp), the capture thread (CaptureSessionEngine.cpp) and
// the audio client set-up (AudioClientStart.cpp). Private to the audio area.
//
// Threads: `mutex` guards everything marked (M). The audio objects (endpoint, clients, event,
// converter, format path) belong to the capture thread while a capture is active and to the
// capture executor otherwise; they are used without the mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Services/Audio/AudioCaptureInterfaces.h"
#include "Services/Audio/AudioCaptureService.h"
#include "Services/Audio/AudioLevelNormalizer.h"
#include "Services/Audio/CaptureEndpointResolution.h"
#include "Services/Audio/CaptureFormatConverter.h"
#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Audio/RecordingOutputMuteControl.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "platform/audio/AudioDevices.h"
#include "platform/sync/WaitableEvent.h"

namespace murmurquill {

enum class ClientSetupMode { capture, prepare };

// Format paths of an audio client.
inline constexpr std::int32_t formatPathRaw = 0;
inline constexpr std::int32_t formatPathDefault = 1;
inline constexpr std::int32_t formatPathEnginePcm16 = 2;
const char* formatPathName(std::int32_t path) noexcept;

// The objects of one negotiated (not yet started) audio client.
struct NegotiatedClient {
  std::shared_ptr<platform::audio::AudioClient> audioClient;
  std::shared_ptr<platform::audio::AudioCaptureClient> captureClient;
  std::shared_ptr<platform::sync::WaitableEvent> readyEvent;
  std::unique_ptr<CaptureFormatConverter> converter;
  std::int32_t formatPath = formatPathRaw;
};

bool isDeviceLostResult(platform::hresult result) noexcept;

// Milliseconds of the platform clock since `start`, for the start stages' diagnostics.
std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start);

// How the diagnostics name the device a capture asked for: "default", "built_in" or "endpoint".
const char* requestedKind(const std::string& deviceId);

class WasapiAudioCapture::Impl : public std::enable_shared_from_this<WasapiAudioCapture::Impl> {
 public:
  struct PendingStart {
    AudioCaptureRequest request;
    std::unique_ptr<IAudioCaptureCallback> callback;
    std::int32_t control = 0;  // 0 none, 1 stop, 2 cancel
    bool muteWhileRecording = false;
  };

  Impl(IRecordingArtifactStore* store, std::unique_ptr<IRecordingOutputMute> mute);
  ~Impl();

  // ---- Service (AudioCaptureService.cpp) ----
  void queueStart(AudioCaptureRequest request, std::unique_ptr<IAudioCaptureCallback> callback, bool mute);
  void confirm(SessionId sessionId);
  void requestControl(SessionId sessionId, std::int32_t mode, bool everySession);
  void setPreferredDevice(std::string deviceId);
  void shutDown();
  void runPendingStart(std::shared_ptr<PendingStart> entry);
  void prepareAudioClient(std::uint64_t generation);
  void endCaptureActivity();
  void handOverMutingLocked();
  void publishLevel(float rms, float peak, bool force);
  void appendSamples(std::vector<std::int16_t> samples);
  void forwardToArtifactWriter();
  void writeArtifactChunk(SessionId sessionId, std::vector<std::int16_t> samples, bool first);
  std::optional<RecordingArtifactInfo> commitArtifact();
  std::int32_t readControl();
  void recordStageFailureLocked(const char* stage, std::exception_ptr error);

  // ---- Capture thread (CaptureSessionEngine.cpp) ----
  void captureThreadMain();
  std::optional<platform::hresult> openCaptureDevice();
  void classifyOpenFailure(platform::hresult result);
  platform::hresult drainPackets(platform::audio::AudioCaptureClient* client, CaptureFormatConverter* converter,
                                 bool forceLevels, bool* sawAudio);
  void finishCapture(platform::hresult result, bool timedOut, bool switched);
  void completeCapture();
  void failCapture(AudioCaptureFailureKind kind);
  void releaseCaptureClient();
  void scheduleIdleClientRelease();
  void cancelIdleClientRelease();
  void releaseIdleClient(std::uint64_t generation);
  void stopIdleReleaseTimer();
  bool failOverCaptureEndpoint();
  void writeStageLine(const char* stage);

  // ---- Audio client set-up (AudioClientStart.cpp) ----
  platform::hresult negotiateCaptureFormat(platform::audio::AudioDevice& endpoint, NegotiatedClient& slots,
                                           ClientSetupMode mode, std::int32_t firstPath);
  platform::hresult initializeAudioClient(platform::audio::AudioDevice& endpoint, NegotiatedClient& attempt,
                                          std::int32_t path, ClientSetupMode mode, bool& retryable);
  void recordStage(const char* stage, std::chrono::steady_clock::time_point stageStart, platform::hresult result,
                   ClientSetupMode mode);
  platform::hresult startAudioClient();
  platform::hresult startAudioClientWithRetry();
  bool leaveRawPath(platform::hresult& result);
  platform::hresult awaitFirstPacket(platform::audio::AudioCaptureClient& client, CaptureFormatConverter& converter,
                                     platform::sync::WaitableEvent& readyEvent, bool& sawAudio);

  // ---- State ----
  std::mutex mutex;
  IRecordingArtifactStore* const store;
  std::unique_ptr<IRecordingOutputMute> outputMute;
  bool muteWhileRecording = false;                  // (M)
  std::thread captureThread;                        // (M) for assignment; joined on the executor
  AudioCaptureRequest request;                      // (M)
  std::unique_ptr<IAudioCaptureCallback> callback;  // (M)
  ObserverList<IAudioLevelObserver> observers;

  std::vector<std::int16_t> recording;                        // (M)
  bool signalSeen = false;                                    // capture thread
  std::unique_ptr<IRecordingArtifactWriter> writer;           // writer executor
  std::unique_ptr<ThreadSerialExecutor> writerExecutor;       // capture thread
  bool writerRefused = false;                                 // capture thread; no file this capture
  std::size_t handedOver = 0;                                 // capture thread
  std::optional<CaptureDeviceDiagnostics> deviceDiagnostics;  // (M)
  AudioLevelNormalizer normalizer;                            // capture thread
  std::optional<std::int64_t> lastLevelNs;                    // capture thread; none yet

  std::shared_ptr<platform::sync::WaitableEvent> controlEvent;  // (M)
  std::int32_t control = 0;                                     // (M)
  bool captureActive = false;                                   // (M)
  bool shuttingDown = false;                                    // (M)
  bool clientKept = false;
  std::atomic<std::int32_t> busKind{static_cast<std::int32_t>(EndpointBusKind::wired)};
  std::chrono::steady_clock::time_point captureStart;

  // The open endpoint and its client.
  std::string endpointId;
  std::shared_ptr<platform::audio::AudioDevice> endpoint;
  NegotiatedClient client;
  bool starting = false;      // (M) for the failure record
  StageFailure stageFailure;  // (M)

  // Per capture (capture thread).
  std::unordered_set<std::string> triedEndpoints;
  bool firstPacket = false;
  bool rawReplacing = false;
  const char* currentStage = "audio_device_open";

  // Idle client release.
  const std::chrono::milliseconds idleRetention{5000};
  std::optional<std::chrono::steady_clock::time_point> releaseDeadline;  // (M)
  std::uint64_t releaseGeneration = 0;                                   // (M)
  // A deadline on the capture executor rather than a thread that sleeps all day for a release
  // that only a Bluetooth headset ever needs. Made after the executor, let go before it; shared
  // so that a cancel on the executor outside the mutex never meets a timer shutDown let go of.
  std::shared_ptr<PooledDeadlineTimer> releaseTimer;  // (M)

  std::string preferredDeviceId;        // (M)
  std::uint64_t prepareGeneration = 0;  // (M)
  bool preparePending = false;          // (M)

  std::unique_ptr<ThreadSerialExecutor> captureExecutor;
  std::vector<std::shared_ptr<PendingStart>> pending;  // (M)
};

}  // namespace murmurquill
