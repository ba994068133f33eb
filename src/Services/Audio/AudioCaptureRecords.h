#pragma once
// The value records that microphone capture shares with the dictation controller, the recording
// store and the speech-to-text client. Plain copyable (or movable) values with no behaviour
// beyond their member defaults.
//
// Every sample in these records is one signed 16-bit PCM value of one channel at 16000 Hz.
// Stage, mode and classification names are pointers to static texts (null = none), so that a
// record can be filled on the capture thread without allocating.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Audio/Recordings/RecordingArtifactInfo.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Errors.h"

namespace murmurquill {

class IAudioChunkSink;

// The device id that names the built-in microphone; the empty id names the system default.
inline constexpr std::string_view builtInMicrophoneDeviceId = "murmurquill:windows-built-in-microphone";

struct AudioCaptureRequest {
  SessionId sessionId;
  std::string deviceId;  // UTF-8; empty = system default
  // The controller starts unconfirmed captures; a default request (what the capture service
  // keeps once a capture ended) counts as confirmed.
  bool confirmed = true;
  std::shared_ptr<IAudioChunkSink> audioSink;  // may be empty
  SessionId previousSessionId;
  bool hasPreviousSession = false;
};

struct AudioLevelSample {
  SessionId sessionId;
  float rms = 0.0f;
  float peak = 0.0f;
  float level = 0.0f;  // 0..1
};

// Level statistics of one recording (filled by AudioLevelNormalizer::summary).
struct AudioLevelSummary {
  double durationSeconds = 0.0;
  std::uint64_t frameCount = 0;
  std::uint64_t activeFrameCount = 0;
  double activeSeconds = 0.0;
  float peakRms = 0.0f;
  float peakRmsDb = -120.0f;
  friend bool operator==(const AudioLevelSummary&, const AudioLevelSummary&) = default;
};

// What happened while a capture started. Each `has…` flag tells whether the value before it is
// set. `firstStage` is never overwritten once set; `lastStage` follows every failure.
struct StageFailure {
  const char* firstStage = nullptr;
  platform::hresult firstHresult = 0;
  bool hasFirstHresult = false;
  const char* lastStage = nullptr;
  platform::hresult lastHresult = 0;
  bool hasLastHresult = false;
  const char* mode = nullptr;  // "raw", "default" or "engine_pcm16"
  bool reused = false;
  bool restarted = false;
  const char* firstMode = nullptr;
  const char* exceptionKind = nullptr;
  std::int32_t exceptionCode = 0;
  bool hasExceptionCode = false;
  SessionId busySessionId;
  bool firstPacketReceived = false;
  std::uint32_t packetFrames = 0;
  bool hasPacketFrames = false;
  std::uint32_t endpointState = 0;
  bool hasEndpointState = false;
  platform::hresult endpointStateHresult = 0;
  bool hasEndpointStateHresult = false;
  const char* formatReason = nullptr;
  const char* microphoneClassAccess = nullptr;
};

// The endpoint a capture used.
struct CaptureDeviceDiagnostics {
  std::optional<std::string> endpointId;
  // UTF-8 friendly name. Often a person's name ("Anna's AirPods"): never written into
  // diagnostic lines or crash reports.
  std::string name;
  std::string deviceType;  // "Built-in Microphone" or "Unknown Device"
  std::int64_t channelCount = 0;
  std::string status;  // "selected_available", "auto_detect" or "fallback_available"
  friend bool operator==(const CaptureDeviceDiagnostics&, const CaptureDeviceDiagnostics&) = default;
};

struct CapturedAudio {
  SessionId sessionId;
  std::uint32_t sampleRate = captureSampleRate;
  std::uint16_t channels = captureChannels;
  std::uint16_t bitsPerSample = captureBitsPerSample;
  std::vector<std::int16_t> samples;
  AudioLevelSummary levels;
  std::optional<RecordingArtifactInfo> artifact;
  std::optional<CaptureDeviceDiagnostics> device;
  StageFailure startDiagnostics;
};

// Stored as a 32-bit number; values outside the named ones can arrive and are reported as a
// capture failure.
enum class AudioCaptureFailureKind : std::int32_t {
  startFailed = 0,
  deviceLost = 1,
  captureFailed = 2,
  noMicrophone = 3,
};

// The controller's report text of a failure kind: "audio_start_failed", "audio_device_lost",
// "audio_capture_failed", "audio_no_microphone"; any other value "audio_capture_failed".
const char* audioCaptureFailureCode(AudioCaptureFailureKind kind) noexcept;

struct AudioCaptureFailure {
  SessionId sessionId;
  AudioCaptureFailureKind kind = AudioCaptureFailureKind::startFailed;
  std::optional<RecordingArtifactInfo> artifact;
  StageFailure startDiagnostics;
};

}  // namespace murmurquill
