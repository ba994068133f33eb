// The main road in one process while the system refuses thread starts, then again once it no
// longer does: sign-in, a dictation delivered into another application's field and kept in the
// history, a copy here uploaded by the clipboard sync, a voice edit of a selection, sign-out,
// sign-in again and the exit preparation. Each row of the table refuses one role's every start,
// or every Nth start of all, from the sign-in on (a refusal during the program's own start fails
// the launch, which the shell and the launcher report). Under a refusal a step may fail only as
// the system reports that failure: the runtime's failed phase, the dictation's failed result or
// a history row marked failed; a microphone that could not start leaves the dictation at rest
// with its incident reported; a key press the input thread could not take waits for its next
// start; a copy that could not go up goes up later. Nothing may run twice or be lost, nothing may
// wait without a bound, and the process must go on. With the refusals lifted the same steps must
// all succeed in the same process: a refusal is taken up again by the next work, it never stops a
// service for the session. (No thread has the timer role: the timers' due callbacks run on the
// pool. The launcher link's update check under a refused start is NativeLauncherClientTests'.)

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "App/Composition/ClipboardSyncRuntime.h"
#include "App/Composition/DictationScenarioTestSupport.h"
#include "App/Composition/NativeApplication.h"
#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Dictation/DictationController.h"
#include "Services/History/HistoryStore.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/Utf.h"
#include "standins/backend/BackendRestStandin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::ThreadRole;
using platform::ThreadStartRefusals;

// What a step came to: done as asked, or failed where the user is told why.
enum class Outcome { done, toldFailed };

// The microphone's words: each dictation starts its phrase 0.3 s after its capture first reads it.
class Cue {
 public:
  void say(platform::audio::AudioSignal phrase) {
    std::lock_guard lock(mutex_);
    phrase_ = std::move(phrase);
    start_.reset();
  }
  double sample(double t) {
    std::lock_guard lock(mutex_);
    if (!phrase_) return 0.0;
    if (!start_) start_ = t;
    const double since = t - *start_;
    return since < 0.3 ? 0.0 : phrase_(since - 0.3);
  }

 private:
  std::mutex mutex_;
  platform::audio::AudioSignal phrase_;
  std::optional<double> start_;
};

// Whether a dictation began arming: the hotkey's press reached it.
// Whether a dictation began arming (the hotkey's press reached it), and whether it ended again
// before its recording began.
struct PhasesSeen final : IDictationStateObserver {
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
    if (snapshot.phase == ControllerPhase::arming) armed_ = true;
    if (snapshot.phase == ControllerPhase::recording) recorded_ = true;
    if (armed_ && !recorded_ && snapshot.phase != ControllerPhase::arming) ended_ = true;
  }
  bool armed() const { return armed_.load(); }
  bool ended() const { return ended_.load(); }

 private:
  std::atomic<bool> armed_{false};
  std::atomic<bool> recorded_{false};
  std::atomic<bool> ended_{false};
};

struct RefusalRow {
  const char* name;
  ThreadStartRefusals refusals;
  // The refusals begin once the runtime runs, not with the sign-in: a refusal that fails the
  // runtime's start would otherwise keep them from the road's later steps.
  bool fromRunning = false;
};
void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

ThreadStartRefusals everyStartOf(ThreadRole role) {
  ThreadStartRefusals r;
  r.role = role;
  return r;
}
ThreadStartRefusals everyNthStart(std::uint32_t n) {
  ThreadStartRefusals r;
  r.everyNth = n;
  return r;
}

const RefusalRow refusalRows[] = {
    // The road itself, as every row runs it once the refusals end. The logs' writers are refused
    // from the process's start by the entries of this folder's CMakeLists: here one may already
    // run from an earlier row and need no start.
    {"none", {}},
    {"pool", everyStartOf(ThreadRole::pool)},
    {"http", everyStartOf(ThreadRole::http)},
    {"transfer", everyStartOf(ThreadRole::transfer)},
    {"worker", everyStartOf(ThreadRole::worker)},
    {"window", everyStartOf(ThreadRole::window)},
    {"capture", everyStartOf(ThreadRole::capture)},
    {"inputEvents", everyStartOf(ThreadRole::inputEvents)},
    {"every2", everyNthStart(2)},
    {"every3", everyNthStart(3)},
    {"every5", everyNthStart(5)},
    // Every pool start refused while a signed-in runtime runs: the pair store's drain and the
    // history's writer are refused a thread in the middle of the road's work.
    {"poolWhileRunning", everyStartOf(ThreadRole::pool), true},
    {"workerWhileRunning", everyStartOf(ThreadRole::worker), true},
    {"windowWhileRunning", everyStartOf(ThreadRole::window), true},
    {"every2WhileRunning", everyNthStart(2), true},
    {"every3WhileRunning", everyNthStart(3), true},
};

