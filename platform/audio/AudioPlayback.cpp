/*
 * Simulates a sound engine in memory: source voices queue caller-owned PCM buffers, and an outside
 * clock drains them into one vector of rendered samples. Loading the library leads to an entry
 * point, then an engine, then a mastering voice, which must exist before a source voice can be
 * created. Engine and voice objects are thin handles on a shared model that holds the queues,
 * counters and scripted failures. Each clock step consumes frames under `mutex`, notes the
 * finished buffers, and reports them after releasing it.
 */
#include "platform/audio/AudioPlayback.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/audio/AudioDeviceModel.h"
#include "platform/audio/AudioPlaybackModel.h"
#include "platform/audio/PulseAudioBackend.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::audio {

namespace {

struct PlaybackFault {
  hresult result = hr::ok;
  // Failures still to deliver: 0 means used up, a negative count never runs down.
  int count = 0;
};

struct VoiceImpl {
  WaveFormat format;
  IPlaybackVoiceCallback* callback = nullptr;
  bool running = false;
  std::deque<PlaybackBuffer> queue;
  // Read offset in the front buffer. Stopping leaves it alone, so a later start resumes at the
  // same frame; it returns to 0 when the buffer is popped.
  std::uint64_t bytesIntoBuffer = 0;
  // Time spent running with something queued; it stands still while the voice is stopped or its
  // queue is empty.
  std::uint64_t streamNs = 0;
  // Frames the elapsed time has called for, including those that found no data, so it can run
  // ahead of `samplesPlayed`.
  std::uint64_t framesConsumed = 0;
  // Counts whole frames: a stereo left and right pair adds 1.
  std::uint64_t samplesPlayed = 0;
};

// A finished buffer, noted under the model's mutex and reported once that is released.
struct VoiceEvent {
  IPlaybackVoiceCallback* callback = nullptr;
  void* context = nullptr;
  bool streamEnd = false;
};

}  // namespace

class PlaybackModel final : public ScriptedAudioPlayback, public std::enable_shared_from_this<PlaybackModel> {
 public:
  // Held while callbacks run and by `destroyVoice`, so a destroyed voice is never called back.
  std::mutex processing;
  // Guards the fields below, the contents of each `VoiceImpl` and the handles' `destroyed_` flags.
  // Code that needs `processing` too takes that one first; the reverse order could deadlock
  // against `advance`.
  mutable std::mutex mutex;
  bool libraryPresent = true;
  bool exportsWithVersionInfo = true;
  bool exportsPlain = true;
  int loads = 0;
  std::map<PlaybackCall, PlaybackFault> faults;
  int engines = 0;
  int masteringVoices = 0;
  std::vector<std::shared_ptr<VoiceImpl>> voices;
  WaveFormat sourceFormat;
  // Stays -1 until a mastering voice has been created.
  std::int32_t streamCategory = -1;
  std::uint32_t ntddiVersion = 0;
  std::vector<std::int16_t> rendered;
  bool keep = true;
  std::function<void()> wake;

  // Runs with `mutex` held, so `wake` must not take it again. Both submitting and starting call
  // this, since either can be the step that makes a voice playable.
  void wakeIfPlayingLocked(const VoiceImpl& v) const {
    if (wake && v.running && !v.queue.empty()) wake();
  }

  // Uses up one scripted failure. With a count of 2 the next two calls get the result and the
  // third gets ok; a negative count is not decremented and lasts until cleared or replaced.
  hresult takeFaultLocked(PlaybackCall call) {
    auto it = faults.find(call);
    if (it == faults.end() || it->second.count == 0) return hr::ok;
    if (it->second.count > 0) --it->second.count;
    return it->second.result;
  }

  // Holds `processing` for the whole pass but `mutex` only while consuming, so a callback may
  // query its voice. It must not destroy a voice, because that would lock `processing` again on
  // the same thread.
  void advance(std::chrono::nanoseconds elapsed) {
    std::lock_guard processingLock(processing);
    std::vector<VoiceEvent> events;
    {
      std::lock_guard lock(mutex);
      for (const auto& voice : voices) consumeLocked(*voice, static_cast<std::uint64_t>(elapsed.count()), events);
    }
    for (const VoiceEvent& e : events) {
      // Events keep the order in which buffers ended within a voice, and the buffer's end is
      // reported before the stream's end.
      e.callback->onBufferEnd(e.context);
      if (e.streamEnd) e.callback->onStreamEnd();
    }
  }

