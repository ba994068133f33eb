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
using platform::testing::shellQuoted;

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

  const auto recorded = session.folder() / "speakers.raw";
  std::thread recorder([&] {
    (void)ScopedDesktopSession::run(
        "timeout 4 parecord --device=speakers.monitor --raw --format=s16le --rate=16000 "
        "--channels=1 " +
        shellQuoted(recorded.string()) + "; true");
  });
  std::this_thread::sleep_for(500ms);  // the recorder listens before the recording starts
  auto output = makeSystemHistoryAudioOutput();
  ASSERT_TRUE(output->open(recording));
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::playing);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (output->status() == HistoryAudioOutputStatus::playing && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(output->status(), HistoryAudioOutputStatus::idle) << "played out";
  output->close();
  recorder.join();

  std::ifstream in(recorded, std::ios::binary);
  std::vector<std::int16_t> samples;
  std::int16_t sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), 2)) samples.push_back(sample);
  ASSERT_GT(samples.size(), 16000u);
  std::size_t best = 0;
  double loudest = 0;
  for (std::size_t at = 0; at + 8000 <= samples.size(); at += 800) {
    double energy = 0;
    for (std::size_t i = at; i < at + 8000; ++i) energy += double(samples[i]) * samples[i];
    if (energy > loudest) loudest = energy, best = at;
  }
  EXPECT_GT(std::sqrt(loudest / 8000), 6000.0) << "the recording reached the sink";
  int crossings = 0;
  for (std::size_t i = best + 1; i < best + 8000; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  EXPECT_NEAR(crossings, 660, 30);
}

}  // namespace
}  // namespace murmurquill
