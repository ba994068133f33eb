// The playback side of the real sound server: the voices of a playback engine are playback
// streams of the server's sink.

#include "platform/audio/PulseAudioConnection.h"

namespace murmurquill::platform::audio::pulse {
namespace {

// ---- Playback: a source voice is a playback stream of the engine's sink ----

class MasteringVoiceImpl final : public PlaybackMasteringVoice {
 public:
  void destroyVoice() override {}
};

// The submitted buffers are copied into the server's stream as it asks for data; a buffer counts
// as queued until written, the end-of-stream buffer until the server played it out (drained).
// Callbacks run on the connection's loop thread; its lock is recursive, so a callback may call
// the voice back.
class SourceVoiceImpl final : public PlaybackSourceVoice {
 public:
  SourceVoiceImpl(std::shared_ptr<Connection> connection, IPlaybackVoiceCallback* callback)
      : connection_(std::move(connection)), callback_(callback) {}
  // Safe to run after an explicit destroyVoice, which returns early once stream_ is null.
  ~SourceVoiceImpl() override { destroyVoice(); }

  // Creates the stream and blocks until the server accepts or refuses it. After a failure stream_
  // may still be set; createSourceVoice then drops the object and the destructor releases it. A
  // refusal during the wait also reaches the callback, through onState and fail, before open
  // returns.
  hresult open(const WaveFormat& format, const std::string& sink) {
    Connection::Locked lock(*connection_);
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, format.samplesPerSec,
                                      static_cast<std::uint8_t>(format.channels)};
    if (!pa_sample_spec_valid(&sampleFormat)) return hr::invalidArg;
    frameBytes_ = pa_frame_size(&sampleFormat);
    rate_ = format.samplesPerSec;
    stream_ = pa_stream_new(connection_->context(), "Recording", &sampleFormat, nullptr);
    if (!stream_) return hr::fail;
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* data) { static_cast<SourceVoiceImpl*>(data)->onState(); }, this);
    pa_stream_set_write_callback(
        stream_, [](pa_stream*, std::size_t, void* data) { static_cast<SourceVoiceImpl*>(data)->feed(); }, this);
    // Corked at first, so nothing plays before start() uncorks it. The timing flags keep the clock
    // that getState reads up to date and interpolated between the server's updates.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), nullptr, flags, nullptr, nullptr) <
        0) {
      return hr::fail;
    }
    pa_stream_state_t state = pa_stream_get_state(stream_);
    // The wait releases the loop's lock so that onState can run and signal. Other operations
    // signal the same loop, so the state is read again after each wake-up.
    while (state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED) {
      pa_threaded_mainloop_wait(connection_->loop());
      state = pa_stream_get_state(stream_);
    }
    return state == PA_STREAM_READY ? hr::ok : hr::fail;
  }

  hresult submitSourceBuffer(const PlaybackBuffer& buffer) override {
    Connection::Locked lock(*connection_);
    if (!stream_ || failed_) return hr::fail;
    const std::uint32_t frames = buffer.audioBytes / static_cast<std::uint32_t>(frameBytes_);
    // Clips the range to whole frames of the buffer; a playLength of 0 means up to the end. With
    // 9600 bytes of 2-byte frames there are 4800 frames; playBegin 1000 and playLength 0 give 3800
    // frames, queued as 7600 bytes from offset 2000.
    const std::uint32_t begin = std::min(buffer.playBegin, frames);
    const std::uint32_t length = buffer.playLength == 0 ? frames - begin : std::min(buffer.playLength, frames - begin);
    // Only the pointer is queued, so the caller must keep the audio data until onBufferEnd or
    // destroyVoice.
    queue_.push_back({buffer.audioData + begin * frameBytes_, length * frameBytes_, 0, buffer.context,
                      (buffer.flags & playbackFlags::endOfStream) != 0});
    // The server may have asked for data while the queue was empty, so this does not wait for the
    // next write callback.
    feed();
    return hr::ok;
  }
  hresult start(std::uint32_t, std::uint32_t) override { return cork(false); }
  hresult stop(std::uint32_t, std::uint32_t) override { return cork(true); }
  void getState(PlaybackVoiceState& state, std::uint32_t flags) override {
    Connection::Locked lock(*connection_);
    state = {};
    // The end-of-stream buffer has left queue_ while it drains, but still counts as one.
    state.buffersQueued = static_cast<std::uint32_t>(queue_.size()) + (draining_ ? 1u : 0u);
    if (!queue_.empty()) state.currentBufferContext = queue_.front().context;
    if ((flags & playbackFlags::noSamplesPlayed) == 0 && stream_) {
      pa_usec_t played = 0;
      // The stream time is in microseconds: 500000 at a rate of 48000 gives 24000 samples.
      if (pa_stream_get_time(stream_, &played) == 0) state.samplesPlayed = played * rate_ / PA_USEC_PER_SEC;
    }
  }
  void destroyVoice() override {
    Connection::Locked lock(*connection_);
    if (!stream_) return;
    // The callbacks go first: the disconnect changes the stream's state, and onState would report
    // that as a lost device.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    // A drain still under way holds a pointer to this object; cancelling it keeps onDrained from
    // running later.
    if (drain_) {
      pa_operation_cancel(drain_);
      pa_operation_unref(drain_);
      drain_ = nullptr;
    }
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    // Buffers still queued are dropped without an onBufferEnd.
    queue_.clear();
    draining_ = false;
  }

 private:
  struct Queued {
    const std::uint8_t* data;
    std::size_t bytes;
    std::size_t written;
    void* context;
    bool endOfStream;
  };

  // Waits for the server's acknowledgement, which the lambda signals to the loop. The stream can
  // fail during that wait, so failed_ is tested again for the result.
  hresult cork(bool corked) {
    Connection::Locked lock(*connection_);
    if (!stream_ || failed_) return hr::fail;
    connection_->await(pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        connection_->loop()));
    if (!corked) feed();
    return failed_ ? hr::fail : hr::ok;
  }

  // Lock held (loop thread or caller): writes what the server takes now.
  void feed() {
    if (!stream_ || failed_) return;
    std::size_t writable = pa_stream_writable_size(stream_);
    // pa_stream_writable_size returns the largest size_t on error, which must not be taken for
    // free space.
    while (writable != static_cast<std::size_t>(-1) && writable > 0 && !queue_.empty()) {
      Queued& front = queue_.front();
      if (front.written == 0 && callback_) callback_->onBufferStart(front.context);
      // With 4000 writable and a buffer of 6000 bytes, 4000 go now and the loop ends; the next
      // request writes the other 2000 and goes on to the following buffer.
      const std::size_t n = std::min(writable, front.bytes - front.written);
      // No free callback: the server's library copies the bytes, so the caller's buffer is not
      // read after this call.
      if (n > 0 && pa_stream_write(stream_, front.data + front.written, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        fail(hr::fail);
        return;
      }
      front.written += n;
      writable -= n;
      if (front.written < front.bytes) break;
      // A copy, because pop_front destroys what front refers to. The buffer leaves the queue
      // before onBufferEnd, so a getState call from the callback no longer counts it.
      const Queued done = front;
      queue_.pop_front();
      // For the last buffer onBufferEnd is held back until onDrained, since written data has not
      // been heard yet.
      if (done.endOfStream) {
        draining_ = true;
        drainContext_ = done.context;
        drain_ = pa_stream_drain(
            stream_, [](pa_stream*, int, void* data) { static_cast<SourceVoiceImpl*>(data)->onDrained(); }, this);
      } else if (callback_) {
        callback_->onBufferEnd(done.context);
      }
    }
  }
  // Clears the drain state before the callbacks, so that a getState call from them no longer
  // counts the buffer.
  void onDrained() {
    if (drain_) pa_operation_unref(drain_);
    drain_ = nullptr;
    draining_ = false;
    if (callback_) {
      callback_->onBufferEnd(drainContext_);
      callback_->onStreamEnd();
    }
  }
  void onState() {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) fail(hr::audioDeviceInvalidated);
    // Wakes the loop in open, which waits for the stream to become ready or fail.
    pa_threaded_mainloop_signal(connection_->loop(), 0);
  }
  // Reports the first error only. failed_ is not reset, so later submits, starts and stops return
  // an error.
  void fail(hresult error) {
    if (failed_) return;
    failed_ = true;
    if (callback_) callback_->onVoiceError(queue_.empty() ? nullptr : queue_.front().context, error);
  }

  std::shared_ptr<Connection> connection_;
  // Not owned; it must outlive the voice or its destroyVoice call.
  IPlaybackVoiceCallback* callback_;
  // Under the loop's lock.
  pa_stream* stream_ = nullptr;
  std::size_t frameBytes_ = 2;
  std::uint32_t rate_ = 1;
  std::deque<Queued> queue_;
  bool draining_ = false;
  void* drainContext_ = nullptr;
  pa_operation* drain_ = nullptr;
  bool failed_ = false;
};

