/*
 * Sends feature flag requests to the service one at a time and passes each outcome that was not
 * cancelled to the request's callback. fetch queues a request and posts a work item; on the pool,
 * runNext takes the first request, perform drives the asynchronous HTTP exchange, and closeHandles
 * ends it before the callback runs. The HTTP layer reports through onStatus, which wakes the
 * worker on the request's condition variable, as a cancellation does. The provider's mutex guards
 * the queue, the active request and the generation; each request's own mutex guards its progress.
 * Where both are held, the provider's is taken first.
 */
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ScopedHttpHandle.h"

namespace murmurquill {

namespace http = platform::http;

namespace {

constexpr std::uint32_t statusMask = 0x097E0C00u;
constexpr std::size_t readBufferBytes = 8192;

struct FlagOrigin {
  std::u16string host;
  std::uint16_t port = 0;
  bool secure = true;
};

FlagOrigin parseOrigin(const std::string& host, bool allowLoopbackHttp) {
  // Invalid UTF-8 becomes an empty string here, so the next check refuses it just like an empty
  // host.
  const std::u16string wide = platform::utf8ToUtf16(host).value_or(std::u16string());
  http::UrlComponents parts;
  if (wide.empty() || !http::crackUrl(wide, parts) || parts.host.empty() || !parts.userName.empty() ||
      !parts.password.empty() || !parts.extraInfo.empty() || !(parts.path.empty() || parts.path == u"/")) {
    throw std::invalid_argument("Invalid feature flag origin");
  }
  if (!parts.secure && !(allowLoopbackHttp && parts.host == u"127.0.0.1")) {
    throw std::invalid_argument("Feature flags require HTTPS");
  }
  return FlagOrigin{parts.host, parts.port, parts.secure};
}

// One request being performed: shared by the worker, cancellation and the status callback.
struct ActiveRequest {
  explicit ActiveRequest(FlagScope s) : scope(s) {}
  FlagScope scope;
  std::mutex mutex;
  std::condition_variable changed;
  http::ScopedHttpHandle session;     // the worker's alone
  http::ScopedHttpHandle connection;  // the worker's alone
  http::Handle request = nullptr;     // closed by closeHandles, which waits for the layer's confirmation
  // The body and the buffer live here, not on the stack of perform, because the layer uses them
  // after the send or read call has returned. A step that times out leaves with its operation
  // still outstanding.
  std::string body;
  std::array<char, readBufferBytes> buffer{};
  FlagFetchFailure failure = FlagFetchFailure::none;
  std::uint32_t lastStatus = 0;
  std::uint32_t bytesRead = 0;
  platform::win32Error requestError = 0;
  // Set once the status callback is registered; it tells closeHandles that a closing notification
  // will come and must be awaited.
  bool started = false;
  bool closed = false;
  bool closing = false;

  // The caller holds the mutex. The first failure wins: the request error that may follow a
  // time-out does not replace it.
  void setFailureLocked(FlagFetchFailure code) {
    if (failure == FlagFetchFailure::none) failure = code;
  }

