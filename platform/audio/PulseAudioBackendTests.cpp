// The real sound server behind the capture interfaces, in a private desktop session: what is
// played into the "mic_feed" null sink is what a capture client of its monitor records, and a
// source that goes away mid-recording fails the client the way a lost device does.

#include "platform/audio/PulseAudioBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/audio/AudioPlayback.h"
#include "platform/audio/PulseAudioConnection.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/OnDemandSerialQueue.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/sync/WaitableEvent.h"

namespace murmurquill::platform::audio {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using platform::testing::SpeakerRecording;
using platform::testing::shellQuoted;

// A hang guard for waits on the real server, never what a test checks.
constexpr auto serverHungLimit = 30s;

struct Notifications final : IAudioEndpointNotificationClient {
  void onDeviceStateChanged(std::u16string_view, std::uint32_t) override {}
  void onDeviceAdded(std::u16string_view id) override { record(u"added " + std::u16string(id)); }
  void onDeviceRemoved(std::u16string_view id) override { record(u"removed " + std::u16string(id)); }
  void onDefaultDeviceChanged(AudioDataFlow flow, AudioRole role, std::u16string_view id) override {
    if (flow == AudioDataFlow::capture && role == AudioRole::console) record(u"default " + std::u16string(id));
  }
  void onPropertyValueChanged(std::u16string_view, const PropertyKey&) override {}
  void record(std::u16string line) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      hook = beforeRecord;
    }
    if (hook) hook();
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
      threads.push_back(currentThreadId());
    }
    heard.notify_all();
  }
  // The thread that told `line`, 0 when it was not told.
  std::uint32_t threadOf(const std::u16string& line) {
    std::lock_guard lock(mutex);
    const auto found = std::find(lines.begin(), lines.end(), line);
    return found == lines.end() ? 0 : threads[found - lines.begin()];
  }
  std::size_t positionOf(const std::u16string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  }
  bool saw(const std::u16string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Waits until every one of `wanted` was heard; real time bounds it only as a safety net.
  bool waitForAll(const std::vector<std::u16string>& wanted, std::chrono::seconds bound) {
    std::unique_lock lock(mutex);
    return heard.wait_for(lock, bound, [&] {
      return std::all_of(wanted.begin(), wanted.end(), [&](const std::u16string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      });
    });
  }
  // Runs on the notifier before each line is recorded; set under `mutex` (what orders the setting
  // before the event it waits for is the server, which the race detector cannot see).
  void holdEachLine(std::function<void()> hook) {
    std::lock_guard lock(mutex);
    beforeRecord = std::move(hook);
  }
  std::function<void()> beforeRecord;
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<std::u16string> lines;
  std::vector<std::uint32_t> threads;
};

bool threadEnds(std::uint32_t tid) { return platform::threadHasEnded(tid, serverHungLimit); }

// Moves `clock` past the notifier's idle time until its thread has ended. The server may send
// one more event after the one the test waited for (a change it makes on its own after a new or
// removed device), which rightly starts the idle time again: so the clock moves on until one idle
// time passes quiet.
bool notifierEnds(const pulse::Connection& connection, platform::ManualClock& clock) {
  const auto giveUp = platform::realSteadyNow() + serverHungLimit;
  while (connection.notifierRuns()) {
    if (platform::realSteadyNow() >= giveUp) return false;
    clock.advance(platform::OnDemandSerialQueue::defaultIdleEnd + 1ms);
    // The queue marks its thread's end by no event of its own.
    becomesTrue([&] { return !connection.notifierRuns(); }, 200ms);
  }
  return true;
}

class PulseAudioBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    enumerator = connectPulseAudio(5s);
    ASSERT_TRUE(enumerator) << "the session's sound server does not answer";
  }

  // Starts a 16 kHz mono float capture of the default source.
  std::shared_ptr<AudioClient> startCapture() {
    std::shared_ptr<AudioDevice> device;
    EXPECT_EQ(enumerator->getDefaultAudioEndpoint(AudioDataFlow::capture, AudioRole::console, device), hr::ok);
    if (!device) return nullptr;
    std::shared_ptr<AudioClient> client;
    EXPECT_EQ(device->activateAudioClient(client), hr::ok);
    const WaveFormat format = makeWaveFormat(16000, 1, 32, true, false);
    EXPECT_EQ(
        client->initialize(AudioShareMode::shared, audioStreamFlags::eventCallback | audioStreamFlags::autoConvertPcm,
                           200'000, 0, format),
        hr::ok);
    win32Error error = 0;
    ready = sync::createWaitableEvent(false, false, error);
    EXPECT_EQ(client->setEventHandle(ready), hr::ok);
    EXPECT_EQ(client->getCaptureClient(reader), hr::ok);
    EXPECT_EQ(client->start(), hr::ok);
    return client;
  }

  // Reads what arrived until `enough` samples or the client fails; the result of the last call.
  hresult readSamples(std::vector<float>& samples, std::size_t enough) {
    const auto deadline = std::chrono::steady_clock::now() + serverHungLimit;
    while (samples.size() < enough && std::chrono::steady_clock::now() < deadline) {
      std::uint32_t frames = 0;
      if (const hresult h = reader->getNextPacketSize(frames); h != hr::ok) return h;
      if (frames == 0) {
        // The client tells of the server's next packet by its ready event, as its callers wait.
        (void)sync::waitForAnyEvent({ready.get()}, 1s);
        continue;
      }
      const std::uint8_t* data = nullptr;
      std::uint32_t flags = 0;
      if (const hresult h = reader->getBuffer(data, frames, flags); h != hr::ok) return h;
      const std::size_t at = samples.size();
      samples.resize(at + frames);
      std::memcpy(samples.data() + at, data, frames * sizeof(float));
      if (const hresult h = reader->releaseBuffer(frames); h != hr::ok) return h;
    }
    return hr::ok;
  }

  ScopedDesktopSession session;
  std::shared_ptr<AudioDeviceEnumerator> enumerator;
  std::shared_ptr<sync::WaitableEvent> ready;
  std::shared_ptr<AudioCaptureClient> reader;
};

