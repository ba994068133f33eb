/*
 * Presents the sources, sinks and playing streams of a PulseAudio server through the endpoint,
 * capture and session interfaces. An enumerator turns the connection's listings into devices: a
 * source opens a record stream, a sink leads to a session manager with one control per stream
 * playing into it. These objects share the connection and look names or indexes up again when
 * asked for state, so something that vanished shows as an error code or as not present. Captured
 * packets pass from the loop's thread to the reader through a guarded queue. The functions at the
 * end settle the process's backend once and hold an enumerator installed for a scope.
 */
#include "platform/audio/PulseAudioBackend.h"

#include "platform/audio/PulseAudioConnection.h"

namespace murmurquill::platform::audio {
// Named apart from the model's own implementation classes, which share a unity build with these.
namespace pulse {
namespace {

class PropertyStoreImpl final : public AudioPropertyStore {
 public:
  explicit PropertyStoreImpl(std::u16string name) : name_(std::move(name)) {}
  hresult getValue(const PropertyKey& key, PropertyValue& value) const override {
    // A key that neither test matches leaves the value empty and the call still answers ok, so a
    // reader has to check which alternative it received.
    value = std::monostate{};
    if (key == propertyKeys::friendlyName) value = name_;
    if (key == propertyKeys::rawProcessingSupported) value = false;
    return hr::ok;
  }

