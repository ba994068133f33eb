// The authentication controller: restore, invalidation, sign-out and profile, and the
// interactive e-mail and password flows.

#include "Services/Authentication/AuthenticationControllerTestSupport.h"

namespace murmurquill::authtest {
namespace {

// ---- restore ---------------------------------------------------------------------------------

TEST_F(AuthenticationControllerTest, RestorePublishesRestoringThenTheOutcomeOnTheExecutor) {
  // A missing reply stands for a page that never answers, and such a restore ends as a network
  // failure. A JSON reply is an answer the service maps itself: "configuration" keeps its own
  // error, while "rateLimited", like other failures a restore does not single out, is published as
  // the general provider failure.
  struct Case {
    std::string_view name;
    std::optional<json> reply;
    State state;
    std::optional<AuthenticationFailure> error;
  };
  const Case cases[] = {
      {"signed in", signedInReply("u1"), State::signedIn, std::nullopt},
      {"no session", json{{"status", "noSession"}}, State::signedOut, std::nullopt},
      {"network", std::nullopt, State::failed, AuthenticationFailure::network},
      {"configuration", json{{"status", "failed"}, {"failure", "configuration"}}, State::failed,
       AuthenticationFailure::configuration},
      {"other failure", json{{"status", "failed"}, {"failure", "rateLimited"}}, State::failed,
       AuthenticationFailure::provider},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case builds its own set, because a controller accepts restoreSession only from its
    // initial state. C++ destroys locals in reverse order, so the controller goes before the
    // metrics, service, bridge and executor it was built from.
    TestExecutor exec;
    ScriptedClerkJsBridge b;
    ClerkJsAuthenticationService s{b};
    RecordingMetrics m;
    AuthenticationController ctl{exec, s, &m, nullptr};
    auto obs = std::make_shared<RecordingObserver>(exec);
    auto conn = ctl.addObserver(obs);
    b.reply("restoreSession", c.reply);
    ctl.restoreSession();
    ASSERT_TRUE(exec.runAndDeliver());
    const auto snapshots = obs->taken();
    // Exactly two snapshots also shows that adding an observer does not by itself deliver the
    // current state: the first one is already the restoring state. Both carry attempt 1, so
    // attempt ids start at 1 and a restore keeps its id in the outcome.
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].state, State::restoring);
    EXPECT_EQ(snapshots[0].attemptId, 1u);
    EXPECT_EQ(snapshots[1].state, c.state);
    EXPECT_EQ(snapshots[1].error, c.error);
    EXPECT_EQ(snapshots[1].operation, Op::restoreSession);
    EXPECT_EQ(snapshots[1].attemptId, 1u);
    EXPECT_EQ(snapshots[1].accountId.has_value(), c.state == State::signedIn);
    EXPECT_FALSE(obs->offExecutor);
    // What observers were last given and what a caller reads from snapshot() must be the same
    // value, so either can be used to show the state.
    EXPECT_EQ(ctl.snapshot(), snapshots[1]);
    const auto calls = m.taken();
    // A restored session identifies the user but tracks no sign-in event, since nobody signed in
    // just now. The other outcomes leave the metrics untouched.
    if (c.state == State::signedIn) {
      EXPECT_EQ(calls, std::vector<std::string>{
                           "identify u1 email=a@example.com first_name=Ada last_name=L update_channel=stable"});
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST_F(AuthenticationControllerTest, CommandsBeforeRestoreAndASecondRestoreAreDropped) {
  // The controller has not been restored yet, so it cannot tell whether there is a session, and it
  // ignores these commands. They go through the executor, so it has to run before the empty lists
  // prove anything.
  controller.signOut();
  controller.resolveEmailAuthRoute("a@example.com");
  controller.beginEmailCodeSignIn("a@example.com");
  executor.runUntilIdle();
  EXPECT_TRUE(observer->taken().empty());
  EXPECT_TRUE(bridge.calls().empty());

  // The hold keeps the first restore in flight while the executor handles the second command.
  // Without it the first could finish early, and the test would no longer cover a restore that
  // arrives during another.
  bridge.hold("restoreSession");
  controller.restoreSession();
  controller.restoreSession();
  executor.runUntilIdle();
  // The bridge is called from a worker thread, so an idle executor does not mean the call has been
  // made. The test waits for the call, sets its answer, releases it, and then waits for the result
  // to be posted back.
  ASSERT_TRUE(bridge.waitForCalls("restoreSession", 1));
  bridge.reply("restoreSession", json{{"status", "noSession"}});
  bridge.release("restoreSession");
  ASSERT_TRUE(executor.waitAndRun());
  // A single call means the second restore was dropped, not queued to run after the first.
  EXPECT_EQ(bridge.callsOf("restoreSession").size(), 1u);
  EXPECT_EQ(controller.snapshot().state, State::signedOut);
}

TEST_F(AuthenticationControllerTest, RetryRestartsOnlyAFailedRestoreWithANewAttempt) {
  // The unanswered restore ends in the failed state as attempt 1. The retry is accepted from there
  // and runs as attempt 2, so a late result of the first attempt could not be taken for its own.
  restoreTo(std::nullopt);
  bridge.reply("restoreSession", json{{"status", "noSession"}});
  controller.retrySessionRestore();
  runAndDeliver();
  const auto snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].attemptId, 2u);
  EXPECT_EQ(snapshots[1].state, State::signedOut);

