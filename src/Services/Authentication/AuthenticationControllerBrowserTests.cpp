// The authentication controller's Google and desktop-browser sign-ins: the flag that chooses the
// variant, their results, the browser stage, cancellation and the sessions they leave.

#include "Services/Authentication/AuthenticationControllerTestSupport.h"

namespace murmurquill::authtest {
namespace {

// ---- Google and desktop-browser sign-in ---------------------------------------------------------

// A flag source whose answer the test sets; `unanswerable` stands for a source without values yet
// that throws for the key.
class ScriptedBrowserFlag final : public IAuthenticationFlagSource {
 public:
  // The throw comes before the key and `enabled` are looked at, so a source with both flags set
  // still throws.
  bool isEnabled(std::string_view key) const override {
    if (unanswerable) throw std::invalid_argument("Unregistered feature flag");
    // A lookup under any other key reads as off, so the "flag on" case passes only if the
    // controller asks for exactly this key.
    return key == "windows-desktop-browser-auth" && enabled;
  }
  bool enabled = false;
  bool unanswerable = false;
};

// The controller stores browser commands as a weak pointer, so a test must keep its own shared
// pointer to the recorder for as long as it expects calls to be counted.
class BrowserCommandsRecorder final : public IBrowserAuthenticationCommands {
 public:
  void reopenBrowserSignIn() override { ++reopened; }
  std::atomic<int> reopened{0};
};

class GoogleSignInTest : public ::testing::Test {
 protected:
  void SetUp() override { connection = controller.addObserver(observer); }
  // Call this right after a single command. `runAndDeliver` takes the post count, say 3, runs the
  // queue and waits for the count to reach 4, which is the worker's result. A failed assertion
  // leaves just this helper; the calling test goes on.
  void deliver() { ASSERT_TRUE(executor.runAndDeliver()) << "the worker never delivered"; }
  void signedOut() {
    // The reply is scripted before the command because the worker may reach the page as soon as
    // the command runs. A finished restore is the starting point for the sign-ins: `baseGuard` is
    // false until one was requested and while an operation is in flight.
    bridge.reply("restoreSession", json{{"status", "noSession"}});
    controller.restoreSession();
    deliver();
    // Both recorders are emptied so that later checks see nothing of the restore.
    observer->taken();
    metrics.taken();
  }
  // Starts a Google sign-in whose page call is held until released or stopped.
  void startHeld(const std::string& method) {
    // The hold has to be in place before the worker starts, or the call could finish before the
    // test acts on it.
    bridge.hold(method);
    controller.signInWithGoogle();
    executor.runUntilIdle();
    // Running the queue starts the worker, but its page call happens on another thread. Without
    // this wait a cancellation could stop the worker before its call, and `makeWorker` would
    // return with no session to discard or keep.
    ASSERT_TRUE(bridge.waitForCalls(method, 1));
  }

