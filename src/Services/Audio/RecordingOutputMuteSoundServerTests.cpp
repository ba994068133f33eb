// The mute over the desktop's real sound server, in a private session: other applications
// (paplay) fall silent while a recording asks for it and play again after, while the stream the
// user had muted stays muted, the stream into the microphone's own sink and our own playback keep
// playing, and a mute that a killed process left on is undone by the next one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/Audio/RecordingOutputMute.h"
#include "platform/audio/AudioPlayback.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/audio/PulseAudioBackend.h"
#include "platform/core/Thread.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::BackgroundPlayer;
using platform::testing::ScopedDesktopSession;
using platform::testing::waitForStreamMute;
using platform::testing::waitForStreamOf;

// A hang guard for waits on the real server and the child, never what a test checks.
constexpr auto soundServerHungLimit = 30s;
// The microphone of these tests: the monitor of the null sink the voice is played into.
constexpr const char* feedMonitor = "mic_feed.monitor";
constexpr const char* childStateFileVariable = "MQ_TEST_OUTPUT_MUTE_STATE";

SessionId recordingSession() {
  SessionId id;
  id.bytes[0] = 7;
  id.bytes[6] = 0x40;
  return id;
}

class SoundServerOutputMute : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    server = platform::audio::connectPulseAudio(5s);
    ASSERT_TRUE(server) << "the session's sound server does not answer";
    installed.emplace(server);
    tone = session.folder() / "long-tone.wav";
    platform::testing::writeSineWaveFile(tone, 330.0, 120.0, 8000);
  }

  // The stream of a player, once it plays.
  std::uint32_t streamOf(const BackgroundPlayer& player) {
    const auto stream = waitForStreamOf(player.processId(), soundServerHungLimit);
    return stream ? stream->index : noStream;
  }
  static bool shows(std::uint32_t index, bool muted) {
    const auto streams = platform::testing::soundServerStreams();
    if (!streams) return false;
    for (const auto& s : *streams) {
      if (s.index == index) return s.muted == muted;
    }
    return false;
  }
  static bool userMutes(std::uint32_t index) {
    return ScopedDesktopSession::run("pactl set-sink-input-mute " + std::to_string(index) + " 1") &&
           waitForStreamMute(index, true, soundServerHungLimit);
  }

  static constexpr std::uint32_t noStream = 0xFFFFFFFFu;
  ScopedDesktopSession session;
  std::shared_ptr<platform::audio::AudioDeviceEnumerator> server;
  std::optional<platform::audio::ScopedSoundServer> installed;
  std::filesystem::path tone;
  std::filesystem::path stateFile = session.folder() / std::string(recordingOutputMuteStateFileName);
};