  // Called with the provider's mutex held, from a thread other than the worker's. It records the
  // failure and wakes the worker but touches no handle, since closing them is the worker's job.
  void cancelWith(FlagFetchFailure code) {
    std::lock_guard lock(mutex);
    if (closing) return;
    setFailureLocked(code);
    changed.notify_all();
  }
};

void onStatus(http::Handle, std::uintptr_t context, std::uint32_t status, void* information, std::uint32_t length) {
  if (context == 0) return;
  // The context is a plain pointer that keeps nothing alive. It stays valid because closeHandles
  // waits for handleClosing while runNext still holds its shared_ptr.
  auto& active = *reinterpret_cast<ActiveRequest*>(context);
  std::lock_guard lock(active.mutex);
  switch (status) {
    case http::callbackStatus::handleClosing:
      active.closed = true;
      break;
    case http::callbackStatus::sendRequestComplete:
    case http::callbackStatus::headersAvailable:
      active.lastStatus = status;
      break;
    case http::callbackStatus::readComplete:
      active.lastStatus = status;
      active.bytesRead = length;
      break;
    case http::callbackStatus::requestError:
      active.lastStatus = status;
      // Without information the error is recorded as 0, which awaitCallback turns into a network
      // failure.
      active.requestError = information ? static_cast<http::AsyncResult*>(information)->error : 0;
      break;
    default:
      break;
  }
  // Notified with the mutex held, so the waiting worker cannot go on and release the request
  // before this call is done with it.
  active.changed.notify_all();
}

using Deadline = std::chrono::steady_clock::time_point;

// False (with the failure set) when the request may not take its next step.
bool beginStep(ActiveRequest& active, Deadline deadline) {
  // Runs before the HTTP call, because the completion may arrive on another thread before that
  // call returns; clearing lastStatus afterwards could erase it. A recorded failure is kept, so a
  // cancellation between two steps stops the next one.
  std::lock_guard lock(active.mutex);
  active.lastStatus = 0;
  active.bytesRead = 0;
  active.requestError = 0;
  if (active.failure == FlagFetchFailure::none && platform::steadyNow() >= deadline) {
    active.failure = FlagFetchFailure::timeout;
  }
  return active.failure == FlagFetchFailure::none;
}

bool awaitCallback(ActiveRequest& active, bool callSucceeded, std::uint32_t expected, Deadline deadline) {
  std::unique_lock lock(active.mutex);
  if (!callSucceeded) {
    const auto error = http::lastError();
    // ioPending means the operation is under way, so it is awaited like a successful call. Other
    // errors end the step at once, as no completion would follow.
    if (error != platform::win32::ioPending) {
      active.setFailureLocked(error == platform::win32::winhttpTimeout ? FlagFetchFailure::timeout
                                                                       : FlagFetchFailure::network);
      return false;
    }
  }
  for (;;) {
    // Checked on each turn, so early or spurious wake-ups do no harm. The failure comes first: a
    // cancelled request leaves even if its completion has arrived too.
    if (active.failure != FlagFetchFailure::none) break;
    if (active.lastStatus == expected || active.lastStatus == http::callbackStatus::requestError) break;
    const auto slice = platform::waitSliceUntil(deadline);
    if (slice.count() == 0) {
      active.setFailureLocked(FlagFetchFailure::timeout);
      break;
    }
    active.changed.wait_for(lock, slice);
  }
  if (active.lastStatus == http::callbackStatus::requestError) {
    active.setFailureLocked(active.requestError == platform::win32::winhttpTimeout ? FlagFetchFailure::timeout
                                                                                   : FlagFetchFailure::network);
  }
  return active.failure == FlagFetchFailure::none;
}

FlagFetchFailure currentFailure(ActiveRequest& active) {
  std::lock_guard lock(active.mutex);
  // A step that stopped without a recorded reason counts as a network failure, so failedStep
  // cannot return a failure of none.
  return active.failure == FlagFetchFailure::none ? FlagFetchFailure::network : active.failure;
}

}  // namespace

struct PostHogRemoteFlagProvider::Impl {
  struct Queued {
    FlagFetchRequest request;
    std::unique_ptr<IRemoteFlagCallback> callback;
    std::uint64_t generation = 0;
  };

  std::string apiKey;
  std::string host;
  FlagOrigin origin;
  std::uint64_t timeoutMs = 0;
  std::string fingerprint;
  std::u16string userAgent;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Queued> queue;
  std::shared_ptr<ActiveRequest> active;
  // Raised by cancelAll and the destructor. A request carries the value it was queued with, and
  // its result is dropped when the two differ.
  std::uint64_t generation = 0;
  bool stopping = false;
  // A fetch runs for up to its timeout, a few times a day: on the pool, which starts a thread for
  // it when all of its threads are busy, instead of a thread of its own that sleeps all day.
  // Declared last: destroyed first, draining (and waiting for) the fetch in progress before the
  // state it uses goes.
  PooledSerialExecutor executor;

  // One posted per queued request; it takes whichever request is first by then.
  void runNext() {
    std::unique_lock lock(mutex);
    // Cancelling removes requests but not their posted items. With two waiting and one cancelled,
    // the first item takes the remaining request and the second finds the queue empty and ends
    // here.
    if (stopping || queue.empty()) return;
    Queued item = std::move(queue.front());
    queue.pop_front();
    if (item.generation != generation) return;
    auto request = std::make_shared<ActiveRequest>(item.request.identity.scope);
    // Published before the lock is released, so a cancellation finds the request either in the
    // queue or here, with no gap between.
    active = request;
    lock.unlock();

    FlagFetchResult result;
    try {
      result = perform(*request, item.request);
    } catch (...) {
      writeRecordingDiagnostic("stage=feature_flag_fetch_failed reason=", platform::currentExceptionKind());
      result = FlagFetchResult::failedWith(FlagFetchFailure::invalidResponse);
    }
    // Outside the try block, so the handles are closed after an exception as well.
    closeHandles(*request);
    {
      std::lock_guard activeLock(request->mutex);
      // A cancellation can arrive after perform has decoded a good reply but before closing is
      // set; the recorded failure then replaces that result.
      if (request->failure != FlagFetchFailure::none) result = FlagFetchResult::failedWith(request->failure);
    }

    lock.lock();
    active.reset();
    if (stopping || item.generation != generation || result.failure == FlagFetchFailure::cancelled) return;
    lock.unlock();
    try {
      // Called without the lock, so the callback may itself call fetch or cancel, which take the
      // same mutex.
      item.callback->onFetchCompleted(std::move(result));
    } catch (...) {
      writeRecordingDiagnostic("stage=feature_flag_callback_failed callback=fetch_completed dropped=rest_of_callback");
    }
  }

