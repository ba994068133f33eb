#include "Services/Foundation/Http/HttpRequestContext.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/core/ClockWaits.h"
#include "platform/http/ScopedHttpHandle.h"

namespace murmurquill {
namespace http = platform::http;

namespace {

constexpr const char* failureText = "Windows HTTP request failed";
constexpr std::uint32_t notificationMask = http::callbackFlag::allCompletions | http::callbackFlag::handles;

[[noreturn]] void fail() { throw std::runtime_error(failureText); }

// What the status callback and the stop callback record. Shared between the context and the
// HTTP layer, so that it outlives a context whose close confirmation never came.
struct Signal {
  std::mutex mutex;
  std::condition_variable eventSignal;
  std::uint32_t lastEvent = 0;
  std::uint32_t errorCode = 0;
  std::uint32_t bytesRead = 0;
  bool cancelled = false;
  bool handleClosed = false;
};

// The HTTP layer's context value: owns one share of the signal until the handle-closing
// notification, which is the last call for the request handle.
struct CallbackAnchor {
  std::shared_ptr<Signal> signal;
};

void onStatus(http::Handle, std::uintptr_t context, std::uint32_t status, void* information, std::uint32_t length) {
  if (context == 0) return;
  auto* anchor = reinterpret_cast<CallbackAnchor*>(context);
  std::shared_ptr<Signal> signal = anchor->signal;
  if (status == http::callbackStatus::handleClosing) delete anchor;
  {
    std::lock_guard lock(signal->mutex);
    switch (status) {
      case http::callbackStatus::handleClosing:
        signal->handleClosed = true;
        break;
      case http::callbackStatus::sendRequestComplete:
      case http::callbackStatus::headersAvailable:
        signal->lastEvent = status;
        break;
      case http::callbackStatus::readComplete:
        signal->lastEvent = status;
        signal->bytesRead = length;
        break;
      case http::callbackStatus::requestError:
        if (information != nullptr && length >= sizeof(http::AsyncResult)) {
          signal->errorCode = static_cast<const http::AsyncResult*>(information)->error;
        }
        if (signal->errorCode == 0) signal->errorCode = platform::win32::winhttpInternalError;
        break;
      default:
        break;
    }
  }
  signal->eventSignal.notify_all();
}

struct OnStopRequested {
  std::shared_ptr<Signal> signal;
  void operator()() const noexcept {
    {
      std::lock_guard lock(signal->mutex);
      signal->cancelled = true;
    }
    signal->eventSignal.notify_all();
  }
};

}  // namespace

struct HttpRequestContext::Impl {
  http::ScopedHttpHandle session;
  http::ScopedHttpHandle connection;
  http::Handle request = nullptr;  // closed by `close`, which waits for the layer's confirmation
  std::chrono::steady_clock::time_point deadline;
  std::string body;
  std::array<char, bufferSize> buffer{};
  std::shared_ptr<Signal> signal = std::make_shared<Signal>();
  CallbackAnchor* anchor = nullptr;  // owned by the HTTP layer once the callback is installed
  bool callbackInstalled = false;
  std::chrono::milliseconds closeConfirmationLimit;
  std::optional<std::stop_callback<OnStopRequested>> stopCallback;

  ~Impl() {
    // Only reached with the callback never installed: nobody else can free the anchor.
    if (!callbackInstalled) delete anchor;
  }

