/*
 * Serves device, capture, session and notification calls out of the shared scripted state, or
 * hands the caller a sound server's enumerator instead. An enumerator yields devices, a device
 * yields an audio client or a session manager, and those lead on to the capture client and the
 * per-session controls. These objects are thin handles that share ownership of the state and of
 * the model objects they speak for, so two handles on one endpoint see the same data. Calls that
 * touch the model hold the state's mutex, and many consume an armed failure before anything else.
 * Audio comes from the other side: the state's clock queues packets on a client and the capture
 * client takes them off.
 */
#include "platform/audio/AudioDevices.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/AudioDeviceModel.h"
#include "platform/audio/PulseAudioBackend.h"

namespace murmurquill::platform::audio {

using namespace model;

namespace {

class PropertyStoreImpl final : public AudioPropertyStore {
 public:
  PropertyStoreImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<EndpointImpl> endpoint)
      : system_(std::move(system)), endpoint_(std::move(endpoint)) {}

  // A key that is not in the list is no error: the call returns ok and leaves `value` as
  // monostate, so callers must test the value and not just the result.
  hresult getValue(const PropertyKey& key, PropertyValue& value) const override {
    std::lock_guard lock(system_->mutex);
    value = std::monostate{};
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::readProperty); failed(f)) return f;
    for (const auto& [k, v] : endpoint_->properties) {
      // The scan does not stop at a match, so if a key is listed twice the later entry wins.
      if (k == key) value = v;
    }
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<EndpointImpl> endpoint_;
};

