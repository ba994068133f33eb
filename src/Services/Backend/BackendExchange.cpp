#include "Services/Backend/BackendExchange.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Http/HttpRequestContext.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ScopedHttpHandle.h"

namespace murmurquill {
namespace http = platform::http;
namespace {

// The innermost live override's function, or null: the one thing an exchange reads of it when
// none lives.
std::atomic<const ScopedBackendExchangeOverride::Answer*> exchangeOverride{nullptr};

// A UTF-16 text that held a token: zeroed before its memory goes.
class WipedText {
 public:
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { platform::crypto::secureZero(text.data(), text.size() * sizeof(char16_t)); }
  std::u16string text;
};

// Headers with the token: built straight into a reserved buffer so no reallocation leaves a
// copy of the token behind.
void buildHeaders(WipedText& out, std::u16string_view first, const SensitiveString& token,
                  std::u16string_view trailing) {
  WipedText wide;
  wide.text = platform::utf8ToUtf16OrThrow(token.view());  // moved in: no other copy exists
  out.text.reserve(first.size() + trailing.size() + wide.text.size() + 32);
  out.text.append(first);
  out.text.append(u"Authorization: Bearer ");
  out.text.append(wide.text);
  out.text.append(u"\r\n");
  out.text.append(trailing);
}

std::u16string contentTypeLine(const BackendRequest& request) {
  if (!request.body) return {};
  return u"Content-Type: " + request.contentType + u"\r\n";
}

std::optional<std::u16string> queryText(http::Handle request, std::uint32_t level) {
  std::uint32_t size = 0;
  if (http::queryHeaders(request, level, {}, nullptr, &size) || size == 0) return std::nullopt;
  std::u16string value(size / sizeof(char16_t), u'\0');
  if (!http::queryHeaders(request, level, {}, value.data(), &size)) return std::nullopt;
  value.resize(size / sizeof(char16_t));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return value;
}

bool readStatus(http::Handle request, HttpResponse& response) {
  std::uint32_t status = 0;
  std::uint32_t size = sizeof status;
  if (!http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &status, &size)) return false;
  response.status = status;
  if (status == 429) {
    if (auto value = queryText(request, http::query::retryAfter)) {
      std::string narrow;
      for (char16_t c : *value) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      response.retryAfterSeconds = parseRetryAfter(narrow);
    }
  }
  return true;
}

RequestOutcome networkFailure(platform::win32Error error) {
  RequestOutcome outcome;
  outcome.systemError = error;
  outcome.networkFailure = true;
  return outcome;
}

// A body past the caller's limit: no step failed, so the thread's last error says nothing (it is
// often 0, which would read as success); the outcome names the limit instead.
RequestOutcome oversizedBody() { return networkFailure(platform::win32::insufficientBuffer); }

RequestOutcome missingToken() {
  RequestOutcome outcome;
  outcome.missingToken = true;
  return outcome;
}

RequestOutcome received(HttpResponse response) {
  RequestOutcome outcome;
  outcome.response = std::move(response);
  return outcome;
}

// A token must never follow a redirect to another host, nor meet a stored cookie or an
// authentication scheme the HTTP layer would answer by itself.
bool disableUnsafeFeatures(http::Handle request) {
  const std::uint32_t disabled = http::disableFeatureFlag::cookies | http::disableFeatureFlag::redirects |
                                 http::disableFeatureFlag::authentication;
  return http::setOption(request, http::option::disableFeature, &disabled, sizeof disabled);
}

// Declared in opening order, so the request closes first and the session last.
struct HandleSet {
  http::ScopedHttpHandle session;
  http::ScopedHttpHandle connection;
  http::ScopedHttpHandle request;
};

// Opens session, connection and request in synchronous mode; false with the thread's last error.
bool openSynchronous(HandleSet& handles, const HistoryEndpoint& endpoint, const std::u16string& method,
                     const std::u16string& userAgent, int stepLimitMs) {
  handles.session.reset(http::openSession(userAgent, http::accessType::automaticProxy));
  if (!handles.session) return false;
  if (!http::setTimeouts(handles.session.get(), stepLimitMs, stepLimitMs, stepLimitMs, stepLimitMs)) return false;
  handles.connection.reset(http::connect(handles.session.get(), endpoint.host, endpoint.port));
  if (!handles.connection) return false;
  handles.request.reset(
      http::openRequest(handles.connection.get(), method, endpoint.path, endpoint.secure ? http::flag::secure : 0u));
  return handles.request && disableUnsafeFeatures(handles.request.get());
}

RequestOutcome synchronousExchange(const BackendRequest& request, const HistoryEndpoint& endpoint,
                                   const WipedText& headers, const BackendExchangeSettings& settings) {
  HandleSet handles;
  if (!openSynchronous(handles, endpoint, request.method, settings.userAgent, settings.synchronousStepLimitMs)) {
    return networkFailure(http::lastError());
  }
  const std::string empty;
  const std::string& body = request.body ? *request.body : empty;
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return networkFailure(platform::win32::invalidParameter);
  const auto length = static_cast<std::uint32_t>(body.size());
  if (!http::sendRequest(handles.request.get(), headers.text, body.data(), length, length, 0) ||
      !http::receiveResponse(handles.request.get())) {
    return networkFailure(http::lastError());
  }
  HttpResponse response;
  if (!readStatus(handles.request.get(), response)) return networkFailure(http::lastError());
  std::vector<char> chunk(HttpRequestContext::bufferSize);
  for (;;) {
    std::uint32_t read = 0;
    if (!http::readData(handles.request.get(), chunk.data(), static_cast<std::uint32_t>(chunk.size()), &read)) {
      return networkFailure(http::lastError());
    }
    if (read == 0) break;
    if (response.body.size() + read > request.responseLimit) return oversizedBody();
    response.body.append(chunk.data(), read);
  }
  return received(std::move(response));
}

std::chrono::steady_clock::time_point exchangeDeadline(std::uint64_t limitMs);

// One asynchronous exchange driven by the HTTP layer's completions: each step's status callback
// starts the next step on the transfer thread (send, then the headers, then one read after
// another), so no thread waits at each step; whoever waits for the outcome wakes once, when
// `done` runs. Everything the layer may still touch (the read buffer, the handles) lives until
// the request handle's closing notification releases the anchor.
class ChainedExchange final : public std::enable_shared_from_this<ChainedExchange> {
 public:
  using Done = std::function<void(RequestOutcome)>;
  using Sent = std::function<void(std::function<void()> receive)>;

