/*
 * Exercises the scripted audio system through the same enumerator, device and client calls that a
 * capture service makes. A test scripts an endpoint, obtains its device by id from the
 * process-wide system, opens a client, then moves time forward by hand with `advance` or lets the
 * real-time clock do it. Delivered packets, HRESULTs and recorded notifications are what gets
 * checked. Endpoint notifications arrive on the test's own thread, while session notifications
 * arrive on another one and have to be waited for.
 */
#include "platform/audio/AudioDevices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::audio {
namespace {

using namespace std::chrono_literals;

// Gives each test a fresh system, already installed for the process. `add` works on the `system`
// member, whereas `device` looks ids up in the installed system, so both must be the same object
// for an added endpoint to be found.
class AudioDevices : public ::testing::Test {
 protected:
  // The description's defaults make this an active capture endpoint. Nothing becomes the default
  // endpoint here; a test that needs one calls `setDefault`.
  std::shared_ptr<ScriptedAudioEndpoint> add(std::u16string id, WaveFormat mix, AudioSignal signal = silentSignal(),
                                             bool raw = false) {
    ScriptedEndpointDescription description;
    description.id = std::move(id);
    description.name = u"Microphone";
    description.mixFormat = mix;
    description.signal = std::move(signal);
    description.rawProcessingSupported = raw;
    return system->addEndpoint(std::move(description));
  }
  // Uses EXPECT because the ASSERT macros return from the function without a value, which a
  // function with a result cannot do. A failed lookup is therefore reported, but the caller still
  // receives whatever `found` holds.
  std::shared_ptr<AudioDevice> device(std::u16string_view id) {
    std::shared_ptr<AudioDeviceEnumerator> enumerator;
    EXPECT_EQ(createAudioDeviceEnumerator(enumerator), hr::ok);
    std::shared_ptr<AudioDevice> found;
    EXPECT_EQ(enumerator->getDevice(id, found), hr::ok);
    return found;
  }
  // An initialised, started event-driven client in the given format.
  struct Running {
    std::shared_ptr<AudioClient> client;
    std::shared_ptr<AudioCaptureClient> capture;
    std::shared_ptr<sync::WaitableEvent> ready;
  };
  // The call order matters: the event and the capture client are requested after `initialize`, and
  // an event-driven client refuses to start until its event is set. `extraFlags` is combined with
  // the event flag, so a caller cannot switch event delivery off.
  Running startClient(std::u16string_view id, const WaveFormat& format, std::uint32_t extraFlags = 0) {
    Running r;
    EXPECT_EQ(device(id)->activateAudioClient(r.client), hr::ok);
    EXPECT_EQ(r.client->initialize(AudioShareMode::shared, audioStreamFlags::eventCallback | extraFlags, 0, 0, format),
              hr::ok);
    r.ready = std::make_shared<sync::WaitableEvent>(false, false);
    EXPECT_EQ(r.client->setEventHandle(r.ready), hr::ok);
    EXPECT_EQ(r.client->getCaptureClient(r.capture), hr::ok);
    EXPECT_EQ(r.client->start(), hr::ok);
    return r;
  }

