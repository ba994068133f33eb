#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "launcher/Core/LinkProtocol.h"
#include "launcher/Core/Supervisor.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadTestSupport.h"

// The scripted runs name only the moments that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace murmurquill::launcher {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// An application on the manual clock: it reports ready, reports a failure or ends at given
// times after its start; its waits move the clock.
struct ScriptedRun {
  std::optional<std::chrono::milliseconds> readyAt, endsAt, failsAt, reportsUnavailableAt, stopAt, handedOverAt;
  int exitCode = 0;
  bool announcesExit = false;
  bool speaks3 = true;
};

class FakeProcess final : public IRunningApplication {
 public:
  FakeProcess(platform::ManualClock& clock, SupervisorSignals& signals, ScriptedRun run)
      : clock_(clock), signals_(signals), run_(run), started_(platform::steadyNow()) {
    signals_.speaksProtocol3 = run.speaks3;
  }
  std::uint32_t pid() const override { return 4242; }
  std::optional<int> waitFor(std::chrono::milliseconds timeout) override {
    const auto until = platform::steadyNow() + timeout;
    for (;;) {
      apply();
      if (ended_) return code_;
      if (platform::steadyNow() >= until) return std::nullopt;
      clock_.advance(std::min<std::chrono::nanoseconds>(10ms, until - platform::steadyNow()));
    }
  }
  void terminate() override {
    if (!ended_) {
      ended_ = true;
      code_ = 1;
      terminated = true;
      if (terminations) ++*terminations;
    }
  }
  bool terminated = false;
  int* terminations = nullptr;  // the host's count, which outlives the process

 private:
  void apply() {
    const auto at = platform::steadyNow() - started_;
    if (run_.readyAt && at >= *run_.readyAt && !signals_.ready) signals_.signalReady();
    if (run_.failsAt && at >= *run_.failsAt) signals_.runtimeFailed = true;
    if (run_.reportsUnavailableAt && at >= *run_.reportsUnavailableAt) signals_.startupFailureReported = true;
    if (run_.stopAt && at >= *run_.stopAt) signals_.stopping = true;
    if (run_.handedOverAt && at >= *run_.handedOverAt && !signals_.handedOver) {
      signals_.handedOver = true;
      signals_.wake();
    }
    if (!ended_ && run_.endsAt && at >= *run_.endsAt) {
      ended_ = true;
      code_ = run_.exitCode;
      if (run_.announcesExit) signals_.exitIntent = true;
    }
  }
  platform::ManualClock& clock_;
  SupervisorSignals& signals_;
  ScriptedRun run_;
  std::chrono::steady_clock::time_point started_;
  bool ended_ = false;
  int code_ = 0;
};

class ScriptedHost final : public ISupervisorHost {
 public:
  ScriptedHost(platform::ManualClock& clock, SupervisorSignals& signals) : clock_(clock), signals_(signals) {}
  std::unique_ptr<IRunningApplication> startSupervised(const std::u16string& arguments) override {
    startTimes.push_back(platform::systemTimeMs());
    startArguments.push_back(arguments);
    if (make) {
      started_ = platform::systemTimeMs();
      return make();
    }
    if (runs.empty()) throw std::runtime_error("no more runs scripted");
    ScriptedRun run = runs.front();
    runs.pop_front();
    if (missingExecutable) throw std::runtime_error("The active Murmur Quill version is missing");
    started_ = platform::systemTimeMs();
    auto process = std::make_unique<FakeProcess>(clock_, signals_, run);
    process->terminations = &terminations;
    last = process.get();
    return process;
  }
  std::int64_t launchStartedAt() const override { return started_; }
  std::u16string restartArguments() override { return u"--murmurquill-environment=production"; }
  void probationStarted() override { ++probations; }
  void candidateHealthy() override { ++healthy; }
  CandidateOutcome candidateFailed(int failures) override {
    failureCounts.push_back(failures);
    return failures >= 2 ? CandidateOutcome::restoredLastKnownGood : CandidateOutcome::retry;
  }
  void endRunGroup() override { ++groupsEnded; }
  bool isApplicationExitFinal() override { return signals_.exitIntent.load(); }
  std::optional<std::chrono::milliseconds> reserveRestartAttempt() override {
    // The real budget's rule over the scripted restarts.
    const std::int64_t now = platform::systemTimeMs();
    int recent = 0;
    for (auto at : restarts) recent += now - at < 600000;
    if (restarts.size() >= 5 || recent >= 2) return std::nullopt;
    restarts.push_back(now);
    return recent == 1 ? 10000ms : 2000ms;
  }
  bool askRetry() override {
    ++prompts;
    return retryAnswer;
  }
  void reportNotReady(std::optional<int> exitCode, std::string_view outcome, std::string_view reason) override {
    reports.push_back(std::string(outcome) + "/" + std::string(reason) + "/" +
                      (exitCode ? std::to_string(*exitCode) : "none"));
  }
  void readinessConfirmed() override { ++readies; }
  void startupSampleDue() override { sampleDueAfter.push_back(platform::systemTimeMs() - started_); }
  void watchStartupSample() override { ++sampleWatches; }
  void log(std::string_view message) override { logs.emplace_back(message); }
  void sleepFor(std::chrono::milliseconds delay) override {
    sleeps.push_back(delay);
    clock_.advance(delay);
  }
  bool installationRequested() override { return std::exchange(installations, installations - 1) > 0; }
  bool relaunchAfterInstallation() override { return relaunch; }
  bool activatePendingUpdate() override { return activates; }
  void showUpdateProgress() override { progress.emplace_back("show"); }
  void updateProgressOpening() override { progress.emplace_back("opening"); }
  void closeUpdateProgress(std::uint32_t foregroundProcessId) override {
    progress.push_back("close " + std::to_string(foregroundProcessId));
  }
  void answerUpdateRequests() override { ++answers; }

