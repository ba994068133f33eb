/*
 * Checks the runtime coordinator by publishing scripted authentication snapshots and comparing the
 * host calls and state changes that follow with exact sequences. A fake host and a recording
 * observer append to one shared log, so the sequence starting, start:user_a, running shows one
 * state published before the host is called and another after it answers. The host's answers are
 * set up before the notification that uses them. Further tests cover creation, destruction, calls
 * back into the coordinator and reads from a second thread.
 */
#include "App/Composition/AuthenticatedRuntimeCoordinator.h"

#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/ClockWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmurquill {
namespace {

using testing::ScriptedAuthenticationStateSource;
using testing::sessionExpiredSnapshot;
using testing::signedInSnapshot;
using testing::signingOutSnapshot;
using testing::stateSnapshot;

// How the fake host answers one call.
enum class Answer { yes, no, raise };

// These words share a log with the host calls and must stay distinct from them: "stop" is the call
// to the host, while "stopping" and "stopped" are published states.
std::string stateName(AuthenticatedRuntimeState state) {
  switch (state) {
    case AuthenticatedRuntimeState::stopped:
      return "stopped";
    case AuthenticatedRuntimeState::starting:
      return "starting";
    case AuthenticatedRuntimeState::running:
      return "running";
    case AuthenticatedRuntimeState::failed:
      return "failed";
    case AuthenticatedRuntimeState::stopping:
      return "stopping";
  }
  // Reached only by a value outside the enumerators above; the odd entry then makes the log
  // comparison fail.
  return "?";
}

// Writes host calls and published states into one log, so the order between them shows.
class RecordingHost final : public IAuthenticatedRuntimeHost {
 public:
  explicit RecordingHost(std::vector<std::string>& log) : log_(log) {}

  bool startAuthenticatedRuntime(std::string_view accountId) override {
    // Logged before an answer is taken, so a call that fails or throws still appears in the
    // expected sequence.
    log_.push_back("start:" + std::string(accountId));
    // This return comes before the queue is touched, so an answer queued for start stays there for
    // the next call that has an account.
    if (accountId.empty()) return false;  // as the real host: no account, no runtime
    return answer(startAnswers);
  }
  bool suspendAuthenticatedRuntime() override {
    log_.push_back("suspend");
    return answer(suspendAnswers);
  }
  bool resumeAuthenticatedRuntime() override {
    log_.push_back("resume");
    return answer(resumeAnswers);
  }
  void stopAuthenticatedRuntime() override {
    log_.push_back("stop");
    // Runs inside the coordinator's call to the host, which lets a test act in the middle of a
    // stop.
    if (onStop) onStop();
    if (stopThrows) throw std::runtime_error("stop failed");
  }

  // Consumed one per call; `yes` once empty.
  std::deque<Answer> startAnswers, suspendAnswers, resumeAnswers;
  // Unlike the queued answers, this stays in force for each later stop until a test resets it.
  bool stopThrows = false;
  std::function<void()> onStop;

 private:
  // Takes the front answer off the queue and turns it into a result or an exception. With
  // startAnswers set to {no}, the first start returns false and the second finds the queue empty
  // and returns true, which is how a failed start followed by a good one is scripted.
  static bool answer(std::deque<Answer>& answers) {
    Answer a = Answer::yes;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    // The exception leaves after the answer has been popped, so a retry does not meet the same
    // failure again.
    if (a == Answer::raise) throw std::runtime_error("host failed");
    return a == Answer::yes;
  }
  std::vector<std::string>& log_;
};

// Turns each published state into one log entry. It takes the same vector as the host, since two
// separate logs would lose the order between a call and a publication.
class RecordingStateObserver final : public IAuthenticatedRuntimeStateObserver {
 public:
  explicit RecordingStateObserver(std::vector<std::string>& log) : log_(log) {}
  void onAuthenticatedRuntimeStateChanged(const AuthenticatedRuntimeState& state) override {
    log_.push_back(stateName(state));
  }

 private:
  std::vector<std::string>& log_;
};

// Member order matters here. The log comes first because the host and the observer keep references
// to it, and the coordinator follows the source and host it is built on. Destruction runs in
// reverse, so a stop made by the coordinator's destructor still finds a live host and log.
struct Fixture {
  std::vector<std::string> log;
  ScriptedAuthenticationStateSource source;
  RecordingHost host{log};
  std::shared_ptr<RecordingStateObserver> observer = std::make_shared<RecordingStateObserver>(log);
  std::unique_ptr<AuthenticatedRuntimeCoordinator> coordinator =
      std::make_unique<AuthenticatedRuntimeCoordinator>(source, host);
  ObserverConnection connection = coordinator->addObserver(observer);

