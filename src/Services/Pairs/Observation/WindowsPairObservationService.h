#pragma once
// Watches the fields pair capture binds after an insertion: binds and reads them through UI
// Automation on a worker of its own (a slow or hung target never blocks a caller), and follows
// keys, clicks, focus and application switches from a watch thread with the desktop's hooks.
// Everything it learns reaches the observers as `PairObservationEvent`s.
//
// Contract
// 1. Public operations take the state lock briefly and never wait for the worker; observers are
//    called with no lock held, on the worker or the watch thread.
// 2. Event-driven: the worker sleeps until a bind, a release or a read is due; the watch thread's
//    25 ms tick runs only while a field is bound or an operation runs, its hooks exist only while
//    a field is bound, and a return watch is checked when the foreground changes. Only the
//    once-a-minute heartbeat wakes an idle service.
// 3. A read that takes more than 300 ms is a failed read ("read_timeout"). An operation running
//    more than 2,000 ms makes the service fail for good: one "observation_unavailable" loss event
//    and one diagnostic line; afterwards binds fail at once and nothing is polled.
// 4. Keys this application injects itself carry `ownInputMarker` and are not the user's.
// 5. `stop` (also run by destruction) drops every queued bind, read, field and return watch, joins
//    the watch thread, waits at most 500 ms for the worker and closes the observer list: nothing is
//    heard from a stopped service. A worker stuck in a target is left to finish on its own with
//    the shared state; until it has, a new service is unavailable and starts no thread.
// 6. An exception out of a worker step fails the service as a hung operation does (one
//    "observation_unavailable" loss event, not timed out, and one diagnostic line); one out of a
//    watch tick is dropped.
// 7. Ctrl with right Alt counts as AltGr only on a keyboard layout that types characters with it
//    (each layout seen in front is probed once, at most 16 remembered).

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "Services/Pairs/Capture/PairCaptureServices.h"

namespace murmurquill::pairs {

inline constexpr std::int64_t pairReadTimeoutMs = 300;
inline constexpr std::int64_t pairOperationLimitMs = 2000;
inline constexpr std::int64_t pairHeartbeatMs = 60000;
inline constexpr std::chrono::milliseconds pairWatchTick{25};
inline constexpr std::chrono::milliseconds pairWorkerStopWait{500};
inline constexpr std::size_t maxPairReturnWatches = 256;

class WindowsPairObservationService final : public IPairObservationService {
 public:
  struct State;
  // Told "bind", "focus", "subscribe" and "read" after each such step on the worker, and "tick",
  // "focus_event" and "foreground_event" as each begins on the watch thread (tests).
  using OperationObserver = std::function<void(std::string_view operation)>;

  explicit WindowsPairObservationService(OperationObserver operationObserver = {});
  ~WindowsPairObservationService() override;
  WindowsPairObservationService(const WindowsPairObservationService&) = delete;
  WindowsPairObservationService& operator=(const WindowsPairObservationService&) = delete;

  bool isAvailable() const override;
  ObserverConnection addObserver(const std::weak_ptr<IPairObservationObserver>& observer) override;
  void observe(const std::string& fieldKey, std::uint64_t fieldSequence, const TargetSnapshot& target,
               std::optional<std::uint64_t> anchor, const std::u16string& t0) override;
  void requestRead(const std::string& fieldKey, const std::string& reason, std::int64_t delayMs) override;
  void setReadWindow(const std::string& fieldKey, std::uint64_t fieldSequence, PairReadWindow window) override;
  void stopObserving(const std::string& fieldKey) override;
  void watchAppReturn(const PairAppReturnWatch& watch) override;
  void stop() override;

 private:
  std::shared_ptr<State> state_;
  std::thread worker_;
  std::thread watcher_;
};

}  // namespace murmurquill::pairs
