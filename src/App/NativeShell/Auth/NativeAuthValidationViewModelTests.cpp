/*
 * Drives the real view model against a fake host, a scripted service and two hand-run executors,
 * and checks the states and effects it publishes. A test scripts the service, sends a host state
 * or an action, and may inspect what was published at once. It then calls settle() so that the
 * worker makes the service calls and the UI executor applies their replies. That gap between
 * sending and settling is what lets the tests place a cancel, a host reset or a close in the
 * middle of a step. Expected texts are resource keys, because the rig's localizer yields keys in
 * place of translations.
 */
#include "App/NativeShell/Auth/NativeAuthValidationViewModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "App/NativeShell/Auth/NativeAuthValidationTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using namespace auth_validation_testing;

// Keeps states and effects apart, so that a test can see an effect that came without a new state,
// as a cancel during a running step does.
class StateRecorder final : public INativeAuthValidationObserver {
 public:
  // Stores a copy of each state, so earlier entries stay as they were published while the view
  // model moves on.
  void onNativeAuthValidationChanged(const NativeAuthValidationState& state) override { states.push_back(state); }
  void onNativeAuthValidationEffect(NativeAuthValidationEffect effect) override {
    if (effect == NativeAuthValidationEffect::clearSecretInputs) ++clears;
  }
  std::vector<NativeAuthValidationState> states;
  int clears = 0;
};

// Member order matters: members are destroyed in reverse, so the connection goes first and the
// rig's hold on the model next, ahead of the service, host, localizer and executors the model was
// created with. A new member that the model uses belongs above it.
struct ValidationRig {
  ValidationRig() {
    // The UI executor is tied to the test's thread before the model is created on it, and settle()
    // later runs the UI work on that same thread.
    ui.bindToCurrentThread();
    model = NativeAuthValidationViewModel::create(host, authenticationValidationPort(service), ui, worker, localizer);
    connection = model->addObserver(recorder);
  }
  // Reaches the model through the observer the fake host holds weakly, so the model must be alive
  // and registered; lock() would otherwise give null.
  void hostState(std::int32_t state) { host->observer.lock()->onHostStateChanged(state); }
  // Runs the worker's calls and the UI thread's results until both are idle.
  void settle() {
    // The sum runs both executors on each pass, with no short circuit, and the loop ends only when
    // neither had work. A worker call that posts a UI result, which in turn queues more worker
    // work, is thus followed to its end in whichever order the two operands are evaluated.
    while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }
  // The host becomes ready and its automatic restore ends.
  void ready() {
    hostState(1);
    settle();
  }
  void run(NativeAuthAction action, NativeAuthInput input = {}) { model->run(action, std::move(input)); }
  // Needs at least one published state, since back() on an empty vector is undefined. Creating the
  // rig publishes nothing, so tests call this only after ready() or hostState().
  const NativeAuthValidationState& last() const { return recorder->states.back(); }
  std::string status() const { return platform::utf16ToUtf8OrThrow(last().progress.statusText); }
  std::size_t published() const { return recorder->states.size(); }

  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  KeyLocalizer localizer;
  std::shared_ptr<FakeValidationHost> host = std::make_shared<FakeValidationHost>();
  ScriptedValidationService service;
  std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
  std::shared_ptr<NativeAuthValidationViewModel> model;
  ObserverConnection connection;
};

TEST(NativeAuthValidationViewModel, WaitsForTheHostThenRestoresTheSession) {
  ValidationRig rig;
  // Read from the model itself, because the recorder has no state yet: subscribing does not replay
  // the current one.
  const NativeAuthValidationState& first = rig.model->state();
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.progress.statusText), "SignIn_InProgress");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.texts.headline), "Authentication_Headline");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.texts.cancelLabel), "Common_Cancel");
  // Twelve labels fill the indices 0 to 11. The refusal test further down uses -1 and 12, the
  // values just outside that range.
  ASSERT_EQ(first.texts.actionLabels.size(), 12u);
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.texts.actionLabels[0]), "Common_Retry");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.texts.actionLabels[11]), "Common_SignOut");
  EXPECT_FALSE(first.progress.busy || first.progress.hostReady || first.bootstrap.completed ||
               first.bootstrap.succeeded);

  EXPECT_EQ(rig.recorder->clears, 0);

  // Refused, not postponed: the call list checked after the restore holds "restoreSession" alone,
  // so this sign-out did not wait for the host.
  rig.run(NativeAuthAction::signOut);
  rig.settle();
  EXPECT_EQ(rig.published(), 0u) << "nothing runs before the host is ready";
  EXPECT_TRUE(rig.service.calls.empty());

  rig.service.restore = {RestoreSessionStatus::signedIn, "user_1", profileOf("ann@example.com")};
  // Only queues the restore. The busy state is published within this call, before the service has
  // been asked, which is why one state is expected ahead of settle().
  rig.hostState(1);
  ASSERT_EQ(rig.published(), 1u);
  EXPECT_TRUE(rig.last().progress.busy);
  EXPECT_TRUE(rig.last().progress.hostReady);
  rig.settle();
  EXPECT_EQ(rig.service.calls, std::vector<std::string>{"restoreSession"});
  EXPECT_EQ(rig.status(), "MyAccount_ConnectedAccountConnected");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(rig.last().account.email), "ann@example.com");
  EXPECT_TRUE(rig.last().bootstrap.completed && rig.last().bootstrap.succeeded);
  EXPECT_FALSE(rig.last().progress.busy);
  EXPECT_EQ(rig.recorder->clears, 1) << "once as the restore began, not again as it ended";

  rig.ready();  // a second ready with the first restore done restores again
  EXPECT_EQ(rig.service.calls.size(), 2u);
}

