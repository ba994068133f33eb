#pragma once
// Pair capture for one signed-in account. One serial executor (on the shared pool) runs the whole
// machinery: it builds the observation service, the pair store, the uploader and the coordinator
// (again 1, 5, 30 and then every 120 s after a failure), rebuilds a lost observation service while
// giving the coordinator a heartbeat a minute, relays text delivery's events and the store's
// diagnostics, and carries suspend, resume and shutdown to the coordinator in order.
//
// Contract
// 1. The facade is called from the composition root, never from the runtime's own work; the
//    constructor does not wait for any component.
// 2. Insertions that come while no coordinator exists are answered by the runtime: at most 256 are
//    remembered, and each ends as one skipped capture ("runtime_unavailable") when its delivery
//    ends; an insertion beyond that is reported skipped at once.
// 3. `shutdown(reason)` stops the uploader, closes every open pair with the reason through the
//    coordinator, drains the queue, shuts the observation down and gives the store 200 ms; it
//    returns when that teardown has ended. Later calls do nothing.
// 4. Nothing runs while nothing is queued and no attempt or heartbeat is due: the next one is a
//    shared deadline (PooledDeadlineTimer), and no thread is held meanwhile.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Pairs/Capture/PairCaptureServices.h"
#include "Services/Pairs/Capture/PairCaptureTelemetry.h"
#include "Services/Pairs/Upload/DictationPairUploader.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill::pairs {

inline constexpr std::size_t maxPendingRuntimeInsertions = 256;

using PairObservationServiceFactory = std::function<std::unique_ptr<IPairObservationService>()>;

class PairCaptureRuntime {
 public:
  struct State;

  PairCaptureRuntime(ITextMutationSource& mutations, IPairEventTransport& transport, PairCaptureContext context,
                     std::filesystem::path databasePath, PairObservationServiceFactory observationFactory,
                     IAccessTokenProvider* tokens, std::string restBase, std::weak_ptr<IPairDictionaryFeed> dictionary);
  ~PairCaptureRuntime();
  PairCaptureRuntime(const PairCaptureRuntime&) = delete;
  PairCaptureRuntime& operator=(const PairCaptureRuntime&) = delete;

  // "mq_terminating" while the application goes down, "account_changed" otherwise.
  void suspend(std::string reason);
  void resume();
  void shutdown(std::string reason);

 private:
  std::shared_ptr<State> state_;
  ObserverConnection mutationConnection_;
};

}  // namespace murmurquill::pairs