 private:
  std::u16string name_;
};

// A record stream of one source. Packets are copied out of the server's buffer on the loop's
// thread and handed out in order; each arrival signals the ready event.
class CaptureClientImpl final : public AudioClient,
                                public AudioCaptureClient,
                                public std::enable_shared_from_this<CaptureClientImpl> {
 public:
  CaptureClientImpl(std::shared_ptr<Connection> connection, SourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  ~CaptureClientImpl() override {
    // The callbacks carry a bare `this`. They are cleared under the loop's lock and before the
    // disconnect, because the disconnect changes the stream's state and would otherwise call
    // `onState` on an object that is being destroyed.
    Connection::Locked lock(*connection_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  hresult queryVersion2() override { return hr::ok; }
  hresult setClientProperties(const AudioClientProperties& properties) override {
    if (lost()) return hr::audioDeviceInvalidated;
    // The server applies its own processing; a raw stream is something it cannot promise.
    return properties.options == AudioStreamOption::raw ? hr::audioRawModeUnsupported : hr::ok;
  }
  hresult getMixFormat(WaveFormat& format) override {
    if (lost()) return hr::audioDeviceInvalidated;
    // The source's own rate and channel count, as 32-bit float: 44100 Hz stereo gives 8 bytes per
    // frame and 352800 bytes per second. A channel count of 0 is raised to 1.
    format = makeWaveFormat(source_.sampleFormat.rate, std::max<std::uint16_t>(1, source_.sampleFormat.channels), 32,
                            true, true);
    return hr::ok;
  }
  hresult isFormatSupported(AudioShareMode mode, const WaveFormat& format,
                            std::optional<WaveFormat>& closest) override {
    // Stays empty on every path: a refused format comes back without a suggestion for a nearer
    // one.
    closest.reset();
    if (lost()) return hr::audioDeviceInvalidated;
    if (mode != AudioShareMode::shared) return hr::audioUnsupportedFormat;
    // `initialize` relies on these checks: it dereferences the sample format without testing it
    // again and narrows the channel count to 8 bits, which PA_CHANNELS_MAX keeps in range.
    return sampleFormatOf(format) && format.channels >= 1 && format.channels <= PA_CHANNELS_MAX &&
                   format.samplesPerSec >= 1 && format.samplesPerSec <= PA_RATE_MAX
               ? hr::ok
               : hr::audioUnsupportedFormat;
  }

  // Opens the record stream corked and waits until the server has accepted or refused it, so no
  // sound flows before `start`. The three unnamed numbers are ignored; the packet size is chosen
  // below. A stream that was created but failed to connect stays in `stream_`, so another attempt
  // needs a new client.
  hresult initialize(AudioShareMode mode, std::uint32_t, std::int64_t, std::int64_t,
                     const WaveFormat& format) override {
    if (lost()) return hr::audioDeviceInvalidated;
    std::optional<WaveFormat> closest;
    if (const hresult supported = isFormatSupported(mode, format, closest); supported != hr::ok) return supported;
    Connection::Locked lock(*connection_);
    if (stream_) return hr::audioAlreadyInitialized;
    const pa_sample_spec sampleFormat{*sampleFormatOf(format), format.samplesPerSec,
                                      static_cast<std::uint8_t>(format.channels)};
    stream_ = pa_stream_new(connection_->context(), "Dictation", &sampleFormat, nullptr);
    if (!stream_) return hr::audioDeviceInvalidated;
    // Set before the read callback is installed, because `onReadable` divides by it. Stereo float
    // has 8 bytes per frame.
    frameBytes_ = pa_frame_size(&sampleFormat);
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* data) { static_cast<CaptureClientImpl*>(data)->onState(); }, this);
    pa_stream_set_read_callback(
        stream_, [](pa_stream*, std::size_t, void* data) { static_cast<CaptureClientImpl*>(data)->onReadable(); },
        this);
    // The server moves a stream whose source went away to another one; for this client that is
    // the loss of its endpoint, as it would be for any client bound to one device.
    pa_stream_set_moved_callback(
        stream_, [](pa_stream*, void* data) { static_cast<CaptureClientImpl*>(data)->onMoved(); }, this);
    // Packets of about 10 ms, as the capture pipeline reads them.
    pa_buffer_attr attributes{};
    // The value -1 leaves a field to the server. For a record stream `fragsize` is the field that
    // sets how much arrives at a time.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // For 16000 Hz mono with 16 bits, 10 ms are 160 frames or 320 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &sampleFormat));
    // The first flag lets the server fit the source's latency to `fragsize`; without it the source
    // could deliver in larger, rarer lumps. The second keeps the stream paused until
    // `cork(false)`.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source_.name.c_str(), &attributes, flags) < 0) {
      markLost();
      return hr::audioDeviceInvalidated;
    }
    pa_stream_state_t state = pa_stream_get_state(stream_);
    while (state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED) {
      // Waiting releases the loop's lock, so the loop's thread can run `onState`, whose signal
      // ends the wait. Signals for other operations arrive here too, hence the state is read again
      // each time round.
      pa_threaded_mainloop_wait(connection_->loop());
      state = pa_stream_get_state(stream_);
    }
    if (state != PA_STREAM_READY) return hr::audioDeviceInvalidated;
    return hr::ok;
  }

  hresult setEventHandle(std::shared_ptr<sync::WaitableEvent> event) override {
    if (lost()) return hr::audioDeviceInvalidated;
    // The loop's thread reads `event_` when packets arrive, so it is exchanged under the same
    // mutex. The event may be set before or after `initialize`, but `start` refuses to run without
    // one.
    std::lock_guard lock(packetMutex_);
    event_ = std::move(event);
    return hr::ok;
  }
  hresult getCaptureClient(std::shared_ptr<AudioCaptureClient>& client) override {
    client.reset();
    if (lost()) return hr::audioDeviceInvalidated;
    if (!initialized()) return hr::audioNotInitialized;
    // The same object under its second interface: the returned pointer keeps the stream open even
    // after the caller lets go of the AudioClient.
    client = shared_from_this();
    return hr::ok;
  }
  hresult start() override { return cork(false); }
  hresult stop() override { return cork(true); }
  hresult reset() override {
    if (lost()) return hr::audioDeviceInvalidated;
    if (!initialized()) return hr::audioNotInitialized;
    // Allowed only while stopped; a running stream would refill the queue at once.
    if (started_) return hr::audioNotStopped;
    {
      // The server's buffer is flushed first and the local queue cleared afterwards, so packets
      // that were delivered while the flush was under way go as well. The inner scope gives the
      // loop's lock back before the packet mutex is taken.
      Connection::Locked lock(*connection_);
      connection_->await(pa_stream_flush(
          stream_,
          [](pa_stream*, int, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
          connection_->loop()));
    }
    std::lock_guard lock(packetMutex_);
    packets_.clear();
    return hr::ok;
  }

  hresult getNextPacketSize(std::uint32_t& frames) override {
    // Zero with ok means that nothing is waiting; a lost endpoint is told apart by its error code.
    frames = 0;
    if (lost()) return hr::audioDeviceInvalidated;
    std::lock_guard lock(packetMutex_);
    if (!packets_.empty()) frames = packets_.front().frames;
    return hr::ok;
  }
  hresult getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override {
    data = nullptr;
    frames = 0;
    flags = 0;
    if (lost()) return hr::audioDeviceInvalidated;
    std::lock_guard lock(packetMutex_);
    if (packets_.empty()) return hr::ok;
    // The caller gets a pointer into the front packet, not a copy. `onReadable` appends at the
    // back of the deque, which leaves existing elements where they are, so the pointer holds until
    // `releaseBuffer` removes the packet or `reset` clears the queue. A second call without a
    // release returns the same packet.
    const Packet& packet = packets_.front();
    data = packet.bytes.data();
    frames = packet.frames;
    flags = packet.flags;
    return hr::ok;
  }
  hresult releaseBuffer(std::uint32_t frames) override {
    if (lost()) return hr::audioDeviceInvalidated;
    std::lock_guard lock(packetMutex_);
    // A packet is taken whole or not at all. With 160 frames at the front, 160 removes it, 0
    // leaves it to be read again, and 80 answers audioInvalidSize.
    if (frames == 0) return hr::ok;
    if (packets_.empty() || packets_.front().frames != frames) return hr::audioInvalidSize;
    packets_.pop_front();
    return hr::ok;
  }

 private:
  struct Packet {
    std::vector<std::uint8_t> bytes;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
  };

  bool lost() const { return lost_.load(); }
  bool initialized() {
    Connection::Locked lock(*connection_);
    return stream_ != nullptr;
  }
  // Does the work of both `start` and `stop`. Starting a started stream is refused, while stopping
  // a stopped one just corks it again.
  hresult cork(bool corked) {
    if (lost()) return hr::audioDeviceInvalidated;
    if (!initialized()) return hr::audioNotInitialized;
    if (!corked && started_) return hr::audioNotStopped;
    {
      // This mutex is released before the loop's lock is taken. The loop's thread takes them in
      // the opposite nesting, loop lock first and then this mutex, so holding both here could
      // deadlock.
      std::lock_guard lock(packetMutex_);
      if (!corked && !event_) return hr::audioEventHandleNotSet;
    }
    Connection::Locked lock(*connection_);
    connection_->await(pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        connection_->loop()));
    started_ = !corked;
    // The endpoint may have been lost while this thread waited for the answer, so the flag is read
    // once more.
    return lost() ? hr::audioDeviceInvalidated : hr::ok;
  }

  // Loop thread, lock held.
  void onState() {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    // Either state is final for a stream, so the loss is recorded for good.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) markLost();
    // Sent for each state change, also the good ones: `initialize` sleeps on the loop until the
    // stream is ready or has failed.
    pa_threaded_mainloop_signal(connection_->loop(), 0);
  }
  void onMoved() {
    const char* now = pa_stream_get_device_name(stream_);
    // A move that ends on the source this client was opened for is no loss; only a different or
    // unknown name is.
    if (!now || source_.name != now) {
      markLost();
      // The answer is not awaited: this runs on the loop's own thread, which would have to deliver
      // it, so waiting here would never end. Dropping the reference does not cancel the request.
      if (pa_operation* corked = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(corked);
    }
  }
  void onReadable() {
    std::vector<Packet> arrived;
    if (lost()) {
      // What another source delivers after the loss is not this endpoint's sound.
      while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes mean an empty buffer, and then there is nothing to drop. The fragments that
        // do exist must be dropped, since a peek alone would return the same one again.
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        pa_stream_drop(stream_);
      }
      return;
    }
    while (pa_stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Null data with zero bytes is an empty buffer and ends the loop; null data with a length is
      // a hole, which is handled below and has to be dropped like any fragment.
      if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
      Packet packet;
      // With 4 bytes per frame, a fragment of 1920 bytes becomes 480 frames, which is 10 ms at
      // 48000 Hz.
      packet.frames = static_cast<std::uint32_t>(bytes / frameBytes_);
      if (data) {
        packet.bytes.assign(static_cast<const std::uint8_t*>(data),
                            static_cast<const std::uint8_t*>(data) + packet.frames * frameBytes_);
      } else {
        // A hole in the server's buffer: that stretch was lost.
        packet.bytes.assign(packet.frames * frameBytes_, 0);
        // Zeros of the same length keep the sound that follows at its right place in time, and the
        // flags tell the reader that this stretch was not recorded.
        packet.flags = audioBufferFlags::silent | audioBufferFlags::dataDiscontinuity;
      }
      pa_stream_drop(stream_);
      if (packet.frames > 0) arrived.push_back(std::move(packet));
    }
    std::shared_ptr<sync::WaitableEvent> event;
    {
      // The packets were copied without this mutex, so the reader is held up only for the moves
      // into the queue.
      std::lock_guard lock(packetMutex_);
      for (auto& p : arrived) packets_.push_back(std::move(p));
      event = event_;
    }
    // Signalled after the mutex is released, so the woken reader does not run straight into it.
    // One signal can stand for several packets: the reader should go on until `getNextPacketSize`
    // reports 0.
    if (event && !arrived.empty()) event->set();
  }
  void markLost() {
    // The flag is set before the event, so a reader woken by it already sees the loss instead of
    // waiting for packets that will not come. It is never cleared, and packets still queued can no
    // longer be read.
    lost_.store(true);
    std::shared_ptr<sync::WaitableEvent> event;
    {
      std::lock_guard lock(packetMutex_);
      event = event_;
    }
    if (event) event->set();
  }

  std::shared_ptr<Connection> connection_;
  SourceInfo source_;
  pa_stream* stream_ = nullptr;  // under the loop's lock
  // Starts at 1 rather than 0 because it is a divisor.
  std::size_t frameBytes_ = 1;
  bool started_ = false;
  std::atomic<bool> lost_{false};
  // Guards `packets_` and `event_`. It may be taken while the loop's lock is held, never the other
  // way round.
  std::mutex packetMutex_;
  std::deque<Packet> packets_;
  std::shared_ptr<sync::WaitableEvent> event_;
};

// A recording endpoint: one source as it was listed when this object was made. Name, description
// and sample format come from that copy, while the state is asked of the connection each time.
class DeviceImpl final : public AudioDevice {
 public:
  DeviceImpl(std::shared_ptr<Connection> connection, SourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}
  hresult getId(std::u16string& id) override {
    id = wide(source_.name.c_str());
    return hr::ok;
  }
  hresult getState(std::uint32_t& state) override {
    // Looked up by name, so a source that disappears and later returns under the same name makes
    // this object active again.
    state = connection_->alive() && connection_->source(source_.name) ? audioDeviceState::active
                                                                      : audioDeviceState::notPresent;
    return hr::ok;
  }
  hresult openPropertyStore(std::shared_ptr<AudioPropertyStore>& store) override {
    store = std::make_shared<PropertyStoreImpl>(wide(source_.description.c_str()));
    return hr::ok;
  }
  hresult activateAudioClient(std::shared_ptr<AudioClient>& client) override {
    client.reset();
    if (!connection_->alive() || !connection_->source(source_.name)) return hr::audioDeviceInvalidated;
    // The client receives the stored listing, so its mix format is the source's format from when
    // this device was obtained.
    client = std::make_shared<CaptureClientImpl>(connection_, source_);
    return hr::ok;
  }
  hresult activateSessionManager(std::shared_ptr<AudioSessionManager>& manager) override {
    manager.reset();
    // Sessions are a playback matter; a source has none.
    return hr::notImplemented;
  }

