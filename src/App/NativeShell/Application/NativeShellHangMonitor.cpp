#include "App/NativeShell/Application/NativeShellHangMonitor.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/fs/FileReplace.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

// Whether a monitor thread runs, shared with the notifier the UI thread's queue calls: while the
// UI thread waits for work no thread watches it, and the notifier starts one when work waits
// behind a busy UI thread. The notifier must never own the monitor (it runs under the UI queue's
// lock, where the monitor's destruction, which joins its thread, could not wait); it reaches the
// monitor only through `monitor`, which is valid until `stopped` is set.
struct NativeShellHangMonitor::WatchThread {
  std::mutex mutex;
  bool workQueued = false;
  bool stopped = false;
  bool watching = false;
  NativeShellHangMonitor* monitor = nullptr;
  std::function<bool()> mayStartWatch;
  std::thread thread;

  // Under `mutex`. False when no thread could start; the next work queued behind a busy UI
  // thread tries again.
  bool startWatchLocked() noexcept {
    if (stopped || watching) return watching;
    // A thread that decided to end has let go of the lock for good: the join only waits for its
    // last return.
    if (thread.joinable()) thread.join();
    try {
      if (mayStartWatch && !mayStartWatch()) return false;
      thread = platform::startThread(platform::ThreadRole::worker, [raw = monitor] { raw->watch(); });
      watching = true;
    } catch (...) {
      return false;
    }
    return true;
  }
};

struct NativeShellHangMonitor::State {
  std::shared_ptr<ISerialExecutor> uiExecutor;
  std::filesystem::path reportPath;
  std::int64_t threshold = 0;
  std::function<bool()> uiWaitingForWork;
  HangMonitorHooks hooks;
  std::atomic<bool> probePending{false};
  std::uint32_t uiThreadId = 0;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
  std::shared_ptr<WatchThread> idle = std::make_shared<WatchThread>();
};

std::string hangReportJson(std::int64_t elapsedMilliseconds, std::uint32_t processId, std::uint32_t threadId) {
  nlohmann::json report = nlohmann::json::object();
  report["elapsedMilliseconds"] = static_cast<std::uint64_t>(elapsedMilliseconds);
  report["processId"] = processId;
  report["reason"] = "uiThreadUnresponsive";
  report["role"] = "nativeApp";
  report["schemaVersion"] = 1;
  report["threadId"] = threadId;
  return report.dump();
}

NativeShellHangMonitor::NativeShellHangMonitor(std::shared_ptr<ISerialExecutor> uiExecutor,
                                               std::filesystem::path reportPath, std::int64_t threshold,
                                               std::function<bool()> uiWaitingForWork, HangMonitorHooks hooks)
    : state_(std::make_unique<State>()) {
  state_->uiExecutor = std::move(uiExecutor);
  state_->uiWaitingForWork = std::move(uiWaitingForWork);
  state_->reportPath = std::move(reportPath);
  state_->threshold = threshold;
  state_->hooks = std::move(hooks);
  state_->uiThreadId = platform::currentThreadId();
}

std::shared_ptr<NativeShellHangMonitor> NativeShellHangMonitor::create(std::shared_ptr<ISerialExecutor> uiExecutor,
                                                                       std::filesystem::path reportPath,
                                                                       std::int64_t thresholdMilliseconds,
                                                                       std::function<bool()> uiWaitingForWork,
                                                                       HangMonitorHooks hooks) {
  if (!reportPath.is_absolute() || thresholdMilliseconds <= 19 || !uiExecutor) {
    throw std::invalid_argument("Invalid native hang monitor configuration");
  }
  // A report write killed mid-way in an earlier run left its temp sibling.
  platform::fs::removeAbandonedReplaceTemporaries(reportPath);
  std::shared_ptr<NativeShellHangMonitor> monitor(
      new NativeShellHangMonitor(std::move(uiExecutor), std::move(reportPath), thresholdMilliseconds,
                                 std::move(uiWaitingForWork), std::move(hooks)));
  auto& idle = *monitor->state_->idle;
  bool watching = false;
  {
    std::lock_guard lock(idle.mutex);
    idle.monitor = monitor.get();
    idle.mayStartWatch = monitor->state_->hooks.mayStartWatch;
    // The first look: a UI thread busy from the start is probed before any work waits behind it.
    watching = idle.startWatchLocked();
  }
  if (!watching) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return monitor;
}