  // Must stay declared before `scoped`, whose initialiser reads it. Members are destroyed in
  // reverse order, so the previous system is restored before this reference is dropped.
  std::shared_ptr<AudioSystem> system = std::make_shared<AudioSystem>();
  ScopedAudioSystem scoped{system};
  // Mono 16-bit, so one frame is 2 bytes and 10 ms is 160 frames; the frame counts in the tests
  // below rest on this.
  const WaveFormat pcm16k = makeWaveFormat(16000, 1, 16, false, false);
  const WaveFormat float48k = makeWaveFormat(48000, 2, 32, true, true);
};

TEST_F(AudioDevices, SharedModeTakesTheMixFormatOrAnyPcmWithEngineConversion) {
  add(u"{m}", float48k);
  std::shared_ptr<AudioClient> client;
  ASSERT_EQ(device(u"{m}")->activateAudioClient(client), hr::ok);
  std::optional<WaveFormat> closest;
  EXPECT_EQ(client->isFormatSupported(AudioShareMode::shared, pcm16k, closest), hr::falseResult);
  EXPECT_EQ(closest, float48k);
  // The refusal leaves the client uninitialised, which is why the next call can succeed on the
  // same object. After that success even the exact mix format is turned down, because a client is
  // initialised once.
  EXPECT_EQ(client->initialize(AudioShareMode::shared, 0, 0, 0, pcm16k), hr::audioUnsupportedFormat);
  EXPECT_EQ(client->initialize(AudioShareMode::shared, audioStreamFlags::autoConvertPcm, 0, 0, pcm16k), hr::ok);
  EXPECT_EQ(client->initialize(AudioShareMode::shared, 0, 0, 0, float48k), hr::audioAlreadyInitialized);
}

TEST_F(AudioDevices, RawProcessingOnlyWhereTheEndpointSupportsIt) {
  add(u"{plain}", float48k);
  add(u"{raw}", float48k, silentSignal(), true);
  AudioClientProperties raw;
  raw.options = AudioStreamOption::raw;
  // Building the pairs turns both literals into pointers, so the two elements share one type
  // despite their different lengths. Each endpoint gets its own client, since the refusal comes
  // from the endpoint's raw support.
  for (auto [id, expected] : {std::pair{u"{plain}", hr::audioRawModeUnsupported}, std::pair{u"{raw}", hr::ok}}) {
    std::shared_ptr<AudioClient> client;
    ASSERT_EQ(device(id)->activateAudioClient(client), hr::ok);
    EXPECT_EQ(client->setClientProperties(raw), expected);
  }
}

// Walks one client through its states, so each line depends on the one before. A refused `start`
// changes nothing: the client can still be initialised, given its event and started afterwards.
// `reset` is accepted only once the client has stopped.
TEST_F(AudioDevices, CallsOutOfOrderAnswerTheirCodes) {
  add(u"{m}", pcm16k);
  std::shared_ptr<AudioClient> client;
  ASSERT_EQ(device(u"{m}")->activateAudioClient(client), hr::ok);
  EXPECT_EQ(client->start(), hr::audioNotInitialized);
  ASSERT_EQ(client->initialize(AudioShareMode::shared, audioStreamFlags::eventCallback, 0, 0, pcm16k), hr::ok);
  EXPECT_EQ(client->start(), hr::audioEventHandleNotSet);
  ASSERT_EQ(client->setEventHandle(std::make_shared<sync::WaitableEvent>(false, false)), hr::ok);
  EXPECT_EQ(client->start(), hr::ok);
  EXPECT_EQ(client->start(), hr::audioNotStopped);
  EXPECT_EQ(client->reset(), hr::audioNotStopped);
  EXPECT_EQ(client->stop(), hr::ok);
  EXPECT_EQ(client->reset(), hr::ok);
}

TEST_F(AudioDevices, StartedClientReceivesTheSignalInItsFormatAndIsWoken) {
  add(u"{m}", pcm16k, sineSignal(1000, 0.25));
  Running r = startClient(u"{m}", pcm16k);
  system->advance(30ms);
  // A zero time-out is enough because `advance` signals the event before it returns.
  ASSERT_EQ(sync::waitForAnyEvent({r.ready.get()}, 0ms), wait::object0);
  std::vector<std::int16_t> samples;
  std::uint32_t frames = 0;
  // Packets hold at most 10 ms, so 30 ms arrives in several and has to be drained until the size
  // is 0.
  while (r.capture->getNextPacketSize(frames) == hr::ok && frames != 0) {
    const std::uint8_t* data = nullptr;
    std::uint32_t flags = 0;
    ASSERT_EQ(r.capture->getBuffer(data, frames, flags), hr::ok);
    EXPECT_EQ(flags, 0u);
    const std::size_t at = samples.size();
    samples.resize(at + frames);
    // Copied before `releaseBuffer`, after which `data` is no longer valid.
    std::memcpy(samples.data() + at, data, frames * 2);
    ASSERT_EQ(r.capture->releaseBuffer(frames), hr::ok);
  }
  // 30 ms at 16000 frames per second is 480 frames.
  ASSERT_EQ(samples.size(), 480u);
  // A 1000 Hz tone repeats every 16 samples. Sample 1 is 0.25 * sin(22.5 degrees) * 32767, about
  // 3134.8, which rounds to 3135; sample 479 sits at position 15 of its cycle and gives -3135.
  // Checking the last sample shows that the phase carries on across packet borders.
  for (std::size_t k : {1u, 5u, 479u}) {
    const double expected = 0.25 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(k) / 16000.0);
    EXPECT_EQ(samples[k], static_cast<std::int16_t>(std::lround(expected * 32767))) << k;
  }
}