  // `held`: the answer stays on the wire until `receive` asks for it; the overall limit
  // (`overallLimitMs`) starts then instead of at `deadline`.
  ChainedExchange(std::size_t limit, std::chrono::steady_clock::time_point deadline, Done done, Sent sent,
                  bool held = false, std::uint64_t overallLimitMs = 0)
      : limit_(limit),
        held_(held),
        overallLimitMs_(overallLimitMs),
        deadline_(deadline),
        done_(std::move(done)),
        sent_(std::move(sent)) {}
  ~ChainedExchange() {
    // Reached after the request handle's closing notification, or with no callback installed,
    // when only this object can close the request.
    if (request_ != nullptr) http::closeHandle(request_);
    wipeText(body_);
  }
  ChainedExchange(const ChainedExchange&) = delete;
  ChainedExchange& operator=(const ChainedExchange&) = delete;

  // Opens the handles and sends; a refusal on the way finishes the exchange here with its error.
  void start(const BackendRequest& request, const HistoryEndpoint& endpoint, WipedText& headers, std::stop_token stop,
             const BackendExchangeSettings& settings) {
    const bool secure = endpoint.secure;
    session_.reset(http::openSession(settings.userAgent,
                                     secure ? http::accessType::automaticProxy : http::accessType::noProxy, {}, {},
                                     http::flag::async));
    const int step = settings.asynchronousStepLimitMs;
    if (!session_ || !http::setTimeouts(session_.get(), step, step, step, step)) return (void)finish(lastFailure());
    connection_.reset(http::connect(session_.get(), endpoint.host, endpoint.port));
    if (!connection_) return (void)finish(lastFailure());
    request_ = http::openRequest(connection_.get(), request.method, endpoint.path, secure ? http::flag::secure : 0u);
    if (request_ == nullptr || !disableUnsafeFeatures(request_)) return (void)finish(lastFailure());
    const std::uint32_t hold = 1;
    if (held_ && !http::setOption(request_, http::option::holdResponse, &hold, sizeof hold)) {
      return (void)finish(lastFailure());
    }
    auto* anchor = new Anchor{shared_from_this()};
    const auto context = reinterpret_cast<std::uintptr_t>(anchor);
    if (!http::setOption(request_, http::option::contextValue, &context, sizeof context) ||
        !http::setStatusCallback(request_, &ChainedExchange::onStatus, notificationMask)) {
      const RequestOutcome failure = lastFailure();
      delete anchor;  // no notification will ever carry it
      return (void)finish(failure);
    }
    callbackInstalled_ = true;
    if (request.body) body_ = *request.body;
    if (body_.size() > std::numeric_limits<std::uint32_t>::max()) {
      return (void)finish(networkFailure(platform::win32::invalidParameter));
    }
    // A token already stopped cancels here, before anything is sent.
    stopCallback_.emplace(std::move(stop), OnStop{weak_from_this()});
    const auto length = static_cast<std::uint32_t>(body_.size());
    std::unique_lock lock(mutex_);
    if (finished_) return;
    // The send wakes the transfer thread, whose first completion takes this lock: holding it over
    // the send would let that thread wake only to wait for it (on one core the waker is often
    // preempted right in the wake-up). While `sending_` is set a `finish` leaves the request
    // handle to this call, which closes it once the send has returned.
    sending_ = true;
    lock.unlock();
    const bool sent = http::sendRequest(request_, headers.text, body_.data(), length, length, 0);
    const platform::win32Error error = sent ? 0 : http::lastError();
    lock.lock();
    sending_ = false;
    const http::Handle endedWhileSending = finished_ ? std::exchange(request_, nullptr) : nullptr;
    lock.unlock();
    if (endedWhileSending != nullptr) http::closeHandle(endedWhileSending);
    // The layer keeps its own copies of the headers and the body from here on.
    wipeText(headers.text);
    wipeText(body_);
    if (!sent) finish(networkFailure(error));
  }