// The status text and the bootstrap result are separate answers. Finding no session counts as
// success, since the start-up question was answered, while a network, configuration or other
// failure completes the bootstrap without success.
TEST(NativeAuthValidationViewModel, RestoreRepliesSetTheBootstrapFlags) {
  struct Case {
    RestoreSessionStatus status;
    const char* key;
    bool succeeded;
  };
  const Case cases[] = {
      {RestoreSessionStatus::noSession, "Common_SignIn", true},
      {RestoreSessionStatus::network, "SignIn_ErrorNetwork", false},
      {RestoreSessionStatus::configuration, "Common_ErrorGeneric", false},
      {RestoreSessionStatus::failed, "Common_ErrorGeneric", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ValidationRig rig;
    // A profile is supplied although none of these statuses is signedIn, so the empty account line
    // shows that the status decides and the profile is then ignored.
    rig.service.restore = {c.status, std::nullopt, profileOf("ignored@example.com")};
    rig.ready();
    EXPECT_EQ(rig.status(), c.key);
    EXPECT_TRUE(rig.last().account.email.empty());
    EXPECT_TRUE(rig.last().bootstrap.completed);
    EXPECT_EQ(rig.last().bootstrap.succeeded, c.succeeded);
  }
}

// Runs one step per case from the same signed-in start and compares the final status key and
// account line. A new reply status needs a row here with both values.
TEST(NativeAuthValidationViewModel, EveryReplyMapsToItsKeyAndAccountLine) {
  using Apply = std::function<void(ScriptedValidationService&)>;
  struct Case {
    const char* name;
    NativeAuthAction action;
    Apply script;
    const char* key;
    const char* account;  // after the step; the restore left "before@example.com", and the sign-in
                          // and code-sending steps empty it as they start
  };
  // The returned script runs later, inside the loop, so it captures status and failure by value;
  // references to these parameters would dangle by then.
  const auto interactive = [](InteractiveAuthenticationStatus status, std::optional<AuthenticationFailure> failure) {
    return [=](ScriptedValidationService& s) {
      // Only the status and the failure are set and the remaining fields stay empty, so a signedIn
      // reply built here has no profile and its case expects an empty account line.
      s.interactive = {status, failure, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    };
  };
  const auto signIn = [](SignInStatus status) {
    return [=](ScriptedValidationService& s) { s.signIn.status = status; };
  };
  const std::vector<Case> cases = {
      {"password signed in", NativeAuthAction::signInWithPassword,
       [](auto& s) {
         s.signIn = {SignInStatus::signedIn, "user_1", profileOf("new@example.com"), "sess_1", {}, false};
       },
       "MyAccount_ConnectedAccountConnected", "new@example.com"},
      {"second factor", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::needsSecondFactor),
       "SecondFactor_TotpHeadline", ""},
      {"cancelled", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::authorizationCancelled), "Common_Cancel",
       ""},
      {"unsupported", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::unsupportedRequirements),
       "SignIn_ErrorUnsupportedRequirements", ""},
      {"invalid credentials empties the line first", NativeAuthAction::signInWithPassword,
       signIn(SignInStatus::invalidCredentials), "SignIn_ErrorInvalidCredentials", ""},
      {"network", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::network), "SignIn_ErrorNetwork", ""},
      {"other sign-in failure", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::sessionToken),
       "Common_ErrorGeneric", ""},
      {"code sent", NativeAuthAction::beginEmailCodeSignIn,
       interactive(InteractiveAuthenticationStatus::emailCodeSent, std::nullopt), "Verification_Headline", ""},
      {"needs a second factor", NativeAuthAction::verifyEmailCode,
       interactive(InteractiveAuthenticationStatus::needsSecondFactor, std::nullopt), "SecondFactor_TotpHeadline",
       "before@example.com"},
      {"needs a new password", NativeAuthAction::verifyEmailCode,
       interactive(InteractiveAuthenticationStatus::needsNewPassword, std::nullopt), "PasswordReset_NewHeadline",
       "before@example.com"},
      {"failed with a code", NativeAuthAction::setNewPassword,
       interactive(InteractiveAuthenticationStatus::failed, AuthenticationFailure::passwordTooShort),
       "PasswordReset_ErrorWeakPassword", "before@example.com"},
      {"failed without a code", NativeAuthAction::verifySecondFactor,
       interactive(InteractiveAuthenticationStatus::failed, std::nullopt), "Common_ErrorGeneric", "before@example.com"},
      {"interactive signed in without a profile", NativeAuthAction::verifySecondFactor,
       interactive(InteractiveAuthenticationStatus::signedIn, std::nullopt), "MyAccount_ConnectedAccountConnected", ""},
      {"profile updated", NativeAuthAction::updateProfile,
       [](auto& s) {
         s.profileUpdate = {AccountProfileUpdateStatus::updated, profileOf("named@example.com")};
       },
       "MyAccount_ConnectedAccountConnected", "named@example.com"},
      {"profile update failed without a profile", NativeAuthAction::updateProfile,
       [](auto& s) {
         s.profileUpdate = {AccountProfileUpdateStatus::network, std::nullopt};
       },
       "Common_ErrorGeneric", ""},
      {"signed out", NativeAuthAction::signOut, [](auto& s) { s.signOutResult.status = SignOutStatus::signedOut; },
       "Common_SignIn", ""},
      {"sign-out still active", NativeAuthAction::signOut,
       [](auto& s) { s.signOutResult.status = SignOutStatus::sessionStillActive; }, "Common_ErrorGeneric",
       "before@example.com"},
      {"a call that throws", NativeAuthAction::resendEmailCode, [](auto& s) { s.throws = true; }, "Common_ErrorGeneric",
       "before@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValidationRig rig;
    // A known address is in place before each step, so a line the step kept can be told from one
    // it emptied or replaced.
    rig.service.restore = {RestoreSessionStatus::signedIn, "user_1", profileOf("before@example.com")};
    rig.ready();
    // Applied after ready(), so that a script such as throws = true meets the step under test and
    // not the restore.
    c.script(rig.service);
    // Every case gets the same filled input, so differences in the outcome come from the action
    // and the scripted reply.
    rig.run(c.action, inputOf("e@example.com", "pw", "123456", "Ann Lee"));
    rig.settle();
    EXPECT_EQ(rig.status(), c.key);
    EXPECT_EQ(platform::utf16ToUtf8OrThrow(rig.last().account.email), c.account);
    EXPECT_FALSE(rig.last().progress.busy);
    EXPECT_TRUE(rig.last().bootstrap.succeeded) << "only a restore or the host changes the bootstrap flags";
  }
}