  // The state is now signed out, not failed, so this retry does nothing. The call count stays at
  // 2: the failed restore and the one retry that was accepted.
  controller.retrySessionRestore();
  executor.runUntilIdle();
  EXPECT_TRUE(observer->taken().empty());
  EXPECT_EQ(bridge.callsOf("restoreSession").size(), 2u);
}

// ---- invalidation ------------------------------------------------------------------------------

TEST_F(AuthenticationControllerTest, TokenSignedOutReplyExpiresTheSessionAndStopsTheRunningCall) {
  // The restore is held so that it is still running when the token request reports the lost
  // session. The invalidation then has real work to stop, not just a state to change.
  bridge.hold("restoreSession");
  controller.restoreSession();
  executor.runUntilIdle();
  ASSERT_TRUE(bridge.waitForCalls("restoreSession", 1));
  // Taking the snapshots empties the observer. This drops the restoring snapshot, so the count of
  // one below covers only the invalidation.
  observer->taken();

  bridge.reply("getToken", json{{"status", "signedOut"}});
  // The token is requested off the executor, as a backend client would do it. The thread is joined
  // before the executor runs, so getToken must return without waiting for the invalidation to be
  // handled; an implementation that waited would hang here.
  std::thread backend([&] { EXPECT_FALSE(service.getToken()); });
  backend.join();
  ASSERT_TRUE(executor.waitAndRun());
  const auto snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].state, State::failed);
  EXPECT_EQ(snapshots[0].error, AuthenticationFailure::sessionExpired);
  EXPECT_EQ(snapshots[0].operation, Op::sessionInvalidated);
  // The restore's attempt id is cleared together with the state. No attempt is current after an
  // invalidation, so a result that still turned up for attempt 1 would have nothing to match.
  EXPECT_EQ(snapshots[0].attemptId, std::nullopt);
  EXPECT_TRUE(bridge.callsOf("restoreSession")[0].stopped);
  EXPECT_EQ(metrics.taken(), std::vector<std::string>{"reset"});

  // The stopped restore's result never arrives, and nothing else is queued.
  executor.runUntilIdle();
  EXPECT_TRUE(observer->taken().empty());
  EXPECT_EQ(controller.snapshot().error, AuthenticationFailure::sessionExpired);
}

TEST_F(AuthenticationControllerTest, InvalidationFromTheRelayEndsASignedInSession) {
  signedIn();
  // An invalidation needs no call to the page, so running the executor until idle is enough. It
  // also has no in-progress state: one snapshot takes the session straight from signed in to
  // failed.
  controller.handleSessionInvalidated();
  executor.runUntilIdle();
  const auto snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].state, State::failed);
  EXPECT_EQ(snapshots[0].error, AuthenticationFailure::sessionExpired);
  // The account id and profile must go with the session. Otherwise observers could go on showing
  // an account that can no longer be used.
  EXPECT_FALSE(snapshots[0].accountId);
  EXPECT_FALSE(snapshots[0].profile);
}

TEST_F(AuthenticationControllerTest, InvalidationAfterACleanSignOutIsNotAnExpiredSession) {
  signedIn();
  bridge.reply("signOut", json{{"status", "signedOut"}});
  controller.signOut();
  runAndDeliver();
  ASSERT_EQ(controller.snapshot().state, State::signedOut);
  observer->taken();
  // Reading the metrics also empties them, so this reset belongs to the sign-out and the later
  // empty check can show that the invalidations added no second one.
  EXPECT_EQ(metrics.taken(), std::vector<std::string>{"reset"});

  // The runtime's backend clients still ask for tokens after the page has signed out.
  bridge.reply("getToken", json{{"status", "signedOut"}});
  // The invalidation now arrives by both routes, once through a token request and once through the
  // direct call below. Neither may turn a session the user ended on purpose into an expired one.
  std::thread backend([&] { EXPECT_FALSE(service.getToken()); });
  backend.join();
  controller.handleSessionInvalidated();
  executor.runUntilIdle();
  EXPECT_TRUE(observer->taken().empty());
  EXPECT_TRUE(metrics.taken().empty());
  EXPECT_EQ(controller.snapshot().state, State::signedOut);
  EXPECT_EQ(controller.snapshot().error, std::nullopt);
  // The operation is still signOut, which shows that the snapshot was left alone and not rewritten
  // with the same state.
  EXPECT_EQ(controller.snapshot().operation, Op::signOut);

  // A later sign-in can still expire.
  bridge.reply("signInWithPassword", signedInReply("u2"));
  // Ignoring invalidations depends on the current state and is not permanent. Once u2 is signed
  // in, the same call ends the session with sessionExpired and resets the metrics again.
  controller.signInWithPassword(SignInCredentials{"a@example.com", secret("pw")});
  runAndDeliver();
  ASSERT_EQ(controller.snapshot().state, State::signedIn);
  metrics.taken();
  controller.handleSessionInvalidated();
  executor.runUntilIdle();
  EXPECT_EQ(controller.snapshot().state, State::failed);
  EXPECT_EQ(controller.snapshot().error, AuthenticationFailure::sessionExpired);
  EXPECT_EQ(metrics.taken(), std::vector<std::string>{"reset"});
}

