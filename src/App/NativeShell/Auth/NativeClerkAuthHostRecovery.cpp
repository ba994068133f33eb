// Failed starts, the failure snapshot, recoveries and shutdown.

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostImpl.h"

#include <thread>
#include <utility>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "App/NativeShell/Auth/DesktopAttemptCancel.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/Debugger.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

using platform::hresult;
using namespace std::chrono_literals;
using namespace auth_host_detail;

namespace {

constexpr auto recoveryWindow = 600s;
constexpr std::array<int, 3> recoveryDelaysSeconds = {1, 3, 10};

}  // namespace

// ---- failures and recovery ----

void NativeClerkAuthHost::reportInitializationFailure(std::uint64_t rev, const std::string& stage, hresult hr) {
  State& s = *state_;
  if (!isCurrent(rev)) return;
  {
    std::lock_guard lock(s.mutex);
    if (s.snapshotRunning) {
      s.failureDuringSnapshot = true;
      return;
    }
  }
  recordStage("initialization.failed", widenedUnsigned(hr));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - s.viewTime).count();
  const nlohmann::json report = {{"debuggerAttached", platform::isDebuggerPresent()},
                                 {"elapsedMs", static_cast<std::int64_t>(elapsed)},
                                 {"hresult", static_cast<std::uint32_t>(hr)},
                                 {"processId", platform::currentProcessId()},
                                 {"revision", rev},
                                 {"stage", stage},
                                 {"surfaceLoaded", s.hostElement && s.hostElement->isLoaded()},
                                 {"threadId", platform::currentThreadId()}};
  writeStatusFile(s.statusFolder() / "auth-host-failure.json", report.dump());
  if (!startFailureSnapshot(rev)) recoverOrStop();
}

// The first failure of a host with a snapshot program runs it before the recovery; the page is
// torn down only after the snapshot has seen it.
bool NativeClerkAuthHost::startFailureSnapshot(std::uint64_t rev) {
  State& s = *state_;
  if (s.options.failureSnapshot.program.empty()) return false;
  {
    std::lock_guard lock(s.mutex);
    if (s.snapshotTaken) return false;
    s.snapshotTaken = true;
    s.snapshotRunning = true;
  }
  if (s.readinessTimer) s.readinessTimer.stop();
  AuthSnapshotRequest request{
      platform::currentProcessId(), s.statusFolder() / "auth-host-failure.json", s.userDataFolder, {}};
  try {
    if (s.webEnvironment) {
      for (const std::uint32_t id : s.webEnvironment->processIds()) {
        request.relatedProcessIds += (request.relatedProcessIds.empty() ? "" : ",") + std::to_string(id);
      }
    }
  } catch (...) {
    // The snapshot is asked for without the related processes.
  }
  recordStage("snapshot.start", 0);
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  // Only shutdown stops this token while the snapshot runs: recoveries wait for its end.
  std::stop_token closed;
  {
    std::lock_guard lock(s.mutex);
    closed = s.stopSource.get_token();
  }
  // Detached: it holds the host weakly and ends with the snapshot program, which shutdown's stop
  // ends at once; the UI thread never waits for that program.
  platform::startThread(platform::ThreadRole::worker, [weak, rev, closed, queue = s.uiQueue, settings = s.options.failureSnapshot, request]() mutable {
    const std::int64_t result = runAuthSnapshot(settings, request, [&closed] { return closed.stop_requested(); });
    queue.tryEnqueue([weak, rev, result] {
      if (auto host = weak.lock()) host->finishFailureSnapshot(rev, result);
    });
  }).detach();
  return true;
}

void NativeClerkAuthHost::finishFailureSnapshot(std::uint64_t rev, std::int64_t result) {
  State& s = *state_;
  bool failedMeanwhile = false;
  bool recoveryAsked = false;
  bool ready = false;
  {
    std::lock_guard lock(s.mutex);
    s.snapshotRunning = false;
    failedMeanwhile = std::exchange(s.failureDuringSnapshot, false);
    // A page that came up late and died while the snapshot ran asked for this recovery then.
    recoveryAsked = std::exchange(s.recoveryRequested, false);
    ready = s.ready;
  }
  recordStage("snapshot.completed", result);
  if ((isCurrent(rev) && !ready) || failedMeanwhile || recoveryAsked) recoverOrStop();
}

// A recovery that fails ends the host.
void NativeClerkAuthHost::recoverOrStop() {
  try {
    recover();
  } catch (...) {
    writeRecordingDiagnostic("domain=auth_webview stage=recovery_failed action=stop reason=",
                             platform::currentExceptionKind());
    shutdown();
    notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::stopped));
  }
}

