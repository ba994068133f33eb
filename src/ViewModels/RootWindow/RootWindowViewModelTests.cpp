/*
 * Drives a RootWindowViewModel through scripted authentication, onboarding and runtime sources and
 * checks both the state it holds and how often it publishes. The fixture builds the model first
 * and registers a recorder afterwards, so a recorded state comes from a notification or command
 * and not from construction. The tests then publish through a source or call the model, and
 * compare the recorder's last entry and its count. Publication happens inside the call, so nothing
 * here waits or pumps.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"

namespace murmurquill {
namespace {

using namespace root_window_testing;

// The sources are fixture members, so they outlive the models made in the test bodies, as create()
// requires. Tests that need a particular starting state set a source's current value before
// make(), because the model reads it while it is being created.
class RootWindowViewModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<RootWindowViewModel> make(bool withRuntime = true) {
    // A null runtime pointer stands for an application without a runtime coordinator. The recorder
    // registers only after create() returns, so its count starts with the first publication after
    // construction.
    auto model = RootWindowViewModel::create(authentication, onboarding, localizer, withRuntime ? &runtime : nullptr);
    connection = model->addObserver(recorder);
    return model;
  }
  void signIn(OnboardingState state) {
    onboarding.current = state;
    authentication.publish(snapshotIn(AuthenticationState::signedIn));
  }

  testing::ScriptedAuthenticationStateSource authentication;
  ScriptedOnboarding onboarding;
  ScriptedRuntimePhase runtime;
  KeyLocalizer localizer;
  // The model takes the observer as a weak pointer, so the fixture has to own the recorder for it
  // to keep receiving states.
  std::shared_ptr<RootStateRecorder> recorder = std::make_shared<RootStateRecorder>();
  // Each make() overwrites this, so it holds the registration with the newest model only.
  ObserverConnection connection;
};

TEST_F(RootWindowViewModelTest, ContentFollowsAuthenticationAndOnboarding) {
  struct Case {
    const char* name;
    // A plain integer rather than the enumeration, so that codes with no enumerator, such as 8 and
    // -1, can go through the same table.
    std::int32_t authentication;
    OnboardingState onboarding;
    RootWindowContent content;
    std::optional<std::int32_t> progress;
  };
  // In phase 3 the expected progress is (step + 1) * 20: step 0 gives 20, step 1 gives 40 and step
  // 4 gives 100. Phase 2 expects 0 while the sign-in page is still up, which differs from no
  // progress at all. Codes the model does not know fall back to the sign-in progress.
  const std::vector<Case> cases = {
      {"restoring", 0, {4, 0}, RootWindowContent::SignInProgress, std::nullopt},
      {"signed out", 1, {4, 0}, RootWindowContent::Authentication, std::nullopt},
      {"working", 2, {0, 0}, RootWindowContent::Authentication, std::nullopt},
      {"awaiting input", 3, {0, 0}, RootWindowContent::Authentication, std::nullopt},
      {"unsupported", 6, {0, 0}, RootWindowContent::Authentication, std::nullopt},
      {"failed", 7, {0, 0}, RootWindowContent::Authentication, std::nullopt},
      {"signed in, not started", 5, {0, 0}, RootWindowContent::Authentication, std::nullopt},
      {"signed in, welcome back", 5, {2, 3}, RootWindowContent::Authentication, 0},
      {"signed in, step 1", 5, {3, 1}, RootWindowContent::Onboarding, 40},
      {"signed in, step 4", 5, {3, 4}, RootWindowContent::Onboarding, 100},
      {"signed in, completed", 5, {4, 0}, RootWindowContent::Main, std::nullopt},
      {"signing out keeps main", 4, {4, 0}, RootWindowContent::Main, std::nullopt},
      {"signing out keeps onboarding", 4, {3, 0}, RootWindowContent::Onboarding, 20},
      {"unknown code", 8, {4, 0}, RootWindowContent::SignInProgress, std::nullopt},
      {"negative code", -1, {4, 0}, RootWindowContent::SignInProgress, std::nullopt},
      {"signed in, unknown phase", 5, {5, 0}, RootWindowContent::SignInProgress, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthenticationSnapshot snapshot = snapshotIn(static_cast<AuthenticationState>(c.authentication));
    // Puts the source back to a default snapshot without notifying, so each model starts from the
    // sign-in progress instead of the previous case's state. The case's own snapshot then arrives
    // as the one notification that is counted.
    authentication.setSilently(AuthenticationSnapshot{});
    onboarding.current = c.onboarding;
    recorder->states.clear();
    auto model = make();
    authentication.publish(snapshot);
    ASSERT_EQ(recorder->states.size(), 1U) << "every authentication notification publishes";
    const RootWindowUiState& state = recorder->states.back();
    EXPECT_EQ(state.content, c.content);
    EXPECT_EQ(state.onboardingProgress, c.progress);
    EXPECT_EQ(state.signInProgressName.has_value(), c.content == RootWindowContent::SignInProgress);
    // The number starts at 0 with the sign-in progress. A case that stays there keeps 0, and a
    // case that moves to another kind of content makes exactly one change and reads 1.
    EXPECT_EQ(state.contentCommand, c.content == RootWindowContent::SignInProgress ? 0U : 1U);
    EXPECT_FALSE(state.welcome);
  }
}

TEST_F(RootWindowViewModelTest, ContentCommandRisesOncePerChangeOfKind) {
  onboarding.current = {4, 0};
  auto model = make();
  EXPECT_EQ(model->uiState().contentCommand, 0U);
  EXPECT_EQ(model->uiState().signInProgressName, std::u16string(applicationDisplayName()));
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  authentication.publish(snapshotIn(AuthenticationState::failed));
  EXPECT_EQ(model->uiState().contentCommand, 1U) << "the same kind again keeps the number";
  // The same notification has two outcomes depending on what is up: from the sign-in page it
  // changes nothing, while from the main content further down it returns to the sign-in progress.
  authentication.publish(snapshotIn(AuthenticationState::restoring));
  EXPECT_EQ(model->uiState().content, RootWindowContent::Authentication) << "a restore keeps the sign-in page up";
  EXPECT_EQ(model->uiState().contentCommand, 1U);
  authentication.publish(snapshotIn(AuthenticationState::signedIn));
  EXPECT_EQ(model->uiState().content, RootWindowContent::Main);
  EXPECT_EQ(model->uiState().contentCommand, 2U);
  authentication.publish(snapshotIn(AuthenticationState::restoring));
  EXPECT_EQ(model->uiState().content, RootWindowContent::SignInProgress);
  EXPECT_TRUE(model->uiState().signInProgressName);
  // Five notifications give five publications, including the two that left the content and its
  // number as they were.
  EXPECT_EQ(recorder->states.size(), 5U);
}

TEST_F(RootWindowViewModelTest, OnboardingNotificationsPublishAndMoveTheProgress) {
  onboarding.current = {3, 0};
  auto model = make();
  authentication.publish(snapshotIn(AuthenticationState::signedIn));
  EXPECT_EQ(model->uiState().onboardingProgress, 20);
  onboarding.publish({3, 2});
  EXPECT_EQ(model->uiState().onboardingProgress, 60);
  onboarding.publish({3, 2});
  // One publication for the sign-in and one for each of the two identical onboarding states.
  EXPECT_EQ(recorder->states.size(), 3U) << "a repeated onboarding state still publishes";
  onboarding.publish({4, 0});
  EXPECT_EQ(model->uiState().content, RootWindowContent::Main);
  EXPECT_FALSE(model->uiState().onboardingProgress);
}

TEST_F(RootWindowViewModelTest, UpdateIndicatorFollowsTheLauncherKind) {
  struct Case {
    const char* kind;
    bool ready, downloading, installing;
  };
  // Kinds are matched exactly and with case: "ReadyToInstall" and "ready" clear all three flags,
  // just as an empty kind does.
  const std::vector<Case> cases = {{"readyToInstall", true, false, false}, {"downloading", false, true, false},
                                   {"installing", false, false, true},     {"ReadyToInstall", false, false, false},
                                   {"ready", false, false, false},         {"", false, false, false},
                                   {"none", false, false, false}};
  auto model = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Starting each case from a ready update proves that the next kind clears the old flag. For
    // the first case it also shows that repeating a kind still publishes.
    model->setApplicationUpdateState("readyToInstall");
    const auto before = recorder->states.size();
    model->setApplicationUpdateState(c.kind);
    ASSERT_EQ(recorder->states.size(), before + 1);
    EXPECT_EQ(recorder->states.back().updateReady, c.ready);
    EXPECT_EQ(recorder->states.back().updateDownloading, c.downloading);
    EXPECT_EQ(recorder->states.back().updateInstalling, c.installing);
  }
  // The localizer answers with the key itself, so these checks pin which string the model asks
  // for.
  EXPECT_EQ(model->uiState().updateButtonLabel, u"ApplicationUpdate_Button");
  EXPECT_EQ(model->uiState().updateDownloadingAccessibleName, u"ApplicationUpdate_DownloadingAccessible");
}

// The update the user asked for was fetched again (its files failed their check at installation):
// a notice says so while it downloads and once it is ready again; it goes with the launcher's word.
TEST_F(RootWindowViewModelTest, AnUpdateDownloadedAgainSaysWhy) {
  struct Case {
    const char* kind;
    bool again;
    std::u16string notice;
  };
  const Case cases[] = {
      {"downloading", true, u"ApplicationUpdate_DownloadingAgain"},
      {"readyToInstall", true, u"ApplicationUpdate_DownloadedAgain"},
      {"installing", true, u""},
      {"idle", true, u""},
      {"downloading", false, u""},
      {"readyToInstall", false, u""},
  };
  auto model = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.again ? " again" : ""));
    // The flag is set before the kind, and setting a kind publishes even when nothing changed, so
    // the last recorded state reflects both values of the case.
    model->setApplicationUpdateDownloadingAgain(c.again);
    model->setApplicationUpdateState(c.kind);
    EXPECT_EQ(recorder->states.back().updateNotice, c.notice);
  }
  // The launcher's word alone changes the notice of the kind shown, and publishes only a change.
  model->setApplicationUpdateState("downloading");
  // The table ended with the flag off, so switching it on here is a real change and adds one
  // state; the second identical call adds none.
  const auto before = recorder->states.size();
  model->setApplicationUpdateDownloadingAgain(true);
  ASSERT_EQ(recorder->states.size(), before + 1);
  EXPECT_EQ(recorder->states.back().updateNotice, u"ApplicationUpdate_DownloadingAgain");
  model->setApplicationUpdateDownloadingAgain(true);
  EXPECT_EQ(recorder->states.size(), before + 1);
}

TEST_F(RootWindowViewModelTest, OnlyAChangeOfRunningPublishes) {
  auto model = make();
  // None of these phases is "running", which is also where the model starts, so four notifications
  // yield no publication.
  for (auto phase : {AuthenticatedRuntimeState::starting, AuthenticatedRuntimeState::failed,
                     AuthenticatedRuntimeState::stopping, AuthenticatedRuntimeState::stopped}) {
    runtime.publish(phase);
  }
  EXPECT_TRUE(recorder->states.empty());
  runtime.publish(AuthenticatedRuntimeState::running);
  runtime.publish(AuthenticatedRuntimeState::running);
  ASSERT_EQ(recorder->states.size(), 1U);
  EXPECT_TRUE(recorder->states.back().runtimeRunning);
  runtime.publish(AuthenticatedRuntimeState::stopping);
  ASSERT_EQ(recorder->states.size(), 2U);
  EXPECT_FALSE(recorder->states.back().runtimeRunning);
}

TEST_F(RootWindowViewModelTest, RuntimeAlreadyRunningAtCreationIsSeenAndNoCoordinatorNeverIs) {
  runtime.current = AuthenticatedRuntimeState::running;
  // The phase is read at creation, without any notification. The temporary model lives until the
  // end of this statement.
  EXPECT_TRUE(make()->uiState().runtimeRunning);
  auto without = make(false);
  // For a model attached to the source these two calls would flip "running" on, so a false result
  // shows that it never registered.
  runtime.publish(AuthenticatedRuntimeState::stopped);
  runtime.publish(AuthenticatedRuntimeState::running);
  EXPECT_FALSE(without->uiState().runtimeRunning);
}

TEST_F(RootWindowViewModelTest, WelcomeContinueIsRefusedWhileNoWelcomeShows) {
  auto model = make();
  authentication.publish(snapshotIn(AuthenticationState::signedOut));
  const auto before = recorder->states.size();
  // The current number is 1, so 0 is old, 2 has not been issued, and 1 is refused because the
  // sign-in page is showing instead of the welcome screen.
  for (std::uint64_t command : {0U, 1U, 2U}) {
    try {
      model->continueFromWelcome(command);
      ADD_FAILURE() << "accepted " << command;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Stale Root Window content command");
    }
  }
  // A refused command must leave no trace: no publication and no new content number.
  EXPECT_EQ(recorder->states.size(), before);
  EXPECT_EQ(model->uiState().contentCommand, 1U);
}

TEST_F(RootWindowViewModelTest, DestructionLeavesEverySource) {
  auto model = make();
  // This is the test's only strong reference, so the model is destroyed here while the sources and
  // the recorder live on. The publications that follow must neither reach it nor keep it alive.
  model.reset();
  authentication.publish(snapshotIn(AuthenticationState::signedIn));
  onboarding.publish({3, 0});
  runtime.publish(AuthenticatedRuntimeState::running);
  EXPECT_TRUE(recorder->states.empty());
}

}  // namespace
}  // namespace murmurquill
