// One dictation through the whole signed-in runtime: a held hotkey, a microphone playing a
// spoken phrase, the speech-to-text stand-in listening with a small grammar, the transcript pasted
// into another application's focused field, and the history row with its recording.

#include "App/Composition/NativeApplication.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/Analytics/Metrics/Metrics.h"

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "App/Composition/DictationScenarioTestSupport.h"
#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryStore.h"
#include "Services/Backend/ToneDataSession.h"
#include "Services/Home/HomeDataSession.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "platform/input/InputTestControl.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/NetworkStatus.h"
#include "standins/backend/BackendRestStandin.h"
#include "standins/common/DictationRecords.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/stt/SpeechToTextStandin.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace keys = platform::input::keys;

const std::string grammar = R"(#JSGF V1.0;
grammar phrases;
public <phrase> = open the window | close the door | turn on the light | call my mother | delete this file;
)";

class DictationEndToEnd : public testing::SignedInApplicationTest {
 protected:
  // Holds the dictation hotkey while the microphone plays 2.6 s, until the history row is
  // completed; the one stream the stand-in heard (none, with the failure told, otherwise).
  std::optional<standins::SttStreamRecord> dictateOnce(NativeApplication& app, testing::DictationMachine& machine,
                                                       testing::RecognisingSpeechToText& stt) {
    if (!holdDictationHotkey(app, machine.desktop.desktop.input, *machine.audio, 2600ms)) {
      ADD_FAILURE() << "the hold starts a recording";
      return std::nullopt;
    }
    if (!pumpUntil([&] {
          const auto entries = app.historyStore()->entries();
          return !entries.empty() && entries.front().transcriptionStatus == HistoryTranscriptionStatus::completed;
        })) {
      ADD_FAILURE() << "the history row is completed";
      return std::nullopt;
    }
    const auto streams = stt->streams();
    EXPECT_EQ(streams.size(), 1u);
    if (streams.empty()) return std::nullopt;
    EXPECT_EQ(streams[0].recognised, std::optional<std::string>("open the window")) << "what was heard";
    return streams[0];
  }
};

// The backend stand-in under the speech-to-text stand-in's test authority, reached through the
// application's own API host setting. Make it before the application starts.
struct BackendBeside {
  BackendBeside(testing::RecognisingSpeechToText& stt, const fs::path& stateFolder)
      : backend(options(stt.authority())),
        host(stateFolder, "MURMURQUILL_API_HOST", backend.server().port(), stt.authority()) {
    EXPECT_TRUE(platform::http::applyNetworkOverridesFromEnvironment());
  }
  static standins::BackendRestStandin::Options options(const standins::TestCertificateAuthority& authority) {
    standins::BackendRestStandin::Options o;
    o.authority = &authority;
    return o;
  }
  standins::BackendRestStandin backend;
  testing::ScopedStandinHost host;
};