  // Makes the started process instead of the scripted runs, when set.
  std::function<std::unique_ptr<IRunningApplication>()> make;
  std::atomic<int> answers = 0;

  int installations = 0;
  bool relaunch = true;
  bool activates = true;
  std::vector<std::string> progress;
  std::deque<ScriptedRun> runs;
  bool missingExecutable = false, retryAnswer = false;
  std::vector<std::int64_t> startTimes, restarts;
  std::vector<std::u16string> startArguments;
  std::vector<int> failureCounts;
  std::vector<std::string> reports, logs;
  std::vector<std::chrono::milliseconds> sleeps;
  int probations = 0, healthy = 0, groupsEnded = 0, prompts = 0, readies = 0, sampleWatches = 0, terminations = 0;
  std::vector<std::int64_t> sampleDueAfter;
  FakeProcess* last = nullptr;

 private:
  platform::ManualClock& clock_;
  SupervisorSignals& signals_;
  std::int64_t started_ = 0;
};

class Supervision : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock{clock};
  SupervisorSignals signals;
  ScriptedHost host{clock, signals};
  Supervisor supervisor{host, signals};
};

TEST_F(Supervision, ANeverReadyApplicationIsEndedAtThirtySecondsAndRestartedUntilTheBudgetAsks) {
  for (int i = 0; i < 3; ++i) host.runs.push_back({});
  const auto begun = platform::systemTimeMs();
  EXPECT_EQ(supervisor.run({u"--smoke"}), 1);
  ASSERT_EQ(host.startTimes.size(), 3u);
  EXPECT_EQ(host.startTimes[0], begun);
  // Ended 30 s after its start, then 2 s, then 10 s before the next start.
  EXPECT_EQ(host.startTimes[1] - host.startTimes[0], 32000);
  EXPECT_EQ(host.startTimes[2] - host.startTimes[1], 40000);
  EXPECT_EQ(host.reports, (std::vector<std::string>(3, "failure/startup_timeout/1")));
  EXPECT_EQ(host.prompts, 1);
  EXPECT_EQ(host.startArguments[0], u"--smoke");
  EXPECT_EQ(host.startArguments[1], u"--murmurquill-environment=production");
  EXPECT_EQ(host.groupsEnded, 3);
}

// A stop (SIGTERM) and a hand-over to the application's own new launcher are each honoured in
// every phase within a slice, and the readiness time is not waited out; nothing is reported or
// restarted. A stop ends the application; after a hand-over it goes on running, neither ended
// nor counted as a failed start, and its group is the next launcher's.
TEST_F(Supervision, AStopOrAHandOverIsHonouredInEveryPhase) {
  struct Event {
    const char* name;
    std::optional<std::chrono::milliseconds> ScriptedRun::*at;
    int exitCode;
    int terminations;
    int groupsEnded;
  };
  const Event events[] = {
      {"a stop", &ScriptedRun::stopAt, 1, 1, 1},
      {"a hand-over", &ScriptedRun::handedOverAt, 0, 0, 0},
  };
  struct Phase {
    const char* name;
    std::optional<std::chrono::milliseconds> readyAt;
    bool candidate;
  };
  const Phase phases[] = {
      {"before readiness", std::nullopt, false},
      {"a candidate before readiness", std::nullopt, true},
      {"a candidate on probation", 1s, true},
      {"after readiness", 1s, false},
  };
  for (const auto& e : events) {
    for (const auto& p : phases) {
      SCOPED_TRACE(std::string(e.name) + ", " + p.name);
      ScriptedRun run{.readyAt = p.readyAt};
      run.*e.at = 5s;
      SupervisorSignals s;
      ScriptedHost h(clock, s);
      h.runs.push_back(run);
      h.runs.push_back({});
      Supervisor loop(h, s);
      const auto begun = platform::steadyNow();
      EXPECT_EQ(loop.run({u"", p.candidate}), e.exitCode);
      EXPECT_LE(platform::steadyNow() - begun, 6s);
      EXPECT_EQ(h.terminations, e.terminations);
      EXPECT_EQ(h.startTimes.size(), 1u);
      EXPECT_TRUE(h.reports.empty());
      EXPECT_TRUE(h.failureCounts.empty());
      EXPECT_EQ(h.healthy, 0);
      EXPECT_EQ(h.groupsEnded, e.groupsEnded);
    }
  }
}