  void close() noexcept {
    if (http::Handle handle = std::exchange(request, nullptr)) {
      http::closeHandle(handle);
      if (callbackInstalled) {
        std::unique_lock lock(signal->mutex);
        signal->eventSignal.wait_for(lock, closeConfirmationLimit, [&] { return signal->handleClosed; });
        // Without the confirmation the anchor stays with the HTTP layer: a late notification
        // finds the shared signal, not this object.
      }
    }
    connection.reset();
    session.reset();
  }
};

HttpRequestContext::HttpRequestContext(std::u16string userAgent, std::u16string host, std::uint16_t port,
                                       const char16_t* verb, std::u16string path, bool secure,
                                       std::stop_token stopToken, std::uint64_t timeLimitMs,
                                       std::chrono::milliseconds closeConfirmationLimit, int stepLimitMs)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.closeConfirmationLimit = closeConfirmationLimit;
  const auto now = platform::steadyNow();
  // A limit beyond what the clock can hold is no limit.
  const auto maxLimit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
  s.deadline = timeLimitMs >= static_cast<std::uint64_t>(maxLimit.count())
                   ? std::chrono::steady_clock::time_point::max()
                   : now + std::chrono::milliseconds(timeLimitMs);
  try {
    s.session.reset(http::openSession(userAgent, secure ? http::accessType::automaticProxy : http::accessType::noProxy,
                                      {}, {}, http::flag::async));
    if (!s.session) fail();
    if (!http::setTimeouts(s.session.get(), stepLimitMs, stepLimitMs, stepLimitMs, stepLimitMs)) fail();
    s.connection.reset(http::connect(s.session.get(), host, port));
    if (!s.connection) fail();
    s.request = http::openRequest(s.connection.get(), verb ? std::u16string_view(verb) : std::u16string_view(), path,
                                  secure ? http::flag::secure : 0);
    if (!s.request) fail();
    s.anchor = new CallbackAnchor{s.signal};
    const auto contextValue = reinterpret_cast<std::uintptr_t>(s.anchor);
    if (!http::setOption(s.request, http::option::contextValue, &contextValue, sizeof contextValue)) fail();
    if (!http::setStatusCallback(s.request, &onStatus, notificationMask)) fail();
    s.callbackInstalled = true;
  } catch (...) {
    s.close();
    throw;
  }
  // A token that is already stopped runs the callback here, so the first step throws.
  s.stopCallback.emplace(std::move(stopToken), OnStopRequested{s.signal});
}

HttpRequestContext::~HttpRequestContext() {
  // Destroyed while a step's failure unwinds: closing must not overwrite the error the caller is
  // about to read.
  const platform::win32Error pending = http::lastError();
  impl_->stopCallback.reset();
  impl_->close();
  http::setLastError(pending);
  // Growing to the capacity never reallocates, so the wipe covers every byte the body owns;
  // volatile keeps it from being dropped as a dead store before the free.
  std::string& body = impl_->body;
  body.resize(body.capacity());
  volatile char* bytes = body.data();
  for (std::size_t i = 0; i < body.size(); ++i) bytes[i] = 0;
}

void HttpRequestContext::beginStep() {
  Signal& signal = *impl_->signal;
  std::lock_guard lock(signal.mutex);
  if (signal.cancelled || platform::steadyNow() >= impl_->deadline || impl_->request == nullptr) fail();
  signal.lastEvent = 0;
  signal.errorCode = 0;
  signal.bytesRead = 0;
}

void HttpRequestContext::awaitCallback(bool callResult, std::uint32_t expectedStatus) {
  if (!callResult && http::lastError() != platform::win32::ioPending) fail();
  Signal& signal = *impl_->signal;
  std::unique_lock lock(signal.mutex);
  const auto arrived = [&] { return signal.cancelled || signal.errorCode != 0 || signal.lastEvent == expectedStatus; };
  // The deadline is on the platform clock, which a test may move: wait in slices and look again.
  for (auto slice = platform::waitSliceUntil(impl_->deadline); slice.count() != 0 && !arrived();
       slice = platform::waitSliceUntil(impl_->deadline)) {
    signal.eventSignal.wait_for(lock, slice, arrived);
  }
  if (signal.errorCode != 0) {
    // The caller reads why the step failed where it reads every other HTTP failure.
    http::setLastError(signal.errorCode);
    fail();
  }
  if (signal.lastEvent != expectedStatus || signal.cancelled) fail();
}

void HttpRequestContext::close() noexcept { impl_->close(); }

http::Handle HttpRequestContext::request() const noexcept { return impl_->request; }

std::uintptr_t HttpRequestContext::contextValue() const noexcept {
  return impl_->callbackInstalled ? reinterpret_cast<std::uintptr_t>(impl_->anchor) : 0;
}

std::string& HttpRequestContext::body() noexcept { return impl_->body; }

std::span<char, HttpRequestContext::bufferSize> HttpRequestContext::buffer() noexcept {
  return std::span<char, bufferSize>(impl_->buffer);
}

std::uint32_t HttpRequestContext::bytesRead() const {
  std::lock_guard lock(impl_->signal->mutex);
  return impl_->signal->bytesRead;
}

}  // namespace murmurquill