TEST_F(PulseAudioBackendTest, TheMonitorOfTheMicrophoneFeedIsTheDefaultEndpointAndRecordsWhatIsPlayedIntoIt) {
  std::shared_ptr<AudioDevice> device;
  ASSERT_EQ(enumerator->getDefaultAudioEndpoint(AudioDataFlow::capture, AudioRole::communications, device), hr::ok);
  std::u16string id;
  ASSERT_EQ(device->getId(id), hr::ok);
  EXPECT_EQ(id, u"mic_feed.monitor");
  std::shared_ptr<AudioPropertyStore> store;
  ASSERT_EQ(device->openPropertyStore(store), hr::ok);
  PropertyValue name;
  ASSERT_EQ(store->getValue(propertyKeys::friendlyName, name), hr::ok);
  ASSERT_TRUE(std::holds_alternative<std::u16string>(name));
  EXPECT_NE(std::get<std::u16string>(name).find(u"Microphone_feed"), std::u16string::npos);
  std::shared_ptr<AudioDeviceCollection> all;
  ASSERT_EQ(enumerator->enumAudioEndpoints(AudioDataFlow::capture, audioDeviceState::active, all), hr::ok);
  std::uint32_t count = 0;
  ASSERT_EQ(all->getCount(count), hr::ok);
  EXPECT_EQ(count, 2u) << "the two sinks' monitors";
  EXPECT_EQ(enumerator->getDevice(u"no such source", device), hr::notFound);

  auto client = startCapture();
  ASSERT_TRUE(client);
  const auto tone = session.folder() / "tone.wav";
  platform::testing::writeSineWaveFile(tone, 440.0, 1.5, 16000);
  ASSERT_TRUE(ScopedDesktopSession::run("paplay --device=mic_feed " + shellQuoted(tone.string())));
  std::vector<float> samples;
  ASSERT_EQ(readSamples(samples, 16000 * 3), hr::ok);
  // Somewhere in what was recorded lies the tone: a strong signal crossing zero 880 times a second.
  std::size_t best = 0;
  double loudest = 0;
  for (std::size_t at = 0; at + 16000 <= samples.size(); at += 1600) {
    double energy = 0;
    for (std::size_t i = at; i < at + 16000; ++i) energy += samples[i] * samples[i];
    if (energy > loudest) loudest = energy, best = at;
  }
  const double rms = std::sqrt(loudest / 16000);
  EXPECT_GT(rms, 0.2) << "the tone reached the recording";
  int crossings = 0;
  for (std::size_t i = best + 1; i < best + 16000; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  EXPECT_NEAR(crossings, 880, 40);
  EXPECT_EQ(client->stop(), hr::ok);
}

TEST_F(PulseAudioBackendTest, ASourceThatGoesAwayFailsItsClientAndANewDefaultIsAnnounced) {
  auto notifications = std::make_shared<Notifications>();
  ASSERT_EQ(enumerator->registerEndpointNotificationCallback(notifications), hr::ok);
  auto client = startCapture();
  ASSERT_TRUE(client);
  std::vector<float> samples;
  ASSERT_EQ(readSamples(samples, 1600), hr::ok) << "silence arrives while nothing plays";

  // The microphone's sink is unloaded mid-recording.
  const auto modules = ScopedDesktopSession::run("pactl list short modules");
  ASSERT_TRUE(modules);
  std::string module;
  for (std::size_t start = 0; start < modules->size();) {
    const auto end = std::min(modules->find('\n', start), modules->size());
    const std::string line = modules->substr(start, end - start);
    if (line.find("sink_name=mic_feed") != std::string::npos) module = line.substr(0, line.find('\t'));
    start = end + 1;
  }
  ASSERT_FALSE(module.empty()) << *modules;
  ASSERT_TRUE(ScopedDesktopSession::run("pactl unload-module " + module));
  samples.clear();
  EXPECT_EQ(readSamples(samples, std::size_t(-1)), hr::audioDeviceInvalidated);
  std::uint32_t frames = 0;
  EXPECT_EQ(client->start(), hr::audioDeviceInvalidated);
  EXPECT_EQ(reader->getNextPacketSize(frames), hr::audioDeviceInvalidated);

  // A new microphone becomes the default, and the listeners hear of both changes.
  ASSERT_TRUE(ScopedDesktopSession::run("pactl load-module module-null-sink sink_name=headset >/dev/null"));
  ASSERT_TRUE(ScopedDesktopSession::run("pactl set-default-source headset.monitor"));
  notifications->waitForAll({u"removed mic_feed.monitor", u"added headset.monitor", u"default headset.monitor"},
                            serverHungLimit);
  EXPECT_TRUE(notifications->saw(u"removed mic_feed.monitor"));
  EXPECT_TRUE(notifications->saw(u"added headset.monitor"));
  EXPECT_TRUE(notifications->saw(u"default headset.monitor"));
  std::shared_ptr<AudioDevice> device;
  ASSERT_EQ(enumerator->getDefaultAudioEndpoint(AudioDataFlow::capture, AudioRole::console, device), hr::ok);
  std::u16string id;
  ASSERT_EQ(device->getId(id), hr::ok);
  EXPECT_EQ(id, u"headset.monitor");
  EXPECT_EQ(enumerator->unregisterEndpointNotificationCallback(notifications), hr::ok);
}

// The connection's notifier holds a thread only while the server's events wait: an event starts
// it, it ends once its idle time has passed with nothing more, and the next event starts another,
// told after what came before. Closing the connection ends it in every state: never started,
// telling an event (the close waits for the client's answer), waiting out its idle time, ended.
TEST_F(PulseAudioBackendTest, TheNotifierRunsOnlyWhileEventsWaitAndClosingEndsItInEveryState) {
  enum class State { neverStarted, tellingAnEvent, waitingOutItsIdleTime, ended };
  struct Case {
    std::string_view name;
    State state;
  };
  const Case cases[] = {{"never started", State::neverStarted},
                        {"telling an event", State::tellingAnEvent},
                        {"waiting out its idle time", State::waitingOutItsIdleTime},
                        {"ended", State::ended}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock;
    platform::ScopedClockOverride over(clock);
    auto connection = pulse::Connection::open(5s);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->notifierRuns()) << "a connection no event came to holds a notifier";
    auto heard = std::make_shared<Notifications>();
    connection->addClient(heard);
    const std::string sink = "probe" + std::to_string(++round);
    const std::u16string added = u"added " + pulse::wide(sink.c_str()) + u".monitor";
    const std::u16string removed = u"removed " + pulse::wide(sink.c_str()) + u".monitor";
    const auto unload = [&] {
      return ScopedDesktopSession::run("pactl list short modules | awk '/sink_name=" + sink +
                                       "([[:space:]]|$)/ {print $1}' | xargs -r -n1 pactl unload-module");
    };
    std::uint32_t notifier = 0;
    if (c.state != State::neverStarted) {
      ASSERT_TRUE(ScopedDesktopSession::run("pactl load-module module-null-sink sink_name=" + sink + " >/dev/null"));
      ASSERT_TRUE(heard->waitForAll({added}, serverHungLimit));
      notifier = heard->threadOf(added);
      EXPECT_NE(notifier, currentThreadId());
      EXPECT_TRUE(connection->notifierRuns()) << "ended within its idle time";
    }
    std::atomic<bool> answered{false};
    std::thread releaser;
    if (c.state == State::tellingAnEvent) {
      TestGate entered;
      TestGate release;
      heard->holdEachLine([&] {
        entered.open();
        EXPECT_TRUE(release.wait(serverHungLimit));
        answered = true;
      });
      ASSERT_TRUE(unload());
      ASSERT_TRUE(entered.wait(serverHungLimit)) << "the removal was not told";
      BlockedCall ending;
      releaser = std::thread([&] {
        EXPECT_TRUE(ending.waitsInside()) << "the end never waited for the event's telling";
        release.open();
      });
      ending.calling();
      connection.reset();
      releaser.join();
      EXPECT_TRUE(answered.load()) << "the close left the notifier inside a client";
    }
    if (c.state == State::ended) {
      ASSERT_TRUE(notifierEnds(*connection, clock));
      EXPECT_TRUE(threadEnds(notifier)) << "the notifier stayed after the events stopped";
      ASSERT_TRUE(unload());
      ASSERT_TRUE(heard->waitForAll({removed}, serverHungLimit)) << "the event after the rest was lost";
      EXPECT_LT(heard->positionOf(added), heard->positionOf(removed));
      EXPECT_NE(heard->threadOf(removed), notifier) << "told by a notifier that had ended";
      EXPECT_NE(heard->threadOf(removed), currentThreadId());
      notifier = heard->threadOf(removed);
    }
    connection.reset();
    if (notifier != 0) {
      EXPECT_TRUE(threadEnds(notifier)) << "the close left the notifier running";
    }
    if (c.state == State::waitingOutItsIdleTime) {
      ASSERT_TRUE(unload());
    }
  }
}