// Runs the steps on one rig in a deliberate order, because the purpose of a code depends on the
// flow begun before it. Moving a step changes the expected purposes.
TEST(NativeAuthValidationViewModel, InputsReachTheOperationTheyBelongTo) {
  ValidationRig rig;
  rig.ready();
  const auto step = [&](NativeAuthAction action, NativeAuthInput input) {
    rig.run(action, std::move(input));
    rig.settle();
  };
  // No code-sending step has run yet, so this code counts as one for signing in.
  step(NativeAuthAction::verifyEmailCode, inputOf("", "", "111", ""));
  step(NativeAuthAction::signUpWithEmail, inputOf("a@b.c", "secret", "", "Ann Lee"));
  step(NativeAuthAction::resendEmailCode, {});
  step(NativeAuthAction::beginPasswordReset, inputOf("a@b.c", "", "", ""));
  // The same action as the first step, but now after beginPasswordReset, so its purpose is
  // passwordReset.
  step(NativeAuthAction::verifyEmailCode, inputOf("", "", "222", ""));
  step(NativeAuthAction::updateProfile, inputOf("", "", "", "Ann"));
  // The name is split at its first space: "Ann Marie Lee" gives "Ann" and "Marie Lee", and the
  // single word "Ann" of the step before gives an empty last name.
  step(NativeAuthAction::updateProfile, inputOf("", "", "", "Ann Marie Lee"));
  step(NativeAuthAction::signInWithPassword, inputOf("a@b.c", "pw", "", ""));
  EXPECT_EQ(rig.service.purposes, (std::vector<EmailCodePurpose>{EmailCodePurpose::signIn, EmailCodePurpose::signUp,
                                                                 EmailCodePurpose::passwordReset}));
  // Eight steps leave seven entries, because resendEmailCode is run with an empty input and adds
  // none.
  EXPECT_EQ(rig.service.seen, (std::vector<std::string>{"111", "a@b.c/secret/Ann Lee", "a@b.c", "222", "Ann|",
                                                        "Ann|Marie Lee", "a@b.c/pw"}));
  // One clearing for the automatic restore and one for each of the eight steps make nine; a
  // clearing at the end of steps as well would raise the count.
  EXPECT_EQ(rig.recorder->clears, 9) << "each step empties the secrets as it starts, never as it ends";
}