  // Ends the exchange with `outcome` unless it ended already; true when this call ended it.
  bool finish(RequestOutcome outcome) {
    http::Handle request = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return false;
      finished_ = true;
      // Without an installed callback nothing will release the handles but this object.
      if (callbackInstalled_ && !sending_) request = std::exchange(request_, nullptr);
    }
    if (request != nullptr) http::closeHandle(request);
    runSent(false);
    Done done = std::move(done_);
    try {
      if (done) done(std::move(outcome));
    } catch (...) {
      // It may run on the transfer thread, which nothing of a caller may take down.
      writeRecordingDiagnostic("stage=backend_exchange_callback_failed reason=", platform::currentExceptionKind());
    }
    return true;
  }

 private:
  struct Anchor {
    std::shared_ptr<ChainedExchange> exchange;
  };
  struct OnStop {
    std::weak_ptr<ChainedExchange> exchange;
    void operator()() const noexcept {
      if (const auto live = exchange.lock()) live->finish(networkFailure(platform::win32::winhttpOperationCancelled));
    }
  };
  static constexpr std::uint32_t notificationMask = http::callbackFlag::allCompletions | http::callbackFlag::handles;

  static RequestOutcome lastFailure() { return networkFailure(http::lastError()); }

  // The caller's hook for the request having gone out (or the exchange having ended before);
  // once, outside the lock. Only a held answer that went out can be asked for.
  void runSent(bool wentOut) {
    Sent sent;
    {
      std::lock_guard lock(mutex_);
      sent = std::move(sent_);
      sent_ = nullptr;
    }
    if (!sent) return;
    std::function<void()> receive = [] {};
    if (wentOut && held_) {
      receive = [weak = weak_from_this()] {
        if (const auto live = weak.lock()) live->receive();
      };
    }
    try {
      sent(std::move(receive));
    } catch (...) {
      writeRecordingDiagnostic("stage=backend_exchange_callback_failed reason=", platform::currentExceptionKind());
    }
  }