TEST_F(DictationEndToEnd, AHeldHotkeyPutsTheSpokenPhraseIntoTheFocusedFieldAndTheHistory) {
  // The phrase, spoken into a WAV file.
  const auto spoken = speak("open the window");
  ASSERT_TRUE(spoken) << "espeak-ng speaks the phrase";

  // The speech-to-text stand-in over TLS, reached through the application's own host setting.
  testing::RecognisingSpeechToText stt(temp / "stt");

  // A wired network that is up, a microphone that plays the phrase once capture began, and
  // another application in front with its field focused.
  testing::DictationMachine machine(*spoken);
  auto& network = machine.network;
  auto& system = machine.audio;
  auto& desktop = machine.desktop;
  auto& field = machine.field;
  desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"the user's words");

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(waitForDictationReady(*app));

  // Hold the dictation hotkey (right Alt) while the phrase plays.
  auto& input = desktop.desktop.input;
  auto played = 0ms;
  eachPump = [&] {
    system->advance(10ms);
    played += 10ms;
  };
  input.keyDown(keys::rightAlt);
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; }))
      << "the hold starts a recording";
  // An exit or update must wait for the dictation: the runtime keeps running.
  EXPECT_FALSE(app->prepareForExit());
  EXPECT_TRUE(app->isAuthenticatedRuntimeActive());
  ASSERT_TRUE(pumpUntil([&] { return played >= 2600ms; }));
  eachPump = nullptr;
  const auto held = played;
  input.keyUp(keys::rightAlt);

  ASSERT_TRUE(pumpUntil([&] { return stt->waitForStreams(1, 1ms); })) << "the stand-in got the stream";
  ASSERT_TRUE(pumpUntil([&] {
    const auto entries = app->historyStore()->entries();
    return !entries.empty() && entries.front().transcriptionStatus == HistoryTranscriptionStatus::completed;
  })) << "the history row is completed";
  const auto streams = stt->streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].recognised, std::optional<std::string>("open the window"));
  EXPECT_TRUE(stt->violations().empty());
  // The stream carries what the microphone played while the key was held, within a few capture
  // periods of the microphone's start.
  const double streamedMs = static_cast<double>(streams[0].decodedSamples48k) / 48.0;
  EXPECT_LE(streamedMs, static_cast<double>(held.count()) + 20.0);
  EXPECT_GE(streamedMs, 2000.0);

  ASSERT_TRUE(pumpUntil([&] { return field.text().find(u"open the window") != std::u16string::npos; }))
      << "the field holds the phrase: " << testing::narrowedText(field);
  const auto entries = app->historyStore()->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].text.find(u"open the window"), std::u16string::npos);
  ASSERT_TRUE(entries[0].audioId);
  EXPECT_EQ(*entries[0].audioId, streams[0].audioId);
  const auto key = *app->authenticatedAccountScopeKey();
  const fs::path recording = data / "Recordings" / "v1" / key.value / (*entries[0].audioId + ".wav");
  EXPECT_TRUE(fs::exists(recording)) << recording;
  // The recording keeps what was streamed: the same audio, to within one capture period.
  const auto recordedMs = testing::recordingDurationMs(recording);
  ASSERT_TRUE(recordedMs) << recording;
  EXPECT_NEAR(*recordedMs, streamedMs, 10.0);
  // The paste borrowed the clipboard; once it is given back, the user's words are on it again.
  const auto reader = desktop.clipboard.otherApplicationWindow(7801);
  EXPECT_TRUE(pumpUntil([&] { return desktop.clipboard.pasteText(reader).text == u"the user's words"; }));

  // The controller follows the network as the system reports it.
  network.setInterfaces(testing::wiredNetworkInterface(false));
  platform::winmsg::raiseNetworkStatusChanged();
  EXPECT_TRUE(pumpUntil([&] { return !app->dictationController()->snapshot().networkConnected; }));
  network.setInterfaces(testing::wiredNetworkInterface(true));
  platform::winmsg::raiseNetworkStatusChanged();
  EXPECT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().networkConnected; }));

  // Signed out, the runtime is retired; signed in again, the row comes back from disk.
  authentication.publish(testing::stateSnapshot(AuthenticationState::signedOut));
  ASSERT_TRUE(pumpUntil([&] { return !app->dictationController(); }));
  authentication.publish(testing::signedInSnapshot("user_a"));
  ASSERT_TRUE(pumpUntil([&] { return app->historyStore() && app->historyStore()->entries().size() == 1; }));
  EXPECT_EQ(app->historyStore()->entries()[0].audioId, entries[0].audioId);
  app->shutdown();
}