  TestExecutor executor;
  ScriptedClerkJsBridge bridge;
  ClerkJsAuthenticationService service{bridge};
  RecordingMetrics metrics;
  ScriptedBrowserFlag flag;
  // Declared after the executor, service, metrics and flag it refers to, so it is destroyed before
  // them.
  AuthenticationController controller{executor, service, &metrics, &flag};
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>(executor);
  ObserverConnection connection;
};

TEST_F(GoogleSignInTest, TheFlagChoosesTheVariantAndAFlagSourceThatCannotAnswerMeansTheLegacyOne) {
  struct Case {
    std::string_view name;
    bool enabled, unanswerable;
    std::string method;
    Op operation;
    std::string started;
  };
  // The last case has `enabled` set as well as `unanswerable`: the legacy result then comes from
  // the throw, not from a flag that happened to be off.
  const Case cases[] = {
      {"flag off", false, false, "signInWithGoogle", Op::signInWithGoogle,
       "track user_sign_in_started auth_flow=legacy_oauth auth_method=google"},
      {"flag on", true, false, "signInWithBrowser", Op::signInWithBrowser,
       "track user_sign_in_started auth_flow=desktop_browser_v2 auth_method=browser"},
      {"no flag values yet", true, true, "signInWithGoogle", Op::signInWithGoogle,
       "track user_sign_in_started auth_flow=legacy_oauth auth_method=google"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own executor, page and controller, so post counts, call lists and
    // snapshots start from nothing; the fixture's own set stays idle.
    TestExecutor ex;
    ScriptedClerkJsBridge page;
    ClerkJsAuthenticationService svc{page};
    RecordingMetrics recorded;
    ScriptedBrowserFlag flags;
    flags.enabled = c.enabled;
    flags.unanswerable = c.unanswerable;
    AuthenticationController ctl{ex, svc, &recorded, &flags};
    page.reply("restoreSession", json{{"status", "noSession"}});
    ctl.restoreSession();
    ASSERT_TRUE(ex.runAndDeliver());
    page.reply(c.method, signedInReply("u_g"));
    ctl.signInWithGoogle();
    ASSERT_TRUE(ex.runAndDeliver());
    EXPECT_EQ(ctl.snapshot().state, State::signedIn);
    EXPECT_EQ(ctl.snapshot().operation, c.operation);
    EXPECT_EQ(page.callsOf(c.method).size(), 1u);
    const auto calls = recorded.taken();
    ASSERT_GE(calls.size(), 3u);
    // The metrics were not emptied after the restore, so this also shows that a restore without a
    // session sent nothing ahead of the start event.
    EXPECT_EQ(calls[0], c.started);
    // The controller keeps taking commands.
    page.reply("signOut", json{{"status", "signedOut"}});
    // Reaching signed out shows that the sign-in left no attempt in flight, which matters most for
    // the source that threw.
    ctl.signOut();
    ASSERT_TRUE(ex.runAndDeliver());
    EXPECT_EQ(ctl.snapshot().state, State::signedOut);
  }

  // Without a flag source at all: the legacy variant.
  TestExecutor ex;
  ScriptedClerkJsBridge page;
  ClerkJsAuthenticationService svc{page};
  AuthenticationController ctl{ex, svc, nullptr, nullptr};
  page.reply("restoreSession", json{{"status", "noSession"}});
  ctl.restoreSession();
  ASSERT_TRUE(ex.runAndDeliver());
  // A cancelled result is enough here, since the snapshot names the operation of the variant that
  // ran whether or not it succeeded.
  page.reply("signInWithGoogle", json{{"status", "failed"}, {"failure", "authorizationCancelled"}});
  ctl.signInWithGoogle();
  ASSERT_TRUE(ex.runAndDeliver());
  EXPECT_EQ(ctl.snapshot().operation, Op::signInWithGoogle);
}

TEST_F(GoogleSignInTest, ResultsBecomeSnapshotsAndAnalyticsOfTheirVariant) {
  struct Case {
    std::string_view name;
    bool browser;
    json reply;
    State state;
    std::string signedInEvent;
  };
  // Properties appear in key order, so `failure_reason` stands before `status`. A request for a
  // second factor counts as a failure for analytics but carries no reason, while the state waits
  // for input. Cancelling returns to signed out; a network failure gives the failed state.
  const Case cases[] = {
      {"legacy signed in", false, signedInReply("u_g"), State::signedIn,
       "track user_signed_in auth_flow=legacy_oauth auth_method=google status=success"},
      {"cancelled in the browser", false, json{{"status", "failed"}, {"failure", "authorizationCancelled"}},
       State::signedOut,
       "track user_signed_in auth_flow=legacy_oauth auth_method=google failure_reason=authorization_cancelled "
       "status=failure"},
      {"second factor", false, json{{"status", "needsSecondFactor"}, {"strategy", "totp"}}, State::awaitingInput,
       "track user_signed_in auth_flow=legacy_oauth auth_method=google status=failure"},
      {"browser network failure", true, json{{"status", "failed"}, {"failure", "network"}}, State::failed,
       "track user_signed_in auth_flow=desktop_browser_v2 auth_method=browser failure_reason=network status=failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestExecutor ex;
    ScriptedClerkJsBridge page;
    ClerkJsAuthenticationService svc{page};
    RecordingMetrics recorded;
    ScriptedBrowserFlag flags;
    flags.enabled = c.browser;
    AuthenticationController ctl{ex, svc, &recorded, &flags};
    page.reply("restoreSession", json{{"status", "noSession"}});
    ctl.restoreSession();
    ASSERT_TRUE(ex.runAndDeliver());
    recorded.taken();
    page.reply(c.browser ? "signInWithBrowser" : "signInWithGoogle", c.reply);
    ctl.signInWithGoogle();
    ASSERT_TRUE(ex.runAndDeliver());
    const auto snapshot = ctl.snapshot();
    EXPECT_EQ(snapshot.state, c.state);
    if (c.state == State::awaitingInput) {
      EXPECT_EQ(snapshot.challenge, AuthenticationChallenge::secondFactor);
      EXPECT_TRUE(snapshot.attemptId) << "the second factor continues the sign-in's attempt";
    }
    const auto calls = recorded.taken();
    // Must stop the test when nothing was recorded, because `back()` on an empty vector is
    // undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.signedInEvent);
  }
}

TEST_F(GoogleSignInTest, TheBrowserStageAndReopenFollowTheWaitingAttempt) {
  flag.enabled = true;
  signedOut();
  startHeld("signInWithBrowser");
  auto commands = std::make_shared<BrowserCommandsRecorder>();
  controller.reopenBrowserSignIn();
  executor.runUntilIdle();
  EXPECT_EQ(commands->reopened, 0) << "nothing to reopen before the browser waits";

  // The queue runs in order, so the waiting stage is in place before either reopen is handled,
  // although all three are requested before the executor turns.
  controller.reportBrowserAuthenticationStage(BrowserAuthenticationStage::waiting, commands);
  controller.reopenBrowserSignIn();
  controller.reopenBrowserSignIn();
  executor.runUntilIdle();
  EXPECT_EQ(commands->reopened, 2) << "once per call while waiting";
  EXPECT_EQ(controller.snapshot().browserStage, BrowserAuthenticationStage::waiting);

  // The same live recorder is passed again, so the count staying at 2 is due to the stage and not
  // to lost commands.
  controller.reportBrowserAuthenticationStage(BrowserAuthenticationStage::exchanging, commands);
  controller.reopenBrowserSignIn();
  executor.runUntilIdle();
  EXPECT_EQ(commands->reopened, 2) << "no reopen while the session is exchanged";

  // The reply is set while the call is still held, and the released call answers with it.
  bridge.reply("signInWithBrowser", signedInReply("u_b"));
  bridge.release("signInWithBrowser");
  // The result may already be queued by now. `waitAndRun` accepts that, whereas `runAndDeliver`
  // would count from the present total and wait for one post more.
  ASSERT_TRUE(executor.waitAndRun());
  EXPECT_EQ(controller.snapshot().state, State::signedIn);
  EXPECT_EQ(controller.snapshot().browserStage, BrowserAuthenticationStage::exchanging) << "the last stage stays";
}

TEST_F(GoogleSignInTest, CancellingBeforeTheCommitAbandonsTheFlowAndDiscardsTheLateSession) {
  signedOut();
  // The page answers although its call was stopped, so a worker that may no longer deliver comes
  // back holding a session.
  bridge.answerEvenWhenStopped("signInWithGoogle");
  bridge.reply("signInWithGoogle", signedInReply("u_late", "sess_late"));
  startHeld("signInWithGoogle");
  // Drops the snapshots of the sign-in's start, leaving the cancellation's single one to be
  // counted below.
  observer->taken();
  controller.cancelGoogleSignIn();
  executor.runUntilIdle();
  ASSERT_TRUE(bridge.waitForCalls("abandonFlow", 1));
  executor.runUntilIdle();
  EXPECT_TRUE(bridge.callsOf("signInWithGoogle")[0].stopped);
  const auto snapshots = observer->taken();
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].state, State::signedOut);
  EXPECT_EQ(snapshots[0].operation, Op::abandonFlow);
  const auto discards = bridge.callsOf("discardSession");
  // No separate wait is needed: a following worker lets the handed-over discard finish before its
  // own call, so once `abandonFlow` was seen the discard was already made.
  ASSERT_EQ(discards.size(), 1u);
  EXPECT_EQ(discards[0].params, (json{{"sessionId", "sess_late"}}));
  EXPECT_EQ(controller.snapshot().state, State::signedOut);
  EXPECT_FALSE(controller.snapshot().accountId);
}

TEST_F(GoogleSignInTest, ASessionTheHostCommittedSurvivesTheCancellationAndIsApplied) {
  flag.enabled = true;
  signedOut();
  bridge.answerEvenWhenStopped("signInWithBrowser");
  json committed = signedInReply("u_c", "sess_committed");
  // This field is what sets the reply apart from the late session in the test above: with it the
  // session is applied, without it discarded.
  committed["desktopCommitted"] = true;
  bridge.reply("signInWithBrowser", committed);
  startHeld("signInWithBrowser");
  controller.cancelGoogleSignIn();
  // The cancellation waits for the worker, which posts the committed result before it ends.
  executor.runUntilIdle();
  EXPECT_EQ(controller.snapshot().state, State::signedIn);
  EXPECT_EQ(controller.snapshot().accountId, "u_c");
  EXPECT_EQ(controller.snapshot().operation, Op::signInWithBrowser);
  EXPECT_TRUE(bridge.callsOf("discardSession").empty());
  EXPECT_TRUE(bridge.callsOf("abandonFlow").empty());
}

// As the real page host does, answers "discardSession" only after the controller's thread (the
// UI thread in the application) has run its hand-over; other calls pass straight through.
class UiBoundDiscardBridge final : public IClerkJsBridge {
 public:
  UiBoundDiscardBridge(IClerkJsBridge& page, TestExecutor& ui) : page_(page), ui_(ui) {}
  // Runs on the calling worker's thread and blocks it for a discard until the executor has run the
  // posted item.
  std::optional<json> call(std::string_view method, const json& params, std::stop_token stop) override {
    if (method == "discardSession") {
      struct HandOver final : ISerialWorkItem {
        std::shared_ptr<std::promise<void>> ran = std::make_shared<std::promise<void>>();
        void run() override { ran->set_value(); }
      };
      auto handOver = std::make_unique<HandOver>();
      // Taken before the post, because afterwards the item belongs to the executor and may already
      // have run and been destroyed.
      std::future<void> ran = handOver->ran->get_future();
      ui_.post(std::move(handOver));
      // Bounds a wait that can only end when that thread turns again.
      if (ran.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Atomic because a worker's thread sets it and the test's thread reads it. The page is not
        // called in this case, so it records no discard either.
        handOverTimedOut = true;
        return std::nullopt;
      }
    }
    return page_.call(method, params, std::move(stop));
  }
  std::atomic<bool> handOverTimedOut{false};

