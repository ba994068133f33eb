#include "launcher/Core/Supervisor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "launcher/Core/LauncherNames.h"
#include "platform/core/Clock.h"

namespace murmurquill::launcher {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds longestWait = 1000ms;
// Without an end descriptor to sleep on, the waits look at the process, and at what the link
// thread set (readiness, an installation request, which waits at most 5,000 ms for the progress
// window), this often.
constexpr std::chrono::milliseconds requestSlice = 250ms;
constexpr std::chrono::milliseconds readinessSlice = 100ms;

std::chrono::milliseconds elapsedSince(std::int64_t startedAt) {
  return std::chrono::milliseconds(std::max<std::int64_t>(0, unixTimeMilliseconds() - startedAt));
}

std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point deadline) {
  const auto now = platform::steadyNow();
  if (now >= deadline) return 0ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

}  // namespace

SupervisorSignals::SupervisorSignals() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ < 0) throw std::runtime_error("Unable to create the supervisor's wake event");
}

SupervisorSignals::~SupervisorSignals() { ::close(wake_); }

void SupervisorSignals::wake() {
  const std::uint64_t one = 1;
  // A full counter still reads as a pending wake, so a failed write loses nothing.
  (void)!::write(wake_, &one, sizeof one);
}

bool SupervisorSignals::takeWake() {
  std::uint64_t count = 0;
  return ::read(wake_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

void SupervisorSignals::sleepUntilEndOrWake(int ended, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{wake_, POLLIN, 0}, {ended, POLLIN, 0}};
  const int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30));
  while (::poll(fds, ended >= 0 ? 2 : 1, ms) < 0 && errno == EINTR) {
  }
}

void SupervisorSignals::signalReady() {
  {
    std::lock_guard lock(mutex_);
    ready = true;
  }
  changed_.notify_all();
  wake();
}

bool SupervisorSignals::waitReady(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready.load(); });
}

void Supervisor::endProcess(IRunningApplication& process) {
  process.terminate();
  process.waitFor(terminationWait);
}

bool Supervisor::awaitReady(IRunningApplication& process, bool candidate) {
  if (signals_.ready) return !(candidate && signals_.runtimeFailed);
  const auto elapsed = elapsedSince(host_.launchStartedAt());
  if (elapsed >= readinessBudget) return false;
  const auto deadline = platform::steadyNow() + (readinessBudget - elapsed);
  bool sampleDecided = false;
  const int ended = process.endDescriptor();
  for (;;) {
    // Taken before the flags are read: what sets one after wakes the sleep below.
    (void)signals_.takeWake();
    if (signals_.stopping || signals_.handedOver) return false;
    if (signals_.startupFailureReported || (candidate && signals_.runtimeFailed)) return false;
    if (signals_.ready) return true;
    const auto left = leftUntil(deadline);
    if (left <= 0ms) return false;
    if (sampleDecided) {
      host_.watchStartupSample();
    } else if (left <= startupSampleLeft) {
      sampleDecided = true;
      host_.startupSampleDue();
    }
    if (ended < 0) {
      if (signals_.waitReady(0ms)) return !(candidate && signals_.runtimeFailed);
      if (process.waitFor(std::min(left, readinessSlice))) {
        return signals_.ready && !(candidate && signals_.runtimeFailed);
      }
      continue;
    }
    if (process.waitFor(0ms)) return signals_.ready && !(candidate && signals_.runtimeFailed);
    // The slice brings the sample's moment and the deadline round; everything else wakes it.
    signals_.sleepUntilEndOrWake(ended, std::min(left, longestWait));
  }
}

int Supervisor::superviseProbation(IRunningApplication& process, int& exitCode) {
  // Probation counts from its recorded start, as readiness does from the launch.
  const std::int64_t startedAt = host_.probationStartedAt();
  const auto elapsed = startedAt > 0 ? std::min(elapsedSince(startedAt), probationBudget) : 0ms;
  const auto deadline = platform::steadyNow() + (probationBudget - elapsed);
  const int ended = process.endDescriptor();
  const auto verdictOfEnd = [&](int code) {
    exitCode = code;
    if (signals_.speaksProtocol3) return host_.isApplicationExitFinal() ? 1 : 2;
    return code == 0 ? 1 : 2;
  };
  while (leftUntil(deadline) > 0ms) {
    (void)signals_.takeWake();
    // The caller lets go of a process handed over; it is not this loop's to end.
    if (signals_.handedOver) return 1;
    if (signals_.stopping) {
      endProcess(process);
      exitCode = process.waitFor(0ms).value_or(1);
      return 1;
    }
    if (signals_.runtimeFailed) return 2;
    host_.answerUpdateRequests();
    if (ended < 0) {
      if (auto code = process.waitFor(std::min(leftUntil(deadline), requestSlice))) return verdictOfEnd(*code);
      continue;
    }
    if (auto code = process.waitFor(0ms)) return verdictOfEnd(*code);
    // A runtime failure, an installation request or a stop wakes it; the slice is the deadline's.
    signals_.sleepUntilEndOrWake(ended, std::min(leftUntil(deadline), longestWait));
  }
  return 0;
}

int Supervisor::waitForExit(IRunningApplication& process) {
  for (;;) {
    // Taken before the flags are read: a wake that comes after is still pending for the sleep.
    (void)signals_.takeWake();
    if (signals_.handedOver) return 0;
    // A launcher told to stop ends its application rather than waiting it out.
    if (signals_.stopping) {
      process.terminate();
      return process.waitFor(terminationWait).value_or(1);
    }
    host_.answerUpdateRequests();
    const int ended = process.endDescriptor();
    if (ended < 0) {
      if (auto code = process.waitFor(requestSlice)) return *code;
      continue;
    }
    if (auto code = process.waitFor(0ms)) return *code;
    signals_.sleepUntilEndOrWake(ended);
  }
}

