#pragma once
// Which application window the user works in, tracked on a worker thread of its own (the focus
// worker) and published to observers; and the capture of the dictation target on that worker.
//
// Contract:
//  1. Construction starts nothing. start() runs the focus worker (foreground and focus event
//     hooks, the UI Automation focus subscription, a 500 ms safety poll that pauses after 10 s
//     without a key or button press and resumes at the next, the input-activity hooks on the
//     process's shared input thread, FocusActivity.h) and blocks until it is ready; it throws
//     std::runtime_error "Unable to install foreground WinEvent hooks" when the foreground hook
//     cannot be installed. A second start() while running returns at once. Neither start nor
//     stop may be called on an input dispatch thread (WindowsInputThread contract 7).
//  2. Observers are told on the focus worker, outside every lock, each time the foreground context
//     changes (target id, executable, package id or display name); an empty value when the
//     foreground moved to a window that is neither eligible nor excused. The application's own tool
//     windows and the shell's surfaces in front keep the last context. Observers must not stop or
//     destroy the service.
//  3. stop() ends the worker, answers every queued capture, and closes the observer list (earlier
//     observers must register again after a restart). It blocks until the worker is joined, except
//     when called on the worker itself: then the worker is detached and ends after the message in
//     hand, holding its own share of the service's state until it does. The destructor stops.
//  4. captureTarget waits at most captureBudgetMs for the worker's answer; see its declaration.
//  5. currentForeground and addObserver may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services/Focus/TargetRecords.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

struct ForegroundContext {
  std::uint32_t processId = 0;
  std::u16string executablePath;
  std::u16string displayName;
  std::string normalizedExecutablePath;
  std::string appUserModelId;
  WindowHandle window = 0;
  FieldTraits traits;
  std::string targetId;
  std::string appKey;
  std::chrono::steady_clock::time_point observedAt{};

  ApplicationIdentity identity() const {
    return {processId, executablePath, displayName, normalizedExecutablePath, appUserModelId};
  }
};

class IForegroundObserver {
 public:
  virtual ~IForegroundObserver() = default;
  virtual void onForegroundChanged(std::optional<ForegroundContext> context) = 0;
};

struct FocusServiceOptions {
  std::uint32_t ownProcessId = 0;
  std::set<std::string> excludedExecutables;
  std::uint64_t captureBudgetMs = 250;
  bool readBrowserDocuments = true;
  std::function<bool()> isCaptureAllowed;  // empty counts as allowed
  // The configuration's collapse list of page-address sanitising; unset: the shipped list.
  std::optional<std::vector<std::string>> sourcePageCollapseDomains = std::nullopt;
};

class IFocusService {
 public:
  virtual ~IFocusService() = default;
  virtual void start() = 0;
  virtual ObserverConnection addObserver(const std::weak_ptr<IForegroundObserver>& observer) = 0;
  virtual void stop() = 0;
  virtual std::optional<ForegroundContext> currentForeground() const = 0;
  // A snapshot of the foreground target whose targetId equals expectedTargetId, captured on the
  // focus worker; nothing for a nil session, a stopped service, an ineligible or different window,
  // or no answer within the budget (unless allowForegroundFallback, which then answers with a
  // minimal snapshot of the current foreground window when its target id still matches).
  virtual std::optional<TargetSnapshot> captureTarget(const std::string& expectedTargetId, const SessionId& sessionId,
                                                      std::chrono::steady_clock::time_point requestTime,
                                                      bool allowForegroundFallback) = 0;
};

class WindowsFocusService final : public IFocusService {
 public:
  explicit WindowsFocusService(FocusServiceOptions options);
  ~WindowsFocusService() override;
  WindowsFocusService(const WindowsFocusService&) = delete;
  WindowsFocusService& operator=(const WindowsFocusService&) = delete;

  void start() override;
  ObserverConnection addObserver(const std::weak_ptr<IForegroundObserver>& observer) override;
  void stop() override;
  std::optional<ForegroundContext> currentForeground() const override;
  std::optional<TargetSnapshot> captureTarget(const std::string& expectedTargetId, const SessionId& sessionId,
                                              std::chrono::steady_clock::time_point requestTime,
                                              bool allowForegroundFallback) override;

  // Eligibility with this service's excluded executables and own process.
  bool isEligibleTargetWindow(WindowHandle window, const ApplicationIdentity& identity) const;
  // Queues a browser page read of the snapshot on the focus worker; an invalid future when no read
  // is started (option off, not a browser, empty hint); "worker_unavailable" when the worker cannot
  // take it (stopped, stopping, 64 requests waiting).
  std::shared_future<BrowserPageReadResult> requestBrowserPage(const TargetSnapshot& snapshot,
                                                               const std::string& elementHint);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