// The account's dictionary, served by the backend stand-in, changes what the dictation delivers:
// the field and the history row get the mapping's written form.
TEST_F(DictationEndToEnd, TheAccountsMappingReplacesTheSpokenWordInFieldAndHistory) {
  const auto spoken = speak("open the window");
  ASSERT_TRUE(spoken) << "espeak-ng speaks the phrase";

  testing::RecognisingSpeechToText stt(temp / "stt");
  // The backend stand-in, holding the mapping "window" -> "door".
  BackendBeside api(stt, temp / "backend");
  api.backend.dictionary().seedMapping("window", "door");
  // A wired network that is up, a microphone that plays the phrase once capture began, and
  // another application in front with its field focused.
  testing::DictationMachine machine(*spoken);
  auto& field = machine.field;

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(pumpUntil([&] {
    const auto session = app->dictionaryDataSession();
    return session && session->snapshot().loaded && session->snapshot().entries.size() == 1;
  })) << "the account's dictionary arrived from the backend";
  ASSERT_TRUE(waitForDictationReady(*app));

  ASSERT_TRUE(dictateOnce(*app, machine, stt));
  ASSERT_TRUE(pumpUntil([&] { return field.text().find(u"open the door") != std::u16string::npos; }))
      << "the field holds the replaced phrase: " << testing::narrowedText(field);
  EXPECT_EQ(field.text().find(u"window"), std::u16string::npos);
  const auto entries = app->historyStore()->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].text.find(u"open the door"), std::u16string::npos);
  // The dictionary is cached in the account's own folder.
  const auto key = *app->authenticatedAccountScopeKey();
  EXPECT_TRUE(fs::exists(data / "Dictionary" / "v1" / key.value / "snapshot.json"));
  app->shutdown();
}

// The speech-to-text and backend stand-ins answer as one service: the dictation the first one
// transcribed moves the account's totals on the Home page's data and the tone counts of the
// application it went to.
TEST_F(DictationEndToEnd, ADictationMovesTheHomeTotalsAndTheToneCounts) {
  const auto spoken = speak("open the window");
  ASSERT_TRUE(spoken) << "espeak-ng speaks the phrase";

  testing::RecognisingSpeechToText stt(temp / "stt");
  BackendBeside api(stt, temp / "backend");
  const auto records = std::make_shared<standins::DictationRecords>();
  stt->recordDictationsIn(records);
  api.backend.countDictationsFrom(records);
  testing::DictationMachine machine(*spoken);

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(pumpUntil([&] { return app->homeDataSession() && app->toneDataSession(); }));
  IHomeDataSession& home = *app->homeDataSession();
  IToneDataSession& tones = *app->toneDataSession();
  home.reload();
  ASSERT_TRUE(pumpUntil([&] { return home.snapshot().summary.has_value() && !home.snapshot().loading; }));
  EXPECT_EQ(home.snapshot().summary->totalWords, 0) << "nothing dictated yet";
  ASSERT_TRUE(pumpUntil([&] { return tones.toneState().loaded; }));
  EXPECT_EQ(tones.toneState().stats.messagesSent, 0);
  ASSERT_TRUE(waitForDictationReady(*app));

  const auto stream = dictateOnce(*app, machine, stt);
  ASSERT_TRUE(stream);

  // The history change reads the summary again: one dictation of three words today.
  ASSERT_TRUE(pumpUntil([&] {
    const auto summary = home.snapshot().summary;
    return summary && summary->dictationCount == 1;
  })) << "the home summary counts the dictation";
  const HomeSummary summary = *home.snapshot().summary;
  EXPECT_EQ(summary.totalWords, 3);
  EXPECT_EQ(summary.currentStreakDays, 1);
  EXPECT_GT(summary.timeSavedSeconds, 0);
  ASSERT_FALSE(summary.heatmap.empty());
  EXPECT_EQ(summary.heatmap.back().count, 1) << "today's cell";

  // The tone counts, read again as the Tone page does when it shows: the account's and those of
  // the application the dictation named.
  const auto start = nlohmann::json::parse(stream->audioStart);
  ASSERT_TRUE(start.contains("tone_app_id")) << stream->audioStart;
  const std::string appId = start["tone_app_id"].get<std::string>();
  tones.submitToneChange(ToneChange{ToneChangeKind::refresh, {}, {}, {}});
  ASSERT_TRUE(pumpUntil([&] { return tones.toneState().stats.messagesSent == 1; })) << "the account's messages sent";
  const ToneCatalog catalog = tones.toneState();
  const auto target = std::find_if(catalog.apps.begin(), catalog.apps.end(), [&](const ToneApp& a) { return a.id == appId; });
  ASSERT_NE(target, catalog.apps.end()) << appId;
  EXPECT_EQ(target->stats.messagesSent, 1);
  if (start.contains("tone_id")) {
    const auto tone = std::find_if(target->tones.begin(), target->tones.end(), [&](const TonePreset& t) {
      return t.id == start["tone_id"].get<std::string>();
    });
    ASSERT_NE(tone, target->tones.end());
    EXPECT_EQ(tone->stats.messagesSent, 1);
  }
  app->shutdown();
}