// Reader's side of a stream. A packet moves from the client's queue into `held` on getBuffer and
// is destroyed on releaseBuffer, so one packet at a time is out with the reader. The state lives
// in the shared ClientImpl, not here, so several capture clients of one audio client share the
// same queue and the same held packet.
class CaptureClientImpl final : public AudioCaptureClient {
 public:
  CaptureClientImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<ClientImpl> client)
      : system_(std::move(system)), client_(std::move(client)) {}

  // Looks at the front of the queue, which no longer contains a packet that getBuffer has handed
  // out. Zero frames with ok means nothing is waiting; a lost client reports its loss even if
  // packets are still queued.
  hresult getNextPacketSize(std::uint32_t& frames) override {
    std::lock_guard lock(system_->mutex);
    frames = 0;
    if (const hresult f = takeFault(client_->endpoint->faults, AudioCall::getNextPacketSize); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->packets.empty()) frames = client_->packets.front().frames;
    return hr::ok;
  }

  // Hands out a whole packet without copying it. An empty queue gives ok with null data and zero
  // frames, so the caller must check `frames` before reading.
  hresult getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override {
    std::lock_guard lock(system_->mutex);
    data = nullptr;
    frames = 0;
    flags = 0;
    if (const hresult f = takeFault(client_->endpoint->faults, AudioCall::getBuffer); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    // The previous packet must be released first: replacing it here would free the bytes the
    // reader may still be using.
    if (client_->held) return hr::audioOutOfOrder;
    if (client_->packets.empty()) return hr::ok;
    client_->held = std::move(client_->packets.front());
    client_->packets.pop_front();
    // The two-second limit in `deliverLocked` counts queued frames, so a packet out with the
    // reader takes up no room. With 960 frames queued in two packets of 480, this leaves 480.
    client_->queuedFrames -= client_->held->frames;
    // Wakes threads waiting on `changed` once the reader has drained the queue.
    if (client_->packets.empty()) system_->changed.notify_all();
    // The pointer stays valid until releaseBuffer, because `held` owns the bytes and new
    // deliveries touch the queue alone.
    data = client_->held->data.data();
    frames = client_->held->frames;
    flags = client_->held->flags;
    return hr::ok;
  }

  // Ends the loan begun by getBuffer. Releasing zero frames with nothing held is allowed, which
  // suits a getBuffer that found the queue empty.
  hresult releaseBuffer(std::uint32_t frames) override {
    std::lock_guard lock(system_->mutex);
    // The armed failure is taken here but returned further down, so that a failing release still
    // frees the packet and the next getBuffer is not refused. An order or size error outranks it,
    // though the failure has been used up by then.
    const hresult f = takeFault(client_->endpoint->faults, AudioCall::releaseBuffer);
    if (frames != 0 && !client_->held) return hr::audioOutOfOrder;
    // There is no partial release. Giving back 240 frames of a 480-frame packet reports the size
    // error and drops all 480.
    if (client_->held && frames != client_->held->frames) {
      client_->held.reset();
      return hr::audioInvalidSize;
    }
    client_->held.reset();
    if (failed(f)) return f;
    // Loss is reported after the packet is gone, so a reader that was holding a buffer when the
    // device vanished ends with nothing held.
    return client_->lost != hr::ok ? client_->lost : hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<ClientImpl> client_;
};

// Control side of one stream, with its order of calls kept by the flags in ClientImpl: properties,
// then initialize, then event handle and capture client, then start. The checks run from armed
// failure to lost device to wrong order, so a lost client reports the loss and not a misuse.
class AudioClientImpl final : public AudioClient {
 public:
  AudioClientImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<ClientImpl> client)
      : system_(std::move(system)), client_(std::move(client)) {}

  // Does not look at `lost`, so it succeeds on an invalidated client too.
  hresult queryVersion2() override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::queryVersion2); failed(f)) return f;
    client_->hasVersion2 = true;
    return hr::ok;
  }

  // Must come before initialize, which copies the chosen option into the endpoint's record; a
  // later change would have no effect there and is refused. The size has to be exactly 16, and a
  // refused call leaves the earlier option in place.
  hresult setClientProperties(const AudioClientProperties& properties) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::setClientProperties); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (properties.size != 16) return hr::invalidArg;
    if (client_->initialized) return hr::audioAlreadyInitialized;
    if (properties.options == AudioStreamOption::raw && !client_->endpoint->description.rawProcessingSupported) {
      return hr::audioRawModeUnsupported;
    }
    client_->option = properties.options;
    return hr::ok;
  }

  hresult getMixFormat(WaveFormat& format) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::getMixFormat); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    format = client_->endpoint->description.mixFormat;
    return hr::ok;
  }

  // Has three answers: ok for exactly the mix format, falseResult with `closest` set to the mix
  // format for another playable one, and unsupported for the rest. With a 48000 Hz float mix,
  // 16-bit stereo PCM at 44100 Hz and a block of 4 bytes gets falseResult. `closest` is empty in
  // the other cases, and no armed failure applies to this call.
  hresult isFormatSupported(AudioShareMode mode, const WaveFormat& format,
                            std::optional<WaveFormat>& closest) override {
    std::lock_guard lock(system_->mutex);
    closest.reset();
    if (client_->lost != hr::ok) return client_->lost;
    if (mode != AudioShareMode::shared) return hr::audioUnsupportedFormat;
    if (format == client_->endpoint->description.mixFormat) return hr::ok;
    if (!isPlayableFormat(format)) return hr::audioUnsupportedFormat;
    closest = client_->endpoint->description.mixFormat;
    return hr::falseResult;
  }

  // The two unnamed 64-bit arguments are ignored; the depth of the queue is fixed in
  // `deliverLocked`. A failed call changes nothing in the client, so the caller may try again on
  // it with another format.
  hresult initialize(AudioShareMode mode, std::uint32_t streamFlags, std::int64_t, std::int64_t,
                     const WaveFormat& format) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::initialize); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (client_->initialized) return hr::audioAlreadyInitialized;
    if (mode != AudioShareMode::shared) return hr::audioUnsupportedFormat;
    const bool converts = (streamFlags & audioStreamFlags::autoConvertPcm) != 0;
    // With autoConvertPcm a playable format is enough, because `encodeSample` writes the signal
    // straight in the client's own format. Without the flag the format must equal the mix format
    // in full.
    if (converts ? !isPlayableFormat(format) : !(format == client_->endpoint->description.mixFormat)) {
      return hr::audioUnsupportedFormat;
    }
    client_->initialized = true;
    client_->streamFlags = streamFlags;
    client_->format = format;
    auto& e = *client_->endpoint;
    // These fields belong to the endpoint, not the client: they count successful initializes
    // across its clients and keep the settings of the latest one.
    ++e.initializes;
    e.lastFlags = streamFlags;
    e.lastFormat = format;
    e.lastOption = client_->option;
    return hr::ok;
  }

  // The event is set when a packet is queued and when the client is invalidated, so a waiting
  // reader also wakes to learn of a lost device. It is used whether or not the stream was opened
  // with eventCallback.
  hresult setEventHandle(std::shared_ptr<sync::WaitableEvent> event) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::setEventHandle); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!event) return hr::invalidArg;
    if (!client_->initialized) return hr::audioNotInitialized;
    client_->event = std::move(event);
    return hr::ok;
  }

  hresult getCaptureClient(std::shared_ptr<AudioCaptureClient>& client) override {
    std::lock_guard lock(system_->mutex);
    client.reset();
    if (const hresult f = fault(AudioCall::getService); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->initialized) return hr::audioNotInitialized;
    // A new object on each call, but all of them read the same stream.
    client = std::make_shared<CaptureClientImpl>(system_, client_);
    return hr::ok;
  }

  // Makes the client eligible for `advanceCapture`, which skips clients that are not running.
  // Frames start to accrue with the next step of the clock, not within this call.
  hresult start() override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::start); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->initialized) return hr::audioNotInitialized;
    if (client_->running) return hr::audioNotStopped;
    // A reader that asked for event callbacks would otherwise wait on a handle that does not
    // exist.
    if ((client_->streamFlags & audioStreamFlags::eventCallback) && !client_->event) return hr::audioEventHandleNotSet;
    client_->running = true;
    // The clock is read just while the stream has produced nothing, so a restart carries the
    // signal on from where it stopped. Begun at 5.0 s with 96000 frames made at 48000 Hz, the next
    // sample is taken at 5.0 + 2.0 = 7.0 s, however long the pause was.
    if (client_->framesProduced == 0) client_->startClock = client_->endpoint->clock;
    ++client_->endpoint->starts;
    // Runs with the state's mutex held, so the callback must not take that mutex again: it is not
    // recursive.
    if (system_->streamStarted) system_->streamStarted();
    system_->changed.notify_all();
    return hr::ok;
  }

  // Leaves queued packets and the frame counters alone, so audio recorded so far can still be
  // read. Stopping a stream that is not running gives falseResult and wakes nobody.
  hresult stop() override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::stop); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->initialized) return hr::audioNotInitialized;
    if (!client_->running) return hr::falseResult;
    client_->running = false;
    system_->changed.notify_all();
    return hr::ok;
  }

  // Throws away unread audio on a stopped stream. It keeps the position in the signal, since
  // `framesProduced` and `startClock` are untouched, and it leaves a held packet to its reader.
  hresult reset() override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::reset); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->initialized) return hr::audioNotInitialized;
    if (client_->running) return hr::audioNotStopped;
    client_->packets.clear();
    client_->queuedFrames = 0;
    return hr::ok;
  }

 private:
  // Call under the state's mutex: it may count down an armed failure in the endpoint's map, which
  // all clients of that endpoint share.
  hresult fault(AudioCall call) { return takeFault(client_->endpoint->faults, call); }

  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<ClientImpl> client_;
};