// A page reply of the wrong shape makes the service throw on the worker thread; the operation must
// end as if the page had not answered, and the controller must take the next command.
TEST_F(AuthenticationControllerTest, MalformedRepliesEndInTheOperationsNetworkFailure) {
  // Each run needs a fresh rig because the cases leave the controller in different states. The
  // controller is declared last and so is destroyed first, while the objects it was given still
  // exist.
  struct Rig {
    TestExecutor executor;
    ScriptedClerkJsBridge bridge;
    ClerkJsAuthenticationService service{bridge};
    RecordingMetrics metrics;
    AuthenticationController controller{executor, service, &metrics, nullptr};

    // An ASSERT that fails returns only from this helper, not from the test, so the caller carries
    // on with its next step. The message tells a missing result apart from a wrong one.
    void deliver() { ASSERT_TRUE(executor.runAndDeliver()) << "the worker never delivered"; }
    void restore(json reply) {
      bridge.reply("restoreSession", std::move(reply));
      controller.restoreSession();
      deliver();
    }
    // The argument is both the bridge method to script and the choice of command:
    // "beginPasswordReset" starts a reset and any other name starts a code sign-in. Either way the
    // rig ends up waiting for an e-mailed code.
    void awaitCode(const char* begin) {
      restore(json{{"status", "noSession"}});
      bridge.reply(begin, json{{"status", "emailCodeSent"}});
      if (std::string_view(begin) == "beginPasswordReset") {
        controller.beginPasswordReset("a@example.com");
      } else {
        controller.beginEmailCodeSignIn("a@example.com");
      }
      deliver();
    }
  };
  using Step = std::function<void(Rig&)>;
  const Step none = [](Rig&) {};
  const Step signedOutFirst = [](Rig& r) { r.restore(json{{"status", "noSession"}}); };
  const Step signedInFirst = [](Rig& r) { r.restore(signedInReply("u1")); };
  // A case has two steps. The first brings the controller to a state that accepts the command; the
  // second issues the command whose page method gets the bad reply. Without the first, a command
  // such as verifySecondFactor would be dropped, and deliver would wait for a result that never
  // comes.
  struct Case {
    std::string_view name;
    Step reach;
    std::string method;
    Step command;
    State state;
    std::optional<AuthenticationFailure> error;
  };
  // Most rows expect a plain network failure. The two that start signed in differ: a failed
  // sign-out or profile update is no proof that the session has ended, so the state stays signedIn
  // and only the error reports the problem.
  const Case cases[] = {
      {"restore", none, "restoreSession", [](Rig& r) { r.controller.restoreSession(); }, State::failed,
       AuthenticationFailure::network},
      {"password sign-in", signedOutFirst, "signInWithPassword",
       [](Rig& r) {
         r.controller.signInWithPassword(SignInCredentials{"a@example.com", secret("pw")});
       },
       State::failed, AuthenticationFailure::network},
      {"route", signedOutFirst, "resolveEmailAuthRoute",
       [](Rig& r) { r.controller.resolveEmailAuthRoute("a@example.com"); }, State::failed,
       AuthenticationFailure::network},
      {"sign-up", signedOutFirst, "signUpWithEmail",
       [](Rig& r) {
         r.controller.signUpWithEmail(SignUpRequest{"a@example.com", secret("Str0ng!pw"), "Ada L"});
       },
       State::failed, AuthenticationFailure::network},
      {"code sign-in", signedOutFirst, "beginEmailCodeSignIn",
       [](Rig& r) { r.controller.beginEmailCodeSignIn("a@example.com"); }, State::failed,
       AuthenticationFailure::network},
      {"password reset", signedOutFirst, "beginPasswordReset",
       [](Rig& r) { r.controller.beginPasswordReset("a@example.com"); }, State::failed, AuthenticationFailure::network},
      {"verify code", [](Rig& r) { r.awaitCode("beginEmailCodeSignIn"); }, "verifyEmailCode",
       [](Rig& r) { r.controller.verifyEmailCode(EmailCodePurpose::signIn, secret("111")); }, State::failed,
       AuthenticationFailure::network},
      {"resend code", [](Rig& r) { r.awaitCode("beginEmailCodeSignIn"); }, "resendEmailCode",
       [](Rig& r) { r.controller.resendEmailCode(EmailCodePurpose::signIn); }, State::failed,
       AuthenticationFailure::network},
      {"second factor",
       [](Rig& r) {
         // The second-factor challenge exists only after a password sign-in that the page answers
         // with needsSecondFactor, and that sign-in is accepted only after the restore has
         // finished. Each step is delivered before the next one starts.
         r.restore(json{{"status", "noSession"}});
         r.bridge.reply("signInWithPassword", json{{"status", "needsSecondFactor"}, {"strategy", "totp"}});
         r.controller.signInWithPassword(SignInCredentials{"a@example.com", secret("pw")});
         r.deliver();
       },
       "verifySecondFactor", [](Rig& r) { r.controller.verifySecondFactor(secret("123")); }, State::failed,
       AuthenticationFailure::network},
      {"new password",
       [](Rig& r) {
         // A new password is accepted only at the end of a reset: the code is sent, then verified,
         // and the page answers needsNewPassword.
         r.awaitCode("beginPasswordReset");
         r.bridge.reply("verifyEmailCode", json{{"status", "needsNewPassword"}});
         r.controller.verifyEmailCode(EmailCodePurpose::passwordReset, secret("222"));
         r.deliver();
       },
       "setNewPassword", [](Rig& r) { r.controller.setNewPassword(secret("N3w!pass")); }, State::failed,
       AuthenticationFailure::network},
      {"sign-out", signedInFirst, "signOut", [](Rig& r) { r.controller.signOut(); }, State::signedIn,
       AuthenticationFailure::signOutOutcomeUnknown},
      {"profile update", signedInFirst, "updateProfile",
       [](Rig& r) {
         r.controller.updateProfile(AccountProfileUpdate{"A", "B", std::nullopt});
       },
       State::signedIn, AuthenticationFailure::accountProfileUpdateFailed},
  };
  // Both are valid JSON, so parsing succeeds and the shape is what fails: an array has no status
  // member to look up, and the second has a status that is a number where a string is expected.
  const std::pair<std::string_view, json> malformed[] = {
      {"not an object", json::array({"signedIn"})},
      {"number status", json{{"status", 7}}},
  };
  for (const auto& c : cases) {
    // What the operation publishes when the page never answers.
    AuthenticationSnapshot noReply;
    {
      // This run is the yardstick. The malformed replies are checked against the table and also
      // against a real unanswered call, so the two kinds of failure cannot drift apart unnoticed
      // if one of them changes later.
      Rig rig;
      c.reach(rig);
      rig.bridge.reply(c.method, std::nullopt);
      c.command(rig);
      rig.deliver();
      noReply = rig.controller.snapshot();
    }
    for (const auto& [replyName, reply] : malformed) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::string(replyName));
      Rig rig;
      c.reach(rig);
      rig.bridge.reply(c.method, reply);
      c.command(rig);
      rig.deliver();
      const auto snapshot = rig.controller.snapshot();
      EXPECT_EQ(snapshot.state, c.state);
      EXPECT_EQ(snapshot.error, c.error);
      EXPECT_EQ(snapshot.state, noReply.state);
      EXPECT_EQ(snapshot.error, noReply.error);
      EXPECT_EQ(snapshot.operation, noReply.operation);
      EXPECT_EQ(snapshot.accountId, noReply.accountId);

      // The controller is not stuck in the failed operation.
      if (c.state == State::signedIn) {
        rig.bridge.reply("signOut", json{{"status", "signedOut"}});
        rig.controller.signOut();
      } else if (c.method == "restoreSession") {
        rig.bridge.reply("restoreSession", json{{"status", "noSession"}});
        rig.controller.retrySessionRestore();
      } else {
        rig.bridge.reply("signInWithPassword", signedInReply("u9"));
        rig.controller.signInWithPassword(SignInCredentials{"a@example.com", secret("pw")});
      }
      rig.deliver();
      EXPECT_EQ(rig.controller.snapshot().error, std::nullopt);
      EXPECT_NE(rig.controller.snapshot().state, State::failed);
    }
  }
}