 private:
  std::shared_ptr<Connection> connection_;
  SourceInfo source_;
};

// ---- Audio sessions: every stream playing into a sink is a session of that sink ----

// The volume of one stream, asked of the server at each call: the stream's own application and
// the user change it behind our back.
class SessionVolumeImpl final : public SimpleAudioVolume {
 public:
  SessionVolumeImpl(std::shared_ptr<Connection> connection, std::uint32_t index)
      : connection_(std::move(connection)), index_(index) {}
  hresult getMute(bool& muted) override {
    // Given a value before the lookup, so a failed call does not leave the caller's variable
    // untouched.
    muted = false;
    const auto info = connection_->sinkInput(index_);
    if (!info) return hr::audioDeviceInvalidated;
    muted = info->muted;
    return hr::ok;
  }
  hresult setMute(bool muted) override {
    // Failure of any kind is reported as an invalidated device, which callers take as the end of
    // the session.
    return connection_->setSinkInputMute(index_, muted) ? hr::ok : hr::audioDeviceInvalidated;
  }
  hresult getMasterVolume(float& level) override {
    level = 0;
    const auto info = connection_->sinkInput(index_);
    if (!info) return hr::audioDeviceInvalidated;
    level = info->volume;
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::uint32_t index_;
};

// The identifier names the server's run, the sink, the stream and its process, so it matches
// no other stream, also after a restart of the server. The owner and identifier are fixed for a
// stream's life and answered from the listing; the state and the volume are asked each time.
class SessionControlImpl final : public AudioSessionControl {
 public:
  SessionControlImpl(std::shared_ptr<Connection> connection, const SinkInputInfo& info, const std::string& sinkName)
      : connection_(std::move(connection)), index_(info.index), processId_(connection_->processOf(info)) {
    // Server cookie 7, sink "speakers", stream 12 and process 345 give
    // "sound-server/7/speakers/stream-12/pid-345"; a stream without a process ends in "pid-none".
    identifier_ = wide(("sound-server/" + std::to_string(connection_->serverCookie()) + "/" + sinkName + "/stream-" +
                        std::to_string(info.index) + "/pid-" + (processId_ ? std::to_string(*processId_) : "none"))
                           .c_str());
  }
  hresult getProcessId(std::uint32_t& processId) override {
    // A stream the server plays itself belongs to no process of the user's: the system's, as
    // the system sounds are.
    processId = processId_.value_or(0);
    return hr::ok;
  }
  hresult getSessionInstanceIdentifier(std::u16string& identifier) override {
    identifier = identifier_;
    return hr::ok;
  }
  hresult getState(AudioSessionState& state) override {
    // A caller that reads the state in spite of the error code finds a session that has ended.
    state = AudioSessionState::expired;
    const auto info = connection_->sinkInput(index_);
    if (!info) return hr::audioDeviceInvalidated;
    state = sessionStateOf(*info);
    return hr::ok;
  }
  hresult querySimpleVolume(std::shared_ptr<SimpleAudioVolume>& volume) override {
    volume.reset();
    // Refuses a stream that has already gone. One that ends later is noticed by the volume object
    // itself, which looks the index up at each call and does not need this control to live on.
    if (!connection_->sinkInput(index_)) return hr::audioDeviceInvalidated;
    volume = std::make_shared<SessionVolumeImpl>(connection_, index_);
    return hr::ok;
  }
  hresult registerAudioSessionNotification(std::shared_ptr<IAudioSessionEvents> sink) override {
    // This control stores no sinks: the connection is given the stream's index and the sink both
    // here and on unregistering. Destroying the control therefore does not itself end a
    // registration.
    return connection_->watchSinkInput(index_, std::move(sink));
  }
  hresult unregisterAudioSessionNotification(const std::shared_ptr<IAudioSessionEvents>& sink) override {
    return connection_->unwatchSinkInput(index_, sink);
  }