NativeShellHangMonitor::~NativeShellHangMonitor() {
  stop();
  // No notification starts a thread once `stopped` is set, so `thread` no longer changes.
  if (state_->idle->thread.joinable()) state_->idle->thread.join();
}

void NativeShellHangMonitor::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->wake.notify_all();
  std::lock_guard lock(state_->idle->mutex);
  state_->idle->stopped = true;
}

std::function<void()> NativeShellHangMonitor::uiWorkQueuedNotifier() const {
  return [idle = state_->idle] {
    std::lock_guard lock(idle->mutex);
    idle->workQueued = true;
    idle->startWatchLocked();
  };
}

void NativeShellHangMonitor::acknowledgeProbe() { state_->probePending.exchange(false); }

void NativeShellHangMonitor::writeReport(std::int64_t elapsed) {
  try {
    if (const auto error = platform::fs::replaceFileDurably(
            state_->reportPath, hangReportJson(elapsed, platform::currentProcessId(), state_->uiThreadId));
        error != platform::win32::success) {
      writeRecordingDiagnostic("stage=hang_report_write_failed dropped=report win32_error=", error);
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=hang_report_write_failed dropped=report");
  }
}

void NativeShellHangMonitor::watch() {
  auto& s = *state_;
  const std::int64_t interval = s.threshold / 2;
  bool haveSample = false;
  std::int64_t previous = 0;
  std::int64_t stretchStart = 0;
  bool stretchReported = false;
  for (;;) {
    if (s.hooks.waitForSample) {
      s.hooks.waitForSample(std::chrono::milliseconds(interval));
      std::lock_guard lock(s.mutex);
      if (s.stopped) return;
    } else {
      std::unique_lock lock(s.mutex);
      if (s.stopped) return;
      const auto now = platform::steadyNow();
      const auto maxAhead = std::chrono::steady_clock::time_point::max() - now;
      const auto deadline = std::chrono::milliseconds(interval) >= maxAhead
                                ? std::chrono::steady_clock::time_point::max()
                                : now + std::chrono::milliseconds(interval);
      // On the platform clock, which a test may move: wait in slices and look again.
      for (auto slice = platform::waitSliceUntil(deadline); slice.count() != 0 && !s.stopped;
           slice = platform::waitSliceUntil(deadline)) {
        s.wake.wait_for(lock, slice);
      }
      if (s.stopped) return;
    }

    // Time that does not advance while the system sleeps, so sleep is no stall.
    const auto sample = static_cast<std::int64_t>(platform::unbiasedInterruptTime() / 10'000);
    const bool pending = s.probePending.load();
    if (haveSample && sample >= previous && sample - previous <= s.threshold && pending) {
      // The current pending stretch goes on.
    } else {
      stretchStart = sample;
      stretchReported = false;
    }
    previous = sample;
    haveSample = true;

    bool reported = false;
    if (pending && !stretchReported && sample - stretchStart >= s.threshold) {
      stretchReported = true;
      writeReport(sample - stretchStart);
      reported = true;
    }
    // An idle UI thread would answer a probe at once: it counts as answered, so an idle
    // application's UI thread is not woken every sample only to prove it. Work queued behind a
    // busy UI thread told from here on keeps this thread watching; work told earlier is behind
    // the answer.
    {
      std::lock_guard lock(s.idle->mutex);
      s.idle->workQueued = false;
    }
    const bool uiIdle = !pending && s.uiWaitingForWork && s.uiWaitingForWork();
    if (!uiIdle && !s.probePending.exchange(true)) {
      try {
        postWeakMember(*s.uiExecutor, weak_from_this(), &NativeShellHangMonitor::acknowledgeProbe);
      } catch (...) {
        // A refused probe stays pending; a report follows unless the monitor stops first.
      }
    }
    if (s.hooks.afterSample) s.hooks.afterSample(reported);
    if (uiIdle) {
      // Nothing can stall while the UI thread waits for work: no thread watches until work waits
      // behind it, and the notifier then starts another. A new thread starts a new stretch, as
      // this one would have: no probe is pending while the UI thread waits.
      std::lock_guard lock(s.idle->mutex);
      if (!s.idle->workQueued || s.idle->stopped) {
        s.idle->watching = false;
        return;
      }
    }
  }
}

}  // namespace murmurquill