// ---- sign-out and profile --------------------------------------------------------------------

TEST_F(AuthenticationControllerTest, SignOutOutcomes) {
  // The two flags say whether the account id survives and whether the metrics identity is reset.
  // They are opposites in every row: the metrics forget the user exactly when the account is gone.
  struct Case {
    std::string_view name;
    json reply;
    State state;
    std::optional<AuthenticationFailure> error;
    bool account;
    bool reset;
  };
  // The last two rows have the same failed status and error and differ only in
  // authorizationBlocked. When it is true the state becomes signedOut, but the error stays,
  // because the outcome at the page is still unknown.
  const Case cases[] = {
      {"signed out", json{{"status", "signedOut"}}, State::signedOut, std::nullopt, false, true},
      {"still active", json{{"status", "sessionStillActive"}}, State::signedIn,
       AuthenticationFailure::signOutSessionStillActive, true, false},
      {"unknown outcome", json{{"status", "failed"}}, State::signedIn, AuthenticationFailure::signOutOutcomeUnknown,
       true, false},
      {"unknown outcome, credentials gone", json{{"status", "failed"}, {"authorizationBlocked", true}},
       State::signedOut, AuthenticationFailure::signOutOutcomeUnknown, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestExecutor exec;
    ScriptedClerkJsBridge b;
    ClerkJsAuthenticationService s{b};
    RecordingMetrics m;
    AuthenticationController ctl{exec, s, &m, nullptr};
    b.reply("restoreSession", signedInReply("u1"));
    ctl.restoreSession();
    ASSERT_TRUE(exec.runAndDeliver());
    // The observer is added after the restore has been delivered, and the metrics are emptied
    // below, so the checks see only what the sign-out does.
    auto obs = std::make_shared<RecordingObserver>(exec);
    auto conn = ctl.addObserver(obs);
    m.taken();

    b.reply("signOut", c.reply);
    ctl.signOut();
    ctl.signOut();  // dropped: already signing out
    ASSERT_TRUE(exec.runAndDeliver());
    const auto snapshots = obs->taken();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].state, State::signingOut);
    // The account id stays while signing out is in progress, because the sign-out may still fail
    // and leave the user signed in.
    EXPECT_EQ(snapshots[0].accountId, "u1");
    EXPECT_EQ(snapshots[1].state, c.state);
    EXPECT_EQ(snapshots[1].error, c.error);
    EXPECT_EQ(snapshots[1].operation, Op::signOut);
    EXPECT_EQ(snapshots[1].accountId.has_value(), c.account);
    EXPECT_EQ(b.callsOf("signOut").size(), 1u);
    EXPECT_EQ(m.taken(), c.reset ? std::vector<std::string>{"reset"} : std::vector<std::string>{});
  }
}