  // Turns elapsed time into whole frames and moves them from the queue to `rendered`. One call may
  // finish several buffers.
  void consumeLocked(VoiceImpl& v, std::uint64_t ns, std::vector<VoiceEvent>& events) {
    if (!v.running || v.queue.empty()) return;
    const std::uint64_t rate = v.format.samplesPerSec;
    v.streamNs += ns;
    // Worked out from the total time rather than per step, so fractions are not lost: at 44100 Hz,
    // ten steps of 1 ms give 441 frames, not 10 times 44. Dividing by 1000 first keeps the product
    // small.
    const std::uint64_t due = v.streamNs / 1000 * rate / 1'000'000;
    std::uint64_t frames = due - v.framesConsumed;
    // Advances by the full amount even if the queue runs dry below. With 480 frames due and 100
    // queued, the other 380 are skipped, not caught up when the next buffer arrives.
    v.framesConsumed = due;
    const std::uint32_t block = std::max<std::uint32_t>(v.format.blockAlign, 1);
    while (frames > 0 && !v.queue.empty()) {
      const PlaybackBuffer& b = v.queue.front();
      const std::uint64_t left = (b.audioBytes - v.bytesIntoBuffer) / block;
      const std::uint64_t take = std::min(frames, left);
      if (keep && take > 0) {
        // Converts frames to 16-bit samples: 480 frames are 480 samples in mono (block 2) and 960
        // in stereo (block 4).
        const std::size_t count = static_cast<std::size_t>(take * block / 2);
        const std::size_t at = rendered.size();
        rendered.resize(at + count);
        std::memcpy(rendered.data() + at, b.audioData + v.bytesIntoBuffer, count * 2);
      }
      v.bytesIntoBuffer += take * block;
      v.samplesPlayed += take;
      frames -= take;
      // The buffer is done once less than one whole frame remains.
      if (v.bytesIntoBuffer + block > b.audioBytes) {
        // Read the context and flags before the pop, because `b` refers to the front element and
        // dangles afterwards.
        if (v.callback) events.push_back({v.callback, b.context, (b.flags & playbackFlags::endOfStream) != 0});
        v.queue.pop_front();
        v.bytesIntoBuffer = 0;
      }
    }
  }

  // Waiting for `processing` lets a running pass finish its callbacks first. After the erase no
  // later pass can find the voice or read its buffers.
  void destroy(const std::shared_ptr<VoiceImpl>& voice) {
    std::lock_guard processingLock(processing);
    std::lock_guard lock(mutex);
    std::erase(voices, voice);
  }

  // ---- ScriptedAudioPlayback ----
  void setLibraryPresent(bool present) override {
    std::lock_guard lock(mutex);
    libraryPresent = present;
  }
  void setEntryPoints(bool withVersionInfo, bool plain) override {
    std::lock_guard lock(mutex);
    exportsWithVersionInfo = withVersionInfo;
    exportsPlain = plain;
  }
  int loadAttempts() const override {
    std::lock_guard lock(mutex);
    return loads;
  }
  void failCall(PlaybackCall call, hresult result, int count) override {
    std::lock_guard lock(mutex);
    // Replaces any earlier script for the same call, even one with failures left.
    faults[call] = PlaybackFault{result, count};
  }
  void clearFailures() override {
    std::lock_guard lock(mutex);
    faults.clear();
  }
  void raiseVoiceError(hresult error) override {
    // Delivers from a separate thread, as callers expect of an engine. Joining it below keeps
    // `this` valid for the lambda and means the callbacks have returned when this method does.
    std::thread engineThread = platform::startThread(platform::ThreadRole::capture, [this, error] {
      std::lock_guard processingLock(processing);
      std::vector<IPlaybackVoiceCallback*> callbacks;
      {
        std::lock_guard lock(mutex);
        for (const auto& v : voices) {
          if (v->callback) callbacks.push_back(v->callback);
        }
      }
      // `mutex` is free here but `processing` is still held, so the collected voices cannot finish
      // being destroyed before their callbacks have run.
      for (auto* callback : callbacks) callback->onVoiceError(nullptr, error);
    });
    engineThread.join();
  }
  int liveEngines() const override {
    std::lock_guard lock(mutex);
    return engines;
  }
  int liveMasteringVoices() const override {
    std::lock_guard lock(mutex);
    return masteringVoices;
  }
  int liveSourceVoices() const override {
    std::lock_guard lock(mutex);
    return static_cast<int>(voices.size());
  }
  int runningVoices() const override {
    std::lock_guard lock(mutex);
    // A voice that played out keeps `running` set but is not counted; submitting another buffer
    // makes it play again without a new start.
    return static_cast<int>(
        std::count_if(voices.begin(), voices.end(), [](const auto& v) { return v->running && !v->queue.empty(); }));
  }
  WaveFormat lastSourceFormat() const override {
    std::lock_guard lock(mutex);
    return sourceFormat;
  }
  std::int32_t lastStreamCategory() const override {
    std::lock_guard lock(mutex);
    return streamCategory;
  }
  std::uint32_t lastNtddiVersion() const override {
    std::lock_guard lock(mutex);
    return ntddiVersion;
  }
  std::vector<std::int16_t> renderedSamples() const override {
    std::lock_guard lock(mutex);
    return rendered;
  }
  void clearRendered() override {
    std::lock_guard lock(mutex);
    rendered.clear();
  }
  void keepRendered(bool k) override {
    std::lock_guard lock(mutex);
    keep = k;
    // Turning this off drops earlier samples too. Voices still consume their buffers and report
    // their ends.
    if (!k) rendered = {};
  }
};