 private:
  // Has to stay declared before `processId_`, whose initializer already uses the connection;
  // members are initialized in the order of their declaration.
  std::shared_ptr<Connection> connection_;
  std::uint32_t index_;
  std::optional<std::uint32_t> processId_;
  std::u16string identifier_;
};

// Holds a fixed list: the count and the indexes do not shift while a caller walks it. Streams that
// start later need a new enumerator, and controls of ended ones stay in the list but answer errors
// when asked for state or volume.
class SessionEnumeratorImpl final : public AudioSessionEnumerator {
 public:
  explicit SessionEnumeratorImpl(std::vector<std::shared_ptr<AudioSessionControl>> sessions)
      : sessions_(std::move(sessions)) {}
  hresult getCount(std::int32_t& count) override {
    count = static_cast<std::int32_t>(sessions_.size());
    return hr::ok;
  }
  hresult getSession(std::int32_t index, std::shared_ptr<AudioSessionControl>& session) override {
    session.reset();
    // With 3 sessions, 0 to 2 are valid; -1 and 3 answer invalidArg, as does every index of an
    // empty list.
    if (index < 0 || static_cast<std::size_t>(index) >= sessions_.size()) return hr::invalidArg;
    session = sessions_[static_cast<std::size_t>(index)];
    return hr::ok;
  }