TEST_F(AuthenticationControllerTest, ProfileUpdateReplacesTheProfileOrKeepsItWithAnError) {
  signedIn();
  json profile = testing::profileJson("u1", "new@example.com");
  profile["firstName"] = "Grace";
  bridge.reply("updateProfile", json{{"status", "updated"}, {"profile", profile}});
  // The image is what sets profileImageUpdateInProgress below, in addition to the general flag. A
  // controller runs one update at a time, so the second command is dropped and the page sees a
  // single call.
  controller.updateProfile(AccountProfileUpdate{"Grace", "L", AccountProfileImage{"image/png", {1, 2}}});
  controller.updateProfile(AccountProfileUpdate{"Dropped", "", std::nullopt});  // another in flight
  runAndDeliver();
  auto snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].profileUpdateInProgress);
  EXPECT_TRUE(snapshots[0].profileImageUpdateInProgress);
  EXPECT_EQ(snapshots[0].operation, Op::updateProfile);
  EXPECT_EQ(snapshots[1].profile->firstName, "Grace");
  // A finished update returns the operation to none and clears the attempt id, unlike a sign-out,
  // whose operation stays in the final snapshot.
  EXPECT_EQ(snapshots[1].operation, Op::none);
  EXPECT_FALSE(snapshots[1].profileUpdateInProgress);
  EXPECT_FALSE(snapshots[1].attemptId);
  EXPECT_EQ(bridge.callsOf("updateProfile").size(), 1u);
  // The user is identified again with the changed details. The e-mail comes from the page's reply,
  // since the update itself carries only names and an image.
  EXPECT_EQ(
      metrics.taken(),
      std::vector<std::string>{"identify u1 email=new@example.com first_name=Grace last_name=L update_channel=stable"});

  // The specific reason is not passed on: any of invalidInput or a malformed reply is published as
  // accountProfileUpdateFailed. The stored profile still says Grace, not X, so the requested
  // values are not applied before the page confirms them.
  bridge.reply("updateProfile", json{{"status", "failed"}, {"failure", "invalidInput"}});
  controller.updateProfile(AccountProfileUpdate{"X", "Y", std::nullopt});
  runAndDeliver();
  snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[1].state, State::signedIn);
  EXPECT_EQ(snapshots[1].error, AuthenticationFailure::accountProfileUpdateFailed);
  EXPECT_EQ(snapshots[1].profile->firstName, "Grace");
  EXPECT_TRUE(metrics.taken().empty());
}

TEST_F(AuthenticationControllerTest, SignInViewedIsSentOnceAndNotWhileSignedIn) {
  // Unlike the commands, this works before any restore and without running the executor: the event
  // is already recorded when the call returns. The second call adds nothing.
  controller.recordSignInViewed();
  controller.recordSignInViewed();
  EXPECT_EQ(metrics.taken(), std::vector<std::string>{"track user_sign_in_viewed"});
}

TEST_F(AuthenticationControllerTest, SignInViewedWhileSignedInDoesNotUseUpTheEvent) {
  signedIn();
  // This view is ignored without being counted as the one allowed event. After the session
  // expires, the next view is still sent; the metrics are emptied in between to remove the reset.
  controller.recordSignInViewed();
  EXPECT_TRUE(metrics.taken().empty());
  controller.handleSessionInvalidated();
  executor.runUntilIdle();
  metrics.taken();
  controller.recordSignInViewed();
  EXPECT_EQ(metrics.taken(), std::vector<std::string>{"track user_sign_in_viewed"});
}

TEST_F(AuthenticationControllerTest, BrowserStageIsDroppedUnlessABrowserSignInRuns) {
  signedOut();
  // The state is signed out with no browser sign-in running, so there is no attempt the stage
  // could belong to and no snapshot is published.
  controller.reportBrowserAuthenticationStage(BrowserAuthenticationStage::waiting, {});
  executor.runUntilIdle();
  EXPECT_TRUE(observer->taken().empty());
}

TEST_F(AuthenticationControllerTest, AfterStopNothingIsAppliedOrPublished) {
  bridge.hold("restoreSession");
  controller.restoreSession();
  executor.runUntilIdle();
  ASSERT_TRUE(bridge.waitForCalls("restoreSession", 1));
  observer->taken();
  controller.stop();  // stops and joins the held restore
  EXPECT_TRUE(bridge.callsOf("restoreSession")[0].stopped);
  controller.restoreSession();
  controller.handleSessionInvalidated();
  executor.runUntilIdle();
  EXPECT_TRUE(observer->taken().empty());
  // The snapshot stays frozen at restoring, because the stopped restore's result is not applied
  // and later commands are ignored. After stop, the state says what was going on, not how it
  // ended.
  EXPECT_EQ(controller.snapshot().state, State::restoring);
  auto late = std::make_shared<RecordingObserver>(executor);
  // A stopped controller has nothing more to publish, so it refuses new observers and returns a
  // connection that is not connected.
  EXPECT_FALSE(controller.addObserver(late).isConnected());
}

// ---- interactive flows -------------------------------------------------------------------------

