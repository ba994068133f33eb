/*
 * Plays one loaded recording through the platform's sound engine. Opening builds a chain of
 * engine, mastering voice and source voice, hands the samples over as a single buffer and starts
 * the voice; closing takes the chain down in the reverse order. The engine reads the samples in
 * place, so the recording is held until the voices are gone. The playback library is shared by the
 * whole process under its own mutex, while an output relies on its caller to serialize calls and
 * shares just an atomic error flag with the engine's thread.
 */
#include "Services/History/HistoryAudioOutput.h"

#include <atomic>
#include <mutex>

#include "platform/audio/AudioPlayback.h"

namespace murmurquill {
namespace {

namespace p = platform;

// Once the library has loaded it stays for the life of the process, like a loaded module.
struct EngineLibrary {
  std::mutex mutex;
  std::shared_ptr<p::audio::PlaybackLibrary> library;
  // At most one of the two entry points is set: `plain` is looked up when this one is not found.
  std::shared_ptr<p::audio::PlaybackEngineEntryPoint> withVersionInfo;
  std::shared_ptr<p::audio::PlaybackEngineEntryPoint> plain;
};

EngineLibrary& engineLibrary() {
  static EngineLibrary instance;
  return instance;
}

// Loads the library on first use, then creates an engine through whichever entry point was found.
// The result can be a failure from the load, from the lookup or from the creation itself.
p::hresult createEngine(std::shared_ptr<p::audio::PlaybackEngine>& engine) {
  EngineLibrary& lib = engineLibrary();
  std::shared_ptr<p::audio::PlaybackEngineEntryPoint> withVersionInfo;
  std::shared_ptr<p::audio::PlaybackEngineEntryPoint> plain;
  {
    std::lock_guard lock(lib.mutex);
    if (!lib.library) {
      std::shared_ptr<p::audio::PlaybackLibrary> library;
      // A failed load is not remembered: the next open tries again.
      if (const p::hresult hr = p::audio::loadPlaybackLibrary(
              p::audio::playbackLibraryName, p::audio::playbackFlags::loadFromSystemDirectory, library);
          p::failed(hr)) {
        return hr;
      }
      lib.library = std::move(library);
      lib.withVersionInfo = lib.library->getProcAddress(p::audio::playbackCreateWithVersionInfo);
      if (!lib.withVersionInfo) lib.plain = lib.library->getProcAddress(p::audio::playbackCreate);
    }
    // Copied out under the lock, so that creating the engine does not hold up other callers.
    withVersionInfo = lib.withVersionInfo;
    plain = lib.plain;
  }
  if (withVersionInfo) {
    return withVersionInfo->create(engine, 0, p::audio::playbackFlags::defaultProcessor,
                                   p::audio::playbackFlags::ntddiVersion);
  }
  if (plain) return plain->create(engine, 0, p::audio::playbackFlags::defaultProcessor, 0);
  // The library loaded but has neither entry point. It stays loaded, so later calls end here too
  // without another lookup.
  return p::hresultFromWin32(p::win32::procNotFound);
}

class SystemHistoryAudioOutput final : public IHistoryAudioOutput, private p::audio::IPlaybackVoiceCallback {
 public:
  ~SystemHistoryAudioOutput() override { close(); }