 private:
  std::vector<std::shared_ptr<AudioSessionControl>> sessions_;
};

class SessionManagerImpl final : public AudioSessionManager {
 public:
  SessionManagerImpl(std::shared_ptr<Connection> connection, std::string sinkName)
      : connection_(std::move(connection)), sinkName_(std::move(sinkName)) {}
  hresult getSessionEnumerator(std::shared_ptr<AudioSessionEnumerator>& enumerator) override {
    enumerator.reset();
    // Streams refer to their sink by index, so the stored name is turned into the sink's present
    // index on each call. A vanished sink is an error, whereas a sink that nothing plays into
    // gives an empty enumerator.
    const auto sink = connection_->sink(sinkName_);
    if (!sink) return hr::audioDeviceInvalidated;
    std::vector<std::shared_ptr<AudioSessionControl>> sessions;
    for (const auto& input : connection_->sinkInputs()) {
      if (input.sink == sink->index)
        sessions.push_back(std::make_shared<SessionControlImpl>(connection_, input, sinkName_));
    }
    enumerator = std::make_shared<SessionEnumeratorImpl>(std::move(sessions));
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string sinkName_;
};

// A sink is a playback endpoint: it has sessions, and no capture client (our own playback goes
// through the sound engine of AudioPlayback.h).
class SinkDeviceImpl final : public AudioDevice {
 public:
  SinkDeviceImpl(std::shared_ptr<Connection> connection, SinkInfo sink)
      : connection_(std::move(connection)), sink_(std::move(sink)) {}
  hresult getId(std::u16string& id) override {
    id = wide(sink_.name.c_str());
    return hr::ok;
  }
  hresult getState(std::uint32_t& state) override {
    state =
        connection_->alive() && connection_->sink(sink_.name) ? audioDeviceState::active : audioDeviceState::notPresent;
    return hr::ok;
  }
  hresult openPropertyStore(std::shared_ptr<AudioPropertyStore>& store) override {
    store = std::make_shared<PropertyStoreImpl>(wide(sink_.description.c_str()));
    return hr::ok;
  }
  hresult activateAudioClient(std::shared_ptr<AudioClient>& client) override {
    client.reset();
    return hr::notImplemented;
  }
  hresult activateSessionManager(std::shared_ptr<AudioSessionManager>& manager) override {
    manager.reset();
    // The manager is given only the name and finds the sink again at each enumeration, so it also
    // notices when the sink goes away later.
    if (!connection_->alive() || !connection_->sink(sink_.name)) return hr::audioDeviceInvalidated;
    manager = std::make_shared<SessionManagerImpl>(connection_, sink_.name);
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
  SinkInfo sink_;
};

// A snapshot of devices, like the session list: nothing is added or removed once it is built, so
// the count holds for a whole walk.
class CollectionImpl final : public AudioDeviceCollection {
 public:
  explicit CollectionImpl(std::vector<std::shared_ptr<AudioDevice>> devices) : devices_(std::move(devices)) {}
  hresult getCount(std::uint32_t& count) override {
    count = static_cast<std::uint32_t>(devices_.size());
    return hr::ok;
  }
  hresult item(std::uint32_t index, std::shared_ptr<AudioDevice>& device) override {
    device.reset();
    if (index >= devices_.size()) return hr::invalidArg;
    device = devices_[index];
    return hr::ok;
  }