class MainRoadRefusedThreadStarts : public testing::SignedInApplicationTest,
                                    public ::testing::WithParamInterface<RefusalRow> {
 protected:
  MainRoadRefusedThreadStarts() {
    backend.clipboard().changePolicy(
        nlohmann::json{{"enabled", true}, {"data_sync_enabled", true}, {"server_time", "2026-12-19T09:00:00Z"}}
            .dump());
    EXPECT_TRUE(platform::http::applyNetworkOverridesFromEnvironment());
  }

  static standins::BackendRestStandin::Options backendOptions(const standins::TestCertificateAuthority& authority) {
    standins::BackendRestStandin::Options o;
    o.authority = &authority;
    return o;
  }

  std::optional<platform::audio::AudioSignal> spoken(const std::string& phrase) {
    auto signal = speak(phrase);
    EXPECT_TRUE(signal) << "espeak-ng speaks " << phrase;
    return signal;
  }

  // The "incident" events of recordings that could not start.
  std::size_t recordingStartIncidents() const {
    const auto events = analytics->events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const MetricEvent& event) {
      const auto type = event.properties.find("error_type");
      return event.name == "incident" && type != event.properties.end() &&
             type->second == MetricValue(std::string("RecordingStartFailed"));
    }));
  }

  AuthenticatedRuntimeState runtimePhase() const {
    return app->authenticatedRuntimeCoordinator()->state();
  }

  // Signed in: the runtime runs, or its start failed and says so.
  Outcome signIn(bool refused) {
    authentication.publish(testing::signedInSnapshot("user_a"));
    const bool settled = pumpUntil([&] {
      const auto phase = runtimePhase();
      return (phase == AuthenticatedRuntimeState::running && app->isAuthenticatedRuntimeActive() &&
              app->dictationController()) ||
             phase == AuthenticatedRuntimeState::failed;
    });
    EXPECT_TRUE(settled) << "the runtime neither ran nor reported its failure";
    if (runtimePhase() == AuthenticatedRuntimeState::running) {
      // The rows kept before come back from disk.
      EXPECT_TRUE(pumpUntil([&] { return app->historyStore()->entries().size() >= rowsKept; }))
          << "the history holds the " << rowsKept << " rows kept before";
      return Outcome::done;
    }
    EXPECT_TRUE(refused) << "the runtime's start failed with nothing refused";
    return Outcome::toldFailed;
  }

  // Holds the hotkey while the microphone says `phrase`; done when the field shows `expected`
  // (once) and the dictation's new history row is completed, told failed when the dictation ends
  // in its failed result or its new row is marked failed.
  Outcome dictate(const platform::audio::AudioSignal& phrase, const std::u16string& expected, bool refused) {
    if (!app->dictationController()) {
      EXPECT_TRUE(refused);
      return Outcome::toldFailed;
    }
    DictationController& controller = *app->dictationController();
    std::set<std::string> rowsBefore;
    for (const auto& entry : app->historyStore()->entries()) rowsBefore.insert(entry.id);
    const auto newRows = [&] {
      std::vector<HistoryItem> rows;
      for (const auto& entry : app->historyStore()->entries())
        if (!rowsBefore.contains(entry.id)) rows.push_back(entry);
      return rows;
    };
    cue.say(phrase);
    // A result on show (the last attempt's) is cleared by the next press; otherwise wait for ready.
    if (!isResultPhase(controller.snapshot().phase) && !waitForDictationReady(*app)) {
      EXPECT_TRUE(refused) << "the dictation never became ready";
      EXPECT_EQ(controller.snapshot().phase, ControllerPhase::failed) << "a dictation that cannot become ready says why";
      return Outcome::toldFailed;
    }
    auto phases = std::make_shared<PhasesSeen>();
    auto watching = controller.addObserver(std::weak_ptr<IDictationStateObserver>(phases));
    const auto incidentsBefore = recordingStartIncidents();
    // No recording comes once the attempt ended before it, nor, under refusals, when the press
    // never reached the dictation (the input events wait for the next start).
    const auto pressed = platform::realSteadyNow();
    const auto held = holdDictationHotkey(*app, machine.desktop.desktop.input, *machine.audio, 2600ms, [&] {
      return phases->ended() || (refused && !phases->armed() && platform::realSteadyNow() - pressed > 10s);
    });
    if (!held) {
      EXPECT_TRUE(refused) << "the hold started no recording";
      const auto phase = controller.snapshot().phase;
      if (!phases->armed()) {
        // The press never reached the dictation: the input events wait for the next start.
        EXPECT_EQ(phase, ControllerPhase::ready);
      } else if (phase != ControllerPhase::failed) {
        // A microphone that could not start leaves the dictation at rest, with the incident
        // reported.
        EXPECT_EQ(phase, ControllerPhase::ready);
        EXPECT_GT(recordingStartIncidents(), incidentsBefore) << "a failed recording start is reported";
      }
      return Outcome::toldFailed;
    }
    const auto failedRow = [&] {
      for (const auto& row : newRows()) {
        if (row.transcriptionStatus == HistoryTranscriptionStatus::failedRetryable ||
            row.transcriptionStatus == HistoryTranscriptionStatus::failedPermanent)
          return true;
      }
      return false;
    };
    const auto occurrences = [&] {
      const std::u16string text = machine.field.text();
      std::size_t count = 0;
      for (auto at = text.find(expected); at != std::u16string::npos; at = text.find(expected, at + 1)) ++count;
      return count;
    };
    const auto delivered = [&] {
      const auto rows = newRows();
      return rows.size() == 1 && rows.front().transcriptionStatus == HistoryTranscriptionStatus::completed &&
             occurrences() > 0;
    };
    // A paste that could not be sent keeps the words on the card that offers them for a copy:
    // failed where the user sees it, nothing lost.
    const auto keptForACopy = [&] {
      const auto snapshot = controller.snapshot();
      return snapshot.phase == ControllerPhase::fallback && snapshot.errorMessage && !snapshot.errorMessage->empty();
    };
    // Done, or failed where it shows; the bound is the fixture's.
    const bool settled = pumpUntil([&] {
      return delivered() || failedRow() || keptForACopy() || controller.snapshot().phase == ControllerPhase::failed;
    });
    // The new rows name what was heard: a misheard command (a voice edit heard as another of the
    // grammar's commands) is done as heard, and tells no failure.
    std::string rowsSeen;
    for (const auto& row : newRows()) {
      rowsSeen += " [status " + std::to_string(static_cast<int>(row.transcriptionStatus)) + ", text \"" +
                  platform::utf16ToUtf8(row.text).value_or("(not UTF-16)") + "\", error " +
                  row.transcriptionError.value_or("none") + "]";
    }
    EXPECT_TRUE(settled) << "the dictation was neither delivered nor told failed; field "
                         << testing::narrowedText(machine.field) << ", phase "
                         << static_cast<int>(controller.snapshot().phase)
                         << ", new rows:" << (rowsSeen.empty() ? std::string(" none") : rowsSeen);
    // Nothing twice: one new row at most, and the field never holds the words twice.
    EXPECT_LE(newRows().size(), 1u);
    EXPECT_LE(occurrences(), 1u) << testing::narrowedText(machine.field);
    if (delivered()) return Outcome::done;
    EXPECT_TRUE(refused) << "a dictation failed with nothing refused; field " << testing::narrowedText(machine.field)
                         << ", phase " << static_cast<int>(controller.snapshot().phase);
    return Outcome::toldFailed;
  }

  // The clips uploaded with `body`: a retried upload names its clip again, a doubled copy names
  // a second one.
  std::set<std::string> clipsHolding(const std::string& body) const {
    std::set<std::string> clips;
    for (const auto& request : backend.requests())
      if (request.method == "PUT" && request.path.starts_with("/api/clipboard-sync/clips/") && request.body == body)
        clips.insert(request.path);
    return clips;
  }

  // A copy in another application reaches the backend once.
  Outcome copyHere(const std::u16string& text, const std::string& body, bool refused) {
    if (!app->clipboardSync() || !app->clipboardSync()->isSyncActive()) {
      const bool active = pumpUntil([&] { return app->clipboardSync() && app->clipboardSync()->isSyncActive(); },
                                    refused ? 10s : 30s);
      if (!active) {
        EXPECT_TRUE(refused) << "the clipboard sync never became active";
        return Outcome::toldFailed;
      }
    }
    machine.desktop.clipboard.copyText(machine.desktop.clipboard.otherApplicationWindow(7800), text);
    const bool sent = pumpUntil([&] { return !clipsHolding(body).empty(); }, refused ? 10s : 30s);
    copies.push_back(body);  // taken by an active sync: it must go up in the end
    if (sent) return Outcome::done;
    EXPECT_TRUE(refused) << "the copy was not uploaded with nothing refused";
    return Outcome::toldFailed;
  }

  // Signed out: the runtime is gone; the exit preparation goes on.
  void signOut() {
    if (app->historyStore()) rowsKept = app->historyStore()->entries().size();
    authentication.publish(testing::stateSnapshot(AuthenticationState::signedOut));
    EXPECT_TRUE(pumpUntil([&] { return !app->dictationController() && !app->isAuthenticatedRuntimeActive(); }))
        << "the runtime stops at sign-out";
  }

  // The road once: each step's outcome by name. `signedIn`: its sign-in came before.
  std::vector<std::pair<std::string, Outcome>> road(bool refused, int round, bool signedIn = false) {
    std::vector<std::pair<std::string, Outcome>> outcomes;
    machine.field.setText(u"Note:", 5, 0);
    machine.field.focus();
    if (!signedIn) outcomes.emplace_back("sign-in", signIn(refused));
    outcomes.emplace_back("dictation", dictate(*phrase, u"open the window", refused));
    outcomes.emplace_back("clipboard",
                          copyHere(u"copied here " + std::u16string(1, u'0' + round),
                                   "copied here " + std::to_string(round), refused));
    // A selection makes the next dictation an edit of it.
    machine.field.setText(u"keep this replace me keep that", 10, 10);
    machine.field.focus();
    outcomes.emplace_back("voice edit", dictate(*command, u"keep this REPLACE ME keep that", refused));
    signOut();
    outcomes.emplace_back("sign-in again", signIn(refused));
    EXPECT_TRUE(app->prepareForExit()) << "the exit goes on";
    EXPECT_TRUE(app->cancelExitPreparation());
    signOut();
    return outcomes;
  }

  testing::RecognisingSpeechToText stt{temp / "stt", testing::editCommandPhrases};
  standins::BackendRestStandin backend{backendOptions(stt.authority())};
  testing::ScopedStandinHost apiHost{temp / "backend", "MURMURQUILL_API_HOST", backend.server().port(),
                                     stt.authority()};
  std::shared_ptr<Cue> cueHolder = std::make_shared<Cue>();
  Cue& cue = *cueHolder;
  testing::DictationMachine machine{[cue = cueHolder](double t) { return cue->sample(t); }};
  std::optional<platform::audio::AudioSignal> phrase = spoken("open the window");
  std::optional<platform::audio::AudioSignal> command = spoken("make it upper case");
  std::unique_ptr<NativeApplication> app;
  std::vector<std::string> copies;
  std::size_t rowsKept = 0;  // the history's rows at the last sign-out
};