namespace {

class SourceVoiceImpl final : public PlaybackSourceVoice {
 public:
  SourceVoiceImpl(std::shared_ptr<PlaybackModel> model, std::shared_ptr<VoiceImpl> voice)
      : model_(std::move(model)), voice_(std::move(voice)) {}
  ~SourceVoiceImpl() override { destroyVoice(); }

  hresult submitSourceBuffer(const PlaybackBuffer& buffer) override {
    std::lock_guard lock(model_->mutex);
    if (destroyed_) return hr::illegalMethodCall;
    if (const hresult f = model_->takeFaultLocked(PlaybackCall::submitSourceBuffer); failed(f)) return f;
    // Whole frames only: in 16-bit stereo 8 bytes pass and 6 are refused.
    if (buffer.audioData == nullptr || buffer.audioBytes == 0 || buffer.audioBytes % voice_->format.blockAlign != 0) {
      return hr::invalidArg;
    }
    // Copies the descriptor, not the samples it points to.
    voice_->queue.push_back(buffer);
    model_->wakeIfPlayingLocked(*voice_);
    return hr::ok;
  }
  hresult start(std::uint32_t, std::uint32_t) override {
    std::lock_guard lock(model_->mutex);
    if (destroyed_) return hr::illegalMethodCall;
    if (const hresult f = model_->takeFaultLocked(PlaybackCall::start); failed(f)) return f;
    voice_->running = true;
    model_->wakeIfPlayingLocked(*voice_);
    return hr::ok;
  }
  hresult stop(std::uint32_t, std::uint32_t) override {
    std::lock_guard lock(model_->mutex);
    if (destroyed_) return hr::illegalMethodCall;
    if (const hresult f = model_->takeFaultLocked(PlaybackCall::stop); failed(f)) return f;
    voice_->running = false;
    return hr::ok;
  }
  void getState(PlaybackVoiceState& state, std::uint32_t flags) override {
    std::lock_guard lock(model_->mutex);
    // A destroyed voice therefore reports an empty queue and no context.
    state = PlaybackVoiceState{};
    if (destroyed_) return;
    state.buffersQueued = static_cast<std::uint32_t>(voice_->queue.size());
    if (!voice_->queue.empty()) state.currentBufferContext = voice_->queue.front().context;
    if ((flags & playbackFlags::noSamplesPlayed) == 0) state.samplesPlayed = voice_->samplesPlayed;
  }
  // Repeated calls are harmless, which lets the destructor call it after an explicit destroy. The
  // flag is set in its own scope because `destroy` locks `processing` and then `mutex`; holding
  // `mutex` across that call would lock it twice.
  void destroyVoice() override {
    {
      std::lock_guard lock(model_->mutex);
      if (destroyed_) return;
      destroyed_ = true;
    }
    model_->destroy(voice_);
  }

 private:
  std::shared_ptr<PlaybackModel> model_;
  std::shared_ptr<VoiceImpl> voice_;
  bool destroyed_ = false;  // guarded by the model's mutex
};

class MasteringVoiceImpl final : public PlaybackMasteringVoice {
 public:
  explicit MasteringVoiceImpl(std::shared_ptr<PlaybackModel> model) : model_(std::move(model)) {}
  ~MasteringVoiceImpl() override { destroyVoice(); }
  void destroyVoice() override {
    std::lock_guard lock(model_->mutex);
    // Keeps the live count from dropping twice when the handle is destroyed and later released.
    if (destroyed_) return;
    destroyed_ = true;
    --model_->masteringVoices;
  }

 private:
  std::shared_ptr<PlaybackModel> model_;
  bool destroyed_ = false;
};

class EngineImpl final : public PlaybackEngine {
 public:
  explicit EngineImpl(std::shared_ptr<PlaybackModel> model) : model_(std::move(model)) {}
  ~EngineImpl() override {
    std::lock_guard lock(model_->mutex);
    --model_->engines;
  }

