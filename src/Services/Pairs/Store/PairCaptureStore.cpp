#include "Services/Pairs/Store/PairCaptureStore.h"

#include <sqlite3.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Pairs/Store/PairDatabase.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill::pairs {
namespace {

constexpr std::array<std::chrono::seconds, 4> retryDelays = {std::chrono::seconds(1), std::chrono::seconds(5),
                                                             std::chrono::seconds(30), std::chrono::seconds(120)};

struct Entry {
  PairStoreRequest request;
  std::unique_ptr<IPairStoreCallback> callback;
};

void answerFailed(const PairStoreRequest& request, IPairStoreCallback* callback) {
  if (callback == nullptr) return;
  try {
    callback->complete(
        PairStoreResult{request.requestId, request.operation, PairStoreStatus::failed, request.record, {}});
  } catch (...) {
    // A caller's failure is its own.
  }
}

bool isDroppedAtShutdown(PairStoreOperation operation) {
  return operation == PairStoreOperation::repairAndList || operation == PairStoreOperation::purge ||
         operation == PairStoreOperation::listRecent;
}

}  // namespace

struct PairCaptureStore::State {
  std::filesystem::path path;
  PairCaptureContext context;
  ObserverList<IPairCaptureDiagnosticObserver> observers;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable done;
  std::deque<Entry> queue;
  bool stopping = false;
  bool finished = false;
  std::chrono::steady_clock::time_point drainDeadline{};

  // Worker only.
  sqlite3* db = nullptr;
  bool finalFailure = false;
  int attempts = 0;
  bool failedBefore = false;
  std::chrono::steady_clock::time_point retryAt{};

  void publish(PairCaptureDiagnostic diagnostic) {
    observers.notify(&IPairCaptureDiagnosticObserver::onDiagnostic, diagnostic);
  }

  void attemptOpen() {
    ++attempts;
    auto opening = openPairDatabase(path, context);
    PairCaptureDiagnostic diagnostic;
    diagnostic.stage = "store_init";
    diagnostic.reason = opening.reason;
    diagnostic.attempt = attempts;
    diagnostic.errorCode = opening.errorCode;
    if (opening.db != nullptr) {
      db = opening.db;
      diagnostic.status = attempts == 1 ? "ok" : "recovered";
    } else {
      finalFailure = !opening.retryable;
      diagnostic.status = attempts > 1 && opening.retryable ? "retrying" : "failed";
      const auto delay = retryDelays[static_cast<std::size_t>(std::min(attempts - 1, 3))];
      retryAt = platform::steadyNow() + delay;
    }
    publish(std::move(diagnostic));
  }

  void run() {
    attemptOpen();
    bool transactionBegun = false;
    std::unique_lock lock(mutex);
    for (;;) {
      if (db != nullptr || finalFailure) {
        work.wait(lock, [this] { return stopping || !queue.empty(); });
      } else {
        while (!stopping && queue.empty() && platform::steadyNow() < retryAt) {
          work.wait_for(lock, platform::waitSliceUntil(retryAt));
        }
        if (!stopping && platform::steadyNow() >= retryAt) {
          lock.unlock();
          attemptOpen();
          lock.lock();
          continue;
        }
      }
      if (stopping) {
        if (queue.empty() || platform::steadyNow() >= drainDeadline) break;
        if (db != nullptr && !transactionBegun) {
          lock.unlock();
          // What is written while stopping lands in one transaction, so the drain ends fast.
          transactionBegun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
          lock.lock();
          continue;
        }
      }
      Entry entry = std::move(queue.front());
      queue.pop_front();
      const bool stoppingBefore = stopping;
      lock.unlock();

      PairStoreResult result{
          entry.request.requestId, entry.request.operation, PairStoreStatus::failed, entry.request.record, {}};
      if (db != nullptr) {
        try {
          result = executePairStoreRequest(db, context, entry.request);
        } catch (...) {
          writeRecordingDiagnostic("stage=pair_store_request_failed reason=", platform::currentExceptionKind());
          result = PairStoreResult{
              entry.request.requestId, entry.request.operation, PairStoreStatus::failed, entry.request.record, {}};
        }
      }
      lock.lock();
      if (!stoppingBefore && !stopping && entry.callback) {
        lock.unlock();
        try {
          entry.callback->complete(std::move(result));
        } catch (...) {
          // A caller's failure is its own; the next request still runs.
        }
        entry.callback.reset();
        lock.lock();
      } else {
        lock.unlock();
        entry.callback.reset();
        lock.lock();
      }
    }
    std::deque<Entry> dropped;
    dropped.swap(queue);
    lock.unlock();
    dropped.clear();
    if (transactionBegun) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    closePairDatabase(db);
    db = nullptr;
    lock.lock();
    finished = true;
    lock.unlock();
    done.notify_all();
  }
};

namespace {

std::mutex retiringMutex;
std::weak_ptr<PairCaptureStore::State> retiringStoreState;

}  // namespace

PairCaptureStore::PairCaptureStore(std::filesystem::path path, PairCaptureContext context,
                                   std::weak_ptr<IPairCaptureDiagnosticObserver> observer,
                                   ObserverConnection& connection)
    : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->context = std::move(context);
  if (!observer.expired()) connection = state_->observers.add(observer);
  std::lock_guard retiringLock(retiringMutex);
  if (const auto retiring = retiringStoreState.lock()) {
    std::lock_guard stateLock(retiring->mutex);
    if (!retiring->finished) {
      state_->publish(PairCaptureDiagnostic{"store_init", "failed", "worker_quarantined", 0, 0, {}, {}, {}, {}});
      throw std::runtime_error("Previous Pair store worker is still retiring");
    }
  }
  worker_ = std::thread([state = state_] { state->run(); });
}

PairCaptureStore::~PairCaptureStore() { shutdown(pairStoreShutdownTimeout); }

void PairCaptureStore::submit(PairStoreRequest request, std::unique_ptr<IPairStoreCallback> callback) {
  {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping || state_->queue.size() >= maxQueuedPairStoreRequests) {
      lock.unlock();
      answerFailed(request, callback.get());
      return;
    }
    state_->queue.push_back(Entry{std::move(request), std::move(callback)});
  }
  state_->work.notify_one();
}

void PairCaptureStore::shutdown(std::chrono::milliseconds timeout) {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->stopping = true;
      state_->drainDeadline = platform::steadyNow() + timeout;
      std::deque<Entry> kept;
      for (auto& entry : state_->queue) {
        (isDroppedAtShutdown(entry.request.operation) ? dropped : kept).push_back(std::move(entry));
      }
      state_->queue.swap(kept);
    }
  }
  dropped.clear();
  state_->work.notify_all();
  {
    std::unique_lock lock(state_->mutex);
    while (!state_->finished && platform::steadyNow() < state_->drainDeadline) {
      state_->done.wait_for(lock, platform::waitSliceUntil(state_->drainDeadline));
    }
  }
  if (!worker_.joinable()) return;
  bool finished = false;
  {
    std::lock_guard lock(state_->mutex);
    finished = state_->finished;
  }
  if (finished) {
    worker_.join();
    return;
  }
  std::lock_guard retiringLock(retiringMutex);
  retiringStoreState = state_;
  worker_.detach();
}

}  // namespace murmurquill::pairs