void NativeClerkAuthHost::recover() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed || s.recovering) return;
    if (s.snapshotRunning) {
      s.recoveryRequested = true;
      return;
    }
    s.recoveryRequested = false;
  }
  recordStage("recovery.start", 0);
  {
    std::lock_guard lock(s.mutex);
    s.recovering = true;
  }
  if (s.readinessTimer) s.readinessTimer.stop();
  try {
    cancelBrowserAuthentication();
  } catch (...) {
    writeRecordingDiagnostic("domain=auth_webview stage=browser_cancel_failed reason=",
                             platform::currentExceptionKind());
  }
  std::optional<NativeAuthHttpRequest> abandonedAttempt;
  {
    std::lock_guard lock(s.mutex);
    abandonedAttempt = std::exchange(s.trackedAttempt, std::nullopt);
  }
  if (abandonedAttempt) {
    setDesktopAttemptCancelReason(*abandonedAttempt, "runtime_reset");
    sendDesktopAttemptCancel(std::move(*abandonedAttempt));
  }
  // Drawn before the reset so that a failing generator leaves the old page's state whole.
  const std::string generation = newGenerationToken();
  const std::u16string url = buildAuthPageUrl(s.assetsFolder, generation);
  std::uint64_t rev = 0;
  std::stop_source previousStop;
  {
    std::lock_guard lock(s.mutex);
    s.ready = false;
    ++s.revision;
    rev = s.revision;
    s.generation = generation;
    for (auto& [id, request] : s.pending) request->changed.notify_all();
    s.abandoned.clear();
    s.pageUrl = url;
    // Other threads take their stop token under the host mutex: the source is replaced under it.
    previousStop = std::exchange(s.stopSource, std::stop_source());
  }
  s.changed.notify_all();
  previousStop.request_stop();
  notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::starting));
  releaseView();
  s.webEnvironment.reset();

  const auto now = platform::steadyNow();
  while (!s.recoveries.empty() && now - s.recoveries.front() >= recoveryWindow) s.recoveries.pop_front();
  if (s.recoveries.size() >= 3) {
    shutdown();
    notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::stopped));
    return;
  }
  const int delay = recoveryDelaysSeconds[s.recoveries.size()];
  s.recoveries.push_back(now);
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  s.recoveryTimer = s.uiQueue.createTimer();
  s.recoveryTimer.setInterval(std::chrono::duration_cast<platform::winui::TimeSpan>(std::chrono::seconds(delay)));
  s.recoveryTimer.setIsRepeating(false);
  s.recoveryTimer.tick([weak, rev] {
    auto host = weak.lock();
    if (!host || !host->isCurrent(rev)) return;
    try {
      host->createView();
    } catch (...) {
      writeRecordingDiagnostic("domain=auth_webview stage=view_create_failed action=recover_or_stop reason=",
                               platform::currentExceptionKind());
      {
        std::lock_guard lock(host->state_->mutex);
        host->state_->recovering = false;
      }
      host->recoverOrStop();
    }
  });
  s.recoveryTimer.start();
}

void NativeClerkAuthHost::shutdown() {
  State& s = *state_;
  try {
    std::optional<NativeAuthHttpRequest> abandonedAttempt;
    std::stop_source stop;
    {
      std::lock_guard lock(s.mutex);
      if (s.closed) return;
      s.closed = true;
      s.ready = false;
      for (auto& [id, request] : s.pending) request->changed.notify_all();
      abandonedAttempt = std::exchange(s.trackedAttempt, std::nullopt);
      // Any thread may shut down while the UI thread's recovery replaces the source.
      stop = s.stopSource;
    }
    // Sent with its stored reason; nobody waits for it.
    if (abandonedAttempt) sendDesktopAttemptCancel(std::move(*abandonedAttempt));
    s.changed.notify_all();
    stop.request_stop();
    if (s.uiQueue && s.uiQueue.hasThreadAccess()) {
      if (s.readinessTimer) s.readinessTimer.stop();
      if (s.recoveryTimer) s.recoveryTimer.stop();
      if (s.oauthTimer) s.oauthTimer.stop();
      releaseView();
    }
  } catch (...) {
    // The host stays closed whatever failed here.
  }
}

// The control is closed except while its core is being made (the "controller" stage).
void NativeClerkAuthHost::releaseView() {
  State& s = *state_;
  if (s.control) {
    if (s.stage != "controller") {
      try {
        s.control->close();
      } catch (...) {
        // Shutting down: a control that cannot close ends with its window.
      }
    }
    s.control.reset();
  }
  s.exceptionReceiver.reset();
  if (s.hostElement) s.hostElement->setContent(nullptr);
}

}  // namespace murmurquill
