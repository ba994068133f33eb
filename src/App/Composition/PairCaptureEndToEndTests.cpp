// A dictation pasted into another application's field becomes a dictation pair in the signed-in
// runtime as composed: the user edits the field and switches application, and the closed pair
// lands in the account's "pairs.sqlite3", reaches analytics as "pair_closed" and is uploaded to
// the backend while data sync is on.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "App/Composition/DictationScenarioTestSupport.h"
#include "App/Composition/NativeApplication.h"
#include "App/Composition/PairRecordsTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryStore.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "platform/input/InputTestControl.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/NetworkStatus.h"
#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/backend/BackendRestStandin.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace keys = platform::input::keys;

const std::string pairGrammar = R"(#JSGF V1.0;
grammar phrases;
public <phrase> = open the window | close the door;
)";

// How the open pair ends: edited and left with data sync on or off, by signing out, by the
// application's ordinary exit, or by the user moving on to another field of the same program.
enum class Ending { switchWithSync, switchWithoutSync, signOut, exit, focusMoved };

class PairCaptureEndToEnd : public testing::SignedInApplicationTest, public ::testing::WithParamInterface<Ending> {
 protected:
  PairCaptureEndToEnd() : analytics(serverOptions()), backend(backendOptions()) {
    analytics.acceptApiKey("phc_test_key");
  }
  standins::LoopbackHttpServer::Options serverOptions() {
    standins::LoopbackHttpServer::Options o;
    o.authority = &authority;
    return o;
  }
  standins::BackendRestStandin::Options backendOptions() {
    standins::BackendRestStandin::Options o;
    o.authority = &authority;
    return o;
  }

  // The store's shutdown waits 200 ms for its worker and leaves a slower one to finish the close on
  // its own (and hold the file meanwhile): the close is the worker's write having landed, not the
  // runtime being gone.
  bool closeWritten(const fs::path& pairs) {
    return pumpUntil([&] {
      return !testing::pairRowsOf(pairs, "SELECT pair_id FROM pair_record WHERE closed_at_ms IS NOT NULL").empty();
    });
  }

  standins::TestCertificateAuthority authority;
  standins::AnalyticsServiceStandin analytics;
  standins::BackendRestStandin backend;
};

