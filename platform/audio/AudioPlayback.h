#pragma once
// Sound output for playing stored recordings, in the shape the history playback expects of it:
// an engine library loaded at run time that may be missing, an engine with a mastering voice
// (the output device), source voices fed with caller-owned PCM buffers, start and a stop that
// keeps the position, a voice state with the number of queued buffers, and voice callbacks that
// arrive on the engine's own thread.
//
// Contract:
//  1. `loadPlaybackLibrary` loads the library at every call until it is present; a failed load
//     or entry-point lookup answers the HRESULT form of the thread's last error.
//  2. A source voice reads the submitted buffer's memory while it plays; the caller keeps it
//     alive and unchanged until the voice is destroyed.
//  3. Started voices consume samples as the process's audio system's clock advances (a test's
//     manual `AudioSystem::advance`, or its real-time clock thread), in whole frames at the
//     voice's rate, into the system's playback sink.
//  4. `destroyVoice` waits for callbacks in flight; callbacks never run under the model's lock,
//     so they may be called with the caller's own locks held as long as callbacks take none.
//  5. The model stands in for a real sound server: the interfaces are abstract so a real backend
//     can stand behind them later.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/AudioWaveFormat.h"
#include "platform/core/Errors.h"

// Error numbers of library loading, beside the other platform error numbers.
namespace murmurquill::platform::win32 {
inline constexpr win32Error modNotFound = 126;
inline constexpr win32Error procNotFound = 127;
}  // namespace murmurquill::platform::win32