  // Publishes each snapshot in turn and returns what happened in the last one alone.
  std::vector<std::string> drive(const std::vector<AuthenticationSnapshot>& snapshots) {
    // Clearing inside the loop drops the entries of all but the last snapshot. Driving {A, B} thus
    // returns only the switch to B, not the start of A. An empty list publishes nothing and leaves
    // the log as it was.
    for (const auto& s : snapshots) {
      log.clear();
      source.publish(s);
    }
    return log;
  }
};

// One row of the transition table. In "resume that fails stops and starts afresh", before = {A}
// starts user_a, script queues one no for resume, and the second A then yields resume, stop,
// stopped, starting, start:user_a, running. An empty setup or script leaves the host answering
// yes.
struct Case {
  std::string_view name;
  std::function<void(RecordingHost&)> setup;   // the host's answers while reaching the phase
  std::vector<AuthenticationSnapshot> before;  // brings the coordinator to the case's phase
  std::function<void(RecordingHost&)> script;  // the host's answers for the last notification
  AuthenticationSnapshot notification;
  std::vector<std::string> expected;  // host calls and published states, in order
  AuthenticatedRuntimeState after;
};

// The rows also fix when "stopping" is published: only when the new state is neither signed in nor
// signing out. An account switch, a failed resume and a failed suspend go straight from the host's
// stop to "stopped". A change that adds or drops a "stopping" for observers therefore breaks rows
// here.
TEST(AuthenticatedRuntimeCoordinator, StartsResumesSuspendsAndStopsForEachAuthenticationStateInEachPhase) {
  // Holds signedOut, so the rows with stateSnapshot(in) are the signed-out ones.
  const auto in = AuthenticationState::signedOut;
  // Used as setup to reach the failed phase and as script to make the tested start itself fail.
  const auto failedStart = [](RecordingHost& h) { h.startAnswers = {Answer::no}; };
  const auto A = signedInSnapshot("user_a");
  const auto B = signedInSnapshot("user_b");
  // Signed in, but with no account id. The host then sees an empty id, logged as "start:" with
  // nothing after the colon, and refuses it.
  AuthenticationSnapshot signedInWithoutAccount = signedInSnapshot("user_a");
  signedInWithoutAccount.accountId.reset();
  const std::vector<Case> cases = {
      {"restore running while stopped does nothing",
       {},
       {},
       {},
       stateSnapshot(AuthenticationState::restoring),
       {},
       AuthenticatedRuntimeState::stopped},
      {"signed out while stopped does nothing", {}, {}, {}, stateSnapshot(in), {}, AuthenticatedRuntimeState::stopped},
      {"signed in while stopped starts the account's runtime",
       {},
       {},
       {},
       A,
       {"starting", "start:user_a", "running"},
       AuthenticatedRuntimeState::running},
      {"restored session that signs in starts it",
       {},
       {stateSnapshot(AuthenticationState::restoring)},
       {},
       A,
       {"starting", "start:user_a", "running"},
       AuthenticatedRuntimeState::running},
      {"start that fails is published as failed",
       {},
       {},
       failedStart,
       A,
       {"starting", "start:user_a", "failed"},
       AuthenticatedRuntimeState::failed},
      {"start that throws counts as failed",
       {},
       {},
       [](RecordingHost& h) { h.startAnswers = {Answer::raise}; },
       A,
       {"starting", "start:user_a", "failed"},
       AuthenticatedRuntimeState::failed},
      {"signed in after a failed start starts again",
       failedStart,
       {A},
       {},
       A,
       {"starting", "start:user_a", "running"},
       AuthenticatedRuntimeState::running},
      {"signed in without an account id fails to start",
       {},
       {},
       {},
       signedInWithoutAccount,
       {"starting", "start:", "failed"},
       AuthenticatedRuntimeState::failed},
      {"second signed in for the same account only resumes",
       {},
       {A},
       {},
       A,
       {"resume"},
       AuthenticatedRuntimeState::running},
      {"resume that fails stops and starts afresh",
       {},
       {A},
       [](RecordingHost& h) { h.resumeAnswers = {Answer::no}; },
       A,
       {"resume", "stop", "stopped", "starting", "start:user_a", "running"},
       AuthenticatedRuntimeState::running},
      {"resume that throws stops and starts afresh",
       {},
       {A},
       [](RecordingHost& h) { h.resumeAnswers = {Answer::raise}; },
       A,
       {"resume", "stop", "stopped", "starting", "start:user_a", "running"},
       AuthenticatedRuntimeState::running},
      {"signing out suspends and publishes nothing",
       {},
       {A},
       {},
       signingOutSnapshot("user_a"),
       {"suspend"},
       AuthenticatedRuntimeState::running},
      {"signed in again after signing out resumes",
       {},
       {A, signingOutSnapshot("user_a")},
       {},
       A,
       {"resume"},
       AuthenticatedRuntimeState::running},
      {"signed out after signing out stops",
       {},
       {A, signingOutSnapshot("user_a")},
       {},
       stateSnapshot(in),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"suspend that fails turns the sign-out into a stop",
       {},
       {A},
       [](RecordingHost& h) { h.suspendAnswers = {Answer::no}; },
       signingOutSnapshot("user_a"),
       {"suspend", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"suspend that throws turns the sign-out into a stop",
       {},
       {A},
       [](RecordingHost& h) { h.suspendAnswers = {Answer::raise}; },
       signingOutSnapshot("user_a"),
       {"suspend", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"signing out while stopped does nothing",
       {},
       {},
       {},
       signingOutSnapshot("user_a"),
       {},
       AuthenticatedRuntimeState::stopped},
      {"signing out leaves failed unchanged",
       failedStart,
       {A},
       {},
       signingOutSnapshot("user_a"),
       {},
       AuthenticatedRuntimeState::failed},
      {"signed out while running stops",
       {},
       {A},
       {},
       stateSnapshot(in),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"expired session while running stops",
       {},
       {A},
       {},
       sessionExpiredSnapshot(),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"restore starting again while running stops",
       {},
       {A},
       {},
       stateSnapshot(AuthenticationState::restoring),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"unsupported account while running stops",
       {},
       {A},
       {},
       stateSnapshot(AuthenticationState::unsupported, AuthenticationFailure::unsupportedRequirements),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"failure other than an expired session while running stops",
       {},
       {A},
       {},
       stateSnapshot(AuthenticationState::failed, AuthenticationFailure::network),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"sign-in attempt running while running stops",
       {},
       {A},
       {},
       stateSnapshot(AuthenticationState::working),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"sign-in waiting for input while running stops",
       {},
       {A},
       {},
       stateSnapshot(AuthenticationState::awaitingInput),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"signed out after a failed start stops the host anyway",
       failedStart,
       {A},
       {},
       stateSnapshot(in),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"stop that throws still ends stopped",
       {},
       {A},
       [](RecordingHost& h) { h.stopThrows = true; },
       stateSnapshot(in),
       {"stopping", "stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      // The account switch: the second account must never run on the first account's runtime.
      {"another account signed in while running stops the first and starts the second",
       {},
       {A},
       {},
       B,
       {"stop", "stopped", "starting", "start:user_b", "running"},
       AuthenticatedRuntimeState::running},
      {"another account signed in during a sign-out stops the suspended runtime",
       {},
       {A, signingOutSnapshot("user_a")},
       {},
       B,
       {"stop", "stopped", "starting", "start:user_b", "running"},
       AuthenticatedRuntimeState::running},
      {"signing out of another account than the running one stops",
       {},
       {A},
       {},
       signingOutSnapshot("user_b"),
       {"stop", "stopped"},
       AuthenticatedRuntimeState::stopped},
      {"signed in without an account id while running never resumes",
       {},
       {A},
       {},
       signedInWithoutAccount,
       {"stop", "stopped", "starting", "start:", "failed"},
       AuthenticatedRuntimeState::failed},
      {"switching back to the first account starts it afresh",
       {},
       {A, B},
       {},
       A,
       {"stop", "stopped", "starting", "start:user_a", "running"},
       AuthenticatedRuntimeState::running},
  };
  // Each row gets its own fixture, so no phase, log entry or answer carries over from the row
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setup) c.setup(f.host);
    f.drive(c.before);
    // Answers that the setup queued but the lead-up did not use are dropped here, before the
    // script runs; otherwise the notification under test could take one of them.
    f.host.startAnswers.clear();
    f.host.suspendAnswers.clear();
    f.host.resumeAnswers.clear();
    if (c.script) c.script(f.host);
    // The lead-up's entries are gone by now, because drive clears the log before it publishes this
    // one snapshot.
    EXPECT_EQ(f.drive({c.notification}), c.expected);
    // Checked apart from the log, since some rows publish nothing: a suspend leaves the phase at
    // running and its only entry is the host call.
    EXPECT_EQ(f.coordinator->state(), c.after);
  }
}

TEST(AuthenticatedRuntimeCoordinator, CreatedWhileAlreadySignedInWaitsForTheNextNotification) {
  std::vector<std::string> log;
  ScriptedAuthenticationStateSource source;
  // Sets the source's current snapshot without a notification, so the coordinator is built while
  // the user is already signed in.
  source.setSilently(signedInSnapshot("user_a"));
  RecordingHost host(log);
  AuthenticatedRuntimeCoordinator coordinator(source, host);
  EXPECT_EQ(coordinator.state(), AuthenticatedRuntimeState::stopped);
  // Construction must not call the host, even though the source already says signed in.
  EXPECT_TRUE(log.empty());
  source.publish(signedInSnapshot("user_a"));
  // No observer is registered in this test, so the log holds the host call alone, without
  // "starting" and "running".
  EXPECT_EQ(log, (std::vector<std::string>{"start:user_a"}));
}

// The observer is still registered when the coordinator goes away, so a state published by the
// destructor would show up in the log beside the "stop". A failed start also expects that stop,
// just as a suspended runtime does.
TEST(AuthenticatedRuntimeCoordinator, DestructionStopsTheHostUnlessStoppedAndPublishesNothing) {
  struct Case {
    std::string_view name;
    std::function<void(RecordingHost&)> setup;
    std::vector<AuthenticationSnapshot> before;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"stopped", {}, {}, {}},
      {"stopped after a sign-out", {}, {signedInSnapshot("a"), stateSnapshot(AuthenticationState::signedOut)}, {}},
      {"running", {}, {signedInSnapshot("a")}, {"stop"}},
      {"running but suspended by a sign-out", {}, {signedInSnapshot("a"), signingOutSnapshot("a")}, {"stop"}},
      {"failed", [](RecordingHost& h) { h.startAnswers = {Answer::no}; }, {signedInSnapshot("a")}, {"stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setup) c.setup(f.host);
    f.drive(c.before);
    // Removes the entries of the last lead-up snapshot, so that only what the destructor does is
    // compared.
    f.log.clear();
    // Destroys the coordinator alone; the source, the host and the connection live on, which makes
    // the publication below possible.
    f.coordinator.reset();
    EXPECT_EQ(f.log, c.expected);
    // Later notifications reach nobody.
    f.source.publish(signedInSnapshot("b"));
    // The same expectation holds a second time: a coordinator still subscribed to the source would
    // have added "start:b" for this snapshot.
    EXPECT_EQ(f.log, c.expected);
  }
}

TEST(AuthenticatedRuntimeCoordinator, RegistrationDuringShutdownIsRefusedAndStateKeepsItsLastValue) {
  Fixture f;
  f.drive({signedInSnapshot("a")});
  ObserverConnection late;
  // Starts at a value other than the expected one, so reading running at the end also proves that
  // the hook ran.
  AuthenticatedRuntimeState seen = AuthenticatedRuntimeState::stopped;
  // The raw pointer is needed inside the hook, because unique_ptr::reset replaces its stored
  // pointer before it deletes the old object. Going through f.coordinator there would dereference
  // null.
  auto* coordinator = f.coordinator.get();
  auto lateObserver = std::make_shared<RecordingStateObserver>(f.log);
  // The composition root's stop runs from inside the coordinator's destructor; whatever it does
  // there must not register anew.
  f.host.onStop = [&] {
    late = coordinator->addObserver(lateObserver);
    seen = coordinator->state();
  };
  // Runs the destructor, which calls the host's stop and through it the hook, all before this line
  // returns.
  f.coordinator.reset();
  EXPECT_EQ(late.id(), 0u);
  // The phase still reads running during that stop, because the destructor does not move it to
  // stopping or stopped first.
  EXPECT_EQ(seen, AuthenticatedRuntimeState::running);
}

// Guards the rule that observers are called without the coordinator's lock held: with an ordinary
// mutex still locked, reading the state in the callback would hang.
TEST(AuthenticatedRuntimeCoordinator, ObserverMayReadStateFromItsCallback) {
  struct Reader final : IAuthenticatedRuntimeStateObserver {
    AuthenticatedRuntimeCoordinator* coordinator = nullptr;
    std::vector<std::string> seen;
    void onAuthenticatedRuntimeStateChanged(const AuthenticatedRuntimeState& state) override {
      // Pairs the delivered state with the one read back at that moment. "starting/running" would
      // mean that the phase had moved on before its observers heard of it.
      seen.push_back(stateName(state) + "/" + stateName(coordinator->state()));
    }
  };
  std::vector<std::string> log;
  ScriptedAuthenticationStateSource source;
  RecordingHost host(log);
  AuthenticatedRuntimeCoordinator coordinator(source, host);
  auto reader = std::make_shared<Reader>();
  // Must be set before the first publication, as the callback dereferences it without a check.
  reader->coordinator = &coordinator;
  auto connection = coordinator.addObserver(reader);
  source.publish(signedInSnapshot("a"));
  EXPECT_EQ(reader->seen, (std::vector<std::string>{"starting/starting", "running/running"}));
  EXPECT_EQ(coordinator.addObserver(reader).id(), 0u) << "an observer already listed is not added twice";
}

// Readers on other threads (the shell's runtime holder, the root window) read the phase while the
// UI thread changes it.
TEST(AuthenticatedRuntimeCoordinator, StateAndRegistrationFromAnotherThreadDuringNotifications) {
  std::vector<std::string> log;
  ScriptedAuthenticationStateSource source;
  RecordingHost host(log);
  AuthenticatedRuntimeCoordinator coordinator(source, host);
  struct Quiet final : IAuthenticatedRuntimeStateObserver {
    void onAuthenticatedRuntimeStateChanged(const AuthenticatedRuntimeState&) override {}
  };
  // Eight distinct observers are needed, because one that is already listed is refused and would
  // not add a registration.
  std::vector<std::shared_ptr<Quiet>> quiet(8);
  for (auto& q : quiet) q = std::make_shared<Quiet>();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    // Belongs to the reader thread and is destroyed when its function ends, which the join below
    // places before the coordinator's own destruction.
    std::vector<ObserverConnection> connections;
    while (!done.load()) {
      const auto s = coordinator.state();
      // The failed state is left out on purpose: the host has no queued answers and gets a
      // non-empty id, so each start succeeds.
      EXPECT_TRUE(s == AuthenticatedRuntimeState::stopped || s == AuthenticatedRuntimeState::starting ||
                  s == AuthenticatedRuntimeState::running || s == AuthenticatedRuntimeState::stopping);
      ++reads;
      // Adds one observer per pass until all eight are in, using the number of connections as the
      // next index. This spreads the registrations over several passes instead of making them all
      // at once.
      if (connections.size() < quiet.size()) connections.push_back(coordinator.addObserver(quiet[connections.size()]));
    }
  });
  // Let the reader run first, so the notifications below overlap its reads.
  const auto deadline = platform::realSteadyNow() + std::chrono::seconds(10);
  while (reads.load() == 0 && platform::realSteadyNow() < deadline) std::this_thread::yield();
  // The thread is told to end and joined before FAIL, because FAIL returns from the test and
  // destroying a joinable std::thread terminates the process.
  if (reads.load() == 0) {
    done = true;
    reader.join();
    FAIL() << "reader thread never ran";
  }
  // Each round runs the whole cycle of starting, running, stopping and stopped, which gives the
  // reader many transitions to overlap.
  for (int i = 0; i < 200; ++i) {
    // Only keeps the log small. The reader thread does not touch it, since its observers write
    // nothing, so it needs no lock.
    log.clear();
    source.publish(signedInSnapshot("a"));
    source.publish(stateSnapshot(AuthenticationState::signedOut));
  }
  done = true;
  // After the join nothing else uses the coordinator, so the final state can be checked; the last
  // snapshot was a sign-out, hence stopped.
  reader.join();
  EXPECT_EQ(coordinator.state(), AuthenticatedRuntimeState::stopped);
}

}  // namespace
}  // namespace murmurquill