 private:
  std::vector<std::shared_ptr<AudioDevice>> devices_;
};

// The entry point to one server. Each device it returns shares its connection, which therefore
// lives on while such a device is held, even without the enumerator.
class EnumeratorImpl final : public AudioDeviceEnumerator {
 public:
  explicit EnumeratorImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  // Lets `realPlaybackLibrary` play over the same connection that an installed enumerator uses.
  const std::shared_ptr<Connection>& connection() const noexcept { return connection_; }

  hresult getDefaultAudioEndpoint(AudioDataFlow flow, AudioRole, std::shared_ptr<AudioDevice>& device) override {
    device.reset();
    // A default belongs to one direction, so `all` has no answer. The role is ignored: every role
    // gets the same device.
    if (flow == AudioDataFlow::all) return hr::invalidArg;
    if (flow == AudioDataFlow::render) {
      const std::string name = connection_->defaultSinkName();
      // An empty name means that no default is set. A default that is named but no longer listed
      // also ends in notFound.
      auto sink = name.empty() ? std::nullopt : connection_->sink(name);
      if (!sink) return hr::notFound;
      device = std::make_shared<SinkDeviceImpl>(connection_, std::move(*sink));
      return hr::ok;
    }
    const std::string name = connection_->defaultSourceName();
    if (name.empty()) return hr::notFound;
    auto source = connection_->source(name);
    if (!source) return hr::notFound;
    device = std::make_shared<DeviceImpl>(connection_, std::move(*source));
    return hr::ok;
  }
  hresult enumAudioEndpoints(AudioDataFlow flow, std::uint32_t stateMask,
                             std::shared_ptr<AudioDeviceCollection>& collection) override {
    std::vector<std::shared_ptr<AudioDevice>> devices;
    // Only devices present now are listed, and they count as active. A mask without the active bit
    // gives an empty collection and still ok; a flow of `all` puts the sources before the sinks.
    if (flow != AudioDataFlow::render && (stateMask & audioDeviceState::active) != 0) {
      for (auto& source : connection_->sources()) devices.push_back(std::make_shared<DeviceImpl>(connection_, source));
    }
    if (flow != AudioDataFlow::capture && (stateMask & audioDeviceState::active) != 0) {
      for (auto& sink : connection_->sinks()) devices.push_back(std::make_shared<SinkDeviceImpl>(connection_, sink));
    }
    collection = std::make_shared<CollectionImpl>(std::move(devices));
    return hr::ok;
  }
  hresult getDevice(std::u16string_view id, std::shared_ptr<AudioDevice>& device) override {
    device.reset();
    const auto name = narrow(id);
    // An id that cannot be converted to the server's narrow names cannot belong to a device.
    if (!name) return hr::notFound;
    // The server keeps one namespace for sinks and sources.
    if (auto source = connection_->source(*name)) {
      device = std::make_shared<DeviceImpl>(connection_, std::move(*source));
      return hr::ok;
    }
    auto sink = connection_->sink(*name);
    if (!sink) return hr::notFound;
    device = std::make_shared<SinkDeviceImpl>(connection_, std::move(*sink));
    return hr::ok;
  }