  static void wipeText(std::u16string& text) noexcept {
    platform::crypto::secureZero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
  }
  static void wipeText(std::string& text) noexcept {
    platform::crypto::secureZero(text.data(), text.size());
    text.clear();
  }

  static void onStatus(http::Handle, std::uintptr_t context, std::uint32_t status, void* information,
                       std::uint32_t length) {
    if (context == 0) return;
    auto* anchor = reinterpret_cast<Anchor*>(context);
    // The closing notification is the last call for the handle: the anchor goes with it, and the
    // connection and the session are closed once their request is.
    if (status == http::callbackStatus::handleClosing) {
      std::shared_ptr<ChainedExchange> exchange = std::move(anchor->exchange);
      delete anchor;
      exchange->connection_.reset();
      exchange->session_.reset();
      return;
    }
    std::shared_ptr<ChainedExchange> exchange = anchor->exchange;
    exchange->advance(status, information, length);
  }

  // Runs on the transfer thread, one completion at a time.
  void advance(std::uint32_t status, void* information, std::uint32_t length) {
    std::optional<RequestOutcome> outcome;
    if (status == http::callbackStatus::sendRequestComplete) runSent(true);
    {
      std::lock_guard lock(mutex_);
      if (finished_ || request_ == nullptr) return;
      switch (status) {
        case http::callbackStatus::sendRequestComplete:
          if (!held_ && !http::receiveResponse(request_)) outcome = lastFailure();
          break;
        case http::callbackStatus::headersAvailable:
          if (!readStatus(request_, response_)) {
            outcome = lastFailure();
          } else {
            outcome = readNext();
          }
          break;
        case http::callbackStatus::readComplete:
          if (length == 0) {
            outcome = received(std::move(response_));
          } else if (response_.body.size() + length > limit_) {
            outcome = oversizedBody();
          } else {
            response_.body.append(buffer_.data(), length);
            outcome = readNext();
          }
          break;
        case http::callbackStatus::requestError: {
          platform::win32Error error = 0;
          if (information != nullptr && length >= sizeof(http::AsyncResult)) {
            error = static_cast<const http::AsyncResult*>(information)->error;
          }
          outcome = networkFailure(error != 0 ? error : platform::win32::winhttpInternalError);
          break;
        }
        default:
          break;
      }
    }
    if (outcome) finish(std::move(*outcome));
  }

  // Asks for a held answer, once; any thread. The layer completes it on the transfer thread, never
  // in this call, so the lock may be held over it.
  void receive() {
    std::optional<RequestOutcome> outcome;
    {
      std::lock_guard lock(mutex_);
      if (finished_ || receiveAsked_ || request_ == nullptr) return;
      receiveAsked_ = true;
      // The wait on the wire was the caller's choice: the overall limit counts from here.
      deadline_ = exchangeDeadline(overallLimitMs_);
      if (!http::receiveResponse(request_)) outcome = lastFailure();
    }
    if (outcome) finish(std::move(*outcome));
  }