namespace murmurquill::platform::audio {

inline constexpr std::u16string_view playbackLibraryName = u"xaudio2_9.dll";
inline constexpr std::string_view playbackCreateWithVersionInfo = "XAudio2CreateWithVersionInfo";
inline constexpr std::string_view playbackCreate = "XAudio2Create";

namespace playbackFlags {
inline constexpr std::uint32_t loadFromSystemDirectory = 0x800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
inline constexpr std::uint32_t endOfStream = 0x40;               // XAUDIO2_END_OF_STREAM
inline constexpr std::uint32_t noSamplesPlayed = 0x100;          // XAUDIO2_VOICE_NOSAMPLESPLAYED
inline constexpr std::uint32_t commitNow = 0;                    // XAUDIO2_COMMIT_NOW
inline constexpr std::uint32_t defaultProcessor = 1;
inline constexpr std::uint32_t ntddiVersion = 0x0A000010;
inline constexpr std::int32_t categoryGameEffects = 6;  // AudioCategory_GameEffects
}  // namespace playbackFlags

// One buffer of PCM data in the voice's format. `audioData` is read, never copied.
struct PlaybackBuffer {
  std::uint32_t flags = 0;
  std::uint32_t audioBytes = 0;
  const std::uint8_t* audioData = nullptr;
  std::uint32_t playBegin = 0;
  std::uint32_t playLength = 0;
  std::uint32_t loopBegin = 0;
  std::uint32_t loopLength = 0;
  std::uint32_t loopCount = 0;
  void* context = nullptr;
};

struct PlaybackVoiceState {
  void* currentBufferContext = nullptr;
  std::uint32_t buffersQueued = 0;
  std::uint64_t samplesPlayed = 0;  // left 0 when asked with `noSamplesPlayed`
};

// Called on the engine's thread, never under the model's lock.
class IPlaybackVoiceCallback {
 public:
  virtual ~IPlaybackVoiceCallback() = default;
  virtual void onVoiceProcessingPassStart(std::uint32_t bytesRequired) = 0;
  virtual void onVoiceProcessingPassEnd() = 0;
  virtual void onStreamEnd() = 0;
  virtual void onBufferStart(void* context) = 0;
  virtual void onBufferEnd(void* context) = 0;
  virtual void onLoopEnd(void* context) = 0;
  virtual void onVoiceError(void* context, hresult error) = 0;
};

class PlaybackMasteringVoice {
 public:
  virtual ~PlaybackMasteringVoice() = default;
  virtual void destroyVoice() = 0;
};

class PlaybackSourceVoice {
 public:
  virtual ~PlaybackSourceVoice() = default;
  virtual hresult submitSourceBuffer(const PlaybackBuffer& buffer) = 0;
  virtual hresult start(std::uint32_t flags, std::uint32_t operationSet) = 0;
  // Stops without tails; the voice stays at its buffer position.
  virtual hresult stop(std::uint32_t flags, std::uint32_t operationSet) = 0;
  virtual void getState(PlaybackVoiceState& state, std::uint32_t flags) = 0;
  // Waits for callbacks in flight; the buffer memory is no longer read afterwards.
  virtual void destroyVoice() = 0;
};

class PlaybackEngine {
 public:
  virtual ~PlaybackEngine() = default;
  // Channels and rate 0 take the device's own; an empty device id is the default device.
  virtual hresult createMasteringVoice(std::shared_ptr<PlaybackMasteringVoice>& voice, std::uint32_t inputChannels,
                                       std::uint32_t inputSampleRate, std::uint32_t flags, std::u16string_view deviceId,
                                       std::int32_t streamCategory) = 0;
  // PCM 16-bit formats only. The voice feeds the mastering voice; `callback` may be null and
  // must outlive the voice.
  virtual hresult createSourceVoice(std::shared_ptr<PlaybackSourceVoice>& voice, const WaveFormat& format,
                                    std::uint32_t flags, float maxFrequencyRatio, IPlaybackVoiceCallback* callback) = 0;
};

// The engine's creation entry point: with version information (flags, processor, version) or
// without (the version is ignored).
class PlaybackEngineEntryPoint {
 public:
  virtual ~PlaybackEngineEntryPoint() = default;
  virtual hresult create(std::shared_ptr<PlaybackEngine>& engine, std::uint32_t flags, std::uint32_t processor,
                         std::uint32_t ntddiVersion) = 0;
};

class PlaybackLibrary {
 public:
  virtual ~PlaybackLibrary() = default;
  // The entry point of that name; empty when the library has none (the last error is then
  // ERROR_PROC_NOT_FOUND).
  virtual std::shared_ptr<PlaybackEngineEntryPoint> getProcAddress(std::string_view name) = 0;
};

// Loads the library by file name. S_OK with the library, or the HRESULT of the load's error.
hresult loadPlaybackLibrary(std::u16string_view fileName, std::uint32_t flags,
                            std::shared_ptr<PlaybackLibrary>& library);

// ---- Test control of the playback model (reached through `AudioSystem::playback`) ----

enum class PlaybackCall : std::int32_t {
  createEngine,
  createMasteringVoice,
  createSourceVoice,
  submitSourceBuffer,
  start,
  stop,
};

class ScriptedAudioPlayback {
 public:
  virtual ~ScriptedAudioPlayback() = default;
  // A missing library fails every load with ERROR_MOD_NOT_FOUND.
  virtual void setLibraryPresent(bool present) = 0;
  // Which creation entry points the library exports (both by default).
  virtual void setEntryPoints(bool withVersionInfo, bool plain) = 0;
  virtual int loadAttempts() const = 0;
  // Makes the next `count` calls of that kind fail with `result`; count < 0 = until cleared.
  virtual void failCall(PlaybackCall call, hresult result, int count = 1) = 0;
  virtual void clearFailures() = 0;
  // Reports a voice error to every live source voice, on an engine thread; returns once delivered.
  virtual void raiseVoiceError(hresult error) = 0;
  // Engines, mastering and source voices created and not yet released or destroyed.
  virtual int liveEngines() const = 0;
  virtual int liveMasteringVoices() const = 0;
  virtual int liveSourceVoices() const = 0;
  // Voices started and not stopped, destroyed or played out.
  virtual int runningVoices() const = 0;
  // The last source voice's format, the stream category of the last mastering voice and the
  // version value handed to the last engine creation.
  virtual WaveFormat lastSourceFormat() const = 0;
  virtual std::int32_t lastStreamCategory() const = 0;
  virtual std::uint32_t lastNtddiVersion() const = 0;
  // Every 16-bit sample rendered so far, interleaved as submitted; `keep` false discards them.
  virtual std::vector<std::int16_t> renderedSamples() const = 0;
  virtual void clearRendered() = 0;
  virtual void keepRendered(bool keep) = 0;
};

}  // namespace murmurquill::platform::audio