TEST_F(Supervision, ASlowStartIsSampledOnceWithFifteenSecondsLeft) {
  struct Case {
    const char* name;
    ScriptedRun run;
    std::vector<std::int64_t> sampleDueAfter;
    bool watched;
  };
  const Case cases[] = {
      {"ready before the sample point", {.readyAt = 14s, .endsAt = 20s, .announcesExit = true}, {}, false},
      {"ready after it", {.readyAt = 20s, .endsAt = 25s, .announcesExit = true}, {15000}, true},
      {"ends before readiness", {.endsAt = 18s, .exitCode = 3, .announcesExit = true}, {15000}, true},
  };
  for (const auto& c : cases) {
    SupervisorSignals s;
    ScriptedHost h(clock, s);
    h.runs.push_back(c.run);
    Supervisor loop(h, s);
    loop.run({});
    EXPECT_EQ(h.sampleDueAfter, c.sampleDueAfter) << c.name;
    EXPECT_EQ(h.sampleWatches > 0, c.watched) << c.name;
  }
}

// What the test knows of a ready application whose end it tells through an end descriptor; it
// outlives the process object the supervisor owns.
struct SignalledEnd {
  int descriptor = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> ended = false;
  std::atomic<int> code = 0;
  std::atomic<int> slices = 0;  // waits with a time-out while the process ran
  ~SignalledEnd() { ::close(descriptor); }
  void end(int exitCode) {
    if (ended.exchange(true)) return;
    code = exitCode;
    const std::uint64_t one = 1;
    (void)!::write(descriptor, &one, sizeof one);
  }
};

// Its waits never sleep, so a supervisor that looks in slices spins and is counted.
class SignalledProcess final : public IRunningApplication {
 public:
  SignalledProcess(SupervisorSignals& signals, SignalledEnd& end, bool readyAtOnce = true) : end_(end) {
    if (readyAtOnce) signals.signalReady();
  }
  std::uint32_t pid() const override { return 4343; }
  std::optional<int> waitFor(std::chrono::milliseconds timeout) override {
    if (end_.ended) return end_.code.load();
    if (timeout > 0ms) ++end_.slices;
    return std::nullopt;
  }
  void terminate() override { end_.end(1); }
  int endDescriptor() const override { return end_.descriptor; }

 private:
  SignalledEnd& end_;
};

bool within10s(const std::function<bool()>& condition) {
  // The supervisor runs on a thread of its own, in real time, and tells what the tests look for
  // to no one.
  return platform::becomesTrue(condition, 10s, 1ms);
}

// While the application runs, the supervising thread sleeps until the process ends or a request
// wakes it (an installation to answer, a stop), never looking again in slices meanwhile.
TEST_F(Supervision, TheExitWaitSleepsUntilTheApplicationEndsOrItIsWoken) {
  struct Case {
    const char* name;
    bool stops;  // the launcher is told to stop rather than the application ending
    int exitCode;
  };
  for (const auto& c : {Case{"the application ends", false, 0}, Case{"the launcher is told to stop", true, 1}}) {
    SCOPED_TRACE(c.name);
    SignalledEnd end;
    SupervisorSignals s;
    ScriptedHost h(clock, s);
    h.make = [&] { return std::make_unique<SignalledProcess>(s, end); };
    Supervisor loop(h, s);
    auto result = std::async(std::launch::async, [&] { return loop.run({}); });
    // Whatever fails below, the supervisor's thread is let go before the case ends.
    struct Release {
      Release(SupervisorSignals& signals, SignalledEnd& ending) : s(signals), end(ending) {}
      Release(const Release&) = delete;
      ~Release() {
        s.stopping = true;
        s.wake();
        end.end(1);
      }
      SupervisorSignals& s;
      SignalledEnd& end;
    };
    std::optional<Release> release;
    release.emplace(s, end);
    ASSERT_TRUE(within10s([&] { return h.answers.load() >= 1; })) << "the exit wait never began";
    const int before = h.answers;
    s.wake();
    EXPECT_TRUE(within10s([&] { return h.answers.load() > before; })) << "a wake did not reach the exit wait";
    if (c.stops) {
      s.stopping = true;
      s.wake();
    } else {
      s.exitIntent = true;  // the application's own decision: nothing follows its end
      end.end(0);
    }
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the supervisor did not see the end";
    release.reset();
    EXPECT_EQ(result.get(), c.exitCode);
    EXPECT_EQ(end.slices, 0) << "the exit wait looked in slices while the application ran";
  }
}