 private:
  IClerkJsBridge& page_;
  TestExecutor& ui_;
};

// A page answer that arrives just as the user cancels leaves a session the stopped worker
// discards. The cancellation runs on the controller's thread and waits for that worker; the
// discard must not need that thread while it waits.
TEST(AuthenticationControllerDiscardTest, AStoppedWorkersDiscardDoesNotWaitForTheThreadThatStoppedIt) {
  TestExecutor executor;
  ScriptedClerkJsBridge page;
  UiBoundDiscardBridge bridge(page, executor);
  ClerkJsAuthenticationService service{bridge};
  AuthenticationController controller{executor, service, nullptr, nullptr};
  page.reply("restoreSession", json{{"status", "noSession"}});
  controller.restoreSession();
  ASSERT_TRUE(executor.runAndDeliver());
  page.answerEvenWhenStopped("signInWithGoogle");
  page.reply("signInWithGoogle", signedInReply("u_late", "sess_late"));
  page.hold("signInWithGoogle");
  controller.signInWithGoogle();
  executor.runUntilIdle();
  ASSERT_TRUE(page.waitForCalls("signInWithGoogle", 1));

  // Running this stops the worker and waits for it on this thread. A discard made inside that wait
  // would need this same thread for its hand-over and would sit out the bridge's five seconds.
  controller.cancelGoogleSignIn();
  executor.runUntilIdle();
  // The discard hands over to this thread: run each post as it arrives until the flow is abandoned.
  const auto until = platform::realSteadyNow() + std::chrono::seconds(10);
  // The zero wait merely polls, and `waitAndRun` sleeps up to 50 ms for a post, so a silent run
  // takes about 200 rounds. The ten seconds exceed the bridge's five, so a blocked discard shows
  // up in `handOverTimedOut` before the loop gives up.
  while (!page.waitForCalls("abandonFlow", 1, std::chrono::milliseconds(0)) && platform::realSteadyNow() < until) {
    executor.waitAndRun(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(page.waitForCalls("abandonFlow", 1, std::chrono::milliseconds(0)))
      << "the cancelled flow was never abandoned";
  EXPECT_FALSE(bridge.handOverTimedOut) << "the discard waited for the thread that was waiting for it";
  const auto discards = page.callsOf("discardSession");
  ASSERT_EQ(discards.size(), 1u);
  EXPECT_EQ(discards[0].params, (json{{"sessionId", "sess_late"}}));
  EXPECT_EQ(page.callsOf("abandonFlow").size(), 1u) << "the flow is abandoned after the discard";
  EXPECT_EQ(controller.snapshot().state, State::signedOut);
}

TEST_F(GoogleSignInTest, ACommittedResultThatArrivesAfterStopIsNotDiscarded) {
  flag.enabled = true;
  signedOut();
  bridge.answerEvenWhenStopped("signInWithBrowser");
  json committed = signedInReply("u_c", "sess_kept");
  committed["desktopCommitted"] = true;
  bridge.reply("signInWithBrowser", committed);
  startHeld("signInWithBrowser");
  // Stopping ends the controller altogether, unlike a cancellation, so the check is on the page's
  // calls and not on a snapshot.
  controller.stop();
  executor.runUntilIdle();
  EXPECT_TRUE(bridge.callsOf("discardSession").empty()) << "a committed session belongs to the account";
}

}  // namespace
}  // namespace murmurquill::authtest
