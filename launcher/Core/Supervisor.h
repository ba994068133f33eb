#pragma once
// The supervision loop: one application process at a time, from its start through readiness,
// a candidate version's probation and its end, to the decision what follows.
//
// 1. Readiness: the run has 30,000 ms from its start to report ready; a process still running
//    then (without a start-failure report) is ended with exit code 1 and counts as timed out.
// 2. A candidate (a freshly activated version) is on probation for 60,000 ms after readiness;
//    a runtime failure or an unexpected end in that time is a failed start, which is retried
//    once and then replaced by the last known good version. One that lasts gets its marker.
// 3. After an end: a final end (announced exit, the application's own record) returns the exit
//    code. An unexpected end of an application that speaks protocol 3 and reported no start
//    failure is restarted within the restart budget, after its delay; a refused budget asks the
//    user, and Cancel returns the exit code.
// 4. After an end while an installation was asked for: the pending version is made active and
//    started as a candidate (or, without a relaunch, the loop ends: 0 when it was activated). A
//    deferred activation closes the progress window and starts the active version again.
// 5. Every wait reads the platform clock in slices of at most 1,000 ms, so a test's manual
//    clock drives it.
// 6. A stop (`stopping`) is seen within one slice in every wait, readiness included: the
//    application is ended (up to 5,000 ms for it to go), nothing is reported or restarted, and
//    the loop returns its exit code.
// 7. The wait for the end of a ready application has no time-out: it sleeps until the process
//    ends or the signals are woken (a stop, an installation request), so a launcher whose
//    application runs wakes for nothing else. The readiness and probation waits sleep the same
//    way (readiness, a failure report and a hand-over wake them too), at most 1,000 ms at a time
//    for their deadlines. A process without an end descriptor is looked at in slices instead.
// 8. A hand-over (`handedOver`, set when the application's own new launcher takes it over) is
//    seen as a stop is, but leaves the application running: nothing is ended, reported or
//    restarted, and the loop returns 0.
// 9. A start the application refused before readiness (exit code 4, no start-failure report:
//    another start of the same user held the start-up gate past its wait, as a slow first start
//    under load does, or owns the profile) ended nothing unexpectedly, so the restart budget does
//    not count it. It is reported as any start that never became ready, then made again with the
//    same arguments after `refusedStartPause`, so that it waits for that first start and then
//    becomes the owner or hands its activation over to it; a start that then ends with 0 before
//    readiness handed over, and the loop returns 0. Refusals that go on for `refusedStartsBudget`
//    from the first one ask the user, as a spent budget does (Retry starts a new round).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::launcher {

inline constexpr std::chrono::milliseconds readinessBudget{30000};
inline constexpr std::chrono::milliseconds probationBudget{60000};
inline constexpr std::chrono::milliseconds terminationWait{5000};
inline constexpr std::chrono::milliseconds startupSampleLeft{15000};
inline constexpr int refusedStartExitCode = 4;
inline constexpr std::chrono::milliseconds refusedStartPause{1000};
inline constexpr std::chrono::milliseconds refusedStartsBudget{30000};

class IRunningApplication {
 public:
  virtual ~IRunningApplication() = default;
  virtual std::uint32_t pid() const = 0;
  // The exit code once the process has ended within `timeout`.
  virtual std::optional<int> waitFor(std::chrono::milliseconds timeout) = 0;
  // Ends the process with exit code 1; does not wait.
  virtual void terminate() = 0;
  // A descriptor that turns readable once the process has ended; -1 when there is none.
  virtual int endDescriptor() const { return -1; }
};

// The signals the link sets and the loop reads (one per launcher).
struct SupervisorSignals {
  std::atomic<bool> stopping{false};
  std::atomic<bool> exitIntent{false};
  std::atomic<bool> runtimeFailed{false};
  std::atomic<bool> startupFailureReported{false};
  std::atomic<bool> speaksProtocol3{true};
  std::atomic<bool> ready{false};
  // The application was handed over to another launcher: let go of it, end nothing.
  std::atomic<bool> handedOver{false};

  SupervisorSignals();
  ~SupervisorSignals();
  SupervisorSignals(const SupervisorSignals&) = delete;
  SupervisorSignals& operator=(const SupervisorSignals&) = delete;

  // Wakes a readiness wait at once (and the supervisor's other waits, which look again).
  void signalReady();
  // Waits up to `timeout` (real time) for a ready signal.
  bool waitReady(std::chrono::milliseconds timeout);