TEST_P(PairCaptureEndToEnd, ADictationBecomesOneClosedPairStoredReportedAndUploadedOnlyWithDataSync) {
  const Ending ending = GetParam();
  const bool dataSync = ending != Ending::switchWithoutSync;
  backend.setPrivacySettings(dataSync ? R"({"privacy_mode_enabled":false,"data_sync_enabled":true})"
                                      : R"({"privacy_mode_enabled":false,"data_sync_enabled":false})");
  const auto spoken = speak("open the window");
  ASSERT_TRUE(spoken) << "espeak-ng speaks the phrase";

  standins::SpeechToTextStandin::Options sttOptions;
  sttOptions.authority = &authority;
  standins::SpeechToTextStandin stt(sttOptions);
  stt.setRecogniser(standins::makeGrammarRecogniser(pairGrammar));
  testing::ScopedStandinHost sttHost(temp / "stt", "MURMURQUILL_STT_HOST", stt.server().port(), authority);
  testing::ScopedStandinHost apiHost(temp / "backend", "MURMURQUILL_API_HOST", backend.server().port(), authority);
  testing::ScopedStandinHost analyticsHost(temp / "analytics", "MURMURQUILL_ANALYTICS_HOST", analytics.server().port(),
                                           authority);
  platform::ScopedEnvironmentVariable analyticsKey("MURMURQUILL_ANALYTICS_PROJECT_KEY", "phc_test_key");
  platform::ScopedEnvironmentVariable registry("MURMURQUILL_REGISTRY_ROOT", (temp / "registry").string());
  ASSERT_TRUE(platform::http::applyNetworkOverridesFromEnvironment());
  // A wired network that is up, a microphone that plays the phrase once capture began, and
  // another application in front with its field focused.
  testing::DictationMachine machine(*spoken);
  auto& system = machine.audio;
  auto& desktop = machine.desktop;
  auto& field = machine.field;

  auto app = startSignedIn("user_a", [&](NativeApplicationOptions& options) {
    options.analytics = nullptr;
    options.analyticsEnabled = true;
    options.analyticsOutboxPath = temp / "outbox.sqlite3";
  });
  // The sign-in flow names the account to analytics; the scripted state stands in for that flow.
  app->metrics()->identify("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(waitForDictationReady(*app));

  auto& input = desktop.desktop.input;
  ASSERT_TRUE(holdDictationHotkey(*app, input, *system, 2600ms)) << "the hold starts a recording";
  ASSERT_TRUE(pumpUntil([&] { return field.text().find(u"open the window") != std::u16string::npos; }));
  ASSERT_TRUE(pumpUntil([&] {
    const auto entries = app->historyStore()->entries();
    return !entries.empty() && entries.front().transcriptionStatus == HistoryTranscriptionStatus::completed;
  }));

  const auto key = app->authenticatedAccountScopeKey()->value;
  const fs::path pairs = data / "PairCapture" / "test" / key / "pairs.sqlite3";
  ASSERT_TRUE(pumpUntil([&] { return !testing::pairRowsOf(pairs, "SELECT pair_id FROM pair_record").empty(); }))
      << "the insertion opened a pair in " << pairs;

  if (ending == Ending::signOut) {
    // The account goes: its runtime closes the open pair with the reason before text delivery.
    authentication.publish(testing::stateSnapshot(AuthenticationState::signedOut));
    ASSERT_TRUE(pumpUntil([&] { return !app->dictationController(); }));
    ASSERT_TRUE(closeWritten(pairs)) << "the sign-out closed the pair";
    const auto rows = testing::pairRowsOf(pairs, "SELECT close_reason,closed_at_ms IS NOT NULL FROM pair_record");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"account_changed", "1"}));
    EXPECT_TRUE(backend.pairUploads().empty()) << "a pair without a final text is not uploaded";
    app->shutdown();
    return;
  }
  if (ending == Ending::exit) {
    // The application ends with the pair open: it is closed as the process's end, not an account change.
    app->shutdown();
    ASSERT_TRUE(closeWritten(pairs)) << "the exit closed the pair";
    const auto rows = testing::pairRowsOf(pairs, "SELECT close_reason,closed_at_ms IS NOT NULL FROM pair_record");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"mq_terminating", "1"}));
    return;
  }

  if (ending == Ending::focusMoved) {
    // The user clicks into another field of the same window: once the focus has stayed away, the
    // pair closes for the focus leaving its field.
    platform::uia::ScriptedElement other;
    other.runtimeId = {42, 9};
    other.processId = platform::uia::ScriptedFieldOptions{}.processId;
    other.keyboardFocus = true;
    other.hasTextPattern = true;
    const auto otherElement = desktop.automation.addElement(std::move(other));
    desktop.automation.update(field.element(), [](platform::uia::ScriptedElement& e) { e.keyboardFocus = false; });
    desktop.automation.setFocusedElement(otherElement);
    desktop.desktop.windows.raiseFocusEvent(field.window(), -4, 0);
    ASSERT_TRUE(pumpUntil([&] {
      return !testing::pairRowsOf(pairs, "SELECT pair_id FROM pair_record WHERE closed_at_ms IS NOT NULL").empty();
    })) << "the focus leaving closed the pair";
    const auto rows = testing::pairRowsOf(pairs, "SELECT close_reason FROM pair_record");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "focus_left");
    app->shutdown();
    return;
  }

  // The user types over the dictated words, then goes to another application.
  input.keyDown(keys::b);
  input.keyUp(keys::b);
  const std::u16string edited = field.text() + u" now";
  field.setText(edited, edited.size(), 0);
  // A poll of the field sees the edit before the switch (the switch's own read would too).
  pumpUntil([&] { return false; }, 1500ms);
  desktop.desktop.input.setForegroundWindow(desktop.desktop.editor(7900));

  ASSERT_TRUE(pumpUntil([&] {
    return !testing::pairRowsOf(pairs, "SELECT outcome FROM pair_record WHERE closed_at_ms IS NOT NULL").empty();
  })) << "the switch closed the pair";
  const auto closed = testing::pairRowsOf(pairs, "SELECT outcome,close_reason,t0,t1 FROM pair_record");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0][0], "edited");
  EXPECT_NE(closed[0][3].find("now"), std::string::npos);
  // The client sends in batches; a flush sends what waits.
  app->metrics()->flush();
  ASSERT_TRUE(pumpUntil([&] {
    const auto names = analytics.deliveredEventNames();
    return std::count(names.begin(), names.end(), "pair_closed") >= 1;
  })) << "pair_closed reached analytics; metrics is null: "
      << (dynamic_cast<NullMetrics*>(app->metrics()) != nullptr)
      << ", events: " << ::testing::PrintToString(analytics.deliveredEventNames());
  const auto names = analytics.deliveredEventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "pair_closed"), 1);

  if (dataSync) {
    ASSERT_TRUE(pumpUntil([&] { return backend.pairUploads().size() == 1; })) << "the pair was uploaded";
    const auto body = nlohmann::json::parse(backend.pairUploads()[0].body);
    EXPECT_EQ(body["outcome"], "edited");
    ASSERT_TRUE(
        pumpUntil([&] { return !testing::pairRowsOf(pairs, "SELECT pair_id FROM pair_upload_receipt").empty(); }));
    // Dictionary learning heard of the uploaded pair: its feed's source is that dictation.
    const auto dictation = testing::pairRowsOf(pairs, "SELECT dictation_id FROM pair_record");
    ASSERT_EQ(dictation.size(), 1u);
    EXPECT_EQ(app->dictionaryDataSession()->snapshot().learningSessionId, dictation[0][0]);
  } else {
    // The settings call came and said no; nothing was sent.
    ASSERT_TRUE(pumpUntil([&] {
      for (const auto& r : backend.requests()) {
        if (r.path == "/api/privacy-data-settings" && r.method == "GET") return true;
      }
      return false;
    }));
    EXPECT_TRUE(backend.pairUploads().empty());
  }
  app->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Endings, PairCaptureEndToEnd,
                         ::testing::Values(Ending::switchWithSync, Ending::switchWithoutSync, Ending::signOut,
                                           Ending::exit, Ending::focusMoved),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::switchWithSync:
                               return "SwitchWithDataSync";
                             case Ending::switchWithoutSync:
                               return "SwitchWithoutDataSync";
                             case Ending::signOut:
                               return "SignOut";
                             case Ending::exit:
                               return "Exit";
                             case Ending::focusMoved:
                               return "FocusMovedWithinTheProgram";
                           }
                           return "";
                         });

}  // namespace
}  // namespace murmurquill
