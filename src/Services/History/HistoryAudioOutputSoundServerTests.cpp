// A kept recording played through the desktop's real sound server: in a private desktop session
// the history's audio output plays it into the default sink, whose monitor parecord reads back,
// and reports it playing until the server played it out.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/History/HistoryAudioOutput.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/audio/PulseAudioBackend.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;

TEST(HistoryAudioOutputOnTheSoundServer, PlaysAKeptRecordingIntoTheSinkUntilItPlayedOut) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto server = platform::audio::connectPulseAudio(5s);
  ASSERT_TRUE(server);
  platform::audio::ScopedSoundServer installed(server);

  // One second of a 660 Hz tone, as the recording store loads a kept recording.
  auto recording = std::make_shared<LoadedRecordingArtifact>();
  recording->artifactId = "kept";
  recording->sampleRate = 16000;
  recording->channels = 1;
  recording->bitsPerSample = 16;
  for (int i = 0; i < 16000; ++i) {
    recording->samples.push_back(static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 660.0 * i / 16000)));
  }
  recording->sampleCount = recording->samples.size();
  recording->durationSeconds = 1.0;

  platform::testing::SpeakerRecording speakers(session.folder() / "speakers.raw");
  // The recorder listens before the recording starts.
  ASSERT_TRUE(speakers.waitForMore(0, 0.05, 30s));
  auto output = makeSystemHistoryAudioOutput();
  ASSERT_TRUE(output->open(recording));
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::playing);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (output->status() == HistoryAudioOutputStatus::playing && std::chrono::steady_clock::now() < deadline) {
    // The sound server plays in real time and the status marks no event.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::idle) << "played out";
  output->close();
  // What the server played out is in the monitor a moment later.
  ASSERT_TRUE(speakers.waitForMore(speakers.recordedSamples(), 0.3, 30s));
  const auto samples = speakers.stop();
  ASSERT_GT(samples.size(), 16000u);
  const auto tone = platform::testing::SpeakerRecording::loudestHalfSecond(samples);
  EXPECT_GT(tone.rms, 6000.0) << "the recording reached the sink";
  EXPECT_NEAR(tone.crossings, 660, 30);
}

}  // namespace
}  // namespace murmurquill
