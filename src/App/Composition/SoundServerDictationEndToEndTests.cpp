// A dictation whose microphone is the desktop's real sound server: in a private desktop session,
// espeak-ng's phrase is played into the "mic_feed" null sink while the dictation hotkey is held,
// the capture service records the sink's monitor through the sound server backend, and the
// speech-to-text stand-in recognises the phrase word for word. Another application playing into
// the speakers meanwhile is muted while the dictation records and plays again after it, while
// what plays into the microphone's own sink is never muted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "App/Composition/NativeApplication.h"
#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/audio/PulseAudioBackend.h"
#include "platform/http/HttpClient.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using platform::testing::shellQuoted;

class SoundServerDictation : public testing::SignedInApplicationTest {};

TEST_F(SoundServerDictation, APhrasePlayedIntoTheMicrophoneFeedIsRecognisedWordForWord) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto server = platform::audio::connectPulseAudio(5s);
  ASSERT_TRUE(server) << "the session's sound server does not answer";
  platform::audio::ScopedSoundServer installed(server);

  const fs::path phrase = temp / "phrase.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -s 130 -w " + shellQuoted(phrase.string()) + " 'close the door'").c_str()),
            0);

  testing::RecognisingSpeechToText stt(temp / "stt");

  // Everything but the microphone stays the scripted machine: the network, the keyboard and the
  // focused field of another application.
  platform::winmsg::ScopedNetworkProfiles network{testing::wiredNetworkProfiles(),
                                                  testing::wiredNetworkInterface(true)};
  testing::DeliveryDesktop desktop;
  auto& field = testing::DictationMachine::openField(desktop);

  // Another application, playing all along.
  const fs::path music = temp / "music.wav";
  platform::testing::writeSineWaveFile(music, 330.0, 120.0, 8000);
  platform::testing::BackgroundPlayer otherApplication("speakers", music);
  const auto otherStream = platform::testing::waitForStreamOf(otherApplication.processId(), 30s);
  ASSERT_TRUE(otherStream);
  ASSERT_FALSE(otherStream->muted);

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(waitForDictationReady(*app));

  auto& input = desktop.desktop.input;
  input.keyDown(platform::input::keys::rightAlt);
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; }))
      << "the hold starts a recording";
  // paplay returns once the phrase has played out; the key stays down a little longer for the
  // capture's own latency.
  std::atomic<bool> played{false};
  std::thread player([&] {
    (void)ScopedDesktopSession::run("paplay --device=mic_feed " + shellQuoted(phrase.string()));
    played = true;
  });
  struct Joined {
    std::thread& thread;
    ~Joined() { thread.join(); }
  } joined{player};
  ASSERT_TRUE(pumpUntil([&] { return played.load(); }, 60s));
  const auto after = platform::realSteadyNow() + 400ms;
  ASSERT_TRUE(pumpUntil([&] { return platform::realSteadyNow() >= after; }));
  EXPECT_TRUE(platform::testing::waitForStreamMute(otherStream->index, true, 30s))
      << "the other application is silent while the dictation records";
  input.keyUp(platform::input::keys::rightAlt);

  ASSERT_TRUE(pumpUntil([&] { return stt->waitForStreams(1, 1ms); }, 60s)) << "the stand-in got the stream";
  ASSERT_TRUE(pumpUntil([&] { return field.text().find(u"close the door") != std::u16string::npos; }, 60s))
      << "the field holds the phrase";
  const auto streams = stt->streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].recognised, std::optional<std::string>("close the door"));
  EXPECT_TRUE(stt->violations().empty());
  EXPECT_TRUE(platform::testing::waitForStreamMute(otherStream->index, false, 30s))
      << "the other application plays again once the recording ended";
  app->shutdown();
}

}  // namespace
}  // namespace murmurquill