  // The next read, or the failure that ends the exchange; called with the lock held.
  std::optional<RequestOutcome> readNext() {
    // Each step is bounded by the session's step limits; the overall limit is looked at between
    // steps, so an answer trickled in just under the step limit still ends.
    if (!(platform::steadyNow() < deadline_)) return networkFailure(platform::win32::winhttpTimeout);
    if (!http::readData(request_, buffer_.data(), static_cast<std::uint32_t>(buffer_.size()), nullptr)) {
      return lastFailure();
    }
    return std::nullopt;
  }

  const std::size_t limit_;
  const bool held_;
  const std::uint64_t overallLimitMs_;
  std::chrono::steady_clock::time_point deadline_;  // guarded by mutex_
  Done done_;
  std::mutex mutex_;
  Sent sent_;                  // guarded by mutex_
  bool receiveAsked_ = false;  // guarded by mutex_
  bool finished_ = false;
  bool sending_ = false;  // guarded by mutex_: `start` is inside the layer's send
  http::ScopedHttpHandle session_;
  http::ScopedHttpHandle connection_;
  http::Handle request_ = nullptr;
  bool callbackInstalled_ = false;
  std::string body_;
  std::array<char, HttpRequestContext::bufferSize> buffer_{};
  HttpResponse response_;
  std::optional<std::stop_callback<OnStop>> stopCallback_;
};

std::chrono::steady_clock::time_point exchangeDeadline(std::uint64_t limitMs) {
  const auto now = platform::steadyNow();
  // A limit beyond what the clock can hold is no limit.
  const auto maxLimit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
  return limitMs >= static_cast<std::uint64_t>(maxLimit.count()) ? std::chrono::steady_clock::time_point::max()
                                                                 : now + std::chrono::milliseconds(limitMs);
}

std::shared_ptr<ChainedExchange> startChained(const BackendRequest& request, const HistoryEndpoint& endpoint,
                                              WipedText& headers, std::stop_token stop,
                                              const BackendExchangeSettings& settings,
                                              std::chrono::steady_clock::time_point deadline,
                                              ChainedExchange::Done done, ChainedExchange::Sent sent = {},
                                              bool held = false) {
  auto exchange = std::make_shared<ChainedExchange>(request.responseLimit, deadline, std::move(done), std::move(sent),
                                                    held, settings.overallLimitMs);
  try {
    exchange->start(request, endpoint, headers, std::move(stop), settings);
  } catch (...) {
    writeRecordingDiagnostic("stage=backend_exchange_failed reason=", platform::currentExceptionKind());
    exchange->finish(networkFailure(platform::win32::winhttpInternalError));
  }
  return exchange;
}

// The caller's thread waits once for the whole exchange, not at each of its steps.
RequestOutcome asynchronousExchange(const BackendRequest& request, const HistoryEndpoint& endpoint, WipedText& headers,
                                    std::stop_token stop, const BackendExchangeSettings& settings) {
  struct Result {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<RequestOutcome> outcome;
  };
  const auto result = std::make_shared<Result>();
  const auto deadline = exchangeDeadline(settings.overallLimitMs);
  const auto exchange =
      startChained(request, endpoint, headers, std::move(stop), settings, deadline, [result](RequestOutcome outcome) {
        {
          std::lock_guard lock(result->mutex);
          result->outcome = std::move(outcome);
        }
        result->arrived.notify_all();
      });
  std::unique_lock lock(result->mutex);
  const auto ready = [&] { return result->outcome.has_value(); };
  // The deadline is on the platform clock, which a test may move: wait in slices and look again.
  for (auto slice = platform::waitSliceUntil(deadline); slice.count() != 0 && !ready();
       slice = platform::waitSliceUntil(deadline)) {
    result->arrived.wait_for(lock, slice, ready);
  }
  if (!ready()) {
    lock.unlock();
    exchange->finish(networkFailure(platform::win32::winhttpTimeout));
    lock.lock();
    // Ended here or by a completion delivering at this moment: either way the outcome is set
    // before `finish` returns on its thread.
    result->arrived.wait(lock, ready);
  }
  return std::move(*result->outcome);
}

}  // namespace