// A refused step has no effect at all: no state, no clearing of secrets and no service call,
// neither now nor once the running step ends.
TEST(NativeAuthValidationViewModel, StepsAreRefusedWhileBusyOrWithoutAnAction) {
  ValidationRig rig;
  rig.ready();
  const std::size_t before = rig.published();
  rig.run(static_cast<NativeAuthAction>(-1));
  // The actions end at 11, so 12 is the first number past them.
  rig.run(static_cast<NativeAuthAction>(12));
  EXPECT_EQ(rig.published(), before) << "nothing selected, or no such action";

  rig.run(NativeAuthAction::signOut);
  ASSERT_EQ(rig.published(), before + 1);
  EXPECT_TRUE(rig.last().progress.busy);
  // The restore cleared once and the sign-out once. The two invalid actions before it added
  // nothing.
  EXPECT_EQ(rig.recorder->clears, 2) << "the secret inputs empty at once";
  rig.run(NativeAuthAction::signInWithGoogle);
  rig.hostState(1);  // ready again while busy: no restore, nothing published
  EXPECT_EQ(rig.published(), before + 1);
  rig.settle();
  // Checked after settling, so neither the Google sign-in nor the second ready was put aside to
  // run after the sign-out.
  EXPECT_EQ(rig.service.calls, (std::vector<std::string>{"restoreSession", "signOut"}));
}

TEST(NativeAuthValidationViewModel, AnUnchangedStateIsNotPublishedButItsEffectStillIs) {
  ValidationRig rig;
  rig.ready();
  // The first refusal puts the error on display; the count is taken after it, so that only the
  // repetition is measured.
  rig.model->refuseUnreadableInput();
  const std::size_t shown = rig.published();
  rig.model->refuseUnreadableInput();
  EXPECT_EQ(rig.published(), shown) << "the same error twice is one state";

  rig.run(NativeAuthAction::signInWithGoogle);
  // Taken before any settle(), so the sign-in is still queued and the model still busy when
  // cancel() arrives.
  const std::size_t busy = rig.published();
  const int clears = rig.recorder->clears;
  rig.model->cancel();  // still busy, still in progress: the state is the same
  EXPECT_EQ(rig.published(), busy);
  EXPECT_EQ(rig.recorder->clears, clears + 1) << "the cancellation still empties the secrets";
}

// The draft belongs to the published state, not to the secret inputs, so it outlives a step, while
// equal edits and edits after close publish nothing.
TEST(NativeAuthValidationViewModel, TheTypedEmailIsKeptInTheDraftAcrossSteps) {
  ValidationRig rig;
  rig.ready();
  const std::size_t before = rig.published();
  rig.model->editEmail(u"ann@example.com");
  ASSERT_EQ(rig.published(), before + 1);
  EXPECT_EQ(rig.last().draft.email, u"ann@example.com");
  rig.model->editEmail(u"ann@example.com");
  EXPECT_EQ(rig.published(), before + 1) << "the same draft is not published again";
  rig.run(NativeAuthAction::signInWithGoogle);
  rig.settle();
  EXPECT_EQ(rig.last().draft.email, u"ann@example.com") << "a step and its secrets' clearing keep the e-mail";
  rig.model->close();
  // Counted after close(), so that only the late edit is measured.
  const std::size_t closed = rig.published();
  rig.model->editEmail(u"late@example.com");
  EXPECT_EQ(rig.published(), closed);
}