// What the interfaces of one session share: the system, the session, and the check every call
// of a live session starts with (call the check under the system's lock).
class SessionPart {
 protected:
  SessionPart(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<SessionImpl> session)
      : system_(std::move(system)), session_(std::move(session)) {}
  // The armed failure comes before the ended test, so it is used up even on an ended session.
  // Ended sessions answer as an invalidated device.
  hresult check(AudioSessionCall call) {
    if (const hresult f = takeFault(session_->faults, call); failed(f)) return f;
    return session_->ended ? hr::audioDeviceInvalidated : hr::ok;
  }
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<SessionImpl> session_;
};

// Volume and mute of one session, read from and written to its description, so every handle on the
// session agrees.
class SimpleVolumeImpl final : public SimpleAudioVolume, private SessionPart {
 public:
  SimpleVolumeImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<SessionImpl> session)
      : SessionPart(std::move(system), std::move(session)) {}

  hresult getMute(bool& muted) override {
    std::lock_guard lock(system_->mutex);
    muted = false;
    if (const hresult f = check(AudioSessionCall::getMute); failed(f)) return f;
    muted = session_->description.muted;
    return hr::ok;
  }
  hresult setMute(bool muted) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = check(AudioSessionCall::setMute); failed(f)) return f;
    // Counts calls that got past the check, including those that set the value already in force.
    ++session_->setMuteCalls;
    session_->description.muted = muted;
    // Sinks are told even when the mute state did not change. The notice is only queued here; it
    // is delivered on the notifier's thread, so a sink does not run under this lock.
    system_->notifyVolumeLocked(*session_);
    return hr::ok;
  }
  hresult getMasterVolume(float& level) override {
    std::lock_guard lock(system_->mutex);
    level = 0.0f;
    // Tests `ended` directly because this call has no armed failure of its own.
    if (session_->ended) return hr::audioDeviceInvalidated;
    level = session_->description.volume;
    return hr::ok;
  }
};

