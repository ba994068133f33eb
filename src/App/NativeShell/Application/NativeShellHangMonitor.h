#pragma once
// Watches the UI thread from a thread of its own: every threshold/2 it samples a clock that does
// not run while the system sleeps, and posts a small probe to the UI executor when none is
// pending, unless the UI thread waits for work in its event loop at that moment (`uiWaitingForWork`
// answers true): such a thread cannot be stalled and would answer at once, so it is counted as
// answered instead of being woken only to prove it, and the monitor thread then ends, so that no
// thread watches an idle UI thread, until the function `uiWorkQueuedNotifier` gives is called
// (another thread queued work for the UI thread while it was busy: only then can a stall hold
// anything up), which starts another; a start the system refuses is tried again at the next such
// call. The UI thread's own turns, its timers among them, never start the monitor. A probe left unanswered for the threshold
// produces one report file, "native-hang.json" (compact JSON); a stall produces one report however long it lasts; the
// next stall overwrites it. The monitor only reports; it never ends or restarts anything.
//
// Lifetime: created on the UI thread (whose id goes into the report), with the monitor thread
// started for its first sample (std::system_error when it cannot start); stop() may be called
// from any thread and does not wait; the destructor stops and joins the thread, if one runs, and
// must not run on the monitor thread. Probes hold the monitor weakly, so a late probe after destruction is a no-op.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

// Test control of the monitor thread's pace; empty members keep the real behaviour.
struct HangMonitorHooks {
  // Replaces the timed wait between samples (called on the monitor thread, without locks).
  std::function<void(std::chrono::milliseconds interval)> waitForSample;
  // Called on the monitor thread after each sample, with whether it wrote a report.
  std::function<void(bool reported)> afterSample;
  // Asked, under the notifier's lock, before each start of a monitor thread; false stands for a
  // start the system refused.
  std::function<bool()> mayStartWatch;
};

class NativeShellHangMonitor : public std::enable_shared_from_this<NativeShellHangMonitor> {
 public:
  // Throws std::invalid_argument "Invalid native hang monitor configuration" for a relative
  // report path or a threshold of 19 ms or less.
  // `uiWaitingForWork` (called on the monitor thread; empty: the UI thread is always probed).
  static std::shared_ptr<NativeShellHangMonitor> create(std::shared_ptr<ISerialExecutor> uiExecutor,
                                                        std::filesystem::path reportPath,
                                                        std::int64_t thresholdMilliseconds,
                                                        std::function<bool()> uiWaitingForWork = {},
                                                        HangMonitorHooks hooks = {});
  ~NativeShellHangMonitor();
  NativeShellHangMonitor(const NativeShellHangMonitor&) = delete;
  NativeShellHangMonitor& operator=(const NativeShellHangMonitor&) = delete;

  void stop();
  // The probe's body; runs on the UI thread.
  void acknowledgeProbe();
  // To be called, on any thread and under any lock, each time work is queued for the UI thread
  // while it is busy; it starts the monitor thread when none runs. It holds none of the monitor,
  // so it may outlive it.
  std::function<void()> uiWorkQueuedNotifier() const;

 private:
  NativeShellHangMonitor(std::shared_ptr<ISerialExecutor> uiExecutor, std::filesystem::path reportPath,
                         std::int64_t thresholdMilliseconds, std::function<bool()> uiWaitingForWork,
                         HangMonitorHooks hooks);
  void watch();
  void writeReport(std::int64_t elapsedMilliseconds);

  struct State;
  struct WatchThread;
  std::unique_ptr<State> state_;
};

// The report's compact JSON text.
std::string hangReportJson(std::int64_t elapsedMilliseconds, std::uint32_t processId, std::uint32_t threadId);

}  // namespace murmurquill