// Sets the host back while the step is still queued on the worker. The step cannot be withdrawn
// from the queue, so it runs with its stop requested, its reply is dropped and the session it
// opened is handed back.
TEST(NativeAuthValidationViewModel, AHostResetStopsTheStepAndItsLateSessionIsDiscarded) {
  ValidationRig rig;
  rig.ready();
  rig.service.signIn = {SignInStatus::signedIn, "user_1", profileOf("late@example.com"), "sess_late", {}, false};
  rig.run(NativeAuthAction::signInWithPassword, inputOf("a@b.c", "pw", "", ""));
  // State 0 means the host is starting again. It takes effect within the call: busy ends although
  // the worker has not yet run the step.
  rig.hostState(0);
  EXPECT_FALSE(rig.last().progress.busy);
  EXPECT_FALSE(rig.last().progress.hostReady);
  // Three clearings: the restore, the start of the password sign-in and this reset.
  EXPECT_EQ(rig.recorder->clears, 3) << "a restarting host empties the secrets";
  // Goes back to false because the restarted host has yet to restore a session, so the earlier
  // bootstrap result no longer counts.
  EXPECT_FALSE(rig.last().bootstrap.completed);
  EXPECT_EQ(rig.status(), "SignIn_InProgress");
  const std::size_t shown = rig.published();
  rig.settle();
  // Index 0 is the restore and index 1 the password sign-in.
  EXPECT_EQ(rig.service.stopsAtCall[1], true) << "the step ran with its stop already requested";
  EXPECT_EQ(rig.published(), shown) << "the late reply is never shown";
  // The session was really opened by the service, so ignoring the reply would leave it active with
  // nobody holding it.
  EXPECT_EQ(rig.service.discarded, std::vector<std::string>{"sess_late"});

  rig.hostState(3);  // failed
  // A stopped host brings no further restore, so the bootstrap is marked complete and failed; left
  // incomplete, anyone waiting for it would go on waiting.
  EXPECT_TRUE(rig.last().bootstrap.completed);
  EXPECT_FALSE(rig.last().bootstrap.succeeded);
  EXPECT_EQ(rig.status(), "Common_ErrorGeneric");
}

// Cancelling has two stages. The host is told to end the browser sign-in at once, but the model
// stays busy until the worker has finished the step and abandoned the flow.
TEST(NativeAuthValidationViewModel, CancelEndsTheBrowserSignInAndShowsCancelOnceAbandoned) {
  ValidationRig rig;
  rig.ready();
  // The step replies with a network error, so the final "Common_Cancel" proves that the
  // cancellation outranks the step's own reply, which would have shown "SignIn_ErrorNetwork".
  rig.service.signIn.status = SignInStatus::network;
  rig.run(NativeAuthAction::signInWithGoogle);
  rig.model->cancel();
  EXPECT_EQ(rig.host->browserCancels, 1);
  EXPECT_TRUE(rig.last().progress.busy);
  EXPECT_EQ(rig.status(), "SignIn_InProgress");
  rig.settle();
  // abandonFlow comes after the sign-in call, and only then may the model accept another step.
  EXPECT_EQ(rig.service.calls, (std::vector<std::string>{"restoreSession", "signInWithGoogle", "abandonFlow"}));
  EXPECT_EQ(rig.status(), "Common_Cancel");
  EXPECT_FALSE(rig.last().progress.busy);
}

TEST(NativeAuthValidationViewModel, CloseShutsTheHostAndNothingIsShownAfterwards) {
  ValidationRig rig;
  rig.ready();
  rig.service.signIn = {SignInStatus::signedIn, "user_1", profileOf("x@example.com"), "sess_closed", {}, false};
  rig.run(NativeAuthAction::signInWithGoogle);
  // Counted before close(), so the later comparison also shows that closing publishes no state.
  const std::size_t shown = rig.published();
  rig.model->close();
  // The second close does nothing, as the single shutdown below shows.
  rig.model->close();
  EXPECT_EQ(rig.host->shutdowns, 1);
  // The queued sign-in still runs after the close, so the executors and the service must outlive
  // it; its session is discarded like that of a reset host.
  rig.settle();
  rig.model->cancel();
  // Called on the model directly, so the closed model itself has to ignore the ready state,
  // whatever the fake host still holds.
  rig.model->onHostStateChanged(1);
  EXPECT_EQ(rig.published(), shown);
  EXPECT_EQ(rig.service.discarded, std::vector<std::string>{"sess_closed"}) << "the late session does not stay behind";
}

}  // namespace
}  // namespace murmurquill