  // See `soundServerDeviceNodeParent`.
  hresult deviceNodeParent(std::u16string_view instanceId, std::u16string& parent) const {
    // Finds the sink behind an endpoint, so that a sink and its monitor get the same parent. For a
    // sink "speakers" with the monitor source "speakers.monitor", both `SWD\MMDEVAPI\speakers` and
    // `SWD\MMDEVAPI\speakers.monitor` lead to `ROOT\MEDIA\speakers`.
    parent.clear();
    constexpr std::u16string_view prefix = u"SWD\\MMDEVAPI\\";
    if (!instanceId.starts_with(prefix)) return hr::notFound;
    const auto name = narrow(instanceId.substr(prefix.size()));
    if (!name) return hr::notFound;
    std::optional<std::string> sinkName;
    if (auto source = connection_->source(*name)) {
      // A source that monitors no sink, such as a microphone, has no parent to report.
      if (source->monitorOfSink == PA_INVALID_INDEX) return hr::notFound;
      for (auto& sink : connection_->sinks()) {
        if (sink.index == source->monitorOfSink) sinkName = sink.name;
      }
    } else if (auto sink = connection_->sink(*name)) {
      sinkName = sink->name;
    }
    // Reached without a name when the id is neither source nor sink, or when the monitored sink is
    // missing from the listing.
    if (!sinkName) return hr::notFound;
    parent = u"ROOT\\MEDIA\\" + wide(sinkName->c_str());
    return hr::ok;
  }

