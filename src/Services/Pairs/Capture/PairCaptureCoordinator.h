#pragma once
// Turns dictated insertions into dictation pairs. For every dictation that text delivery writes
// into another application's field it keeps a pending insertion until delivery settles, has the
// observation service bind and watch the field, opens a pair per insertion, follows every reading
// of the field through the field's ownership and close trackers, closes the field's pairs when the
// user sends, leaves or the field goes away, and hands each pair to the store, to telemetry and to
// the uploader. Insertions that cannot become pairs are reported as skipped with a reason word.
//
// Contract
// 1. All state lives on the given serial executor. `onTextMutation`, `onObservation` and store
//    results may come from any thread: they copy and post. `rebindObservation` and `inspect` run on
//    the executor.
// 2. Observation events carry the observation generation current when they were heard; events of
//    a replaced service are dropped. Store results pass a gate closed by the destructor, so a
//    result that arrives during or after destruction changes nothing.
// 3. Every handler applies its whole change or none of it: readings with text that is not well
//    formed UTF-16 are unreadable readings, never errors.
// 4. Limits: 256 pending insertions, 256 live pairs, 64 pairs per field, 16 queued readings per
//    field, 20,000 units per queued reading and 80,000 for all of a field's, 8 buffered readbacks,
//    1,024 remembered rejected event ids. A pending insertion whose delivery never ends is
//    abandoned 10 minutes after its announcement.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Pairs/Capture/PairCaptureServices.h"
#include "Services/Pairs/Capture/PairCaptureTelemetry.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill::pairs {

inline constexpr std::size_t maxPendingInsertions = 256;
inline constexpr std::size_t maxLivePairs = 256;
inline constexpr std::size_t maxPairsPerField = 64;
inline constexpr std::size_t maxQueuedReadings = 16;
inline constexpr std::size_t maxQueuedReadingUnits = 20000;
inline constexpr std::uint64_t maxQueuedBudgetUnits = 80000;
inline constexpr std::size_t maxBufferedReadbacks = 8;
inline constexpr std::size_t maxRejectedEventIds = 1024;
inline constexpr std::size_t maxRecentTexts = 8;
inline constexpr std::int64_t leftAppWatchMs = 600000;
inline constexpr std::int64_t maintenanceIntervalMs = 60000;
// Long past the slowest delivery (its readback and consumption waits last seconds).
inline constexpr std::int64_t pendingInsertionLimitMs = 600000;

// What the coordinator holds, for tests and diagnostics.
struct PairCaptureCoordinatorView {
  std::size_t pendingInsertions = 0;
  std::size_t fields = 0;
  std::size_t livePairs = 0;
  std::size_t leftAppEntries = 0;
  std::size_t rejectedIds = 0;
  bool suspended = false;
};

class PairCaptureCoordinator final : public ITextMutationObserver,
                                     public IPairObservationObserver,
                                     public std::enable_shared_from_this<PairCaptureCoordinator> {
 public:
  struct State;

  static std::shared_ptr<PairCaptureCoordinator> create(ISerialExecutor& executor, ITextMutationSource& mutations,
                                                        IPairObservationService& observation, IPairCaptureStore& store,
                                                        IPairCaptureTelemetry& telemetry, PairCaptureContext context,
                                                        IPairUploadSink* uploader);
  PairCaptureCoordinator(const PairCaptureCoordinator&) = delete;
  PairCaptureCoordinator& operator=(const PairCaptureCoordinator&) = delete;
  ~PairCaptureCoordinator() override;

  void onTextMutation(const TextMutationEvent& event) override;
  void onObservation(const PairObservationEvent& event) override;
  // "mq_terminating" while the application ends, otherwise "account_changed".
  void suspend(std::string reason);
  void resume();
  // On the executor: drops the mutation and observation subscriptions and closes the store gate, so
  // that nothing heard or answered later reaches the executor. Work already posted still runs.
  void detach();
  void rebindObservation(IPairObservationService& service);
  bool observationLost() const { return observationLost_.load(); }
  std::uint64_t observationGeneration() const { return generation_.load(); }
  PairCaptureCoordinatorView inspect() const;
  // The whole state, for this area's tests; executor only.
  State& internals() { return *state_; }

  // Work items posted to the executor.
  void handleMutation(TextMutationEvent event);
  void acceptObservation(PairObservationEvent event, std::uint64_t generation);
  void handleStoreResult(PairStoreResult result);
  void runSuspend(std::string reason);
  void runStart();

 private:
  friend struct State;
  PairCaptureCoordinator(ISerialExecutor& executor, IPairObservationService& observation, IPairCaptureStore& store,
                         IPairCaptureTelemetry& telemetry, PairCaptureContext context, IPairUploadSink* uploader);

  std::unique_ptr<State> state_;
  ObserverConnection mutationConnection_;
  ObserverConnection observationConnection_;
  std::atomic<std::uint64_t> generation_{1};
  std::atomic<bool> observationLost_{false};
  ISerialExecutor& executor_;
};

}  // namespace murmurquill::pairs