class SessionControlImpl final : public AudioSessionControl, private SessionPart {
 public:
  SessionControlImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<SessionImpl> session)
      : SessionPart(std::move(system), std::move(session)) {}

  hresult getProcessId(std::uint32_t& processId) override {
    std::lock_guard lock(system_->mutex);
    processId = 0;
    if (const hresult f = check(AudioSessionCall::getProcessId); failed(f)) return f;
    processId = session_->description.processId;
    return hr::ok;
  }
  hresult getSessionInstanceIdentifier(std::u16string& identifier) override {
    std::lock_guard lock(system_->mutex);
    identifier.clear();
    if (const hresult f = check(AudioSessionCall::getInstanceIdentifier); failed(f)) return f;
    identifier = session_->description.instanceIdentifier;
    return hr::ok;
  }
  // Does not go through `check`, since an ended session must answer ok with the expired state here
  // and not an error.
  hresult getState(AudioSessionState& state) override {
    std::lock_guard lock(system_->mutex);
    state = AudioSessionState::expired;
    if (const hresult f = takeFault(session_->faults, AudioSessionCall::getState); failed(f)) return f;
    state = session_->ended ? AudioSessionState::expired : AudioSessionState::active;
    return hr::ok;
  }
  hresult querySimpleVolume(std::shared_ptr<SimpleAudioVolume>& volume) override {
    std::lock_guard lock(system_->mutex);
    volume.reset();
    if (const hresult f = check(AudioSessionCall::querySimpleVolume); failed(f)) return f;
    volume = std::make_shared<SimpleVolumeImpl>(system_, session_);
    return hr::ok;
  }
  // A sink registered twice is kept twice: it hears each change twice and needs two unregister
  // calls.
  hresult registerAudioSessionNotification(std::shared_ptr<IAudioSessionEvents> sink) override {
    if (!sink) return hr::pointer;
    std::lock_guard lock(system_->mutex);
    if (const hresult f = check(AudioSessionCall::registerNotification); failed(f)) return f;
    session_->sinks.push_back(std::move(sink));
    return hr::ok;
  }
  hresult unregisterAudioSessionNotification(const std::shared_ptr<IAudioSessionEvents>& sink) override {
    std::lock_guard lock(system_->mutex);
    // Unregistering works on an ended session too: the sink must be let go.
    if (const hresult f = takeFault(session_->faults, AudioSessionCall::unregisterNotification); failed(f)) return f;
    // Compares pointers, and the erase below removes the first match. A notice already queued
    // carries its own copy of the sink list, so the sink may still be called once after this
    // returns.
    auto it = std::find(session_->sinks.begin(), session_->sinks.end(), sink);
    if (it == session_->sinks.end()) return hr::notFound;
    session_->sinks.erase(it);
    return hr::ok;
  }
};

// A fixed snapshot of the sessions that were live when it was made. The list does not change after
// construction, which is why these methods take no lock. A session that ends later keeps its
// index, and its controls report the end.
class SessionEnumeratorImpl final : public AudioSessionEnumerator {
 public:
  SessionEnumeratorImpl(std::shared_ptr<AudioSystem::State> system, std::vector<std::shared_ptr<SessionImpl>> items)
      : system_(std::move(system)), items_(std::move(items)) {}

