#pragma once
// The pair store: the only owner of "pairs.sqlite3". Callers hand it requests with a one-shot
// callback and never wait on SQLite; the store's worker (its serial executor on the shared pool)
// opens the file (retrying after 1, 5, 30 and then every 120 s while the failure is not final),
// runs the requests one at a time in arrival order and answers each callback on the worker.
//
// Contract
// 1. A refused request (the store is stopping, 2,048 wait, or the pool could not start a thread
//    for the worker) is answered `failed` at once on the submitting thread; every other callback is called once on the worker, unless shutdown began
//    first: then it is destroyed uncalled.
// 2. `shutdown(t)` drops queued maintenance and list requests, writes what else waits inside one
//    "BEGIN IMMEDIATE" … "COMMIT" (each request on its own when the begin is refused; a pair
//    whose close cannot be written stays open in the file for the next start's recovery) and
//    returns when the worker finished or t ms passed; a request
//    still running then keeps the store's state and finishes it later, and constructing another
//    store fails with "Previous Pair store worker is still retiring" until it has finished.
//    Destruction shuts down with 200 ms. A drain the pool cannot start a thread for is asked
//    for again within the wait; a store whose worker never got one closes its file when its
//    state goes.
// 3. Every open attempt is published as a diagnostic {stage "store_init", status "ok",
//    "recovered", "retrying" or "failed", the reason word, the attempt, SQLite's error code}.
// 4. Waits are on the platform clock; the next open attempt is a shared deadline, and the store
//    holds no thread while nothing waits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Pairs/Capture/PairCaptureServices.h"
#include "Services/Pairs/Capture/PairCaptureTelemetry.h"

struct sqlite3;

namespace murmurquill::pairs {

inline constexpr std::size_t maxQueuedPairStoreRequests = 2048;
inline constexpr std::chrono::milliseconds pairStoreShutdownTimeout{200};

class IPairCaptureDiagnosticObserver {
 public:
  virtual ~IPairCaptureDiagnosticObserver() = default;
  virtual void onDiagnostic(const PairCaptureDiagnostic& diagnostic) = 0;
};

class PairCaptureStore final : public IPairCaptureStore {
 public:
  struct State;

  // Throws "Previous Pair store worker is still retiring" (after publishing the quarantine
  // diagnostic to `observer`) or the system's error when no thread can be made.
  PairCaptureStore(std::filesystem::path path, PairCaptureContext context,
                   std::weak_ptr<IPairCaptureDiagnosticObserver> observer, ObserverConnection& connection);
  ~PairCaptureStore() override;
  PairCaptureStore(const PairCaptureStore&) = delete;
  PairCaptureStore& operator=(const PairCaptureStore&) = delete;

  void submit(PairStoreRequest request, std::unique_ptr<IPairStoreCallback> callback) override;
  void shutdown() override { shutdown(pairStoreShutdownTimeout); }
  void shutdown(std::chrono::milliseconds timeout);

 private:
  void postDrainForShutdownLocked() noexcept;

  std::shared_ptr<State> state_;
};

// What one request does against the open database; the result starts as `failed` with the
// submitted record and no rows. Raises for unreadable rows and statements; the worker turns that
// into `failed`.
PairStoreResult executePairStoreRequest(sqlite3* db, const PairCaptureContext& context,
                                        const PairStoreRequest& request);

}  // namespace murmurquill::pairs