// Before readiness and on probation the supervising thread sleeps too: readiness from the link
// thread wakes the readiness wait, and the probation's deadline (60 s on the platform clock)
// ends its sleep; neither looks again in slices meanwhile.
TEST_F(Supervision, TheReadinessAndProbationWaitsSleepUntilAnEvent) {
  struct Case {
    const char* name;
    bool candidate;
  };
  for (const auto& c : {Case{"readiness", false}, Case{"a candidate's probation", true}}) {
    SCOPED_TRACE(c.name);
    SignalledEnd end;
    SupervisorSignals s;
    ScriptedHost h(clock, s);
    std::atomic<bool> started = false;
    h.make = [&] {
      started = true;
      return std::make_unique<SignalledProcess>(s, end, c.candidate);
    };
    Supervisor loop(h, s);
    auto result = std::async(std::launch::async, [&] { return loop.run({u"", c.candidate}); });
    struct Release {
      Release(SupervisorSignals& signals, SignalledEnd& ending) : s(signals), end(ending) {}
      Release(const Release&) = delete;
      ~Release() {
        s.stopping = true;
        s.wake();
        end.end(1);
      }
      SupervisorSignals& s;
      SignalledEnd& end;
    };
    std::optional<Release> release;
    release.emplace(s, end);
    ASSERT_TRUE(within10s([&] { return started.load(); }));
    // Time for a loop that looks in slices to have looked (it does not wait in them here); what
    // is checked is that nothing more came, which no event can tell.
    std::this_thread::sleep_for(200ms);
    // The probation answers installation requests once before it sleeps; the exit wait once more.
    const int before = h.answers;
    if (c.candidate) {
      clock.advance(probationBudget + 1s);
      s.wake();
    } else {
      s.signalReady();
    }
    ASSERT_TRUE(within10s([&] { return h.answers.load() > before; })) << "the exit wait never began";
    s.exitIntent = true;
    end.end(0);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the supervisor did not see the end";
    release.reset();
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(h.healthy, c.candidate ? 1 : 0);
    EXPECT_EQ(end.slices, 0) << "the wait looked in slices while the application ran";
  }
}

TEST_F(Supervision, TheProgressWindowShowsFromTheEndForAnInstallationUntilTheNewStartIsReady) {
  struct Case {
    const char* name;
    bool relaunch;
    ScriptedRun next;
    std::vector<std::string> progress;
    bool activates = true;  // false: the activation is deferred and the old version starts again
  };
  const Case cases[] = {
      {"ready after the update",
       true,
       {.readyAt = 2s, .endsAt = 70s, .announcesExit = true},
       // Ready as a candidate, then again after its probation: closing twice is harmless.
       {"close 4242", "show", "opening", "close 4242", "close 4242"}},
      {"never ready after the update",
       true,
       {.endsAt = 3s, .exitCode = 3, .announcesExit = true},
       {"close 4242", "show", "opening", "close 0"}},
      {"no relaunch", false, {}, {"close 4242", "show", "close 0"}},
      // Nothing new opens: the window goes at once rather than announcing the old version.
      {"the activation deferred",
       true,
       {.readyAt = 2s, .endsAt = 5s, .announcesExit = true},
       {"close 4242", "show", "close 0", "close 4242"},
       false},
  };
  for (const auto& c : cases) {
    SupervisorSignals s;
    ScriptedHost h(clock, s);
    h.activates = c.activates;
    h.installations = 1;
    h.relaunch = c.relaunch;
    h.runs.push_back({.readyAt = 1s, .endsAt = 5s});
    h.runs.push_back(c.next);
    Supervisor loop(h, s);
    loop.run({});
    // The first start's readiness closes nothing that is open; its end for the installation
    // shows the window, which the next start closes.
    EXPECT_EQ(h.progress, c.progress) << c.name;
  }
}