// What a source voice plays reaches the default sink: its monitor, recorded by parecord, holds
// the tone, and the voice counts its buffer queued until the server played it out.
TEST_F(PulseAudioBackendTest, ASourceVoicePlaysIntoTheDefaultSinkWhoseMonitorRecordsIt) {
  ScopedSoundServer installed(enumerator);
  std::shared_ptr<PlaybackLibrary> library;
  ASSERT_EQ(loadPlaybackLibrary(playbackLibraryName, playbackFlags::loadFromSystemDirectory, library), hr::ok);
  auto entry = library->getProcAddress(playbackCreateWithVersionInfo);
  ASSERT_TRUE(entry);
  std::shared_ptr<PlaybackEngine> engine;
  ASSERT_EQ(entry->create(engine, 0, playbackFlags::defaultProcessor, playbackFlags::ntddiVersion), hr::ok);
  std::shared_ptr<PlaybackMasteringVoice> master;
  ASSERT_EQ(engine->createMasteringVoice(master, 0, 0, 0, u"", playbackFlags::categoryGameEffects), hr::ok);

  struct Ended final : IPlaybackVoiceCallback {
    void onVoiceProcessingPassStart(std::uint32_t) override {}
    void onVoiceProcessingPassEnd() override {}
    void onStreamEnd() override {
      {
        std::lock_guard lock(mutex);
        ended = true;
      }
      changed.notify_all();
    }
    void onBufferStart(void*) override {}
    void onBufferEnd(void*) override {}
    void onLoopEnd(void*) override {}
    void onVoiceError(void*, hresult) override { failed = true; }
    // Waits until the stream ended; real time bounds it only as a safety net.
    bool waitForEnd(std::chrono::seconds bound) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, bound, [&] { return ended; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::atomic<bool> failed{false};
  } callback;
  WaveFormat format = makeWaveFormat(16000, 1, 16, false, false);
  std::shared_ptr<PlaybackSourceVoice> voice;
  ASSERT_EQ(engine->createSourceVoice(voice, format, 0, 2.0f, &callback), hr::ok);
  std::vector<std::int16_t> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000));
  }
  PlaybackBuffer buffer;
  buffer.flags = playbackFlags::endOfStream;
  buffer.audioBytes = static_cast<std::uint32_t>(tone.size() * 2);
  buffer.audioData = reinterpret_cast<const std::uint8_t*>(tone.data());

  SpeakerRecording speakers(session.folder() / "speakers.raw");
  ASSERT_TRUE(speakers.waitForMore(0, 0.05, serverHungLimit)) << "the recorder listens before the tone begins";
  ASSERT_EQ(voice->submitSourceBuffer(buffer), hr::ok);
  ASSERT_EQ(voice->start(0, playbackFlags::commitNow), hr::ok);
  PlaybackVoiceState state;
  voice->getState(state, playbackFlags::noSamplesPlayed);
  EXPECT_EQ(state.buffersQueued, 1u);
  EXPECT_TRUE(callback.waitForEnd(serverHungLimit)) << "the server played the buffer out";
  EXPECT_FALSE(callback.failed);
  voice->getState(state, 0);
  EXPECT_EQ(state.buffersQueued, 0u);
  EXPECT_GE(state.samplesPlayed, 15000u);
  voice->destroyVoice();
  // What the server played out is in the monitor a moment later.
  ASSERT_TRUE(speakers.waitForMore(speakers.recordedSamples(), 0.3, serverHungLimit));
  const auto samples = speakers.stop();
  ASSERT_GT(samples.size(), 16000u) << "parecord recorded the monitor";
  const auto heard = SpeakerRecording::loudestHalfSecond(samples);
  EXPECT_GT(heard.rms, 8000.0) << "the tone is in what the sink played";
  EXPECT_NEAR(heard.crossings, 440, 30);
}