  class RunNext final : public ISerialWorkItem {
   public:
    explicit RunNext(Impl& impl) : impl_(impl) {}
    void run() override { impl_.runNext(); }

   private:
    Impl& impl_;
  };

  static void closeHandles(ActiveRequest& active) {
    bool started = false;
    {
      std::lock_guard lock(active.mutex);
      active.closing = true;
      started = active.started;
    }
    if (active.request) {
      http::closeHandle(active.request);
      if (started) {
        std::unique_lock lock(active.mutex);
        // Waits without a deadline: until the layer confirms the closing it may still call
        // onStatus or write to the buffer, and both use this object.
        active.changed.wait(lock, [&] { return active.closed; });
      }
    }
    active.connection.reset();
    active.session.reset();
  }

  FlagFetchResult perform(ActiveRequest& active, const FlagFetchRequest& request) {
    if (!isConsistentFlagFetchRequest(request, fingerprint)) {
      return FlagFetchResult::failedWith(FlagFetchFailure::invalidResponse);
    }
    active.body = encodeFlagRequestBody(request, apiKey);
    // One deadline covers the whole exchange. With 10000 ms, a send that takes 4 s leaves 6 s for
    // the headers and all the reads together.
    const Deadline deadline = platform::steadyNow() + std::chrono::milliseconds(timeoutMs);
    const auto failedStep = [&] { return FlagFetchResult::failedWith(currentFailure(active)); };
    const auto network = FlagFetchResult::failedWith(FlagFetchFailure::network);

    if (!beginStep(active, deadline)) return failedStep();
    active.session.reset(http::openSession(userAgent,
                                           origin.secure ? http::accessType::automaticProxy : http::accessType::noProxy,
                                           {}, {}, http::flag::async));
    if (!active.session) return network;
    const int timeout = static_cast<int>(timeoutMs);
    if (!http::setTimeouts(active.session.get(), timeout, timeout, timeout, timeout)) return network;
    active.connection.reset(http::connect(active.session.get(), origin.host, origin.port));
    if (!active.connection) return network;
    active.request =
        http::openRequest(active.connection.get(), u"POST", u"/flags?v=2", origin.secure ? http::flag::secure : 0);
    if (!active.request) return network;
    // A redirect comes back as its own status and ends as httpStatus, so the body with the project
    // key is not sent on to another address.
    const std::uint32_t never = http::redirectPolicy::never;
    const auto context = reinterpret_cast<std::uintptr_t>(&active);
    if (!http::setOption(active.request, http::option::redirectPolicy, &never, sizeof(never)) ||
        !http::setOption(active.request, http::option::contextValue, &context, sizeof(context)) ||
        !http::setStatusCallback(active.request, &onStatus, statusMask)) {
      return network;
    }
    {
      std::lock_guard lock(active.mutex);
      active.started = true;
    }

    if (!beginStep(active, deadline)) return failedStep();
    const auto length = static_cast<std::uint32_t>(active.body.size());
    bool ok = http::sendRequest(active.request, u"Content-Type: application/json\r\n", active.body.data(), length,
                                length, context);
    if (!awaitCallback(active, ok, http::callbackStatus::sendRequestComplete, deadline)) return failedStep();
    if (!beginStep(active, deadline)) return failedStep();
    ok = http::receiveResponse(active.request);
    if (!awaitCallback(active, ok, http::callbackStatus::headersAvailable, deadline)) return failedStep();

    std::uint32_t status = 0;
    std::uint32_t statusLength = sizeof(status);
    if (!http::queryHeaders(active.request, http::query::statusCode | http::query::flagNumber, {}, &status,
                            &statusLength)) {
      return network;
    }
    if (status != 200) return FlagFetchResult::failedWith(FlagFetchFailure::httpStatus);

    std::string body;
    for (;;) {
      if (!beginStep(active, deadline)) return failedStep();
      ok = http::readData(active.request, active.buffer.data(), static_cast<std::uint32_t>(active.buffer.size()),
                          nullptr);
      if (!awaitCallback(active, ok, http::callbackStatus::readComplete, deadline)) return failedStep();
      std::uint32_t count = 0;
      {
        std::lock_guard lock(active.mutex);
        count = active.bytesRead;
      }
      // A completed read of 0 bytes marks the end of the reply.
      if (count == 0) break;
      // Checked before appending, so the body never grows past the limit: a reply of exactly
      // maxFlagResponseBytes is accepted, one byte more is not.
      if (body.size() + count > maxFlagResponseBytes) {
        return FlagFetchResult::failedWith(FlagFetchFailure::invalidResponse);
      }
      body.append(active.buffer.data(), count);
    }
    return decode(body, request.flagKeys);
  }
};

PostHogRemoteFlagProvider::PostHogRemoteFlagProvider(FlagProjectConfiguration configuration, std::u16string userAgent)
    : PostHogRemoteFlagProvider(std::move(configuration), std::move(userAgent), false, 10000) {}

PostHogRemoteFlagProvider::PostHogRemoteFlagProvider(FlagProjectConfiguration configuration, std::u16string userAgent,
                                                     bool allowLoopbackHttp, std::uint64_t timeoutMs)
    : impl_(std::make_unique<Impl>()) {
  impl_->origin = parseOrigin(configuration.host, allowLoopbackHttp);
  impl_->timeoutMs = timeoutMs;
  // Computed from the key and host before they are moved out of the configuration below.
  impl_->fingerprint = projectFingerprint(configuration);
  if (configuration.apiKey.empty() || configuration.apiKey.size() > 256 || timeoutMs < 1 || timeoutMs > 10000) {
    throw std::invalid_argument("Invalid PostHog flag configuration");
  }
  if (userAgent.empty() || userAgent.size() > 256) throw std::invalid_argument("Feature flag user agent required");
  impl_->apiKey = std::move(configuration.apiKey);
  impl_->host = std::move(configuration.host);
  impl_->userAgent = std::move(userAgent);
}

PostHogRemoteFlagProvider::~PostHogRemoteFlagProvider() {
  std::deque<Impl::Queued> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    ++impl_->generation;
    dropped.swap(impl_->queue);
    if (impl_->active) impl_->active->cancelWith(FlagFetchFailure::cancelled);
  }
  // The fetch in progress ends at its next step (cancelled above); the executor's destruction,
  // first of the state's, waits for it.
  impl_.reset();
}