TEST_F(Supervision, EndsByTheApplicationsDecision) {
  struct Case {
    const char* name;
    ScriptedRun run;
    int exitCode;
    std::size_t starts;
  };
  const Case cases[] = {
      {"announced exit", {.readyAt = 1s, .endsAt = 5s, .exitCode = 0, .announcesExit = true}, 0, 1},
      {"older protocol", {.readyAt = 1s, .endsAt = 5s, .exitCode = 7, .speaks3 = false}, 7, 1},
  };
  for (const auto& c : cases) {
    SupervisorSignals s;
    ScriptedHost h(clock, s);
    h.runs.push_back(c.run);
    Supervisor loop(h, s);
    EXPECT_EQ(loop.run({}), c.exitCode) << c.name;
    EXPECT_EQ(h.startTimes.size(), c.starts) << c.name;
    EXPECT_EQ(h.readies, 1) << c.name;
    EXPECT_TRUE(h.reports.empty()) << c.name;
  }
}

TEST_F(Supervision, AnUnexpectedEndAfterReadinessIsRestarted) {
  host.runs.push_back({.readyAt = 1s, .endsAt = 20s, .exitCode = 137});
  host.runs.push_back({.readyAt = 1s, .endsAt = 5s, .exitCode = 0, .announcesExit = true});
  EXPECT_EQ(supervisor.run({}), 0);
  ASSERT_EQ(host.startTimes.size(), 2u);
  EXPECT_EQ(host.sleeps, (std::vector<std::chrono::milliseconds>{2000ms}));
  EXPECT_NE(
      std::find(host.logs.begin(), host.logs.end(), "Unexpected application exit; restarting the same active version"),
      host.logs.end());
}

TEST_F(Supervision, ARetryAtThePromptRestartsAtOnce) {
  host.retryAnswer = true;
  for (int i = 0; i < 3; ++i) host.runs.push_back({.readyAt = 1s, .endsAt = 2s, .exitCode = 9});
  host.runs.push_back({.readyAt = 1s, .endsAt = 2s, .exitCode = 0, .announcesExit = true});
  EXPECT_EQ(supervisor.run({}), 0);
  EXPECT_EQ(host.prompts, 1);
  EXPECT_EQ(host.sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 10000ms, 0ms}));
}

TEST_F(Supervision, ACandidateThatFailsInProbationIsRetriedOnceThenReplaced) {
  // Crashes 20 s into probation, twice; the last known good version then runs and exits.
  host.runs.push_back({.readyAt = 1s, .endsAt = 21s, .exitCode = 139});
  host.runs.push_back({.readyAt = 1s, .endsAt = 21s, .exitCode = 139});
  host.runs.push_back({.readyAt = 1s, .endsAt = 3s, .exitCode = 0, .announcesExit = true});
  EXPECT_EQ(supervisor.run({.candidate = true}), 0);
  EXPECT_EQ(host.failureCounts, (std::vector<int>{1, 2}));
  EXPECT_EQ(host.probations, 2);
  EXPECT_EQ(host.healthy, 0);
  EXPECT_EQ(host.startTimes.size(), 3u);
}

TEST_F(Supervision, ACandidateThatLastsItsProbationIsTrusted) {
  host.runs.push_back({.readyAt = 1s, .endsAt = 90s, .exitCode = 0, .announcesExit = true});
  EXPECT_EQ(supervisor.run({.candidate = true}), 0);
  EXPECT_EQ(host.healthy, 1);
  EXPECT_TRUE(host.failureCounts.empty());
}

TEST_F(Supervision, ACandidateThatNeverStartsGoesToTheRecoveryPolicyAndANormalOneEndsTheLauncher) {
  host.missingExecutable = true;
  host.runs.assign(3, ScriptedRun{});
  EXPECT_THROW(supervisor.run({.candidate = true}), std::runtime_error);
  EXPECT_EQ(host.failureCounts, (std::vector<int>{1, 2}));

  SupervisorSignals s;
  ScriptedHost h(clock, s);
  h.missingExecutable = true;
  h.runs.assign(1, ScriptedRun{});
  Supervisor loop(h, s);
  EXPECT_THROW(loop.run({}), std::runtime_error);
  EXPECT_TRUE(h.failureCounts.empty());
}

TEST_F(Supervision, AStartFailureReportIsNeverRestarted) {
  host.runs.push_back({.endsAt = 3s, .exitCode = 4});
  host.runs.front().reportsUnavailableAt = 1s;
  EXPECT_EQ(supervisor.run({}), 4);
  EXPECT_EQ(host.startTimes.size(), 1u);
  EXPECT_EQ(host.reports, (std::vector<std::string>{"unknown/exited_before_ready/4"}));
}