int Supervisor::run(SupervisionStart start) {
  bool candidate = start.candidate;
  int candidateFailures = start.candidateFailures;
  bool useRestartArguments = false;
  // The start of the first of the refused starts in a row (unix milliseconds), while they last.
  std::optional<std::int64_t> refusedSince;
  // A failed candidate run is counted; once the last known good version is restored, the runs
  // that follow are of that version, and its failures no longer count as the candidate's.
  const auto candidateRunFailed = [&] {
    useRestartArguments = true;
    if (host_.candidateFailed(++candidateFailures) == CandidateOutcome::restoredLastKnownGood) {
      candidate = false;
      candidateFailures = 0;
    }
  };
  for (;;) {
    std::unique_ptr<IRunningApplication> process = std::move(start.adopted);
    if (!process) {
      signals_.exitIntent = false;
      signals_.runtimeFailed = false;
      signals_.startupFailureReported = false;
      signals_.speaksProtocol3 = true;
      signals_.ready = false;
      try {
        process = host_.startSupervised(useRestartArguments ? host_.restartArguments() : start.commandLine);
      } catch (const std::exception& e) {
        if (!candidate) throw;
        host_.log(std::string("Candidate start failed: ") + e.what());
        candidateRunFailed();
        continue;
      }
    }

    if (candidate) {
      const bool candidateReady = awaitReady(*process, true);
      if (signals_.handedOver) return 0;
      if (!candidateReady && signals_.stopping) {
        host_.closeUpdateProgress(0);
        const int exitCode = waitForExit(*process);
        process.reset();
        host_.endRunGroup();
        return exitCode;
      }
      if (!candidateReady) {
        host_.closeUpdateProgress(0);
        const bool running = !process->waitFor(0ms);
        const bool timedOut = running && !signals_.startupFailureReported && !signals_.runtimeFailed;
        if (running) endProcess(*process);
        if (!signals_.ready) {
          host_.reportNotReady(running ? std::nullopt : process->waitFor(0ms), "failure",
                               timedOut ? "startup_timeout" : "health_check");
        }
        process.reset();
        host_.endRunGroup();
        if (signals_.speaksProtocol3 && host_.isApplicationExitFinal()) return 0;
        candidateRunFailed();
        continue;
      }
      host_.closeUpdateProgress(process->pid());
      host_.probationStarted();
      int exitCode = 0;
      const int verdict = superviseProbation(*process, exitCode);
      if (signals_.handedOver) return 0;
      if (verdict == 2) {
        endProcess(*process);
        process.reset();
        host_.endRunGroup();
        if (signals_.speaksProtocol3 && host_.isApplicationExitFinal()) return 0;
        candidateRunFailed();
        continue;
      }
      if (verdict == 1) {
        process.reset();
        host_.endRunGroup();
        return exitCode;
      }
      host_.candidateHealthy();
      candidate = false;
      candidateFailures = 0;
    }

    const bool ready = awaitReady(*process, false);
    if (signals_.handedOver) return 0;
    bool timedOut = false;
    if (ready) {
      host_.readinessConfirmed();
      host_.closeUpdateProgress(process->pid());
    } else if (!signals_.stopping && !signals_.startupFailureReported && !process->waitFor(0ms)) {
      endProcess(*process);
      timedOut = true;
    }
    const int exitCode = waitForExit(*process);
    if (signals_.handedOver) return 0;
    if (!ready && !signals_.stopping) {
      host_.closeUpdateProgress(0);
      host_.reportNotReady(exitCode, timedOut ? "failure" : "unknown",
                           timedOut ? "startup_timeout" : "exited_before_ready");
    }
    process.reset();
    host_.endRunGroup();

    if (signals_.stopping) return exitCode;
    if (host_.maintenanceInstallerStarted()) return 0;
    if (host_.installationRequested()) {
      host_.showUpdateProgress();
      const bool activated = host_.activatePendingUpdate();
      if (!host_.relaunchAfterInstallation()) {
        host_.closeUpdateProgress(0);
        return activated ? 0 : 1;
      }
      // A deferred activation opens nothing new: the window goes rather than announcing the
      // version that was already running.
      if (activated) {
        host_.updateProgressOpening();
      } else {
        host_.closeUpdateProgress(0);
      }
      candidate = activated || host_.activeIsCandidate();
      candidateFailures = 0;
      continue;
    }
    if (!signals_.speaksProtocol3 || signals_.startupFailureReported || host_.isApplicationExitFinal()) {
      return exitCode;
    }
    if (!ready && !timedOut) {
      if (refusedSince && exitCode == 0) return 0;  // handed over to the instance that runs
      if (exitCode == refusedStartExitCode) {
        if (!refusedSince) refusedSince = host_.launchStartedAt();
        if (elapsedSince(*refusedSince) < refusedStartsBudget) {
          host_.log("Application start refused while another start of it runs; starting it again");
          host_.sleepFor(refusedStartPause);
          continue;
        }
        if (!host_.askRetryAfterRefusedStarts()) return exitCode;
        refusedSince.reset();
        continue;
      }
    }
    refusedSince.reset();
    auto delay = host_.reserveRestartAttempt();
    if (!delay) {
      if (!host_.askRetry()) return exitCode;
      delay = 0ms;
    }
    host_.log("Unexpected application exit; restarting the same active version");
    useRestartArguments = true;
    host_.sleepFor(*delay);
  }
}

}  // namespace murmurquill::launcher