  hresult getCount(std::int32_t& count) override {
    count = static_cast<std::int32_t>(items_.size());
    return hr::ok;
  }
  hresult getSession(std::int32_t index, std::shared_ptr<AudioSessionControl>& session) override {
    session.reset();
    // Valid indexes run from 0 to count - 1; with three sessions, 3 and -1 are both refused.
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return hr::invalidArg;
    // Each call makes a new control, so asking twice for one index gives two objects on the same
    // session.
    session = std::make_shared<SessionControlImpl>(system_, items_[static_cast<std::size_t>(index)]);
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::vector<std::shared_ptr<SessionImpl>> items_;
};

class SessionManagerImpl final : public AudioSessionManager {
 public:
  SessionManagerImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<EndpointImpl> endpoint)
      : system_(std::move(system)), endpoint_(std::move(endpoint)) {}

  // Sessions added after this call do not appear in the enumerator returned; ask for a new one to
  // see them.
  hresult getSessionEnumerator(std::shared_ptr<AudioSessionEnumerator>& enumerator) override {
    std::lock_guard lock(system_->mutex);
    enumerator.reset();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::getSessionEnumerator); failed(f)) return f;
    std::vector<std::shared_ptr<SessionImpl>> live;
    for (const auto& session : endpoint_->sessions) {
      if (!session->ended) live.push_back(session);
    }
    enumerator = std::make_shared<SessionEnumeratorImpl>(system_, std::move(live));
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<EndpointImpl> endpoint_;
};

// A handle on one endpoint that outlives its removal: it shares ownership, so its id and state can
// still be read, while opening a client or session manager then fails.
class DeviceImpl final : public AudioDevice {
 public:
  DeviceImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<EndpointImpl> endpoint)
      : system_(std::move(system)), endpoint_(std::move(endpoint)) {}

  hresult getId(std::u16string& id) override {
    std::lock_guard lock(system_->mutex);
    id.clear();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::getId); failed(f)) return f;
    id = endpoint_->description.id;
    return hr::ok;
  }

  hresult getState(std::uint32_t& state) override {
    std::lock_guard lock(system_->mutex);
    state = 0;
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::getState); failed(f)) return f;
    // Removal overrides the scripted state, so an endpoint described as active still reads as not
    // present once removed.
    state = endpoint_->removed ? audioDeviceState::notPresent : endpoint_->description.state;
    return hr::ok;
  }

  hresult openPropertyStore(std::shared_ptr<AudioPropertyStore>& store) override {
    std::lock_guard lock(system_->mutex);
    store.reset();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::openPropertyStore); failed(f)) return f;
    store = std::make_shared<PropertyStoreImpl>(system_, endpoint_);
    return hr::ok;
  }

  // Creates the stream's model object and registers it with the endpoint so the clock can feed it.
  // It needs an active endpoint that has not been removed.
  hresult activateAudioClient(std::shared_ptr<AudioClient>& client) override {
    std::lock_guard lock(system_->mutex);
    client.reset();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::activate); failed(f)) return f;
    if (endpoint_->removed || endpoint_->description.state != audioDeviceState::active)
      return hr::audioDeviceInvalidated;
    auto impl = std::make_shared<ClientImpl>();
    impl->endpoint = endpoint_;
    // The endpoint keeps weak references because a client already owns its endpoint, and strong
    // ones both ways would never be freed. Entries whose clients are gone are cleared here, which
    // keeps the list from growing with each activation.
    std::erase_if(endpoint_->clients, [](const std::weak_ptr<ClientImpl>& c) { return c.expired(); });
    // Must come before `impl` is moved on the next line; afterwards the pointer would be empty and
    // the clock would never reach this client.
    endpoint_->clients.push_back(impl);
    client = std::make_shared<AudioClientImpl>(system_, std::move(impl));
    return hr::ok;
  }

  hresult activateSessionManager(std::shared_ptr<AudioSessionManager>& manager) override {
    std::lock_guard lock(system_->mutex);
    manager.reset();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::activateSessionManager); failed(f)) return f;
    if (endpoint_->removed || endpoint_->description.state != audioDeviceState::active)
      return hr::audioDeviceInvalidated;
    manager = std::make_shared<SessionManagerImpl>(system_, endpoint_);
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<EndpointImpl> endpoint_;
};