// What a session tells its sink, in order.
struct SessionEventLog final : IAudioSessionEvents {
  void onSimpleVolumeChanged(float, bool muted) override { record(muted ? "muted" : "unmuted"); }
  void onStateChanged(AudioSessionState state) override {
    record(state == AudioSessionState::expired  ? "expired"
           : state == AudioSessionState::active ? "active"
                                                : "inactive");
  }
  void record(std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    heard.notify_all();
  }
  // Waits until `line` was heard after the first `since` lines; real time bounds it only as a
  // safety net.
  bool waitFor(const std::string& line, std::size_t since, std::chrono::seconds bound) {
    std::unique_lock lock(mutex);
    return heard.wait_for(lock, bound, [&] {
      return lines.size() > since && std::find(lines.begin() + since, lines.end(), line) != lines.end();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<std::string> lines;
};

// The sessions of the playback endpoint `id` whose process is `processId`.
std::vector<std::shared_ptr<AudioSessionControl>> sessionsOf(AudioDeviceEnumerator& enumerator, std::u16string_view id,
                                                             std::uint32_t processId) {
  std::vector<std::shared_ptr<AudioSessionControl>> found;
  std::shared_ptr<AudioDevice> device;
  std::shared_ptr<AudioSessionManager> manager;
  std::shared_ptr<AudioSessionEnumerator> sessions;
  std::int32_t count = 0;
  if (enumerator.getDevice(id, device) != hr::ok || device->activateSessionManager(manager) != hr::ok ||
      manager->getSessionEnumerator(sessions) != hr::ok || sessions->getCount(count) != hr::ok) {
    ADD_FAILURE() << "the sessions of a sink cannot be listed";
    return found;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    std::shared_ptr<AudioSessionControl> control;
    std::uint32_t pid = 0;
    if (sessions->getSession(i, control) == hr::ok && control->getProcessId(pid) == hr::ok && pid == processId) {
      found.push_back(control);
    }
  }
  return found;
}

TEST_F(PulseAudioBackendTest, SinksAreThePlaybackEndpointsAndTheirDefaultIsTheServers) {
  std::shared_ptr<AudioDeviceCollection> sinks;
  ASSERT_EQ(enumerator->enumAudioEndpoints(AudioDataFlow::render, audioDeviceState::active, sinks), hr::ok);
  std::uint32_t count = 0;
  ASSERT_EQ(sinks->getCount(count), hr::ok);
  std::vector<std::u16string> ids;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<AudioDevice> device;
    ASSERT_EQ(sinks->item(i, device), hr::ok);
    std::u16string id;
    ASSERT_EQ(device->getId(id), hr::ok);
    std::uint32_t state = 0;
    ASSERT_EQ(device->getState(state), hr::ok);
    EXPECT_EQ(state, audioDeviceState::active);
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"mic_feed", u"speakers"}));
  std::shared_ptr<AudioDeviceCollection> all;
  ASSERT_EQ(enumerator->enumAudioEndpoints(AudioDataFlow::all, audioDeviceState::active, all), hr::ok);
  ASSERT_EQ(all->getCount(count), hr::ok);
  EXPECT_EQ(count, 4u) << "two sinks and their two monitors";