class PlaybackEngineImpl final : public PlaybackEngine {
 public:
  explicit PlaybackEngineImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  hresult createMasteringVoice(std::shared_ptr<PlaybackMasteringVoice>& voice, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::u16string_view deviceId, std::int32_t) override {
    voice.reset();
    if (!connection_->alive()) return hr::audioDeviceInvalidated;
    const auto sink = narrow(deviceId);
    if (!sink) return hr::invalidArg;
    // Later source voices open on this sink, so the mastering voice has to be created first to
    // choose a device.
    sink_ = *sink;  // empty: the server's default sink
    voice = std::make_shared<MasteringVoiceImpl>();
    return hr::ok;
  }
  hresult createSourceVoice(std::shared_ptr<PlaybackSourceVoice>& voice, const WaveFormat& format, std::uint32_t, float,
                            IPlaybackVoiceCallback* callback) override {
    voice.reset();
    if (format.formatTag != waveFormatTag::pcm || format.bitsPerSample != 16 || format.channels == 0) {
      return hr::invalidArg;
    }
    auto made = std::make_shared<SourceVoiceImpl>(connection_, callback);
    // The caller's voice stays null unless the stream became ready.
    if (const hresult opened = made->open(format, sink_); opened != hr::ok) return opened;
    voice = std::move(made);
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string sink_;
};

class EngineEntryPointImpl final : public PlaybackEngineEntryPoint {
 public:
  explicit EngineEntryPointImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  hresult create(std::shared_ptr<PlaybackEngine>& engine, std::uint32_t, std::uint32_t, std::uint32_t) override {
    engine = std::make_shared<PlaybackEngineImpl>(connection_);
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
};

// Stands in for a loaded library: an entry point is looked up by name, and it creates the engines.
// Each object along the way holds the same connection and so keeps it alive.
class PlaybackLibraryImpl final : public PlaybackLibrary {
 public:
  explicit PlaybackLibraryImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  std::shared_ptr<PlaybackEngineEntryPoint> getProcAddress(std::string_view name) override {
    if (name != playbackCreateWithVersionInfo && name != playbackCreate) return nullptr;
    return std::make_shared<EngineEntryPointImpl>(connection_);
  }

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace

std::shared_ptr<PlaybackLibrary> makePlaybackLibrary(std::shared_ptr<Connection> connection) {
  return std::make_shared<PlaybackLibraryImpl>(std::move(connection));
}

}  // namespace murmurquill::platform::audio::pulse