// The endpoints that matched when the list was made, so count and indexes hold still while
// endpoints come and go. The lock is for the system's armed failures, which are shared.
class CollectionImpl final : public AudioDeviceCollection {
 public:
  CollectionImpl(std::shared_ptr<AudioSystem::State> system, std::vector<std::shared_ptr<EndpointImpl>> items)
      : system_(std::move(system)), items_(std::move(items)) {}

  hresult getCount(std::uint32_t& count) override {
    std::lock_guard lock(system_->mutex);
    count = 0;
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::getCount); failed(f)) return f;
    count = static_cast<std::uint32_t>(items_.size());
    return hr::ok;
  }

  hresult item(std::uint32_t index, std::shared_ptr<AudioDevice>& device) override {
    std::lock_guard lock(system_->mutex);
    device.reset();
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::item); failed(f)) return f;
    if (index >= items_.size()) return hr::invalidArg;
    // The endpoint may have been removed since the list was made; the device is still returned and
    // says so in its state.
    device = std::make_shared<DeviceImpl>(system_, items_[index]);
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::vector<std::shared_ptr<EndpointImpl>> items_;
};

// `all` is a wildcard on the wanted side: (all, x) matches for any x, while a single wanted flow
// must be equal.
bool flowMatches(AudioDataFlow wanted, AudioDataFlow actual) {
  return wanted == AudioDataFlow::all || wanted == actual;
}

class EnumeratorImpl final : public AudioDeviceEnumerator {
 public:
  explicit EnumeratorImpl(std::shared_ptr<AudioSystem::State> system) : system_(std::move(system)) {}

  hresult getDefaultAudioEndpoint(AudioDataFlow flow, AudioRole role, std::shared_ptr<AudioDevice>& device) override {
    std::lock_guard lock(system_->mutex);
    device.reset();
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::getDefault); failed(f)) return f;
    // A default belongs to one flow, so the wildcard cannot name one.
    if (flow == AudioDataFlow::all) return hr::invalidArg;
    auto it = system_->defaults.find({flow, role});
    if (it == system_->defaults.end()) return hr::notFound;
    auto endpoint = system_->findLocked(it->second);
    // Defaults are stored as ids and looked up afresh on each call, so an entry may point to an
    // endpoint that is gone or inactive. That counts as having no default.
    if (!endpoint || endpoint->removed || endpoint->description.state != audioDeviceState::active) return hr::notFound;
    device = std::make_shared<DeviceImpl>(system_, endpoint);
    return hr::ok;
  }

  hresult enumAudioEndpoints(AudioDataFlow flow, std::uint32_t stateMask,
                             std::shared_ptr<AudioDeviceCollection>& collection) override {
    std::lock_guard lock(system_->mutex);
    collection.reset();
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::enumEndpoints); failed(f)) return f;
    // The mask needs at least one known state bit and no unknown ones.
    if (stateMask == 0 || (stateMask & ~audioDeviceState::all) != 0) return hr::invalidArg;
    std::vector<std::shared_ptr<EndpointImpl>> items;
    for (const auto& e : system_->endpoints) {
      // Removed endpoints are left out whatever the mask says, judged by their own flag and not by
      // the described state.
      if (!e->removed && flowMatches(flow, e->description.flow) && (e->description.state & stateMask) != 0)
        items.push_back(e);
    }
    collection = std::make_shared<CollectionImpl>(system_, std::move(items));
    return hr::ok;
  }

  // Unlike the default lookup, this also finds endpoints that are present but not active; opening
  // a client on one of those then fails.
  hresult getDevice(std::u16string_view id, std::shared_ptr<AudioDevice>& device) override {
    std::lock_guard lock(system_->mutex);
    device.reset();
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::getDevice); failed(f)) return f;
    auto endpoint = system_->findLocked(id);
    if (!endpoint || endpoint->removed) return hr::notFound;
    device = std::make_shared<DeviceImpl>(system_, endpoint);
    return hr::ok;
  }

  hresult registerEndpointNotificationCallback(std::shared_ptr<IAudioEndpointNotificationClient> client) override {
    if (!client) return hr::pointer;
    std::lock_guard lock(system_->mutex);
    // Listeners are not checked for duplicates, so one added twice is called twice.
    // `notifyListeners` calls a copy of this list without the lock, so a listener may call back
    // into the system.
    system_->listeners.push_back(std::move(client));
    return hr::ok;
  }

  hresult unregisterEndpointNotificationCallback(
      const std::shared_ptr<IAudioEndpointNotificationClient>& client) override {
    std::lock_guard lock(system_->mutex);
    auto it = std::find(system_->listeners.begin(), system_->listeners.end(), client);
    if (it == system_->listeners.end()) return hr::notFound;
    // Removes one registration. A round of notifications already under way works on its own copy
    // and may still reach this listener.
    system_->listeners.erase(it);
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
};

}  // namespace