  hresult registerEndpointNotificationCallback(std::shared_ptr<IAudioEndpointNotificationClient> client) override {
    if (!client) return hr::pointer;
    connection_->addClient(std::move(client));
    return hr::ok;
  }
  hresult unregisterEndpointNotificationCallback(
      const std::shared_ptr<IAudioEndpointNotificationClient>& client) override {
    // Answers ok whether or not the client was registered, so callers may unregister without
    // keeping track.
    connection_->removeClient(client);
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
};

// Guards the two variables below and `installedServer`.
std::mutex choiceMutex;
// Empty until the first `chooseAudioBackend`; nothing here resets it afterwards.
std::optional<AudioBackend> chosen;
// Null before the choice and whenever the scripted backend was chosen.
std::shared_ptr<Connection> processConnection;

}  // namespace
}  // namespace pulse

using pulse::chosen;
using pulse::choiceMutex;
using pulse::processConnection;

// The first call decides for the whole process. Later calls ignore their timeout and return that
// choice, even if a server has appeared or gone since.
AudioBackend chooseAudioBackend(std::chrono::milliseconds timeout) {
  std::lock_guard lock(choiceMutex);
  if (chosen) return *chosen;
  // Opened with the mutex held, so a second thread waits for this result and does not open a
  // connection of its own. The other functions that take the mutex wait as well, up to the time
  // the opening needs.
  processConnection = pulse::Connection::open(timeout);
  chosen = processConnection ? AudioBackend::pulseAudio : AudioBackend::scripted;
  return *chosen;
}

AudioBackend currentAudioBackend() {
  std::lock_guard lock(choiceMutex);
  // Only reports and never decides: before a choice was made the answer is scripted, and a later
  // `chooseAudioBackend` may still pick the server.
  return chosen.value_or(AudioBackend::scripted);
}

std::shared_ptr<AudioDeviceEnumerator> realAudioDeviceEnumerator() {
  std::lock_guard lock(choiceMutex);
  if (!processConnection) return nullptr;
  // Each call makes a new enumerator, but all of them share the process's one connection.
  return std::make_shared<pulse::EnumeratorImpl>(processConnection);
}

namespace {
std::shared_ptr<AudioDeviceEnumerator> installedServer;  // under choiceMutex
}  // namespace

ScopedSoundServer::ScopedSoundServer(std::shared_ptr<AudioDeviceEnumerator> enumerator) {
  std::lock_guard lock(choiceMutex);
  // The earlier enumerator is kept for the destructor, so scopes can nest: with B installed inside
  // A, B's end brings A back. They must end in reverse order, or an enumerator whose scope is over
  // would be put back.
  previous_ = std::exchange(installedServer, std::move(enumerator));
}

ScopedSoundServer::~ScopedSoundServer() {
  std::lock_guard lock(choiceMutex);
  installedServer = std::move(previous_);
}

std::shared_ptr<AudioDeviceEnumerator> scopedSoundServer() {
  std::lock_guard lock(choiceMutex);
  return installedServer;
}

std::shared_ptr<PlaybackLibrary> realPlaybackLibrary(bool modelInstalled) {
  std::lock_guard lock(choiceMutex);
  // An installed server comes first, even when `modelInstalled` is true. With nothing installed,
  // or an enumerator of another kind, the cast gives null and the process's connection is
  // considered.
  if (auto* installed = dynamic_cast<pulse::EnumeratorImpl*>(installedServer.get())) {
    return pulse::makePlaybackLibrary(installed->connection());
  }
  // An installed model keeps playback off the process's real server.
  if (modelInstalled || !processConnection) return nullptr;
  return pulse::makePlaybackLibrary(processConnection);
}

std::optional<hresult> soundServerDeviceNodeParent(const AudioDeviceEnumerator& enumerator,
                                                   std::u16string_view instanceId, std::u16string& parent) {
  const auto* server = dynamic_cast<const pulse::EnumeratorImpl*>(&enumerator);
  // No value means that the enumerator is not a sound server's and the question does not apply to
  // it; notFound, by contrast, is a server's own answer.
  if (!server) return std::nullopt;
  return server->deviceNodeParent(instanceId, parent);
}

std::shared_ptr<AudioDeviceEnumerator> connectPulseAudio(std::chrono::milliseconds timeout) {
  // A separate connection that neither reads nor changes the process's choice. It closes over to
  // the returned enumerator, and null means that no server could be reached in time.
  auto connection = pulse::Connection::open(timeout);
  if (!connection) return nullptr;
  return std::make_shared<pulse::EnumeratorImpl>(std::move(connection));
}

}  // namespace murmurquill::platform::audio