TEST_F(AudioDevices, SilentStalledAndOverflowingEndpointsMarkTheirPackets) {
  auto mic = add(u"{m}", pcm16k, sineSignal(300, 0.5));
  Running r = startClient(u"{m}", pcm16k);
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0, flags = 0;
  EXPECT_TRUE(mic->waitUntilRead(0ms)) << "nothing delivered yet";

  mic->setSilentFlag(true);
  system->advance(10ms);
  EXPECT_FALSE(mic->waitUntilRead(1ms)) << "a packet waits for the reader";
  // The reader writes to `data`, `frames` and `flags` of the enclosing test, so the main thread
  // leaves them alone until `join`.
  std::thread reader([&] {
    ASSERT_EQ(r.capture->getBuffer(data, frames, flags), hr::ok);
    EXPECT_EQ(flags & audioBufferFlags::silent, audioBufferFlags::silent);
    ASSERT_EQ(r.capture->releaseBuffer(frames), hr::ok);
  });
  // Has to be a non-fatal check: an ASSERT would leave the test before `join`, and destroying a
  // joinable thread terminates the process.
  EXPECT_TRUE(mic->waitUntilRead(10s)) << "the reader took it";
  reader.join();
  mic->setSilentFlag(false);

  mic->setStalled(true);
  system->advance(50ms);
  ASSERT_EQ(r.capture->getNextPacketSize(frames), hr::ok);
  EXPECT_EQ(frames, 0u) << "a stalled endpoint delivers nothing";
  mic->setStalled(false);

  // 2500 ms is 40000 frames at 16 kHz, against 32000 frames in two seconds, so at least 8000 are
  // lost.
  system->advance(2500ms);  // more than the two seconds the endpoint buffers
  std::uint32_t seen = 0;
  bool discontinuity = false;
  while (r.capture->getNextPacketSize(frames) == hr::ok && frames != 0) {
    ASSERT_EQ(r.capture->getBuffer(data, frames, flags), hr::ok);
    // Accumulated over all packets, so the test does not depend on which one carries the mark.
    discontinuity |= (flags & audioBufferFlags::dataDiscontinuity) != 0;
    seen += frames;
    ASSERT_EQ(r.capture->releaseBuffer(frames), hr::ok);
  }
  EXPECT_LE(seen, 32000u);
  EXPECT_TRUE(discontinuity);
}