TEST_P(MainRoadRefusedThreadStarts, FailsOnlyWhereToldAndRunsWholeOnceTheRefusalsEnd) {
  ASSERT_TRUE(phrase && command);
  std::vector<std::pair<std::string, Outcome>> refusedRoad;
  std::uint64_t refusedStarts = 0;
  // The program's start is not on the road: a refusal there fails the launch, which the shell
  // and the launcher report. The refusals begin with the sign-in, or once the runtime runs.
  app = startApplication("user_a");
  if (GetParam().fromRunning) ASSERT_EQ(signIn(false), Outcome::done);
  {
    platform::ScopedThreadStartRefusals refusals(GetParam().refusals);
    refusedRoad = road(std::string_view(GetParam().name) != "none", 1, GetParam().fromRunning);
    refusedStarts = platform::threadStartCounts().refused;
  }
  if (std::string_view(GetParam().name) != "none") EXPECT_GT(refusedStarts, 0u) << "the row refused no start";
  std::string told;
  for (const auto& [step, outcome] : refusedRoad)
    if (outcome == Outcome::toldFailed) told += " " + step;
  std::printf("refused %llu starts; failed where told:%s\n", static_cast<unsigned long long>(refusedStarts),
              told.empty() ? " none" : told.c_str());

  // The same process, nothing refused: every step succeeds.
  for (const auto& [step, outcome] : road(false, 2)) {
    EXPECT_EQ(outcome, Outcome::done) << step << " once the refusals ended";
  }
  // Every copy an active sync took went up in the end, as one clip: a refused upload is tried
  // again, never dropped or doubled.
  for (const auto& body : copies) {
    EXPECT_TRUE(pumpUntil([&] { return !clipsHolding(body).empty(); })) << body << " was lost";
    EXPECT_EQ(clipsHolding(body).size(), 1u) << body;
  }
  EXPECT_EQ(clipsHolding("copied here 2").size(), 1u);
  app->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Refusals, MainRoadRefusedThreadStarts, ::testing::ValuesIn(refusalRows),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murmurquill