// A start refused because another start of the same user held the start-up gate past its wait
// (exit code 4 before readiness, nothing reported over the link) is made again with the same
// arguments, outside the restart budget, until it owns the profile or hands its activation over;
// refusals for 30 s ask the user. Exit codes 4 and 0 anywhere else keep their budget.
TEST_F(Supervision, AStartRefusedBehindAnotherStartWaitsForItOutsideTheRestartBudget) {
  const ScriptedRun refused{.endsAt = 5s, .exitCode = refusedStartExitCode};
  const ScriptedRun owner{.readyAt = 1s, .endsAt = 5s, .exitCode = 0, .announcesExit = true};
  struct Case {
    const char* name;
    std::vector<ScriptedRun> runs;
    bool retryAnswer;
    int exitCode;
    std::size_t starts, restarts;
    int prompts;
  };
  const std::vector<Case> cases = {
      {"refused twice, then the owner", {refused, refused, owner}, false, 0, 3, 0, 0},
      {"refused, then handed over", {refused, {.endsAt = 1s, .exitCode = 0}}, false, 0, 2, 0, 0},
      // Starts at 0, 6, 12, 18, 24 and 30 s, each refused after the gate's 5 s.
      {"refused for 30 s, Cancel", std::vector<ScriptedRun>(6, refused), false, refusedStartExitCode, 6, 0, 1},
      {"refused for 30 s, Retry, then the owner",
       [&] {
         std::vector<ScriptedRun> runs(6, refused);
         runs.push_back(owner);
         return runs;
       }(),
       true, 0, 7, 0, 1},
      {"exit code 4 after readiness", {{.readyAt = 1s, .endsAt = 2s, .exitCode = 4}, owner}, false, 0, 2, 1, 0},
      {"exit code 0 before readiness, no refusal before", {{.endsAt = 1s, .exitCode = 0}, owner}, false, 0, 2, 1, 0},
  };
  for (const auto& c : cases) {
    SupervisorSignals s;
    ScriptedHost h(clock, s);
    h.runs.assign(c.runs.begin(), c.runs.end());
    h.retryAnswer = c.retryAnswer;
    Supervisor loop(h, s);
    EXPECT_EQ(loop.run({u"murmurquill://auth/open?environment=test"}), c.exitCode) << c.name;
    EXPECT_EQ(h.startTimes.size(), c.starts) << c.name;
    EXPECT_EQ(h.restarts.size(), c.restarts) << c.name;
    EXPECT_EQ(h.prompts, c.prompts) << c.name;
    if (c.restarts != 0) continue;
    // The same start again, one pause after each refusal (none after the prompt's Retry).
    for (const auto& arguments : h.startArguments) EXPECT_EQ(arguments, u"murmurquill://auth/open?environment=test") << c.name;
    for (std::size_t i = 1; i < h.startTimes.size() && i < 6; ++i) {
      EXPECT_EQ(h.startTimes[i] - h.startTimes[i - 1], 6000) << c.name << " start " << i;
    }
    EXPECT_EQ(h.reports.front(), "unknown/exited_before_ready/4") << c.name;
  }
}

// The protocol against a recording host.
class RecordingLinkHost final : public ILinkHost {
 public:
  std::string nonce() const override { return "0123456789abcdef0123456789abcdef"; }
  std::string runId() const override { return "Local\\MurmurQuill.Runtime.aa"; }
  std::uint32_t launcherPid() const override { return 77; }
  std::string launcherCreated() const override { return "134000000000000000"; }
  bool smokeRun() const override { return smoke; }
  std::u16string applicationArguments() const override { return arguments; }
  void setApplicationArguments(std::u16string a) override { arguments = std::move(a); }
  void setSpeaksProtocol3(bool s) override { speaks3 = s; }
  void applicationReady() override { ++readies; }
  void exitIntent() override { ++exits; }
  void applicationUnavailable() override { ++unavailable; }
  void restartRequested() override {}
  void runtimeFailed() override { ++failures; }
  LinkUpdateState updateState() const override { return {}; }
  void requestUpdateCheck() override { ++checks; }
  bool setUpdateChannel(const std::string& c) override {
    if (c != "stable" && c != "beta") throw std::runtime_error("The update channel is invalid");
    return true;
  }
  std::string activeVersion() const override { return "1.0.0"; }
  bool hasCandidate() const override { return false; }
  bool isReady() const override { return readies > 0; }

  bool smoke = false, speaks3 = false;
  std::u16string arguments = u"--launch-at-login";
  int readies = 0, exits = 0, unavailable = 0, failures = 0, checks = 0;
};