  // Any thread: the exit wait looks again at once (after a stop or an installation request was
  // set). A wake stays pending until the wait takes it.
  void wake();

 private:
  friend class Supervisor;
  // Takes a pending wake; true when there was one.
  bool takeWake();
  // Sleeps until `ended` (when not -1) is readable or a wake is pending, or `timeout` has passed
  // (none when it is negative).
  void sleepUntilEndOrWake(int ended, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

  std::mutex mutex_;
  std::condition_variable changed_;
  int wake_ = -1;  // an eventfd; its count is the pending wakes
};

enum class CandidateOutcome { retry, restoredLastKnownGood };

class ISupervisorHost {
 public:
  virtual ~ISupervisorHost() = default;
  // A supervised start of the active version with `arguments`; records `launchStartedAt`.
  virtual std::unique_ptr<IRunningApplication> startSupervised(const std::u16string& arguments) = 0;
  // Unix milliseconds of the current run's start.
  virtual std::int64_t launchStartedAt() const = 0;
  // Unix milliseconds of the current probation's start; 0 for a probation that starts now.
  virtual std::int64_t probationStartedAt() const { return 0; }
  // The arguments of a later start, which is a recovery launch.
  virtual std::u16string restartArguments() = 0;
  virtual void probationStarted() = 0;
  // The candidate passed its probation: its marker, the activation state, the record.
  virtual void candidateHealthy() = 0;
  // A failed candidate start (the count so far): retried, or the last known good version is
  // active now. Throws when no healthy version is left.
  virtual CandidateOutcome candidateFailed(int failures) = 0;
  virtual void endRunGroup() = 0;
  virtual bool isApplicationExitFinal() = 0;
  virtual std::optional<std::chrono::milliseconds> reserveRestartAttempt() = 0;
  // The restore-failure prompt: true for Retry.
  virtual bool askRetry() = 0;
  // The same prompt after starts refused for `refusedStartsBudget`; says why it asks.
  virtual bool askRetryAfterRefusedStarts() { return askRetry(); }
  virtual void reportNotReady(std::optional<int> exitCode, std::string_view outcome, std::string_view reason) = 0;
  // The loop saw the run become ready.
  virtual void readinessConfirmed() = 0;
  // Once per readiness wait, when at most `startupSampleLeft` of it are left and the run is not
  // ready; then at every later step of that wait.
  virtual void startupSampleDue() {}
  virtual void watchStartupSample() {}
  virtual void log(std::string_view message) = 0;
  // An installation was asked for (the application ends to let it happen).
  // The setup program of the launcher's own upgrade runs and waits for the launcher to end.
  virtual bool maintenanceInstallerStarted() { return false; }
  virtual bool installationRequested() { return false; }
  virtual bool relaunchAfterInstallation() { return true; }
  // After the application's end for an installation: true when the pending version is active now
  // (as a candidate); `activeIsCandidate` says whether the active version is one anyway.
  virtual bool activatePendingUpdate() { return false; }
  virtual bool activeIsCandidate() { return false; }
  // The update progress window: shown from the application's end for an installation until the
  // next start is ready (its process then takes the foreground) or the installation is over.
  virtual void showUpdateProgress() {}
  // Answers an installation request of the link (it waits for the answer): called in every slice
  // of the waits while the application runs, on the supervising thread.
  virtual void answerUpdateRequests() {}
  virtual void updateProgressOpening() {}
  virtual void closeUpdateProgress(std::uint32_t foregroundProcessId) { (void)foregroundProcessId; }
  virtual void sleepFor(std::chrono::milliseconds delay) = 0;
};

struct SupervisionStart {
  std::u16string commandLine;  // the first start's arguments
  bool candidate = false;
  int candidateFailures = 0;
  // A running application taken over instead of a first start; its readiness and probation count
  // from their recorded starts, and the signals adoption set stay as they are.
  std::unique_ptr<IRunningApplication> adopted;
};

class Supervisor {
 public:
  Supervisor(ISupervisorHost& host, SupervisorSignals& signals) : host_(host), signals_(signals) {}
  // Runs until the launcher has a reason to end; its exit code.
  int run(SupervisionStart start);

 private:
  bool awaitReady(IRunningApplication& process, bool candidate);
  // 0 passed, 1 ended (exit code to pass on), 2 failed.
  int superviseProbation(IRunningApplication& process, int& exitCode);
  int waitForExit(IRunningApplication& process);
  void endProcess(IRunningApplication& process);

  ISupervisorHost& host_;
  SupervisorSignals& signals_;
};

}  // namespace murmurquill::launcher