TEST_F(SoundServerOutputMute, OtherApplicationsFallSilentWhileRecordingAndExactlyTheyPlayAgain) {
  BackgroundPlayer playing("speakers", tone);
  BackgroundPlayer mutedByTheUser("speakers", tone);
  BackgroundPlayer intoTheMicrophone("mic_feed", tone);
  const std::uint32_t playingStream = streamOf(playing);
  const std::uint32_t userStream = streamOf(mutedByTheUser);
  const std::uint32_t feedStream = streamOf(intoTheMicrophone);
  ASSERT_TRUE(userMutes(userStream));

  // Our own playback of a stored recording, through the same server.
  auto library = platform::audio::realPlaybackLibrary(false);
  ASSERT_TRUE(library);
  std::shared_ptr<platform::audio::PlaybackEngine> engine;
  ASSERT_EQ(library->getProcAddress(platform::audio::playbackCreateWithVersionInfo)
                ->create(engine, 0, platform::audio::playbackFlags::defaultProcessor,
                         platform::audio::playbackFlags::ntddiVersion),
            platform::hr::ok);
  std::shared_ptr<platform::audio::PlaybackMasteringVoice> master;
  ASSERT_EQ(engine->createMasteringVoice(master, 0, 0, 0, u"", platform::audio::playbackFlags::categoryGameEffects),
            platform::hr::ok);
  std::shared_ptr<platform::audio::PlaybackSourceVoice> voice;
  ASSERT_EQ(
      engine->createSourceVoice(voice, platform::audio::makeWaveFormat(16000, 1, 16, false, false), 0, 2.0f, nullptr),
      platform::hr::ok);
  const auto own = waitForStreamOf(platform::currentProcessId(), soundServerHungLimit);
  ASSERT_TRUE(own);

  testing::ScopedDiagnosticLines diagnostics;
  {
    RecordingOutputMute mute(stateFile);
    mute.setSession(recordingSession(), true, feedMonitor);
    ASSERT_TRUE(waitForStreamMute(playingStream, true, soundServerHungLimit));
    EXPECT_TRUE(std::filesystem::exists(stateFile)) << "what is muted is listed while it is";
    // A player that starts during the recording falls silent at a later pass, which has looked
    // at every other stream again.
    BackgroundPlayer later("speakers", tone);
    const std::uint32_t laterStream = streamOf(later);
    EXPECT_TRUE(waitForStreamMute(laterStream, true, soundServerHungLimit));
    EXPECT_TRUE(shows(feedStream, false)) << "what plays into the microphone's own sink is what it records";
    EXPECT_TRUE(shows(own->index, false)) << "our own playback keeps playing";
    EXPECT_TRUE(shows(userStream, true));

    mute.releaseSession(recordingSession(), std::nullopt);
    EXPECT_TRUE(waitForStreamMute(playingStream, false, soundServerHungLimit));
    EXPECT_TRUE(waitForStreamMute(laterStream, false, soundServerHungLimit));
  }
  EXPECT_TRUE(shows(userStream, true)) << "the stream the user had muted stays muted";
  EXPECT_TRUE(shows(feedStream, false));
  EXPECT_TRUE(shows(own->index, false));
  EXPECT_FALSE(std::filesystem::exists(stateFile)) << "a clean end leaves no list";
  EXPECT_TRUE(diagnostics.sink->contains("stage=output_mute_ended restored=2 not_restored=0"))
      << "the log shows what the muting period gave back";
  voice->destroyVoice();
}

// The child: mutes other output over the state file, says so once the player's stream shows it,
// and waits to be killed with its mute on.
TEST(SoundServerOutputMuteChild, DISABLED_MutesAndIsKilled) {
  const char* stateFile = std::getenv(childStateFileVariable);
  ASSERT_TRUE(stateFile);
  const std::int64_t player = std::atoll(std::getenv("MQ_TEST_OUTPUT_MUTE_PLAYER"));
  auto server = platform::audio::connectPulseAudio(5s);
  ASSERT_TRUE(server);
  platform::audio::ScopedSoundServer installed(server);
  // Never destroyed: the process dies with its mute on.
  auto* mute = new RecordingOutputMute(stateFile);
  mute->setSession(recordingSession(), true, feedMonitor);
  const auto stream = waitForStreamOf(player, soundServerHungLimit);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(waitForStreamMute(stream->index, true, soundServerHungLimit));
  platform::testing::signalParentReady();
  platform::testing::waitForParentGo();
}

TEST_F(SoundServerOutputMute, AMuteLeftOnByAKilledProcessIsUndoneByTheNextAndTheUsersOwnMuteStays) {
  BackgroundPlayer playing("speakers", tone);
  BackgroundPlayer mutedByTheUser("speakers", tone);
  const std::uint32_t playingStream = streamOf(playing);
  const std::uint32_t userStream = streamOf(mutedByTheUser);
  ASSERT_TRUE(userMutes(userStream));
  {
    platform::testing::ChildProcess child("SoundServerOutputMuteChild.DISABLED_MutesAndIsKilled",
                                          {{childStateFileVariable, stateFile.string()},
                                           {"MQ_TEST_OUTPUT_MUTE_PLAYER", std::to_string(playing.processId())}});
    ASSERT_TRUE(child.waitReady(soundServerHungLimit)) << "the child muted the player";
    child.kill();
    child.wait();
  }
  ASSERT_TRUE(shows(playingStream, true)) << "the killed process left its mute on";
  ASSERT_TRUE(std::filesystem::exists(stateFile));

  testing::ScopedDiagnosticLines diagnostics;
  {
    RecordingOutputMute next(stateFile);
    EXPECT_TRUE(waitForStreamMute(playingStream, false, soundServerHungLimit));
  }
  EXPECT_TRUE(diagnostics.sink->contains("stage=output_mute_recovered listed=1 restored=1"))
      << "the log says a run ended with other applications muted";
  EXPECT_TRUE(shows(userStream, true)) << "the stream the user had muted stays muted";
  EXPECT_FALSE(std::filesystem::exists(stateFile));
}

}  // namespace
}  // namespace murmurquill