std::string initialize(const std::string& versions, const std::string& environment = "production") {
  return R"({"id":"1","method":"launcher.initialize","params":{"nonce":"0123456789abcdef0123456789abcdef",)"
         R"("backendEnvironment":")" +
         environment + R"(","supportedProtocolVersions":)" + versions + "}}";
}

TEST(LauncherLinkProtocol, AnswersEachRequestAsTheApplicationExpects) {
  struct Case {
    const char* name;
    unsigned versionBefore;
    std::string line;
    std::string reply;  // exact
    unsigned versionAfter;
  };
  const std::string id64(64, 'i'), id65(65, 'i');
  const Case cases[] = {
      {"not json", 0, "{nope", "", 0},
      {"not json: a byte that is not UTF-8", 3, "\xff", "", 3},
      {"not json: a method that is not UTF-8", 3,
       R"({"id":"3","method":"x)"
       "\xc3"
       R"("})",
       "", 3},
      {"uninitialised", 0, R"({"id":"2","method":"launcher.getState","params":{}})",
       R"({"error":{"message":"Launcher connection is not initialized"},"id":"2","ok":false})", 0},
      {"negotiates 3", 0, initialize("[1,3]"),
       R"({"id":"1","ok":true,"result":{"created":"134000000000000000","launcherVersion":"1.3.6","pid":77,)"
       R"("protocolVersion":3,"runId":"Local\\MurmurQuill.Runtime.aa"}})",
       3},
      {"negotiates 2", 0, initialize("[2]"), "", 2},
      {"refuses 4", 0, initialize("[4]"),
       R"({"error":{"message":"Launcher protocol version is not supported"},"id":"1","ok":false})", 0},
      {"refuses none", 0, initialize("[]"),
       R"({"error":{"message":"Launcher protocol version is not supported"},"id":"1","ok":false})", 0},
      {"bad environment", 0, initialize("[3]", "staging"),
       R"({"error":{"message":"Invalid backend environment"},"id":"1","ok":false})", 0},
      {"long id", 3, R"({"id":")" + id65 + R"(","method":"launcher.getState","params":{}})",
       R"({"error":{"message":"Invalid Launcher request id"},"id":")" + id65 + R"(","ok":false})", 3},
      {"64-byte id", 3, R"({"id":")" + id64 + R"(","method":"launcher.checkForUpdates","params":{}})",
       R"({"id":")" + id64 + R"(","ok":true,"result":{"accepted":true}})", 3},
      {"state", 3, R"({"id":"5","method":"launcher.getState","params":{}})",
       R"({"id":"5","ok":true,"result":{"activationRequested":false,"downloadingAgain":false,"installerUrl":null,)"
       R"("kind":"idle","latestVersion":null,"minimumLauncherVersion":null,"version":null}})",
       3},
      {"stale exit", 3,
       R"({"id":"6","method":"launcher.setExitIntent","params":{"runId":"Local\\MurmurQuill.Runtime.old"}})",
       R"({"error":{"message":"Stale exit intent"},"id":"6","ok":false})", 3},
      {"exit at v2", 2,
       R"({"id":"7","method":"launcher.setExitIntent","params":{"runId":"Local\\MurmurQuill.Runtime.aa"}})",
       R"({"error":{"message":"Unknown launcher request"},"id":"7","ok":false})", 2},
      {"channel at v1", 1, R"({"id":"8","method":"launcher.setUpdateChannel","params":{"channel":"beta"}})",
       R"({"error":{"message":"Launcher update channel is not supported"},"id":"8","ok":false})", 1},
      {"wrong nonce", 3, R"({"id":"9","method":"launcher.applicationReady","params":{"nonce":"x"}})",
       R"({"error":{"message":"Launcher nonce mismatch"},"id":"9","ok":false})", 3},
      {"health unconfirmed", 3, R"({"id":"10","method":"launcher.getApplicationHealth","params":{"version":"1.0.0"}})",
       R"({"id":"10","ok":true,"result":{"confirmed":false,"version":"1.0.0"}})", 3},
      // The parser's message quotes the bytes it stopped at; the answer must still be JSON.
      {"not UTF-8", 3, "{\"id\":\"9\xe1\xd3\xdd\x92\",\"method\":\"launcher.getState\"}", "", 3},
  };
  for (const auto& c : cases) {
    RecordingLinkHost host;
    unsigned version = c.versionBefore;
    const std::string reply = dispatchLinkRequest(host, c.line, version);
    if (c.reply.empty()) {
      const json parsed = json::parse(reply);
      if (std::string_view(c.name).starts_with("not json") || std::string_view(c.name) == "not UTF-8") {
        EXPECT_EQ(parsed.at("id"), "") << c.name;
        EXPECT_EQ(parsed.at("ok"), false) << c.name;
        EXPECT_FALSE(parsed.at("error").at("message").get<std::string>().empty()) << c.name;
      } else {
        EXPECT_EQ(parsed.at("result").at("protocolVersion"), c.versionAfter) << c.name;
      }
    } else {
      EXPECT_EQ(reply, c.reply) << c.name;
    }
    EXPECT_EQ(version, c.versionAfter) << c.name;
  }
}