TEST_F(AudioDevices, LostEndpointsInvalidateTheirClientsAndWakeThem) {
  struct Case {
    std::string_view name;
    std::function<void(AudioSystem&, ScriptedAudioEndpoint&)> lose;
    // The code a client must report after the loss. It differs by case because `invalidateClients`
    // can pass its own result, while unplugging and a format change use the device-lost one.
    hresult expected;
  };
  const Case cases[] = {
      {"Unplugged", [](AudioSystem& s, ScriptedAudioEndpoint&) { s.unplug(u"{m}"); }, hr::audioDeviceInvalidated},
      {"FormatChanged",
       [](AudioSystem&, ScriptedAudioEndpoint& e) { e.setMixFormat(makeWaveFormat(44100, 2, 16, false, false)); },
       hr::audioDeviceInvalidated},
      {"ServiceStopped",
       [](AudioSystem& s, ScriptedAudioEndpoint&) { s.invalidateClients(u"{m}", hr::audioServiceNotRunning); },
       hr::audioServiceNotRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scopedSystem = std::make_shared<AudioSystem>();
    // Replaces the fixture's member as well, because `add` uses it. Each case starts from a new
    // system, so the id can be reused and no loss carries over; `inner` puts the former system
    // back at the end of the round.
    system = scopedSystem;
    ScopedAudioSystem inner(scopedSystem);
    auto mic = add(u"{m}", pcm16k);
    Running r = startClient(u"{m}", pcm16k);
    c.lose(*system, *mic);
    // No time was advanced, so the signal can only come from the loss itself. Without it a reader
    // blocked on the event would not notice that its endpoint is gone.
    EXPECT_EQ(sync::waitForAnyEvent({r.ready.get()}, 0ms), wait::object0) << "the waiting reader learns at once";
    std::uint32_t frames = 0;
    EXPECT_EQ(r.capture->getNextPacketSize(frames), c.expected);
    // The client was already running, yet the answer is the loss code and not `audioNotStopped`:
    // the loss takes precedence over the client's own state.
    EXPECT_EQ(r.client->start(), c.expected);
  }
}

TEST_F(AudioDevices, EnumeratorKnowsDefaultsStatesAndIds) {
  add(u"{a}", pcm16k);
  add(u"{b}", pcm16k);
  system->setState(u"{b}", audioDeviceState::disabled);
  std::shared_ptr<AudioDeviceEnumerator> enumerator;
  ASSERT_EQ(createAudioDeviceEnumerator(enumerator), hr::ok);
  std::shared_ptr<AudioDevice> found;
  EXPECT_EQ(enumerator->getDefaultAudioEndpoint(AudioDataFlow::capture, AudioRole::communications, found),
            hr::notFound);
  system->setDefault(AudioDataFlow::capture, AudioRole::communications, u"{a}");
  EXPECT_EQ(enumerator->getDefaultAudioEndpoint(AudioDataFlow::capture, AudioRole::communications, found), hr::ok);
  EXPECT_EQ(enumerator->getDevice(u"{nothing}", found), hr::notFound);

  std::shared_ptr<AudioDeviceCollection> collection;
  std::uint32_t count = 0;
  // The mask selects by state: `active` (0x1) leaves out the disabled endpoint (0x2), while `all`
  // (0xF) matches both.
  ASSERT_EQ(enumerator->enumAudioEndpoints(AudioDataFlow::capture, audioDeviceState::active, collection), hr::ok);
  ASSERT_EQ(collection->getCount(count), hr::ok);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(enumerator->enumAudioEndpoints(AudioDataFlow::capture, audioDeviceState::all, collection), hr::ok);
  ASSERT_EQ(collection->getCount(count), hr::ok);
  EXPECT_EQ(count, 2u);
  // With two endpoints the valid indexes are 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(collection->item(2, found), hr::invalidArg);

  // Lookup by id ignores the state; only the activation is refused.
  ASSERT_EQ(enumerator->getDevice(u"{b}", found), hr::ok);
  std::shared_ptr<AudioClient> client;
  EXPECT_EQ(found->activateAudioClient(client), hr::audioDeviceInvalidated) << "an inactive endpoint opens no client";
}

// Keeps its events without a lock, which holds because endpoint notifications run on the thread
// that scripts the change, here the test's own.
class Listener final : public IAudioEndpointNotificationClient {
 public:
  void onDeviceStateChanged(std::u16string_view, std::uint32_t state) override {
    events.push_back("state " + std::to_string(state));
  }
  void onDeviceAdded(std::u16string_view) override { events.push_back("added"); }
  void onDeviceRemoved(std::u16string_view) override { events.push_back("removed"); }
  void onDefaultDeviceChanged(AudioDataFlow flow, AudioRole, std::u16string_view) override {
    events.push_back("default " + std::to_string(static_cast<int>(flow)));
  }
  void onPropertyValueChanged(std::u16string_view, const PropertyKey&) override { events.push_back("property"); }
  std::vector<std::string> events;
};

TEST_F(AudioDevices, NotificationClientsHearEveryScriptedChangeUntilUnregistered) {
  std::shared_ptr<AudioDeviceEnumerator> enumerator;
  ASSERT_EQ(createAudioDeviceEnumerator(enumerator), hr::ok);
  auto listener = std::make_shared<Listener>();
  ASSERT_EQ(enumerator->registerEndpointNotificationCallback(listener), hr::ok);
  auto mic = add(u"{m}", pcm16k);
  system->setDefault(AudioDataFlow::capture, AudioRole::console, u"{m}");
  mic->setProperty(propertyKeys::friendlyName, std::u16string(u"Renamed"));
  system->unplug(u"{m}");
  system->remove(u"{m}");
  ASSERT_EQ(enumerator->unregisterEndpointNotificationCallback(listener), hr::ok);
  add(u"{n}", pcm16k);
  // The exact list also fixes what must not appear: no state change on removal, no default change
  // when the default endpoint goes, and nothing for the endpoint added after unregistering. The
  // numbers are enum and flag values, capture being 1 and unplugged 8.
  EXPECT_EQ(listener->events, (std::vector<std::string>{"added", "default 1", "property", "state 8", "removed"}));
}

TEST_F(AudioDevices, WavFileSignalPlaysTheFileOnceThenSilence) {
  testing::TempFolder folder;
  const auto path = folder / "tone.wav";
  {
    std::vector<std::int16_t> samples = {0, 16384, -16384, 32767};
    std::ofstream out(path, std::ios::binary);
    // Writes the bytes in the machine's own order, which matches the WAV layout on a little-endian
    // machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The 36 header bytes that follow this field plus 8 bytes of samples.
    u32(36 + 8);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    // Bytes per second: 8000 frames of one 2-byte sample.
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(8);
    out.write(reinterpret_cast<const char*>(samples.data()), 8);
  }
  auto signal = wavFileSignal(path.string());
  ASSERT_TRUE(signal);
  // Second 1/8000 falls on sample 1, and 16384 / 32768 is exactly 0.5. The four samples last half
  // a millisecond, so 10 s lies far past the end.
  EXPECT_DOUBLE_EQ((*signal)(1.0 / 8000), 0.5);
  EXPECT_DOUBLE_EQ((*signal)(2.0 / 8000), -0.5);
  EXPECT_DOUBLE_EQ((*signal)(10.0), 0.0);
  EXPECT_FALSE(wavFileSignal((folder / "missing.wav").string()));
}

TEST_F(AudioDevices, RealTimeClockDeliversWithoutATestDrivingIt) {
  add(u"{m}", pcm16k, sineSignal(200, 0.1));
  Running r = startClient(u"{m}", pcm16k);
  system->startRealTimeClock();
  EXPECT_EQ(sync::waitForAnyEvent({r.ready.get()}, 2000ms), wait::object0);
  // Packets delivered before the clock stopped stay queued and can still be read.
  system->stopRealTimeClock();
  std::uint32_t frames = 0;
  EXPECT_EQ(r.capture->getNextPacketSize(frames), hr::ok);
  EXPECT_GT(frames, 0u);
}

TEST_F(AudioDevices, RealTimeClockSleepsWithoutAStreamAndWakesForOne) {
  add(u"{m}", pcm16k, sineSignal(200, 0.1));
  system->startRealTimeClock();
  // Waiting for the sleep first ensures that the later signal shows a sleeping clock being woken,
  // not one that was still running.
  ASSERT_TRUE(system->waitForRealTimeClockParked(10s)) << "no stream: the clock sleeps";
  Running r = startClient(u"{m}", pcm16k);
  EXPECT_EQ(sync::waitForAnyEvent({r.ready.get()}, 10000ms), wait::object0) << "a started client wakes it";
  EXPECT_EQ(r.client->stop(), hr::ok);
  ASSERT_TRUE(system->waitForRealTimeClockParked(10s)) << "the stopped client lets it sleep again";
  system->stopRealTimeClock();
  EXPECT_FALSE(system->waitForRealTimeClockParked(0ms)) << "no clock after stop";
}

// ---- Audio sessions ----

class VolumeSink final : public IAudioSessionEvents {
 public:
  // Runs on the notification thread while the test may be reading, hence the lock. The thread's id
  // is kept so the test can tell the two apart.
  void onSimpleVolumeChanged(float, bool muted) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(muted, std::this_thread::get_id());
  }
  std::mutex mutex;
  std::vector<std::pair<bool, std::thread::id>> seen;
};

