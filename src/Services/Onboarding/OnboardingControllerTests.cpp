/*
 * Drives the controller through its public commands and through published authentication
 * snapshots, then compares states, recorded events and saved preferences. Most tests use
 * `OnboardingRig` and let queued work run with `settle`, so what is checked before that call is
 * the state in between. Two tests put the preferences' store on a real thread and pump the UI
 * executor until a condition holds. States are written as {phase, step}: phases run from 0 signed
 * out, 1 awaiting preferences, 2 welcome back and 3 in progress to 4 completed, and steps from 0
 * shortcut, 1 languages, 2 dictation and 3 editing practice to 4 completion.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "Services/Analytics/Client/PostHogMetrics.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Services/Onboarding/OnboardingTestSupport.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

#include <nlohmann/json.hpp>

namespace murmurquill {
namespace {

using testing::OnboardingRig;

// The pointer leads into `event` and is valid only as long as that event is; null means the
// property is absent.
const MetricValue* property(const MetricEvent& event, const std::string& name) {
  const auto it = event.properties.find(name);
  return it == event.properties.end() ? nullptr : &it->second;
}

std::string text(const MetricEvent& event, const std::string& name) {
  const auto* value = property(event, name);
  return value && std::holds_alternative<std::string>(*value) ? std::get<std::string>(*value) : "<none>";
}

// Compares the whole message, since several guards throw the same type and the text alone shows
// which one refused. An exception of another type passes through and fails the test.
void expectRefused(const std::function<void()>& command, const std::string& message) {
  try {
    command();
    ADD_FAILURE() << "accepted; expected: " << message;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

// Covers the way from signed out to the first decision. Only a stored true skips the steps; a
// missing file and a stored false both lead to {3, 0} with a new session.
TEST(OnboardingController, FollowsSignInAndTheAccountsStoredCompletion) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // the JSON of "onboarding.completed"; none: no file
    OnboardingState expected;
    bool sessionStarted;
  };
  const Case cases[] = {
      {"no file", std::nullopt, {3, 0}, true},
      {"completed before", "true", {4, 0}, false},
      {"stored false", "false", {3, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingRig rig;
    // The stored value has to be queued before the account signs in, because the sign-in is what
    // makes the preferences load.
    if (c.stored) rig.stored->loads.push_back(testing::storedOnboarding(*c.stored));
    rig.create();
    EXPECT_EQ(rig.controller->state(), (OnboardingState{0, 0}));
    EXPECT_TRUE(rig.metrics.events().empty()) << "nothing is recorded while signed out";
    rig.authentication.publish(testing::signedInSnapshot("user_a"));
    // Checked before `settle`, while the load has not been handled yet; afterwards this phase is
    // already over.
    EXPECT_EQ(rig.controller->state(), (OnboardingState{1, 0})) << "the file is still loading";
    rig.settle();
    EXPECT_EQ(rig.controller->state(), c.expected);
    // Compares the full list, so a state told twice or an extra one in between fails as well.
    EXPECT_EQ(rig.log->states, (std::vector<OnboardingState>{{1, 0}, c.expected}));
    const auto events = rig.metrics.events();
    // An ASSERT, because the lines below index the first event.
    ASSERT_EQ(events.size(), c.sessionStarted ? 1u : 0u);
    if (c.sessionStarted) {
      EXPECT_EQ(events[0].name, "onboarding_start");
      EXPECT_TRUE(isLowerCaseUuidText(text(events[0], "onboarding_session_id")));
      EXPECT_EQ(text(events[0], "onboarding_version"), "windows_onboarding_v1");
      EXPECT_EQ(text(events[0], "platform"), "windows");
      // The start event has no properties of its own, only the three that `track` adds.
      EXPECT_EQ(events[0].properties.size(), 3u);
    }
    // The same account again, or a signed-in snapshot without an account, changes nothing.
    rig.authentication.publish(testing::signedInSnapshot("user_a"));
    auto anonymous = testing::signedInSnapshot("x");
    // Signed in but without an account id: `applyAuthentication` returns early and user_a stays in
    // place.
    anonymous.accountId.reset();
    rig.authentication.publish(anonymous);
    rig.settle();
    EXPECT_EQ(rig.log->states.size(), 2u);
  }
}

// No change is published here, so the decision can only come from the snapshot that `create`
// applies itself.
TEST(OnboardingController, AnAccountAlreadySignedInIsEvaluatedAtCreation) {
  OnboardingRig rig;
  rig.authentication.setSilently(testing::signedInSnapshot("user_a"));
  rig.create();
  rig.settle();
  EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 0}));
}

// Each case sets the mark, passes through one authentication state and signs in. Restoring keeps
// the mark, so the account goes to {4, 0}; failed, signed out and working clear it, and the same
// account gets {3, 0}.
TEST(OnboardingController, ALaunchAtLoginGoesToTheMainContentOnlyForAStraightRestore) {
  struct Case {
    const char* name;
    std::vector<AuthenticationSnapshot> before;  // published after the mark, before the account
    OnboardingState expected;
  };
  const Case cases[] = {
      {"restored straight", {testing::stateSnapshot(AuthenticationState::restoring)}, {4, 0}},
      {"restore failed, then signed in",
       {testing::stateSnapshot(AuthenticationState::failed, AuthenticationFailure::network)},
       {3, 0}},
      {"signed out, then signed in", {testing::stateSnapshot(AuthenticationState::signedOut)}, {3, 0}},
      {"sign-in attempt", {testing::stateSnapshot(AuthenticationState::working)}, {3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingRig rig;
    rig.create();
    // Set after `create`, whose own pass over a signed-out snapshot would have cleared it, and
    // before the first published snapshot.
    rig.controller->markLaunchAtLogin();
    for (const auto& snapshot : c.before) rig.authentication.publish(snapshot);
    rig.signIn("user_a");
    EXPECT_EQ(rig.controller->state(), c.expected);
    // Ties the events to the phase: none when the steps are skipped, at least one when they are
    // shown.
    EXPECT_EQ(rig.eventNames().empty(), c.expected.phase == 4) << "a session starts only with the onboarding";
    // The mark is spent by the first decision: the next account that signs in is led through it.
    rig.authentication.publish(testing::signedInSnapshot("user_b"));
    rig.settle();
    EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 0}));
  }
}

// Walks one controller through the phases and tries the commands that do not fit at each stop. The
// order matters, as each command starts from the state the previous one left.
TEST(OnboardingController, CommandsFollowTheGuardTableAndRefuseStaleSteps) {
  OnboardingRig rig;
  rig.create();
  rig.signIn("user_a");
  auto& c = *rig.controller;
  // At {3, 0} the step matches, so this reaches the second guard: the way back from the first step
  // is `returnToWelcomeBack`.
  expectRefused([&] { c.goBack(0); }, "Use Welcome back for the first step");
  expectRefused([&] { c.leaveWelcomeBack(); }, "Welcome back is not active");
  expectRefused([&] { c.advance(1); }, "Onboarding step changed");
  c.returnToWelcomeBack();
  EXPECT_EQ(c.state(), (OnboardingState{2, 0}));
  expectRefused([&] { c.returnToWelcomeBack(); }, "Shortcut is not active");
  // The step is 0 here too, but the phase is 2, so a matching step alone does not let the command
  // through.
  expectRefused([&] { c.advance(0); }, "Onboarding step changed");
  c.leaveWelcomeBack();
  c.advance(0);
  EXPECT_EQ(c.state(), (OnboardingState{3, 1}));
  expectRefused([&] { c.returnToWelcomeBack(); }, "Shortcut is not active");
  // Refused before anything is recorded, which the event list at the end relies on.
  expectRefused([&] { c.selectHotkey(RecordingShortcut{{{0x38, 1, 0}}}); }, "Shortcut is not active");
  expectRefused([&] { c.advance(2); }, "Onboarding step changed");
  c.advance(1);
  // The repeated command of a page that is already left: the first call moved on to step 2.
  expectRefused([&] { c.advance(1); }, "Onboarding step changed");
  expectRefused([&] { c.finishEditingPractice("x"); }, "Editing practice is not active");
  // Steps back from 2 to 1, so that the dictation practice is refused although it was reachable a
  // moment ago.
  c.goBack(2);
  expectRefused([&] { c.finishDictationPractice("x"); }, "Dictation practice is not active");
  // Goes 1 to 2, 2 to 3 and 3 to 4: `advance` also passes the practice steps without a transcript.
  c.advance(1);
  c.advance(2);
  c.advance(3);
  EXPECT_EQ(c.state(), (OnboardingState{3, 4}));
  expectRefused([&] { c.advance(4); }, "The final onboarding step cannot advance");
  EXPECT_EQ(c.state(), (OnboardingState{3, 4}));
  EXPECT_EQ(rig.eventNames(), (std::vector<std::string>{"onboarding_start"})) << "moving records nothing";
}

// Writes into a vector of the test, since the controller owns and destroys the callback itself.
// Succeeded shows up as 0 and failed as 1. The vector has to outlive the callback.
struct RecordedResult final : IOnboardingCommandCallback {
  explicit RecordedResult(std::vector<int>& results) : results_(results) {}
  void onCommandFinished(OnboardingCommandResult result) override { results_.push_back(static_cast<int>(result)); }
  std::vector<int>& results_;
};

// Goes through the steps with the commands that record something, then checks the events, the
// saved flag and what a second completion and a sign-out do afterwards.
TEST(OnboardingController, AFullRunRecordsItsEventsAndStoresTheCompletion) {
  OnboardingRig rig;
  rig.create();
  rig.signIn("user_a");
  rig.controller->selectHotkey(RecordingShortcut{{{0x1D, 0, 0}, {0x39, 0, 0}}});
  rig.controller->advance(1);
  rig.controller->finishDictationPractice("  hello  there \n");
  // A transcript of nothing but blanks is accepted: the step still advances and the event carries
  // an empty text.
  rig.controller->finishEditingPractice(" \t\r\n ");
  std::vector<int> results;
  rig.controller->complete(std::make_unique<RecordedResult>(results));
  EXPECT_EQ(rig.controller->state(), (OnboardingState{4, 4}));
  // Looked at before `settle`, so the answer cannot have waited for the result of the write.
  EXPECT_EQ(results, (std::vector<int>{0})) << "success before the write";
  rig.settle();

  const auto events = rig.metrics.events();
  // Names and order are compared together; the checks below then index the events by position.
  ASSERT_EQ(rig.eventNames(), (std::vector<std::string>{"onboarding_start", "onboarding_hotkey_selected",
                                                        "onboarding_voiceinput_completed",
                                                        "onboarding_voiceedit_completed", "onboarding_completed"}));
  // One run keeps one id from its start to its completion.
  const std::string session = text(events[0], "onboarding_session_id");
  for (const auto& event : events) {
    EXPECT_EQ(text(event, "onboarding_session_id"), session) << event.name;
    EXPECT_EQ(text(event, "onboarding_version"), "windows_onboarding_v1") << event.name;
    EXPECT_EQ(text(event, "platform"), "windows") << event.name;
  }
  EXPECT_EQ(text(events[1], "hotkey_option_selection"), recordingShortcutDescriptor({{{0x1D, 0, 0}, {0x39, 0, 0}}}));
  EXPECT_EQ(text(events[2], "transcript"), "hello  there") << "only the ends are trimmed";
  EXPECT_EQ(text(events[3], "transcript"), "");

  ASSERT_EQ(rig.stored->saved.size(), 1u);
  // The saved entry is the JSON text of the value, hence "true" in quotes.
  EXPECT_EQ(rig.stored->saved[0].second.entries.at("onboarding.completed"), "true");
  // At {4, 4} the completion step matches but the phase does not, so the guard throws and the new
  // callback is destroyed unused.
  expectRefused([&] { rig.controller->complete(std::make_unique<RecordedResult>(results)); },
                "Completion is unavailable");
  EXPECT_EQ(results.size(), 1u) << "a refused completion's callback is not called";

  // Signing out of a completed account ends no session.
  rig.authentication.publish(testing::stateSnapshot(AuthenticationState::signedOut));
  EXPECT_EQ(rig.controller->state(), (OnboardingState{0, 0}));
  // `complete` has already ended the session, so `endSession` finds none and adds no exit event.
  EXPECT_EQ(rig.metrics.events().size(), events.size());
}

// The completion must reach the account's file: later when the file is still loading, again when
// another writer moved the revision, and a failed save is logged.
TEST(OnboardingController, TheCompletionIsWrittenWhenThePreferencesAllowIt) {
  // The two hooks run just before and just after `complete`, which is where the preferences can
  // get in the way; an empty hook is skipped. `saves` counts attempts that reached the store, so
  // the failing case expects 1 as well.
  struct Case {
    const char* name;
    std::function<void(OnboardingRig&)> beforeComplete;
    std::function<void(OnboardingRig&)> afterComplete;
    std::size_t saves;
    bool stored;
  };
  // Names the account the rig signs in, so that unbinding and binding again loads the same
  // preferences.
  const AccountPreferenceScope scope{"test", "user_a"};
  const Case cases[] = {
      {"ready", nullptr, nullptr, 1, true},
      {"file reloading",
       [&](OnboardingRig& r) {
         r.preferences.unbindAccount();
         r.preferences.bindAccount(scope);
         // Makes sure the case tests what it claims: with the preferences ready, `complete` would
         // write at once and the wait would go untested.
         EXPECT_EQ(r.preferences.status().state, LocalPreferencesState::loading);
       },
       nullptr, 1, true},
      {"revision moved", nullptr,
       [&](OnboardingRig& r) {
         // Another writer rebinds the file before the write runs: it is refused, then redone.
         r.preferences.unbindAccount();
         // The write already carries the old revision. It is rejected without a save and repeated
         // with the new revision, which makes one save in total.
         r.preferences.bindAccount(scope);
       },
       1, true},
      {"save fails", [](OnboardingRig& r) { r.stored->saves.push_back(LocalPreferencesSaveStatus::Failed); }, nullptr,
       1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = std::make_shared<testing::CollectedDiagnosticLines>();
    // The sink is global, so it is set anew for each case and taken out below before the next one
    // starts.
    recordingDiagnosticSink.store(lines);
    OnboardingRig rig;
    rig.create();
    rig.signIn("user_a");
    rig.walkToCompletion();
    if (c.beforeComplete) c.beforeComplete(rig);
    std::vector<int> results;
    rig.controller->complete(std::make_unique<RecordedResult>(results));
    if (c.afterComplete) c.afterComplete(rig);
    rig.settle();
    recordingDiagnosticSink.store(nullptr);
    EXPECT_EQ(results, (std::vector<int>{0}));
    // Holds for the failed save too: the user is not sent back to the steps because storing went
    // wrong.
    EXPECT_EQ(rig.controller->state(), (OnboardingState{4, 4}));
    EXPECT_EQ(rig.stored->saved.size(), c.saves);
    EXPECT_EQ(readBooleanPreference(rig.preferences, "onboarding.completed"), c.stored);
    // A line is expected for the failed save only. A rejected write is repeated without a log
    // entry.
    EXPECT_EQ(lines->contains("stage=onboarding_completion_write result=failed"), !c.stored);
  }
}

// Runs the program's start twice over one folder with the real JSON store. Everything but the
// folder is built anew, so what the second run knows comes from the file.
TEST(OnboardingController, AStoredCompletionLeadsTheNextStartToTheCompletedPhase) {
  platform::testing::TempFolder folder;
  // Gives back the first state after the decision, not the one it ends with: {3, 0} when the steps
  // are shown, {4, 0} when they are skipped.
  const auto run = [&](bool finish) {
    ManualSerialExecutor ui;
    ui.bindToCurrentThread();
    ThreadSerialExecutor storeThread;
    LocalPreferencesService preferences(ui, storeThread, std::make_unique<JsonLocalPreferencesStore>(folder.path()),
                                        {std::make_shared<OnboardingCompletedPreferenceDefinition>()});
    testing::ScriptedAuthenticationStateSource authentication;
    authentication.setSilently(testing::signedInSnapshot("user_a"));
    testing::RecordingMetrics metrics;
    // Made before the controller, so the account's preferences are bound by the time the
    // controller looks at them.
    auto binding = AccountPreferenceBindingCoordinator::create(authentication, preferences, "test");
    auto controller = OnboardingController::create(authentication, preferences, preferences, metrics, ui);
    // Phases 3 and 4 are the two outcomes of `evaluate`; below that the decision is still open.
    const auto settled = [&] { return controller->state().phase >= 3; };
    EXPECT_TRUE(ui.runUntil(settled)) << "the controller never left its first phases";
    const OnboardingState first = controller->state();
    if (finish && first.phase == 3) {
      controller->selectHotkey(RecordingShortcut{{{0x38, 1, 0}}});
      controller->advance(1);
      controller->finishDictationPractice("a");
      controller->finishEditingPractice("b");
      // Completes without a callback, which the controller allows.
      controller->complete(nullptr);
      // The save runs on the store's thread: wait for the file to say so.
      const auto file = folder / (localPreferencesFileStem({"test", "user_a"}).value + ".json");
      // Reads the file anew on each check. A file that is missing or not fully written lacks the
      // text and simply counts as not saved yet.
      const auto saved = [&] {
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return content.find("\"onboarding.completed\": true") != std::string::npos;
      };
      EXPECT_TRUE(ui.runUntil(saved));
    }
    return first;
  };
  // The two runs depend on their order: the first finds an empty folder and leaves the completion
  // for the second.
  EXPECT_EQ(run(true), (OnboardingState{3, 0}));
  EXPECT_EQ(run(false), (OnboardingState{4, 0}));
}

// Ends a session in four ways at different steps. "step_index" counts from 1, so the shortcut at
// step 0 gives 1 and the dictation practice at step 2 gives 3.
TEST(OnboardingController, EndingASessionRecordsTheExitWithItsStep) {
  struct Case {
    const char* name;
    std::function<void(OnboardingRig&)> moveTo;
    std::function<void(OnboardingRig&)> end;
    std::int64_t stepIndex;
  };
  // Ending on welcome back still reports 1: that phase keeps step 0, and the session goes on
  // running in it.
  const auto signOut = [](OnboardingRig& r) {
    r.authentication.publish(testing::stateSnapshot(AuthenticationState::signedOut));
  };
  const Case cases[] = {
      {"sign-out on welcome back", [](OnboardingRig& r) { r.controller->returnToWelcomeBack(); }, signOut, 1},
      {"invalidated session on the languages", [](OnboardingRig& r) { r.controller->advance(0); },
       [](OnboardingRig& r) { r.authentication.publish(testing::sessionExpiredSnapshot()); }, 2},
      {"destroyed on the dictation practice",
       [](OnboardingRig& r) {
         // Two moves, from step 0 to 2, for the expected index of 3.
         r.controller->advance(0);
         r.controller->advance(1);
       },
       [](OnboardingRig& r) {
         // Dropped before the controller whose observer list it belongs to; the destructor of the
         // controller then ends the session.
         r.connection.reset();
         r.controller.reset();
       },
       3},
      {"another account on the shortcut", nullptr, [](OnboardingRig& r) { r.signIn("user_b"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingRig rig;
    rig.create();
    rig.signIn("user_a");
    if (c.moveTo) c.moveTo(rig);
    // A failure that awaits a retry is no sign-out: the flow survives it.
    rig.authentication.publish(testing::stateSnapshot(AuthenticationState::failed, AuthenticationFailure::network));
    c.end(rig);
    const auto events = rig.metrics.events();
    ASSERT_GE(events.size(), 2u);
    // The exit comes directly after the start, which also proves that the network failure
    // published above recorded nothing.
    EXPECT_EQ(events[1].name, "onboarding_exit");
    const auto* step = property(events[1], "step_index");
    // The value has to be a 64-bit integer; `std::get` below would throw on another type.
    ASSERT_TRUE(step && std::holds_alternative<std::int64_t>(*step));
    EXPECT_EQ(std::get<std::int64_t>(*step), c.stepIndex);
    EXPECT_EQ(text(events[1], "onboarding_session_id"), text(events[0], "onboarding_session_id"));
    // Only the case with user_b gets a third event, as the other three end without a new sign-in.
    if (events.size() > 2) {
      EXPECT_EQ(events[2].name, "onboarding_start");
      EXPECT_NE(text(events[2], "onboarding_session_id"), text(events[0], "onboarding_session_id"))
          << "the next account's run is a new session";
    }
  }
}

// Asks once at {0, 0} and once at {3, 0}. Both answers are failed, and the second request leaves
// the running onboarding where it was.
TEST(OnboardingController, ReplayIsRefusedInEveryPhase) {
  OnboardingRig rig;
  rig.create();
  std::vector<int> results;
  rig.controller->replay(std::make_unique<RecordedResult>(results));
  rig.signIn("user_a");
  rig.controller->replay(std::make_unique<RecordedResult>(results));
  EXPECT_EQ(results, (std::vector<int>{1, 1}));
  EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 0}));
}

// Empty and all-blank values count as unset and give the default. Otherwise only the ends are
// trimmed, so "a b" keeps its inner blank.
TEST(OnboardingController, TheVersionComesFromTheEnvironmentTrimmed) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "windows_onboarding_v1"},
      {"", "windows_onboarding_v1"},
      {" \t ", "windows_onboarding_v1"},
      {"  beta_2\n", "beta_2"},
      {"a b", "a b"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    // Set before the rig creates its controller, because the version is read in the constructor;
    // the variable lasts until the end of this round.
    std::optional<platform::ScopedEnvironmentVariable> variable;
    if (value) variable.emplace("MURMURQUILL_ONBOARDING_VERSION", *value);
    OnboardingRig rig;
    rig.create();
    EXPECT_EQ(rig.controller->onboardingVersion(), expected);
  }
}

// The first two inputs take the early return for text without any other byte. The last shows that
// trimming goes by bytes: neither byte of the no-break space is in the set, so both stay.
TEST(OnboardingTrim, StripsOnlyTheSixAsciiBlanksAtTheEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\r\n a  b \n", "a  b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is no blank here
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(onboarding::trimAsciiWhitespace(input), expected);
}

// Authentication reports from another thread and the preferences' store answers on its own
// thread; every change still happens, and is told, on the UI thread. (As in the application, the
// preferences service runs on the UI executor, so an account's binding is in place before the
// controller hears of the account.)
TEST(OnboardingController, ChangesHappenOnTheUiThreadWhateverThreadReports) {
  // This executor is pumped by the test thread, so work posted from other threads waits until
  // `runUntil` is called.
  ManualSerialExecutor ui;
  ui.bindToCurrentThread();
  ThreadSerialExecutor storeThread;
  auto stored = std::make_shared<testing::ScriptedPreferencesStore::State>();
  LocalPreferencesService preferences(ui, storeThread, std::make_unique<testing::ScriptedPreferencesStore>(stored),
                                      {std::make_shared<OnboardingCompletedPreferenceDefinition>()});
  testing::ScriptedAuthenticationStateSource authentication;
  testing::RecordingMetrics metrics;
  // The binding hears the account first, on the UI thread, as the application's authentication
  // controller would tell it.
  struct UiRelay final : IAuthenticationStateObserver {
    UiRelay(ISerialExecutor& ui, std::shared_ptr<IAuthenticationStateObserver> binding)
        : ui_(ui), binding_(std::move(binding)) {}
    // Called on the publishing thread, so it only queues the news and leaves the binding to the UI
    // thread.
    void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override {
      // Owns a copy of the snapshot and a share of the target, as both are needed after the call
      // that posted it has returned.
      struct Item final : ISerialWorkItem {
        Item(std::shared_ptr<IAuthenticationStateObserver> target, AuthenticationSnapshot s)
            : target_(std::move(target)), s_(std::move(s)) {}
        void run() override { target_->onAuthenticationStateChanged(s_); }
        std::shared_ptr<IAuthenticationStateObserver> target_;
        AuthenticationSnapshot s_;
      };
      ui_.post(std::make_unique<Item>(binding_, snapshot));
    }
    ISerialExecutor& ui_;
    std::shared_ptr<IAuthenticationStateObserver> binding_;
  };
  // Nothing is published on this source. The binding needs one to be created, but gets its news
  // through the relay.
  testing::ScriptedAuthenticationStateSource bindingSource;
  auto binding = AccountPreferenceBindingCoordinator::create(bindingSource, preferences, "test");
  auto relay = std::make_shared<UiRelay>(ui, binding);
  // Added ahead of the controller's own subscription, so that the binding's work can be queued
  // before the controller's.
  auto relayConnection = authentication.addObserver(relay);
  auto controller = OnboardingController::create(authentication, preferences, preferences, metrics, ui);
  struct ThreadCheck final : IOnboardingStateObserver {
    explicit ThreadCheck(ISerialExecutor& ui) : ui_(ui) {}
    void onOnboardingStateChanged(const OnboardingState& state) override {
      // Counts instead of failing on the spot, so a single check at the end covers all rounds.
      offThread += ui_.isCurrent() ? 0 : 1;
      last = state;
    }
    ISerialExecutor& ui_;
    int offThread = 0;
    OnboardingState last;
  };
  auto check = std::make_shared<ThreadCheck>(ui);
  auto connection = controller->addObserver(check);
  const auto pumpUntil = [&](const std::function<bool()>& done) { return ui.runUntil(done); };
  for (int round = 0; round < 3; ++round) {
    // Joined at once: when the thread is gone, the news is queued but nothing has been handled,
    // and the pump below does the work here.
    std::thread([&] { authentication.publish(testing::signedInSnapshot("user_" + std::to_string(round))); }).join();
    // Each round signs in another account, so the controller goes from the previous {4, 4} through
    // {1, 0} to {3, 0} again.
    ASSERT_TRUE(pumpUntil([&] { return check->last == OnboardingState{3, 0}; })) << round;
    controller->selectHotkey(RecordingShortcut{{{0x38, 1, 0}}});
    controller->advance(1);
    controller->finishDictationPractice("a");
    controller->finishEditingPractice("b");
    controller->complete(nullptr);
    ASSERT_TRUE(pumpUntil([&] {
      // The store's own thread adds to this list, so its size is read under the lock.
      std::lock_guard lock(stored->mutex);
      // The saves add up over the rounds: 1 after the first, 3 after the last.
      return stored->saved.size() == static_cast<std::size_t>(round) + 1;
    })) << round;
  }
  EXPECT_EQ(check->offThread, 0);
  // The connection goes before the controller that handed it out, and the relay's connection last.
  connection.reset();
  controller.reset();
  relayConnection.reset();
}

// The practice transcripts leave the program only while the account's privacy mode is known off.
TEST(OnboardingController, TheAnalyticsClientKeepsPracticeTranscriptsInUnlessPrivacyModeIsOff) {
  // Runs the real analytics client under the controller and inspects what it would send. An
  // unknown privacy mode has to behave like one that is on.
  struct Case {
    const char* name;
    std::function<std::optional<bool>()> privacyMode;
    bool sent;
  };
  const Case cases[] = {
      {"unknown", [] { return std::optional<bool>(); }, false},
      {"on", [] { return std::optional<bool>(true); }, false},
      {"off", [] { return std::optional<bool>(false); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempFolder folder;
    // Guards the bodies, as the client may call `send` from a thread other than this one.
    std::mutex mutex;
    std::vector<nlohmann::json> bodies;
    PostHogMetricsOptions options;
    options.send = [&](const std::string& body) {
      std::lock_guard lock(mutex);
      bodies.push_back(nlohmann::json::parse(body));
      return true;
    };
    options.loadDistinctId = [] { return std::string("anon"); };
    options.storeDistinctId = [](const std::string&) {};
    options.outboxPath = folder / "outbox.db";
    options.idleWait = std::chrono::hours(1);
    options.privacyMode = c.privacyMode;
    // Declared before the rig, so it outlives the controller that holds a reference to it.
    PostHogMetrics client({"project-key", "https://events.example", "dev", "test", true, ""}, options);
    OnboardingRig rig;
    // Binding and controller are made by hand, so that the events go to this client and not to the
    // rig's recording metrics.
    rig.binding = AccountPreferenceBindingCoordinator::create(rig.authentication, rig.preferences, "test");
    rig.controller = OnboardingController::create(rig.authentication, rig.preferences, rig.preferences, client, rig.ui);
    rig.signIn("user_a");
    rig.controller->selectHotkey(RecordingShortcut{{{0x38, 1, 0}}});
    rig.controller->advance(1);
    rig.controller->finishDictationPractice("said this");
    rig.controller->finishEditingPractice("and that");
    // Destroying the controller in mid-run ends its session, so the last event is handed over
    // before the flush.
    rig.controller.reset();
    // Has to come before the bodies are read; without it they might not have been sent yet.
    client.flushAndWait(10'000);
    std::lock_guard lock(mutex);
    // Without this count the test would pass when neither practice event was sent at all.
    int seen = 0;
    for (const auto& body : bodies) {
      for (const auto& event : body["batch"]) {
        const std::string name = event["event"];
        // Other events carry no transcript and would say nothing about the filter.
        if (name != "onboarding_voiceinput_completed" && name != "onboarding_voiceedit_completed") continue;
        ++seen;
        // Only the transcript is held back: the event itself is expected in all three cases, with
        // its session id.
        EXPECT_EQ(event["properties"].contains("transcript"), c.sent) << name;
        EXPECT_TRUE(event["properties"].contains("onboarding_session_id")) << name;
      }
    }
    EXPECT_EQ(seen, 2);
  }
}

}  // namespace
}  // namespace murmurquill