  hresult createMasteringVoice(std::shared_ptr<PlaybackMasteringVoice>& voice, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::u16string_view, std::int32_t streamCategory) override {
    // Must come before the lock: dropping the last reference to an old voice runs its destructor,
    // which takes the same mutex.
    voice.reset();
    std::lock_guard lock(model_->mutex);
    if (const hresult f = model_->takeFaultLocked(PlaybackCall::createMasteringVoice); failed(f)) return f;
    model_->streamCategory = streamCategory;
    ++model_->masteringVoices;
    voice = std::make_shared<MasteringVoiceImpl>(model_);
    return hr::ok;
  }

  hresult createSourceVoice(std::shared_ptr<PlaybackSourceVoice>& voice, const WaveFormat& format, std::uint32_t, float,
                            IPlaybackVoiceCallback* callback) override {
    voice.reset();
    std::lock_guard lock(model_->mutex);
    if (const hresult f = model_->takeFaultLocked(PlaybackCall::createSourceVoice); failed(f)) return f;
    if (format.formatTag != waveFormatTag::pcm || format.bitsPerSample != 16 || format.channels == 0 ||
        format.samplesPerSec == 0 || format.blockAlign != format.channels * 2) {
      return hr::invalidArg;
    }
    // The count belongs to the model, so a mastering voice made by another engine also satisfies
    // this.
    if (model_->masteringVoices <= 0) return hr::fail;
    auto impl = std::make_shared<VoiceImpl>();
    impl->format = format;
    impl->callback = callback;
    // The model shares ownership, so the voice stays listed until its handle is destroyed or
    // released.
    model_->voices.push_back(impl);
    model_->sourceFormat = format;
    voice = std::make_shared<SourceVoiceImpl>(model_, std::move(impl));
    return hr::ok;
  }

 private:
  std::shared_ptr<PlaybackModel> model_;
};

// A loaded library stays for the life of the process, like a loaded module, so its entry points
// create engines in whichever audio system is installed at the time.
class EntryPointImpl final : public PlaybackEngineEntryPoint {
 public:
  hresult create(std::shared_ptr<PlaybackEngine>& engine, std::uint32_t, std::uint32_t,
                 std::uint32_t ntddiVersion) override {
    // Released before locking, since an old engine's destructor takes the mutex to lower the
    // count.
    engine.reset();
    // Declared before the lock so that the mutex is unlocked before this reference goes away.
    auto model = currentPlaybackModel();
    std::lock_guard lock(model->mutex);
    if (const hresult f = model->takeFaultLocked(PlaybackCall::createEngine); failed(f)) return f;
    model->ntddiVersion = ntddiVersion;
    ++model->engines;
    engine = std::make_shared<EngineImpl>(model);
    return hr::ok;
  }
};

class LibraryImpl final : public PlaybackLibrary {
 public:
  std::shared_ptr<PlaybackEngineEntryPoint> getProcAddress(std::string_view name) override {
    auto model = currentPlaybackModel();
    std::lock_guard lock(model->mutex);
    // Checked at each lookup, so a changed script also affects libraries already loaded, but not
    // entry points already handed out.
    const bool exported = (name == playbackCreateWithVersionInfo && model->exportsWithVersionInfo) ||
                          (name == playbackCreate && model->exportsPlain);
    if (!exported) return nullptr;
    return std::make_shared<EntryPointImpl>();
  }
};

}  // namespace

std::shared_ptr<PlaybackModel> makePlaybackModel() { return std::make_shared<PlaybackModel>(); }

void advancePlaybackModel(PlaybackModel& model, std::chrono::nanoseconds elapsed) { model.advance(elapsed); }

// Because `wake` runs under the same mutex, the previous function is neither running nor called
// again once this returns. Voices already playing do not trigger the new one.
void setPlaybackWake(PlaybackModel& model, std::function<void()> wake) {
  std::lock_guard lock(model.mutex);
  model.wake = std::move(wake);
}

ScriptedAudioPlayback& playbackControl(PlaybackModel& model) { return model; }

hresult loadPlaybackLibrary(std::u16string_view fileName, std::uint32_t, std::shared_ptr<PlaybackLibrary>& library) {
  library.reset();
  // The sound server stands in for the engine library once the process (or a test) chose it.
  if (auto real = realPlaybackLibrary(model::scriptedSystemInstalled())) {
    library = std::move(real);
    return hr::ok;
  }
  auto model = currentPlaybackModel();
  {
    std::lock_guard lock(model->mutex);
    // Counted before the check, so failed attempts are included.
    ++model->loads;
    if (!model->libraryPresent || fileName != playbackLibraryName) return hresultFromWin32(win32::modNotFound);
  }
  library = std::make_shared<LibraryImpl>();
  return hr::ok;
}

}  // namespace murmurquill::platform::audio