// ---- Calls on the process's system ----

hresult createAudioDeviceEnumerator(std::shared_ptr<AudioDeviceEnumerator>& enumerator) {
  enumerator.reset();
  // A test's installed server, then a test's installed model, then the sound server the
  // process chose at start.
  if (auto installed = scopedSoundServer()) {
    enumerator = std::move(installed);
    return hr::ok;
  }
  // With a scripted system installed the real server is not even asked for. When it is asked and
  // gives null, the call goes on to the model below.
  if (!scriptedSystemInstalled()) {
    if (auto real = realAudioDeviceEnumerator()) {
      enumerator = std::move(real);
      return hr::ok;
    }
  }
  auto system = currentAudioSystem()->state();
  {
    // This lock ends with its block, before the state is moved into the enumerator.
    std::lock_guard lock(system->mutex);
    if (const hresult f = takeFault(system->faults, AudioSystem::SystemCall::createEnumerator); failed(f)) return f;
  }
  enumerator = std::make_shared<EnumeratorImpl>(std::move(system));
  return hr::ok;
}

// Always answered by the model, even when the enumerator would come from a sound server. On an
// armed failure the status reads as unspecified.
hresult queryMicrophoneAccess(MicrophoneAccessStatus& status) {
  auto system = currentAudioSystem()->state();
  // Declared after `system`, so the mutex is unlocked before this function lets go of the state
  // that contains it.
  std::lock_guard lock(system->mutex);
  status = MicrophoneAccessStatus::unspecified;
  if (const hresult f = takeFault(system->faults, AudioSystem::SystemCall::microphoneAccess); failed(f)) return f;
  status = system->microphoneAccess;
  return hr::ok;
}

hresult queryDeviceNodeParent(std::u16string_view instanceId, std::u16string& parent) {
  // The sound server's endpoints hang in its own tree, chosen as `createAudioDeviceEnumerator` chooses.
  std::shared_ptr<AudioDeviceEnumerator> server = scopedSoundServer();
  if (!server && !scriptedSystemInstalled()) server = realAudioDeviceEnumerator();
  if (server) {
    // An empty answer means the server does not decide the matter, and the lookup goes on in the
    // model.
    if (auto answered = soundServerDeviceNodeParent(*server, instanceId, parent)) return *answered;
  }
  auto system = currentAudioSystem()->state();
  std::lock_guard lock(system->mutex);
  parent.clear();
  // An explicit entry comes first and settles the matter, even over the parent an endpoint
  // describes for itself.
  if (auto it = system->nodeParents.find(std::u16string(instanceId)); it != system->nodeParents.end()) {
    parent = it->second;
    // An entry with empty text thus marks a node as having no parent, which stops the lookup from
    // reaching the endpoint rule below.
    return parent.empty() ? hr::notFound : hr::ok;
  }
  // An endpoint's own software device node hangs below the endpoint's parent device.
  if (instanceId.size() > softwareDevicePrefix.size() &&
      instanceId.substr(0, softwareDevicePrefix.size()) == softwareDevicePrefix) {
    // The text after the 13-character prefix is taken as the endpoint id: SWD\MMDEVAPI\mic1 looks
    // up mic1. The prefix must match in case, and a removed endpoint still gives its parent. An
    // endpoint with no parent device falls through to notFound.
    if (auto e = system->findLocked(instanceId.substr(softwareDevicePrefix.size())); e && e->description.parentDevice) {
      parent = *e->description.parentDevice;
      return hr::ok;
    }
  }
  return hr::notFound;
}

}  // namespace murmurquill::platform::audio
