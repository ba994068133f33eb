/*
 * Drives the system audio output against a scripted sound engine whose time moves when a test
 * advances it, so positions and rendered samples can be compared exactly. The fixture installs the
 * scripted system before a test opens anything, and the engine's counts of live objects show what
 * an open or close left behind. The last test needs no engine: it checks the rule of age and
 * availability that makes a history item playable.
 */
#include <gtest/gtest.h>

#include "Services/History/HistoryAudioOutput.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "platform/audio/AudioDevices.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

// The samples count up from 1, so a skipped, repeated or reordered stretch shows in a comparison,
// and none of the short recordings used here contains a zero that could pass for silence. Rate,
// channels and width keep their defaults, which the first test expects to be 16000 Hz, mono and 16
// bits.
std::shared_ptr<LoadedRecordingArtifact> recording(std::size_t samples) {
  auto artifact = std::make_shared<LoadedRecordingArtifact>();
  artifact->artifactId = "00000000-0000-4000-8000-000000000001";
  artifact->samples.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) artifact->samples[i] = static_cast<std::int16_t>(i + 1);
  artifact->sampleCount = samples;
  return artifact;
}

class OutputTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::audio::AudioSystem> system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem scope{system};
  std::unique_ptr<IHistoryAudioOutput> output = makeSystemHistoryAudioOutput();
  platform::audio::ScriptedAudioPlayback& engine = system->playback();

  // True when neither an engine nor a voice of either kind is alive, which is what a complete
  // close must leave.
  bool empty() const {
    return engine.liveEngines() == 0 && engine.liveMasteringVoices() == 0 && engine.liveSourceVoices() == 0;
  }
};

TEST_F(OutputTest, OpenPlaysTheWholeRecordingOnAFreshEngineInItsOwnFormat) {
  ASSERT_TRUE(output->open(recording(1600)));
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::playing);
  EXPECT_EQ(engine.lastSourceFormat(), platform::audio::makeWaveFormat(16000, 1, 16, false, false));
  EXPECT_EQ(engine.lastStreamCategory(), 6);
  EXPECT_EQ(engine.lastNtddiVersion(), 0x0A000010u);
  ASSERT_TRUE(output->open(recording(800)));
  EXPECT_EQ(engine.liveEngines(), 1) << "each open starts from nothing";
  // 800 samples last 50 ms at 16000 Hz, so 100 ms plays them out. No time passed during the first
  // open, so the rendered samples are those of the second recording alone.
  system->advance(100ms);
  EXPECT_EQ(engine.renderedSamples(), recording(800)->samples);
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::idle) << "played out, voices still there";
  EXPECT_EQ(engine.liveSourceVoices(), 1);
  output->close();
  output->close();
  EXPECT_TRUE(empty());
}

TEST_F(OutputTest, PauseKeepsThePositionAndStartContinuesFromIt) {
  output->pause();  // nothing to pause
  EXPECT_FALSE(output->start());
  ASSERT_TRUE(output->open(recording(1600)));
  // 40 ms renders 640 of the 1600 samples. The 40 ms spent paused must add none, and the last
  // advance covers the remaining 960, which take 60 ms.
  system->advance(40ms);
  output->pause();
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::paused);
  system->advance(40ms);
  ASSERT_TRUE(output->start());
  system->advance(100ms);
  EXPECT_EQ(engine.renderedSamples(), recording(1600)->samples);
  output->pause();
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::idle) << "paused after the buffer was consumed";
  EXPECT_TRUE(output->start());
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::idle) << "start never queues the recording again";
}

TEST_F(OutputTest, VoiceErrorFailsUntilCloseOrOpen) {
  ASSERT_TRUE(output->open(recording(1600)));
  // Paused before the error, so the status below shows that a failure outranks a pause.
  output->pause();
  engine.raiseVoiceError(static_cast<platform::hresult>(0x88960001u));
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::failed);
  EXPECT_FALSE(output->start());
  ASSERT_TRUE(output->open(recording(1600)));
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::playing);
}

// Each case makes one step of opening fail and checks what remains before and after a close. The
// status is idle rather than failed, since a refused call is not a voice error.
TEST_F(OutputTest, RefusedAndFailedOpens) {
  struct Case {
    const char* name;
    std::function<void(platform::audio::ScriptedAudioPlayback&)> script;
    std::shared_ptr<LoadedRecordingArtifact> artifact;
    int enginesLeft;  // a failed source voice keeps the engine until the next close
  };
  const Case cases[] = {
      {"no recording", [](auto&) {}, nullptr, 0},
      {"empty recording", [](auto&) {}, recording(0), 0},
      {"engine creation fails",
       [](auto& e) { e.failCall(platform::audio::PlaybackCall::createEngine, platform::hr::fail); }, recording(16), 0},
      {"mastering voice fails",
       [](auto& e) { e.failCall(platform::audio::PlaybackCall::createMasteringVoice, platform::hr::fail); },
       recording(16), 0},
      {"source voice fails",
       [](auto& e) { e.failCall(platform::audio::PlaybackCall::createSourceVoice, platform::hr::fail); }, recording(16),
       1},
      {"submit fails",
       [](auto& e) { e.failCall(platform::audio::PlaybackCall::submitSourceBuffer, platform::hr::fail); },
       recording(16), 0},
      {"start fails", [](auto& e) { e.failCall(platform::audio::PlaybackCall::start, platform::hr::fail); },
       recording(16), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted failure stays until `clearFailures` at the end of the round, so that it does
    // not leak into the next case.
    c.script(engine);
    EXPECT_FALSE(output->open(c.artifact));
    EXPECT_EQ(engine.liveEngines(), c.enginesLeft);
    EXPECT_EQ(engine.liveSourceVoices(), 0);
    EXPECT_EQ(output->status(), HistoryAudioOutputStatus::idle);
    output->close();
    EXPECT_TRUE(empty());
    engine.clearFailures();
  }
}

// Times are in ticks of 100 ns: 14 days are 1,209,600 seconds, or 12,096,000,000,000 ticks. An
// item exactly that old is no longer playable, while one a tick younger still is.
TEST(PlayableRecording, FourteenDaysToTheTickWithAPresentUnexpiredRecording) {
  constexpr std::int64_t now = 17'658'720'001'230'000;
  HistoryItem item;
  // The shared starting item has a recording that is available; the cases set its age and then
  // take away one condition at a time.
  item.recordingArtifactId = "00000000-0000-4000-8000-000000000001";
  item.audioAvailable = true;
  struct Case {
    const char* name;
    std::function<void(HistoryItem&)> change;
    bool playable;
  };
  const Case cases[] = {
      {"new", [](HistoryItem& e) { e.createdAt = now; }, true},
      {"last tick of day 14", [](HistoryItem& e) { e.createdAt = now - 12'095'999'999'999; }, true},
      {"14 days old", [](HistoryItem& e) { e.createdAt = now - 12'096'000'000'000; }, false},
      {"no recording", [](HistoryItem& e) { e.createdAt = now, e.recordingArtifactId.reset(); }, false},
      {"not available", [](HistoryItem& e) { e.createdAt = now, e.audioAvailable = false; }, false},
      {"expired", [](HistoryItem& e) { e.createdAt = now, e.audioExpired = true; }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so one case's change does not carry over to the next.
    HistoryItem e = item;
    c.change(e);
    EXPECT_EQ(isPlayableRecording(e, now), c.playable) << c.name;
  }
}

}  // namespace
}  // namespace murmurquill
