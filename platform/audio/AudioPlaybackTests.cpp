/*
 * Exercises the playback model through its public interfaces, with the real-time clock in one test
 * and scripted failures, manual time steps or raised errors in the others. The fixture supplies a
 * 100 ms ramp of samples and a helper that goes from library to a source voice with that ramp
 * queued but not started. Tests then start, stop or destroy the voice and compare the rendered
 * samples, queue length, live counts and callback records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/audio/AudioDevices.h"
#include "platform/audio/AudioPlayback.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill::platform::audio {
namespace {

// Records what the model reports. The atomics allow a test to read while an engine or clock thread
// writes.
class Callback final : public IPlaybackVoiceCallback {
 public:
  void onVoiceProcessingPassStart(std::uint32_t) override {}
  void onVoiceProcessingPassEnd() override {}
  void onStreamEnd() override { ++streamEnds; }
  void onBufferStart(void*) override {}
  void onBufferEnd(void*) override {}
  void onLoopEnd(void*) override {}
  void onVoiceError(void*, hresult error) override {
    lastError = error;
    errorThread = std::this_thread::get_id();
  }
  std::atomic<int> streamEnds{0};
  std::atomic<hresult> lastError{0};
  // Can be a plain field because `raiseVoiceError` joins its thread before returning, so the write
  // is finished when the test reads it.
  std::thread::id errorThread;
};

class PlaybackModelTest : public ::testing::Test {
 protected:
  // Declared before `scope`, which is initialized from it. The voices are locals of the test
  // bodies, so they are gone before `callback` and `samples` are destroyed.
  std::shared_ptr<AudioSystem> system = std::make_shared<AudioSystem>();
  ScopedAudioSystem scope{system};
  Callback callback;
  std::vector<std::int16_t> samples = std::vector<std::int16_t>(1600);  // 100 ms at 16 kHz

  void SetUp() override {
    // Each sample holds its own index, 0 to 1599, so a skipped, repeated or reordered frame shows
    // up in a comparison.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
  }

  // Hands back engine and mastering voice through the parameters so that the test decides how long
  // they live. The library and entry point may go at the end, as the engine does not depend on
  // them.
  std::shared_ptr<PlaybackSourceVoice> openVoice(std::shared_ptr<PlaybackEngine>& engine,
                                                 std::shared_ptr<PlaybackMasteringVoice>& master) {
    std::shared_ptr<PlaybackLibrary> library;
    EXPECT_EQ(loadPlaybackLibrary(playbackLibraryName, playbackFlags::loadFromSystemDirectory, library), hr::ok);
    auto entry = library->getProcAddress(playbackCreateWithVersionInfo);
    EXPECT_TRUE(entry);
    EXPECT_EQ(entry->create(engine, 0, playbackFlags::defaultProcessor, playbackFlags::ntddiVersion), hr::ok);
    EXPECT_EQ(engine->createMasteringVoice(master, 0, 0, 0, u"", playbackFlags::categoryGameEffects), hr::ok);
    std::shared_ptr<PlaybackSourceVoice> voice;
    EXPECT_EQ(engine->createSourceVoice(voice, makeWaveFormat(16000, 1, 16, false, false), 0, 2.0f, &callback), hr::ok);
    PlaybackBuffer buffer;
    buffer.flags = playbackFlags::endOfStream;
    // 1600 mono samples of 2 bytes make 3200 bytes.
    buffer.audioBytes = static_cast<std::uint32_t>(samples.size() * 2);
    buffer.audioData = reinterpret_cast<const std::uint8_t*>(samples.data());
    // The local descriptor may go out of scope because the queue keeps a copy; the memory of
    // `samples` must stay unchanged while it plays.
    EXPECT_EQ(voice->submitSourceBuffer(buffer), hr::ok);
    return voice;
  }

  // Counts a partly played buffer as still queued.
  std::uint32_t queued(PlaybackSourceVoice& voice) {
    PlaybackVoiceState state;
    voice.getState(state, playbackFlags::noSamplesPlayed);
    return state.buffersQueued;
  }
};

TEST_F(PlaybackModelTest, RealTimeClockSleepsUntilAVoicePlaysAndAgainOnceItPlayedOut) {
  system->startRealTimeClock();
  ASSERT_TRUE(system->waitForRealTimeClockParked(std::chrono::seconds(10)));
  std::shared_ptr<PlaybackEngine> engine;
  std::shared_ptr<PlaybackMasteringVoice> master;
  auto voice = openVoice(engine, master);
  // Submitting alone does not wake the clock, because the voice is not running yet.
  ASSERT_TRUE(system->waitForRealTimeClockParked(std::chrono::seconds(10))) << "a voice not started plays nothing";
  ASSERT_EQ(voice->start(0, 0), hr::ok);
  // The buffer lasts 100 ms, so the limit matters only on failure, where it ends the loop instead
  // of hanging the test.
  const auto until = realSteadyNow() + std::chrono::seconds(10);
  while (callback.streamEnds.load() == 0 && realSteadyNow() < until) std::this_thread::yield();
  EXPECT_EQ(callback.streamEnds.load(), 1) << "the started voice wakes the clock and plays out";
  EXPECT_TRUE(system->waitForRealTimeClockParked(std::chrono::seconds(10))) << "nothing left to play: it sleeps";
  system->stopRealTimeClock();
}

TEST_F(PlaybackModelTest, MissingLibraryFailsEveryLoadWithModuleNotFound) {
  system->playback().setLibraryPresent(false);
  std::shared_ptr<PlaybackLibrary> library;
  // 126, the module-not-found error, is 0x7E in the low bits of the HRESULT.
  EXPECT_EQ(loadPlaybackLibrary(playbackLibraryName, playbackFlags::loadFromSystemDirectory, library),
            static_cast<hresult>(0x8007007Eu));
  EXPECT_EQ(loadPlaybackLibrary(playbackLibraryName, playbackFlags::loadFromSystemDirectory, library),
            static_cast<hresult>(0x8007007Eu));
  EXPECT_FALSE(library);
  EXPECT_EQ(system->playback().loadAttempts(), 2);
  system->playback().setLibraryPresent(true);
  EXPECT_EQ(loadPlaybackLibrary(playbackLibraryName, playbackFlags::loadFromSystemDirectory, library), hr::ok);
  // Set after the load on purpose: the lookup reads the current script, so the library already
  // held is affected.
  system->playback().setEntryPoints(false, true);
  EXPECT_FALSE(library->getProcAddress(playbackCreateWithVersionInfo));
  EXPECT_TRUE(library->getProcAddress(playbackCreate));
}

TEST_F(PlaybackModelTest, StartedVoiceConsumesItsBufferAtTheClocksPaceAndStopKeepsThePosition) {
  std::shared_ptr<PlaybackEngine> engine;
  std::shared_ptr<PlaybackMasteringVoice> master;
  auto voice = openVoice(engine, master);
  // Time before the start must not be saved up, or the first step after it would render too much.
  system->advance(std::chrono::milliseconds(20));
  EXPECT_TRUE(system->playback().renderedSamples().empty()) << "nothing plays before start";

  ASSERT_EQ(voice->start(0, playbackFlags::commitNow), hr::ok);
  system->advance(std::chrono::milliseconds(30));
  // 30 ms at 16000 frames per second is 480 frames, one sample each in mono.
  EXPECT_EQ(system->playback().renderedSamples().size(), 480u);
  ASSERT_EQ(voice->stop(0, playbackFlags::commitNow), hr::ok);
  system->advance(std::chrono::milliseconds(30));
  EXPECT_EQ(system->playback().renderedSamples().size(), 480u);
  // The buffer stays queued with 1120 of its 1600 frames unplayed.
  EXPECT_EQ(queued(*voice), 1u);

  ASSERT_EQ(voice->start(0, playbackFlags::commitNow), hr::ok);
  // 100 ms asks for 1600 frames but 1120 remain, so the buffer ends and the surplus 480 are
  // dropped.
  system->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(system->playback().renderedSamples(), samples) << "continues from the stopped sample";
  EXPECT_EQ(queued(*voice), 0u);
  EXPECT_EQ(callback.streamEnds, 1);
  voice->destroyVoice();
  EXPECT_EQ(system->playback().liveSourceVoices(), 0);
}

TEST_F(PlaybackModelTest, VoiceErrorArrivesOnAnEngineThread) {
  std::shared_ptr<PlaybackEngine> engine;
  std::shared_ptr<PlaybackMasteringVoice> master;
  auto voice = openVoice(engine, master);
  // The voice was never started; errors go to every live voice that has a callback, playing or
  // not.
  system->playback().raiseVoiceError(static_cast<hresult>(0x88960001u));
  EXPECT_EQ(callback.lastError, static_cast<hresult>(0x88960001u));
  EXPECT_NE(callback.errorThread, std::this_thread::get_id());
  voice->destroyVoice();
  // Cleared so that the next check can tell a new delivery from the earlier one.
  callback.lastError = 0;
  system->playback().raiseVoiceError(hr::fail);
  EXPECT_EQ(callback.lastError, 0) << "a destroyed voice is not called back";
}

TEST_F(PlaybackModelTest, ScriptedFailuresAndLiveObjectCounts) {
  // The default count of 1 makes just the next source voice creation fail; the engine and
  // mastering voice calls in between do not use it up.
  system->playback().failCall(PlaybackCall::createSourceVoice, hr::fail);
  std::shared_ptr<PlaybackLibrary> library;
  ASSERT_EQ(loadPlaybackLibrary(playbackLibraryName, playbackFlags::loadFromSystemDirectory, library), hr::ok);
  std::shared_ptr<PlaybackEngine> engine;
  ASSERT_EQ(library->getProcAddress(playbackCreate)->create(engine, 0, 1, 0), hr::ok);
  std::shared_ptr<PlaybackMasteringVoice> master;
  ASSERT_EQ(engine->createMasteringVoice(master, 0, 0, 0, u"", 6), hr::ok);
  std::shared_ptr<PlaybackSourceVoice> voice;
  EXPECT_EQ(engine->createSourceVoice(voice, makeWaveFormat(16000, 1, 16, false, false), 0, 2.0f, nullptr), hr::fail);
  // The failed call leaves the output empty and registers no voice.
  EXPECT_FALSE(voice);
  EXPECT_EQ(system->playback().liveEngines(), 1);
  EXPECT_EQ(system->playback().liveMasteringVoices(), 1);
  // The handle outlives this call; its destructor later finds the voice destroyed and does not
  // lower the count again.
  master->destroyVoice();
  // Engines have no destroy call, so releasing the last reference is what lowers the count.
  engine.reset();
  EXPECT_EQ(system->playback().liveEngines(), 0);
  EXPECT_EQ(system->playback().liveMasteringVoices(), 0);
}

}  // namespace
}  // namespace murmurquill::platform::audio