TEST_F(AuthenticationControllerTest, EmailFirstPasswordSignInWithSecondFactor) {
  signedOut();
  bridge.reply("resolveEmailAuthRoute", json{{"status", "existingAccount"}});
  // Looking up the route is a short trip through working and back to signedOut, with the route as
  // its result. It is not a sign-in: the metrics read further down contain no event for it.
  controller.resolveEmailAuthRoute("a@example.com");
  runAndDeliver();
  auto snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].state, State::working);
  EXPECT_EQ(snapshots[0].pendingEmail, "a@example.com");
  EXPECT_EQ(snapshots[1].state, State::signedOut);
  EXPECT_EQ(snapshots[1].emailRoute, EmailAuthRoute::existingAccount);

  bridge.reply("signInWithPassword", json{{"status", "needsSecondFactor"}, {"strategy", "totp"}});
  controller.signInWithPassword(SignInCredentials{"a@example.com", secret("pw")});
  runAndDeliver();
  snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  // The id is read from the snapshot, not written as a number, since it depends on how many
  // attempts ran before. The password step, the wrong code and the retry must all share it.
  const auto attempt = snapshots[0].attemptId;
  EXPECT_EQ(snapshots[0].flow, AuthenticationFlow::passwordSignIn);
  EXPECT_EQ(snapshots[1].state, State::awaitingInput);
  EXPECT_EQ(snapshots[1].challenge, AuthenticationChallenge::secondFactor);
  EXPECT_EQ(snapshots[1].attemptId, attempt);
  EXPECT_EQ(snapshots[1].flow, AuthenticationFlow::passwordSignIn);
  EXPECT_EQ(snapshots[1].pendingEmail, "a@example.com");
  EXPECT_EQ(metrics.taken(), std::vector<std::string>{"track user_sign_in_started auth_method=email"});

  // A wrong code keeps the attempt, so the code can be sent again under the same id.
  bridge.reply("verifySecondFactor", json{{"status", "failed"}, {"failure", "incorrectVerificationCode"}});
  controller.verifySecondFactor(secret("000"));
  runAndDeliver();
  snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].attemptId, attempt);
  EXPECT_EQ(snapshots[1].state, State::failed);
  EXPECT_EQ(snapshots[1].error, AuthenticationFailure::incorrectVerificationCode);
  EXPECT_EQ(snapshots[1].attemptId, attempt);
  // A wrong code does not end the sign-in, so no failure is tracked yet. The attempt's result is
  // reported once, when it is really over.
  EXPECT_TRUE(metrics.taken().empty());

  // The challenge is still second factor, so the retry applies.
  bridge.reply("verifySecondFactor", signedInReply("u5"));
  controller.verifySecondFactor(secret("123"));
  runAndDeliver();
  snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].attemptId, attempt);
  EXPECT_EQ(snapshots[1].state, State::signedIn);
  EXPECT_EQ(snapshots[1].accountId, "u5");
  // Success clears the challenge, flow and attempt id together, so a second-factor code sent after
  // this would find no challenge and be dropped.
  EXPECT_EQ(snapshots[1].challenge, AuthenticationChallenge::none);
  EXPECT_EQ(snapshots[1].flow, AuthenticationFlow::none);
  EXPECT_FALSE(snapshots[1].attemptId);
  // The order matters: the user is identified before the success event, so the event is recorded
  // for u5 and not for an unknown user.
  EXPECT_EQ(metrics.taken(), (std::vector<std::string>{
                                 "identify u5 email=a@example.com first_name=Ada last_name=L update_channel=stable",
                                 "track user_signed_in auth_method=email status=success"}));
  EXPECT_EQ(bridge.callsOf("verifySecondFactor")[1].params, (json{{"code", "123"}}));
}

TEST_F(AuthenticationControllerTest, SecondFactorWithoutItsChallengeIsDropped) {
  signedOut();
  controller.verifySecondFactor(secret("1"));
  executor.runUntilIdle();
  EXPECT_TRUE(observer->taken().empty());
  EXPECT_TRUE(bridge.callsOf("verifySecondFactor").empty());
}

TEST_F(AuthenticationControllerTest, PasswordSignInWithoutPasswordFailsWithoutACall) {
  signedOut();
  // An empty password is caught before any work starts. That is why there is one snapshot without
  // a working state, no attempt id, and a failure event with no started event before it.
  controller.signInWithPassword(SignInCredentials{"a@example.com", SensitiveString()});
  executor.runUntilIdle();
  const auto snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].state, State::failed);
  EXPECT_EQ(snapshots[0].error, AuthenticationFailure::requiredFields);
  EXPECT_FALSE(snapshots[0].attemptId);
  EXPECT_TRUE(bridge.callsOf("signInWithPassword").empty());
  EXPECT_EQ(
      metrics.taken(),
      std::vector<std::string>{"track user_signed_in auth_method=email failure_reason=required_fields status=failure"});
}

TEST_F(AuthenticationControllerTest, PasswordSignInFailuresBecomeSnapshotsAndAnalytics) {
  // The reason is the analytics text, and it follows the page's failure, not the published error.
  // For example, missingSession is published as sessionToken but tracked as missing_session, and a
  // cancelled sign-in has no error at all but is still tracked as a failure.
  struct Case {
    std::string_view name;
    json reply;
    State state;
    std::optional<AuthenticationFailure> error;
    std::string reason;
  };
  const Case cases[] = {
      {"invalid credentials", json{{"status", "failed"}, {"failure", "invalidCredentials"}}, State::failed,
       AuthenticationFailure::invalidCredentials, "invalid_credentials"},
      {"unsupported", json{{"status", "failed"}, {"failure", "unsupportedRequirements"}}, State::unsupported,
       AuthenticationFailure::unsupportedRequirements, "unsupported_requirements"},
      {"cancelled", json{{"status", "failed"}, {"failure", "authorizationCancelled"}}, State::signedOut, std::nullopt,
       "authorization_cancelled"},
      {"missing session", json{{"status", "failed"}, {"failure", "missingSession"}}, State::failed,
       AuthenticationFailure::sessionToken, "missing_session"},
      {"provider", json{{"status", "failed"}}, State::failed, AuthenticationFailure::provider, "provider"},
  };
  signedOut();
  // All cases share one controller, so this also shows that a new sign-in is accepted after a
  // failed, an unsupported and a cancelled one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.reply("signInWithPassword", c.reply);
    controller.signInWithPassword(SignInCredentials{"a@example.com", secret("pw")});
    runAndDeliver();
    const auto snapshots = observer->taken();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[1].state, c.state);
    EXPECT_EQ(snapshots[1].error, c.error);
    EXPECT_EQ(metrics.taken(), (std::vector<std::string>{"track user_sign_in_started auth_method=email",
                                                         "track user_signed_in auth_method=email failure_reason=" +
                                                             c.reason + " status=failure"}));
  }
}