TEST_F(AudioDevices, SessionsReportTheirProcessMuteChangesOnTheNotificationThreadAndFailOnceEnded) {
  ScriptedEndpointDescription setup;
  setup.id = u"{spk}";
  setup.flow = AudioDataFlow::render;
  auto speakers = system->addEndpoint(setup);
  auto music = speakers->addSession({u"music", 77, false, 1.0f});

  std::shared_ptr<AudioSessionManager> manager;
  ASSERT_EQ(device(u"{spk}")->activateSessionManager(manager), hr::ok);
  std::shared_ptr<AudioSessionEnumerator> sessions;
  ASSERT_EQ(manager->getSessionEnumerator(sessions), hr::ok);
  std::int32_t count = 0;
  ASSERT_EQ(sessions->getCount(count), hr::ok);
  ASSERT_EQ(count, 1);
  std::shared_ptr<AudioSessionControl> control;
  ASSERT_EQ(sessions->getSession(0, control), hr::ok);
  std::uint32_t pid = 0;
  EXPECT_EQ(control->getProcessId(pid), hr::ok);
  EXPECT_EQ(pid, 77u);
  auto sink = std::make_shared<VolumeSink>();
  ASSERT_EQ(control->registerAudioSessionNotification(sink), hr::ok);
  std::shared_ptr<SimpleAudioVolume> volume;
  ASSERT_EQ(control->querySimpleVolume(volume), hr::ok);

  ASSERT_EQ(volume->setMute(true), hr::ok);
  music->setMuted(false);  // its own application
  // Delivery is asynchronous; without this wait the list could still be empty or half filled when
  // it is checked.
  ASSERT_TRUE(system->waitForSessionNotifications(10s));
  {
    std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->seen.size(), 2u);
    EXPECT_TRUE(sink->seen[0].first);
    EXPECT_FALSE(sink->seen[1].first);
    EXPECT_NE(sink->seen[0].second, std::this_thread::get_id());
  }
  // Two mute changes were reported but one is counted: `setMute` through the volume interface
  // counts, the session's own `setMuted` does not.
  EXPECT_EQ(music->setMuteCalls(), 1);

  music->failCall(AudioSessionCall::registerNotification, hr::accessDenied);
  EXPECT_EQ(control->registerAudioSessionNotification(std::make_shared<VolumeSink>()), hr::accessDenied);

  music->end();
  bool muted = true;
  EXPECT_EQ(volume->getMute(muted), hr::audioDeviceInvalidated);
  EXPECT_EQ(control->unregisterAudioSessionNotification(sink), hr::ok) << "an ended session still lets its sinks go";
  // Takes a new enumerator after the end, so the count reflects the sessions that remain.
  ASSERT_EQ(manager->getSessionEnumerator(sessions), hr::ok);
  ASSERT_EQ(sessions->getCount(count), hr::ok);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace murmurquill::platform::audio