void PostHogRemoteFlagProvider::fetch(FlagFetchRequest request, std::unique_ptr<IRemoteFlagCallback> callback) {
  if (!callback) throw std::invalid_argument("Feature flag callback required");
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  // The request being performed has already left the queue, so it does not count towards the two.
  if (impl_->queue.size() >= 2) throw std::runtime_error("Feature flag request queue full");
  impl_->queue.push_back(Impl::Queued{std::move(request), std::move(callback), impl_->generation});
  // Posted under the lock, so the items keep the queue's order; post never runs one inline.
  impl_->executor.post(std::make_unique<Impl::RunNext>(*impl_));
}

void PostHogRemoteFlagProvider::cancel(FlagScope scope) {
  // Declared before the lock and so destroyed after it is released: the dropped callbacks'
  // destructors run without the mutex held.
  std::deque<Impl::Queued> dropped;
  std::lock_guard lock(impl_->mutex);
  for (auto it = impl_->queue.begin(); it != impl_->queue.end();) {
    if (it->request.identity.scope == scope) {
      dropped.push_back(std::move(*it));
      it = impl_->queue.erase(it);
    } else {
      ++it;
    }
  }
  if (impl_->active && impl_->active->scope == scope) impl_->active->cancelWith(FlagFetchFailure::cancelled);
}

void PostHogRemoteFlagProvider::cancelAll() {
  std::deque<Impl::Queued> dropped;
  std::lock_guard lock(impl_->mutex);
  // Covers a request that is already closing, where cancelWith does nothing: queued at generation
  // 4, it finds 5 in runNext and is not reported.
  ++impl_->generation;
  dropped.swap(impl_->queue);
  if (impl_->active) impl_->active->cancelWith(FlagFetchFailure::cancelled);
}

std::unique_ptr<PostHogRemoteFlagProvider> makeLoopbackRemoteFlagProvider(std::uint16_t port, std::string apiKey,
                                                                          std::uint64_t timeoutMs) {
  if (port == 0) throw std::invalid_argument("Loopback port required");
  FlagProjectConfiguration configuration{std::move(apiKey), "http://127.0.0.1:" + std::to_string(port)};
  return std::make_unique<PostHogRemoteFlagProvider>(std::move(configuration), u"MurmurQuill FeatureFlags Test", true,
                                                     timeoutMs);
}

}  // namespace murmurquill