// Escape typed while the held hotkey records ends the dictation in the runtime as composed: the
// editor in front never sees the key, no text is delivered, and the next press of Escape reaches
// the editor again.
TEST_F(DictationEndToEnd, EscapeWhileRecordingCancelsTheDictationAndNeverReachesTheEditor) {
  standins::TestCertificateAuthority authority;
  standins::SpeechToTextStandin::Options sttOptions;
  sttOptions.authority = &authority;
  standins::SpeechToTextStandin stt(sttOptions);
  testing::ScopedStandinHost sttHost(temp / "stt", "MURMURQUILL_STT_HOST", stt.server().port(), authority);
  ASSERT_TRUE(platform::http::applyNetworkOverridesFromEnvironment());
  // A wired network that is up, a microphone that plays the phrase once capture began, and
  // another application in front with its field focused.
  testing::DictationMachine machine([](double) { return 0.0; });
  auto& system = machine.audio;
  auto& desktop = machine.desktop;
  auto& field = machine.field;

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  struct PhaseObserver final : IDictationStateObserver {
    std::atomic<bool> ready{false};
    std::atomic<bool> cancelled{false};
    void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
      if (snapshot.phase == ControllerPhase::ready) ready = true;
      if (snapshot.phase == ControllerPhase::cancelled) cancelled = true;
    }
  };
  auto phases = std::make_shared<PhaseObserver>();
  auto connection = app->dictationController()->addObserver(std::weak_ptr<IDictationStateObserver>(phases));
  ASSERT_TRUE(pumpUntil([&] { return phases->ready.load(); }));

  auto& input = desktop.desktop.input;
  auto escapesAtTheEditor = [&] {
    const auto delivered = input.deliveredKeys();
    return std::count_if(delivered.begin(), delivered.end(),
                         [](const auto& key) { return key.event.vkCode == platform::input::vk::escape; });
  };
  eachPump = [&] { system->advance(10ms); };
  input.keyDown(keys::rightAlt);
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; }));
  // The Escape service hears of the recording on the controller's executor; a press before that
  // would pass, so wait until a press is taken.
  ASSERT_TRUE(pumpUntil([&] {
    const bool taken = input.keyDown(keys::escape);
    input.keyUp(keys::escape);
    return taken;
  })) << "Escape is armed while the dictation records";
  EXPECT_TRUE(pumpUntil([&] { return phases->cancelled.load(); })) << "the press cancels the dictation";
  input.keyUp(keys::rightAlt);
  eachPump = nullptr;
  const auto beforeRest = escapesAtTheEditor();
  EXPECT_TRUE(pumpUntil([&] {
    const bool taken = input.keyDown(keys::escape);
    input.keyUp(keys::escape);
    return !taken;
  })) << "once the dictation is over, Escape belongs to the applications again";
  EXPECT_GT(escapesAtTheEditor(), beforeRest);
  EXPECT_EQ(app->dictationController()->snapshot().phase, ControllerPhase::cancelled) << "no transcript follows";
  EXPECT_EQ(field.text(), u"Note:") << "nothing was delivered";
  for (const auto& entry : app->historyStore()->entries()) {
    EXPECT_NE(entry.transcriptionStatus, HistoryTranscriptionStatus::completed);
  }
  app->shutdown();
}

}  // namespace
}  // namespace murmurquill