TEST_F(AuthenticationControllerTest, CodeSignInSendsCodeThenSignsIn) {
  signedOut();
  bridge.reply("beginEmailCodeSignIn", json{{"status", "emailCodeSent"}});
  controller.beginEmailCodeSignIn("a@example.com");
  runAndDeliver();
  auto snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].flow, AuthenticationFlow::emailCodeSignIn);
  EXPECT_EQ(snapshots[0].codePurpose, EmailCodePurpose::signIn);
  EXPECT_EQ(snapshots[1].state, State::awaitingInput);
  EXPECT_EQ(snapshots[1].challenge, AuthenticationChallenge::emailCode);
  // The attempt id is cleared while the user looks for the code, whereas a second-factor challenge
  // keeps it. Verifying the code is tied to the challenge and purpose instead.
  EXPECT_FALSE(snapshots[1].attemptId);

  bridge.reply("verifyEmailCode", signedInReply("u2"));
  controller.verifyEmailCode(EmailCodePurpose::signIn, secret("111111"));
  runAndDeliver();
  snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[1].state, State::signedIn);
  EXPECT_EQ(snapshots[1].operation, Op::verifyEmailCode);
  EXPECT_EQ(bridge.callsOf("verifyEmailCode")[0].params, (json{{"purpose", "signIn"}, {"code", "111111"}}));
  const auto calls = metrics.taken();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "track user_sign_in_started auth_method=email_code");
  // The method is still email_code although the session came from verifyEmailCode: analytics
  // follow the flow that was started, not the last operation.
  EXPECT_EQ(calls[2], "track user_signed_in auth_method=email_code status=success");
}

TEST_F(AuthenticationControllerTest, PasswordResetRunsCodeThenNewPassword) {
  signedOut();
  bridge.reply("beginPasswordReset", json{{"status", "emailCodeSent"}});
  bridge.reply("verifyEmailCode", json{{"status", "needsNewPassword"}});
  bridge.reply("setNewPassword", signedInReply("u3"));
  controller.beginPasswordReset("a@example.com");
  // Each step must be delivered before the next command, because that command is accepted only
  // once the previous result has set its challenge.
  runAndDeliver();
  controller.verifyEmailCode(EmailCodePurpose::passwordReset, secret("222"));
  runAndDeliver();
  EXPECT_EQ(controller.snapshot().challenge, AuthenticationChallenge::newPassword);
  EXPECT_EQ(controller.snapshot().flow, AuthenticationFlow::passwordReset);
  controller.setNewPassword(secret("N3w!pass"));
  runAndDeliver();
  EXPECT_EQ(controller.snapshot().state, State::signedIn);
  EXPECT_EQ(bridge.callsOf("setNewPassword")[0].params, (json{{"password", "N3w!pass"}}));
  const auto calls = metrics.taken();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "track user_sign_in_started auth_method=password_reset");
  EXPECT_EQ(calls.back(), "track user_signed_in auth_method=password_reset status=success");
}

TEST_F(AuthenticationControllerTest, SignUpReportsRegistrationFailureOrSignIn) {
  signedOut();
  bridge.reply("signUpWithEmail", json{{"status", "failed"}, {"failure", "passwordCompromised"}});
  controller.signUpWithEmail(SignUpRequest{"a@example.com", secret("pw"), "Ada L"});
  runAndDeliver();
  EXPECT_EQ(controller.snapshot().error, AuthenticationFailure::passwordCompromised);
  // A sign-up the page refuses is tracked as a failed registration, not as a failed sign-in,
  // although both begin with the same started event.
  EXPECT_EQ(metrics.taken(),
            (std::vector<std::string>{
                "track user_sign_in_started auth_method=email",
                "track user_registered auth_method=email failure_reason=password_compromised status=failure"}));

  bridge.reply("signUpWithEmail", json{{"status", "emailCodeSent"}});
  bridge.reply("verifyEmailCode", signedInReply("u4"));
  controller.signUpWithEmail(SignUpRequest{"a@example.com", secret("Str0ng!pw"), "Ada L"});
  runAndDeliver();
  controller.verifyEmailCode(EmailCodePurpose::signUp, secret("333"));
  runAndDeliver();
  EXPECT_EQ(controller.snapshot().accountId, "u4");
  EXPECT_EQ(bridge.callsOf("signUpWithEmail")[1].params,
            (json{{"email", "a@example.com"}, {"password", "Str0ng!pw"}, {"fullName", "Ada L"}}));
  const auto calls = metrics.taken();
  ASSERT_FALSE(calls.empty());
  // The sign-up ends with a code, yet the method is email and not email_code, because the code
  // only confirmed the address within a sign-up flow.
  EXPECT_EQ(calls.back(), "track user_signed_in auth_method=email status=success");
}