  // Closes first, so even a refused recording ends what was playing. Failures before the source
  // voice exists leave nothing behind, and a failed submit or start closes everything again.
  bool open(std::shared_ptr<LoadedRecordingArtifact> recording) override {
    close();
    if (!recording || recording->samples.empty() || recording->samples.size() > largestPlayableSampleCount) {
      return false;
    }
    if (p::failed(createEngine(engine_)) || !engine_) {
      engine_.reset();
      return false;
    }
    if (p::failed(engine_->createMasteringVoice(masteringVoice_, 0, 0, 0, u"",
                                                p::audio::playbackFlags::categoryGameEffects))) {
      masteringVoice_.reset();
      engine_.reset();
      return false;
    }
    p::audio::WaveFormat format;
    format.formatTag = p::audio::waveFormatTag::pcm;
    format.channels = recording->channels;
    format.samplesPerSec = recording->sampleRate;
    format.bitsPerSample = recording->bitsPerSample;
    // Bytes per frame: mono at 16 bits gives 1 * 16 / 8 = 2, and at 16000 Hz the next line gives
    // 32000 bytes per second.
    format.blockAlign = static_cast<std::uint16_t>(recording->channels * recording->bitsPerSample / 8);
    format.avgBytesPerSec = format.blockAlign * recording->sampleRate;
    format.extraSize = 0;
    if (p::failed(engine_->createSourceVoice(sourceVoice_, format, 0, 2.0f, this))) {
      sourceVoice_.reset();
      return false;  // engine and mastering voice stay until the next close
    }
    // Taken before the submit, because the buffer points into these samples without copying them.
    artifact_ = std::move(recording);
    p::audio::PlaybackBuffer buffer;
    buffer.flags = p::audio::playbackFlags::endOfStream;
    // Two bytes per sample, so 1600 samples make 3200 bytes. The size limit checked above keeps
    // this at 2^31 at most, which fits 32 bits.
    buffer.audioBytes = static_cast<std::uint32_t>(2 * artifact_->samples.size());
    buffer.audioData = reinterpret_cast<const std::uint8_t*>(artifact_->samples.data());
    const bool submitted = p::succeeded(sourceVoice_->submitSourceBuffer(buffer));
    // The engine's thread may already have reported an error for this voice, so the flag is looked
    // at before starting.
    if (submitted && sourceVoice_ && !voiceError_.load() &&
        p::succeeded(sourceVoice_->start(0, p::audio::playbackFlags::commitNow))) {
      paused_ = false;
      return true;
    }
    close();
    return false;
  }

  bool start() override {
    if (!sourceVoice_ || voiceError_.load() || p::failed(sourceVoice_->start(0, p::audio::playbackFlags::commitNow))) {
      return false;
    }
    paused_ = false;
    return true;
  }

  void pause() override {
    if (!sourceVoice_) return;
    sourceVoice_->stop(0, p::audio::playbackFlags::commitNow);
    paused_ = true;
  }

  // Also works on a partly built chain, as a failed source voice leaves one. Voices go before the
  // engine they were created from.
  void close() override {
    if (sourceVoice_) {
      sourceVoice_->stop(0, p::audio::playbackFlags::commitNow);
      sourceVoice_->destroyVoice();
      sourceVoice_.reset();
    }
    if (masteringVoice_) {
      masteringVoice_->destroyVoice();
      masteringVoice_.reset();
    }
    engine_.reset();
    // Only now: the voices no longer read the samples.
    artifact_.reset();
    // Cleared after the voice is destroyed, so an error raised during teardown does not fail the
    // next recording.
    voiceError_.exchange(false);
    paused_ = false;
  }

  // An error outranks everything else. A queued buffer then tells playing from paused; once it is
  // consumed the answer is idle, even if `paused_` is set.
  HistoryAudioOutputStatus status() override {
    if (voiceError_.load()) return HistoryAudioOutputStatus::failed;
    if (!sourceVoice_) return HistoryAudioOutputStatus::idle;
    p::audio::PlaybackVoiceState state;
    sourceVoice_->getState(state, p::audio::playbackFlags::noSamplesPlayed);
    if (state.buffersQueued > 0) return paused_ ? HistoryAudioOutputStatus::paused : HistoryAudioOutputStatus::playing;
    return HistoryAudioOutputStatus::idle;
  }

 private:
  // Engine-thread callbacks: only the voice error matters, and it takes no lock.
  void onVoiceProcessingPassStart(std::uint32_t) override {}
  void onVoiceProcessingPassEnd() override {}
  void onStreamEnd() override {}
  void onBufferStart(void*) override {}
  void onBufferEnd(void*) override {}
  void onLoopEnd(void*) override {}
  void onVoiceError(void*, p::hresult) override { voiceError_.exchange(true); }

  std::shared_ptr<p::audio::PlaybackEngine> engine_;
  std::shared_ptr<p::audio::PlaybackMasteringVoice> masteringVoice_;
  std::shared_ptr<p::audio::PlaybackSourceVoice> sourceVoice_;
  std::shared_ptr<LoadedRecordingArtifact> artifact_;
  std::atomic<bool> voiceError_{false};
  // Needs no atomic: the engine callbacks do not touch it.
  bool paused_ = false;
};

}  // namespace

std::unique_ptr<IHistoryAudioOutput> makeSystemHistoryAudioOutput() {
  return std::make_unique<SystemHistoryAudioOutput>();
}

}  // namespace murmurquill
