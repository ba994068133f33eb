// The dictation end to end inside the shell's application object, against the speech-to-text
// stand-in in its recognising mode and the backend stand-in, both on loopback over TLS.

#include "App/Demo/DictationDemo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs/FsTestSupport.h"
#include "standins/backend/BackendRestStandin.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string grammar = R"(#JSGF V1.0;
grammar phrases;
public <phrase> = open the window | close the door | turn on the light | call my mother | delete this file;
)";

TEST(DictationInTheApplication, AHeldHotkeyPutsTheSpokenPhraseIntoTheFieldTheHistoryAndItsRecording) {
  platform::testing::TempFolder temp;
  standins::TestCertificateAuthority authority;
  standins::SpeechToTextStandin::Options sttOptions;
  sttOptions.authority = &authority;
  standins::SpeechToTextStandin stt(sttOptions);
  stt.setRecogniser(standins::makeGrammarRecogniser(grammar));
  // The backend's REST API is the stand-in's, so nothing the runtime sends leaves the machine.
  standins::BackendRestStandin::Options backendOptions;
  backendOptions.authority = &authority;
  standins::BackendRestStandin backend(backendOptions);
  standins::publishStandin(temp / "standins", stt.server().port(), &authority);

  DictationDemoSettings settings;
  settings.workFolder = temp / "work";
  settings.sttHost = "127.0.0.1:" + std::to_string(stt.server().port());
  settings.apiHost = "127.0.0.1:" + std::to_string(backend.server().port());
  settings.trustedCertificates = temp / "standins" / "ca.pem";
  std::vector<std::string> steps;
  settings.report = [&](const std::string& step) { steps.push_back(step); };
  settings.afterStream = [&] { EXPECT_TRUE(stt.waitForStreams(1, 5s)) << "the stand-in got the stream"; };

  const DictationDemoOutcome outcome = runDictationDemo(settings);
  ASSERT_EQ(outcome.failure, "");

  // One Ogg Opus stream, recognised, as long as the microphone played while the key was held.
  const auto streams = stt.streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].recognised, std::optional<std::string>("open the window"));
  EXPECT_TRUE(stt.violations().empty());
  EXPECT_GT(streams[0].oggBytes, 0u);
  const double streamedMs = static_cast<double>(streams[0].decodedSamples48k) / 48.0;
  EXPECT_NEAR(streamedMs, static_cast<double>(outcome.held.count()), 10.0) << "within one capture period";

  // The field, the clipboard, the history row and its recording.
  EXPECT_NE(outcome.fieldText.find(u"open the window"), std::u16string::npos);
  EXPECT_EQ(outcome.fieldText.rfind(u"Note:", 0), 0u);
  EXPECT_TRUE(outcome.clipboardRestored);
  EXPECT_NE(outcome.historyText.find(u"open the window"), std::u16string::npos);
  EXPECT_EQ(outcome.audioId, streams[0].audioId);
  ASSERT_TRUE(outcome.recordingMs);
  EXPECT_NEAR(*outcome.recordingMs, streamedMs, 10.0);
  EXPECT_TRUE(outcome.reloadedAfterSignIn);
  // The edit and the switch made one closed pair, which the backend received.
  EXPECT_EQ(outcome.pairOutcome, "edited");
  EXPECT_TRUE(outcome.pairUploaded);
  EXPECT_EQ(backend.pairUploads().size(), 1u);

  // Each step was told as it happened, in order.
  ASSERT_GE(steps.size(), 8u);
  EXPECT_EQ(steps.front().rfind("phrase:", 0), 0u);
  EXPECT_EQ(steps.back(), "signed in again: the row is loaded from disk");
}

TEST(DictationInTheApplication, AServiceThatIsDownIsNamedAsTheFailure) {
  platform::testing::TempFolder temp;
  standins::TestCertificateAuthority authority;
  std::uint16_t closedPort = 0;
  {
    standins::SpeechToTextStandin::Options sttOptions;
    sttOptions.authority = &authority;
    standins::SpeechToTextStandin stt(sttOptions);
    closedPort = stt.server().port();
    standins::publishStandin(temp / "standins", closedPort, &authority);
  }
  DictationDemoSettings settings;
  settings.workFolder = temp / "work";
  settings.sttHost = "127.0.0.1:" + std::to_string(closedPort);
  settings.trustedCertificates = temp / "standins" / "ca.pem";
  settings.waitBound = 10s;
  const DictationDemoOutcome outcome = runDictationDemo(settings);
  EXPECT_NE(outcome.failure, "");
  EXPECT_NE(outcome.failure.find("speech-to-text"), std::string::npos) << outcome.failure;
}

}  // namespace
}  // namespace murmurquill