  std::shared_ptr<AudioDevice> device;
  ASSERT_EQ(enumerator->getDefaultAudioEndpoint(AudioDataFlow::render, AudioRole::multimedia, device), hr::ok);
  std::u16string id;
  ASSERT_EQ(device->getId(id), hr::ok);
  EXPECT_EQ(id, u"speakers");
  std::shared_ptr<AudioPropertyStore> store;
  ASSERT_EQ(device->openPropertyStore(store), hr::ok);
  PropertyValue name;
  ASSERT_EQ(store->getValue(propertyKeys::friendlyName, name), hr::ok);
  ASSERT_TRUE(std::holds_alternative<std::u16string>(name));
  EXPECT_EQ(std::get<std::u16string>(name), u"Speakers");
  ASSERT_EQ(enumerator->getDevice(u"mic_feed", device), hr::ok) << "a sink is found by its name too";
  std::shared_ptr<AudioClient> client;
  EXPECT_NE(device->activateAudioClient(client), hr::ok) << "a sink records nothing";

  // A sink and its monitor are one device: what plays into it is what the monitor records.
  ScopedSoundServer installed(enumerator);
  struct Case {
    const char* name;
    std::u16string node;
    hresult result;
    std::u16string parent;
  } cases[] = {
      {"the microphone feed's monitor", u"SWD\\MMDEVAPI\\mic_feed.monitor", hr::ok, u"ROOT\\MEDIA\\mic_feed"},
      {"the microphone feed's sink", u"SWD\\MMDEVAPI\\mic_feed", hr::ok, u"ROOT\\MEDIA\\mic_feed"},
      {"another sink", u"SWD\\MMDEVAPI\\speakers", hr::ok, u"ROOT\\MEDIA\\speakers"},
      {"no such endpoint", u"SWD\\MMDEVAPI\\nothing", hr::notFound, u""},
      {"not an endpoint's node", u"ROOT\\MEDIA\\mic_feed", hr::notFound, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string parent;
    EXPECT_EQ(queryDeviceNodeParent(c.node, parent), c.result);
    EXPECT_EQ(parent, c.parent);
  }
}

// Another application's stream is a session of its sink: its process, a mute that the server
// shows and that reaches the session's sinks, the user's own change reaching them too, and the
// end of the stream.
TEST_F(PulseAudioBackendTest, AnotherApplicationsStreamIsASessionThatMutesAndTellsItsSinks) {
  const auto tone = session.folder() / "long-tone.wav";
  platform::testing::writeSineWaveFile(tone, 330.0, 60.0, 8000);
  platform::testing::BackgroundPlayer player("speakers", tone);
  const auto stream = platform::testing::waitForStreamOf(player.processId(), serverHungLimit);
  ASSERT_TRUE(stream);
  ASSERT_FALSE(stream->muted);
  auto found = sessionsOf(*enumerator, u"speakers", static_cast<std::uint32_t>(player.processId()));
  ASSERT_EQ(found.size(), 1u) << "the player's stream is one session of the speakers";
  EXPECT_TRUE(sessionsOf(*enumerator, u"mic_feed", static_cast<std::uint32_t>(player.processId())).empty());
  auto control = found.front();
  std::u16string identifier;
  ASSERT_EQ(control->getSessionInstanceIdentifier(identifier), hr::ok);
  EXPECT_FALSE(identifier.empty());
  std::u16string again;
  ASSERT_EQ(sessionsOf(*enumerator, u"speakers", static_cast<std::uint32_t>(player.processId()))
                .front()
                ->getSessionInstanceIdentifier(again),
            hr::ok);
  EXPECT_EQ(again, identifier) << "stable for the stream's life";
  AudioSessionState state = AudioSessionState::expired;
  ASSERT_EQ(control->getState(state), hr::ok);
  EXPECT_EQ(state, AudioSessionState::active);

  auto events = std::make_shared<SessionEventLog>();
  ASSERT_EQ(control->registerAudioSessionNotification(events), hr::ok);
  std::shared_ptr<SimpleAudioVolume> volume;
  ASSERT_EQ(control->querySimpleVolume(volume), hr::ok);
  bool muted = true;
  ASSERT_EQ(volume->getMute(muted), hr::ok);
  EXPECT_FALSE(muted);
  float level = 0;
  ASSERT_EQ(volume->getMasterVolume(level), hr::ok);
  EXPECT_FLOAT_EQ(level, 1.0f);

  ASSERT_EQ(volume->setMute(true), hr::ok);
  EXPECT_TRUE(platform::testing::waitForStreamMute(stream->index, true, serverHungLimit)) << "pactl shows it muted";
  EXPECT_TRUE(events->waitFor("muted", 0, serverHungLimit)) << "our own change reaches the sinks";
  ASSERT_EQ(volume->getMute(muted), hr::ok);
  EXPECT_TRUE(muted);

  // The user unmutes it in the sound settings.
  const std::size_t before = events->count();
  ASSERT_TRUE(ScopedDesktopSession::run("pactl set-sink-input-mute " + std::to_string(stream->index) + " 0"));
  EXPECT_TRUE(events->waitFor("unmuted", before, serverHungLimit)) << "the user's change reaches the sinks";
  ASSERT_EQ(volume->getMute(muted), hr::ok);
  EXPECT_FALSE(muted);

  const std::size_t playing = events->count();
  player.stop();
  EXPECT_TRUE(events->waitFor("expired", playing, serverHungLimit)) << "the stream's end reaches the sinks";
  EXPECT_EQ(volume->getMute(muted), hr::audioDeviceInvalidated);
  EXPECT_EQ(volume->setMute(false), hr::audioDeviceInvalidated);
  EXPECT_EQ(control->getState(state), hr::audioDeviceInvalidated);
  EXPECT_EQ(control->registerAudioSessionNotification(std::make_shared<SessionEventLog>()), hr::audioDeviceInvalidated);
  EXPECT_EQ(control->unregisterAudioSessionNotification(events), hr::notFound) << "its sinks were let go";
}

// Our own playback (a source voice of the sound engine) is a session of this process.
TEST_F(PulseAudioBackendTest, OurOwnPlaybackIsASessionOfThisProcess) {
  ScopedSoundServer installed(enumerator);
  std::shared_ptr<PlaybackLibrary> library;
  ASSERT_EQ(loadPlaybackLibrary(playbackLibraryName, playbackFlags::loadFromSystemDirectory, library), hr::ok);
  std::shared_ptr<PlaybackEngine> engine;
  ASSERT_EQ(library->getProcAddress(playbackCreateWithVersionInfo)
                ->create(engine, 0, playbackFlags::defaultProcessor, playbackFlags::ntddiVersion),
            hr::ok);
  std::shared_ptr<PlaybackMasteringVoice> master;
  ASSERT_EQ(engine->createMasteringVoice(master, 0, 0, 0, u"", playbackFlags::categoryGameEffects), hr::ok);
  std::shared_ptr<PlaybackSourceVoice> voice;
  ASSERT_EQ(engine->createSourceVoice(voice, makeWaveFormat(16000, 1, 16, false, false), 0, 2.0f, nullptr), hr::ok);
  EXPECT_EQ(sessionsOf(*enumerator, u"speakers", currentProcessId()).size(), 1u);
  voice->destroyVoice();
  EXPECT_TRUE(sessionsOf(*enumerator, u"speakers", currentProcessId()).empty());
}

TEST(PulseAudioBackend, WithoutASoundServerNothingConnectsAndTheModelStays) {
  platform::ScopedEnvironmentVariable server("PULSE_SERVER", "unix:/nonexistent/mq-no-server");
  EXPECT_EQ(connectPulseAudio(500ms), nullptr);
  EXPECT_EQ(currentAudioBackend(), AudioBackend::scripted) << "a test process never chose the real server";
}

}  // namespace
}  // namespace murmurquill::platform::audio