// The application's environment becomes the restart arguments; what the launcher was started
// with for the whole run (its at-login mode, its folder of logs and state) stays in them, so a
// retried or restarted start runs where the first one did.
TEST(LauncherLinkProtocol, InitializeKeepsTheRunsSwitchesInTheRestartArguments) {
  struct Case {
    const char* name;
    std::u16string before;
    bool smoke;
    std::u16string after;
  };
  const Case cases[] = {
      {"nothing to keep", u"--murmurquill-environment=production", false, u"--murmurquill-environment=test"},
      {"at login, smoke", u"--launch-at-login", true, u"--murmurquill-environment=test --launch-at-login --smoke"},
      {"the run's folder", u" --validation-root /v/state", false,
       u"--murmurquill-environment=test --validation-root /v/state"},
      {"a folder with a blank, quoted again", u" --launch-at-login --validation-root \"/v/my state\"", true,
       u"--murmurquill-environment=test --launch-at-login --smoke --validation-root \"/v/my state\""},
      {"a second initialize keeps it too", u"--murmurquill-environment=test --validation-root /v/state", false,
       u"--murmurquill-environment=test --validation-root /v/state"},
      {"the switch without a folder", u"--validation-root", false, u"--murmurquill-environment=test"},
  };
  for (const auto& c : cases) {
    RecordingLinkHost host;
    host.arguments = c.before;
    host.smoke = c.smoke;
    unsigned version = 0;
    const std::string reply = dispatchLinkRequest(host, initialize("[3]", "test"), version);
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << c.name << ": " << reply;
    EXPECT_EQ(host.arguments, c.after) << c.name;
  }
}

TEST(LauncherLinkProtocol, RequestsChangeTheLauncherOnlyWhenAccepted) {
  RecordingLinkHost host;
  host.smoke = true;
  unsigned version = 0;
  // A refused initialize leaves the restart arguments alone; an empty environment does too.
  dispatchLinkRequest(host, initialize("[4]"), version);
  EXPECT_EQ(host.arguments, u"--launch-at-login");
  dispatchLinkRequest(host, initialize("[3]", ""), version);
  EXPECT_EQ(host.arguments, u"--launch-at-login");
  EXPECT_TRUE(host.speaks3);
  dispatchLinkRequest(host, initialize("[3]", "test"), version);
  EXPECT_EQ(host.arguments, u"--murmurquill-environment=test --launch-at-login --smoke");

  const std::string ready =
      R"({"id":"3","method":"launcher.applicationReady","params":{"nonce":"0123456789abcdef0123456789abcdef"}})";
  EXPECT_NE(dispatchLinkRequest(host, ready, version).find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(host.readies, 1);
  dispatchLinkRequest(host, R"({"id":"4","method":"launcher.setExitIntent","params":{"runId":"old"}})", version);
  EXPECT_EQ(host.exits, 0);
  dispatchLinkRequest(
      host, R"({"id":"5","method":"launcher.runtimeHealthChanged","params":{"runId":"Local\\MurmurQuill.Runtime.aa"}})",
      version);
  EXPECT_EQ(host.failures, 1);

  // The host's refusal of an installation is the answer's text.
  EXPECT_EQ(dispatchLinkRequest(host, R"({"id":"6","method":"launcher.activateUpdate","params":{}})", version),
            R"({"error":{"message":"No update is ready to install"},"id":"6","ok":false})");
}

TEST(LauncherLinkLines, SplitsLinesAndEndsPastOneMebibyte) {
  LinkLineBuffer buffer;
  std::string line;
  EXPECT_TRUE(buffer.append("{\"a\":1}\n\n{\"b\""));
  ASSERT_TRUE(buffer.next(line));
  EXPECT_EQ(line, "{\"a\":1}");
  EXPECT_FALSE(buffer.next(line));
  EXPECT_TRUE(buffer.append(":2}\r\n"));
  ASSERT_TRUE(buffer.next(line));
  EXPECT_EQ(line, "{\"b\":2}\r");

  LinkLineBuffer full;
  EXPECT_TRUE(full.append(std::string(LinkLineBuffer::limit, 'x')));
  EXPECT_FALSE(full.append("x"));
}

}  // namespace
}  // namespace murmurquill::launcher