bool tokenHasControlCharacter(std::string_view token) noexcept {
  return std::any_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

RequestOutcome execute(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                       const BackendExchangeSettings& settings) {
  if (tokenHasControlCharacter(token.view())) return missingToken();
  // On both paths an unusable URL or text is the caller's failure, not the network's: it throws.
  const HistoryEndpoint endpoint = parseHistoryEndpoint(request.url);
  WipedText headers;
  buildHeaders(headers, u"Accept: application/json\r\n", token, contentTypeLine(request));
  if (const auto* answer = exchangeOverride.load(std::memory_order_acquire)) {
    RequestOutcome outcome = (*answer)(request);
    if (outcome.response && outcome.response->body.size() > request.responseLimit) return oversizedBody();
    return outcome;
  }
  if (stop.stop_possible()) return asynchronousExchange(request, endpoint, headers, std::move(stop), settings);
  return synchronousExchange(request, endpoint, headers, settings);
}

void startExchange(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                   const BackendExchangeSettings& settings, std::function<void(RequestOutcome)> done) {
  startExchange(request, std::move(token), std::move(stop), settings, std::move(done), {});
}

namespace {

// The asynchronous starts, held or not: a token that may not be sent or an answer override ends
// the exchange in the call, the hook first (with nothing to ask for), then the outcome.
void startAsynchronous(const BackendRequest& request, const SensitiveString& token, std::stop_token stop,
                       const BackendExchangeSettings& settings, ChainedExchange::Done done,
                       ChainedExchange::Sent hook, bool held) {
  const auto endHere = [&](RequestOutcome outcome) {
    if (hook) {
      try {
        hook([] {});
      } catch (...) {
        writeRecordingDiagnostic("stage=backend_exchange_callback_failed reason=", platform::currentExceptionKind());
      }
    }
    if (done) done(std::move(outcome));
  };
  if (tokenHasControlCharacter(token.view())) return endHere(missingToken());
  const HistoryEndpoint endpoint = parseHistoryEndpoint(request.url);
  WipedText headers;
  buildHeaders(headers, u"Accept: application/json\r\n", token, contentTypeLine(request));
  if (const auto* answer = exchangeOverride.load(std::memory_order_acquire)) {
    RequestOutcome outcome = (*answer)(request);
    if (outcome.response && outcome.response->body.size() > request.responseLimit) outcome = oversizedBody();
    return endHere(std::move(outcome));
  }
  // A held answer's limits start when it is asked for.
  const auto deadline =
      held ? std::chrono::steady_clock::time_point::max() : exchangeDeadline(settings.overallLimitMs);
  startChained(request, endpoint, headers, std::move(stop), settings, deadline, std::move(done), std::move(hook), held);
}

}  // namespace

void startExchange(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                   const BackendExchangeSettings& settings, std::function<void(RequestOutcome)> done,
                   std::function<void()> sent) {
  ChainedExchange::Sent hook;
  if (sent) hook = [sent = std::move(sent)](std::function<void()>) { sent(); };
  startAsynchronous(request, token, std::move(stop), settings, std::move(done), std::move(hook), false);
}

void startHeldExchange(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                       const BackendExchangeSettings& settings, std::function<void(RequestOutcome)> done,
                       std::function<void(std::function<void()> receive)> sent) {
  startAsynchronous(request, token, std::move(stop), settings, std::move(done), std::move(sent), true);
}

bool runOnTransferThreadAt(std::chrono::steady_clock::time_point at, std::function<void()> task, std::stop_token stop) {
  if (stop.stop_requested()) return true;  // dropped unrun, here
  // The thread of the backend's asynchronous sessions: the one its exchanges open now.
  http::ScopedHttpHandle session(http::openSession(u"", http::accessType::automaticProxy, {}, {}, http::flag::async));
  if (!session) return false;
  struct Pending {
    std::mutex mutex;
    std::function<void()> task;  // guarded by mutex
    std::stop_token stop;
    struct Cancel {
      http::TransferThreadTask scheduled;
      void operator()() const noexcept { scheduled.cancel(); }
    };
    std::optional<std::stop_callback<Cancel>> onStop;  // guarded by mutex
  };
  auto pending = std::make_shared<Pending>();
  pending->task = std::move(task);
  pending->stop = stop;
  const http::TransferThreadTask scheduled = http::runOnTransferThreadAt(session.get(), at, [pending] {
    std::function<void()> run;
    {
      std::lock_guard lock(pending->mutex);
      run = std::move(pending->task);
      pending->task = nullptr;
    }
    // A stop that came as the task fell due drops it as one before would have.
    if (!run || pending->stop.stop_requested()) return;
    try {
      run();
    } catch (...) {
      writeRecordingDiagnostic("stage=backend_transfer_task_failed reason=", platform::currentExceptionKind());
    }
  });
  if (!scheduled) return false;
  // The scheduled task holds the session from here on; the handle is no longer needed. A stop
  // takes the task off the thread's list, which destroys it there.
  std::lock_guard lock(pending->mutex);
  if (stop.stop_possible()) pending->onStop.emplace(std::move(stop), Pending::Cancel{scheduled});
  return true;
}

RequestOutcome fetchPublic(const std::string& url, std::u16string_view accept, std::size_t responseLimit,
                           std::stop_token stop, const BackendExchangeSettings& settings) {
  const auto wide = platform::utf8ToUtf16(url);
  platform::http::UrlComponents parts;
  if (!wide || !platform::http::crackUrl(*wide, parts) || parts.host.empty() || !parts.secure) {
    return networkFailure(platform::win32::invalidParameter);
  }
  HistoryEndpoint endpoint;
  endpoint.host = parts.host;
  endpoint.path = parts.path + parts.extraInfo.substr(0, parts.extraInfo.find(u'#'));
  if (endpoint.path.empty()) endpoint.path = u"/";
  endpoint.port = parts.port;
  endpoint.secure = true;
  WipedText headers;
  headers.text = u"Accept: ";
  headers.text.append(accept);
  headers.text.append(u"\r\n");
  BackendRequest request;
  request.url = url;
  request.method = u"GET";
  request.responseLimit = responseLimit;
  return asynchronousExchange(request, endpoint, headers, std::move(stop), settings);
}

std::optional<std::int32_t> sendSynchronousPatch(const std::string& url, const std::string& body, SensitiveString token,
                                                 const std::u16string& userAgent, int stepLimitMs) {
  if (tokenHasControlCharacter(token.view())) return std::nullopt;
  const HistoryEndpoint endpoint = parseHistoryEndpoint(url);
  WipedText headers;
  buildHeaders(headers, u"Accept: application/json\r\nContent-Type: application/json\r\n", token, {});
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  HandleSet handles;
  if (!openSynchronous(handles, endpoint, u"PATCH", userAgent, stepLimitMs)) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(body.size());
  if (!http::sendRequest(handles.request.get(), headers.text, body.data(), length, length, 0) ||
      !http::receiveResponse(handles.request.get())) {
    return std::nullopt;
  }
  HttpResponse response;
  if (!readStatus(handles.request.get(), response)) return std::nullopt;
  return static_cast<std::int32_t>(response.status);
}

ScopedBackendExchangeOverride::ScopedBackendExchangeOverride(Answer answer)
    : answer_(std::move(answer)), previous_(exchangeOverride.exchange(&answer_, std::memory_order_acq_rel)) {}

ScopedBackendExchangeOverride::~ScopedBackendExchangeOverride() {
  exchangeOverride.store(previous_, std::memory_order_release);
}

}  // namespace murmurquill