TEST_F(AuthenticationControllerTest, SignUpThatCreatedTheUserIdentifiesItAndCountsAsSignIn) {
  signedOut();
  // The failure comes with a created user id: the account exists and only the session is missing.
  // So the user is identified as u9, and the failure is tracked as a sign-in, not as a
  // registration.
  bridge.reply("signUpWithEmail", json{{"status", "failed"}, {"failure", "sessionToken"}, {"createdUserId", "u9"}});
  controller.signUpWithEmail(SignUpRequest{"a@example.com", secret("pw"), "Ada L"});
  runAndDeliver();
  EXPECT_EQ(
      metrics.taken(),
      (std::vector<std::string>{"track user_sign_in_started auth_method=email", "identify-only u9",
                                "track user_signed_in auth_method=email failure_reason=session_token status=failure"}));
}

TEST_F(AuthenticationControllerTest, AbandonDuringACodeSignInSignsOutAtOnceAndDiscardsTheLateSession) {
  signedOut();
  bridge.hold("beginEmailCodeSignIn");
  bridge.reply("beginEmailCodeSignIn", signedInReply("u6", "sess_late"));
  controller.beginEmailCodeSignIn("a@example.com");
  executor.runUntilIdle();
  ASSERT_TRUE(bridge.waitForCalls("beginEmailCodeSignIn", 1));
  controller.abandonFlow();
  executor.runUntilIdle();
  auto snapshots = observer->taken();
  // The second snapshot is already signedOut. The user does not wait for the held call, which is
  // stopped, and its late session never shows up in a snapshot.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[1].state, State::signedOut);
  EXPECT_EQ(snapshots[1].operation, Op::abandonFlow);
  EXPECT_FALSE(snapshots[1].attemptId);
  ASSERT_TRUE(bridge.waitForCalls("abandonFlow", 1));
  // The stop reached the held call before the abandonment's own call.
  EXPECT_TRUE(bridge.callsOf("beginEmailCodeSignIn")[0].stopped);
  executor.runUntilIdle();
  EXPECT_TRUE(observer->taken().empty());
  EXPECT_EQ(controller.snapshot().state, State::signedOut);
}

TEST_F(AuthenticationControllerTest, ASessionCreatedForAnAbandonedSignInIsDiscardedAtThePage) {
  signedOut();
  bridge.hold("signInWithPassword");
  // This plays a page that had already created the session when the stop arrived. The result is
  // then a real session nobody wants, and it has to be ended at the page, not just ignored.
  bridge.answerEvenWhenStopped("signInWithPassword");
  bridge.reply("signInWithPassword", signedInReply("u8", "sess_stale"));
  controller.signInWithPassword(SignInCredentials{"a@example.com", secret("pw")});
  executor.runUntilIdle();
  ASSERT_TRUE(bridge.waitForCalls("signInWithPassword", 1));
  controller.abandonFlow();
  executor.runUntilIdle();
  ASSERT_TRUE(bridge.waitForCalls("abandonFlow", 1));
  executor.runUntilIdle();

  const auto discards = bridge.callsOf("discardSession");
  ASSERT_EQ(discards.size(), 1u);
  EXPECT_EQ(discards[0].params, (json{{"sessionId", "sess_stale"}}));
  // A discard sent with an already stopped token would never reach the page.
  EXPECT_FALSE(discards[0].stopped);
  const auto calls = bridge.calls();
  ASSERT_GE(calls.size(), 2u);
  // The discard goes out before the abandonment's own call. Waiting for abandonFlow above is
  // therefore enough to know that the discard has been made.
  EXPECT_EQ(calls[calls.size() - 2].method, "discardSession");
  EXPECT_EQ(calls.back().method, "abandonFlow");
  EXPECT_EQ(controller.snapshot().state, State::signedOut);
  EXPECT_FALSE(controller.snapshot().accountId);
}

TEST_F(AuthenticationControllerTest, AFinishedResultOfAReplacedAttemptIsDroppedAndItsSessionDiscarded) {
  signedOut();
  bridge.reply("signInWithPassword", signedInReply("u8", "sess_replaced"));
  const std::size_t before = executor.postedCount();
  controller.signInWithPassword(SignInCredentials{"a@example.com", secret("pw")});
  controller.handleSessionInvalidated();
  executor.runOne();  // the sign-in starts; the invalidation stays queued ahead of its result
  // Three posts are expected after the starting count: the sign-in command, the invalidation and
  // the finished result. If the count was 4, the test waits for 7. Only then is the result known
  // to be queued behind the invalidation, which is the order this test needs.
  ASSERT_TRUE(executor.waitForPosted(before + 3));
  executor.runUntilIdle();
  ASSERT_TRUE(bridge.waitForCalls("discardSession", 1));

  const auto snapshots = observer->taken();
  // No signedIn snapshot appears in between. The invalidation replaced the attempt first, so the
  // result that follows no longer matches and only its session id is used, for the discard.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].state, State::working);
  EXPECT_EQ(snapshots[1].state, State::failed);
  EXPECT_EQ(snapshots[1].error, AuthenticationFailure::sessionExpired);
  EXPECT_EQ(controller.snapshot(), snapshots[1]);
  EXPECT_EQ(bridge.callsOf("discardSession")[0].params, (json{{"sessionId", "sess_replaced"}}));
}

}  // namespace
}  // namespace murmurquill::authtest
