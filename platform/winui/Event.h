#pragma once
// Events of the UI layer (Click, Loaded, Closed, Tick-like notifications).
//
// 1. `add` returns a token; `remove` with it detaches the handler. Tokens are never reused.
// 2. `invoke` calls a snapshot of the handlers in the order they were added; a handler removed
//    by an earlier handler of the same round is skipped.
// 3. An exception thrown by a handler does not reach the code that raised the event: it goes to
//    the unhandled-exception sink of the thread (the application's UnhandledException); the
//    remaining handlers still run. Without a sink the exception propagates.
// 4. Thread-affine like the objects that own the events.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace murmurquill::platform::winui {

struct EventToken {
  std::int64_t value = 0;
  explicit operator bool() const noexcept { return value != 0; }
  friend bool operator==(const EventToken&, const EventToken&) = default;
};

// Where exceptions from event handlers go. The application installs one for its UI thread; it
// returns true when the exception was handled, false to let it propagate.
using UnhandledExceptionSink = std::function<bool(std::exception_ptr)>;
void setThreadUnhandledExceptionSink(UnhandledExceptionSink sink);
// Passes the current exception to the sink; rethrows it when there is no sink or the sink
// declines it. Call from inside a catch block.
void reportHandlerException();

// A handler that ends in a failure result instead of throwing (the way a delegate returns an
// error code to the framework): the framework keeps the result and goes on. Call from inside a
// catch block. Tests read the results of the calling thread with `takeHandlerFailures` (the
// error messages, oldest first; at most the newest 64 are kept).
void returnHandlerFailure();
std::vector<std::u16string> takeHandlerFailures();

// Runs a handler body; an error ends it as the handler's failure result (`returnHandlerFailure`).
template <class Fn>
void invokeAsHandler(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    returnHandlerFailure();
  }
}

template <class Fn>
void invokeGuarded(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    reportHandlerException();
  }
}

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  EventToken add(Handler handler) {
    const EventToken token{next_++};
    handlers_.push_back({token, std::move(handler)});
    return token;
  }
  void remove(EventToken token) {
    std::erase_if(handlers_, [&](const auto& h) { return h.first == token; });
  }
  bool empty() const noexcept { return handlers_.empty(); }

  void invoke(Args... args) {
    std::vector<EventToken> tokens;
    for (const auto& h : handlers_) tokens.push_back(h.first);
    for (auto token : tokens) {
      auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& h) { return h.first == token; });
      if (it == handlers_.end()) continue;
      auto handler = it->second;
      invokeGuarded([&] { handler(args...); });
    }
  }

 private:
  std::vector<std::pair<EventToken, Handler>> handlers_;
  std::int64_t next_ = 1;
};

}  // namespace murmurquill::platform::winui
