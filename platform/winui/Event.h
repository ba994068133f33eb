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
// 5. `EventRevoker` holds a subscription: the handler is detached when the revoker is revoked,
//    reassigned or destroyed, and a revoker that outlives its event does nothing. A view keeps
//    one for each handler it adds, so nothing it added outlives it.
// 6. `RenderingGuard` marks the span in which a view writes values into its controls; a change
//    handler wrapped by `unlessRendering` does not run for the changes that writing raises, so a
//    rendered value never comes back as a command.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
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

// A subscription that ends when revoked, reassigned or destroyed. Move-only; a moved-from
// revoker holds nothing.
class EventRevoker {
 public:
  EventRevoker() = default;
  explicit EventRevoker(std::function<void()> revoke) : revoke_(std::move(revoke)) {}
  EventRevoker(EventRevoker&& other) noexcept : revoke_(std::exchange(other.revoke_, nullptr)) {}
  EventRevoker& operator=(EventRevoker&& other) noexcept {
    if (this != &other) {
      revoke();
      revoke_ = std::exchange(other.revoke_, nullptr);
    }
    return *this;
  }
  // Ends the current subscription and holds `next` (the function that ends the new one).
  EventRevoker& operator=(std::function<void()> next) {
    revoke();
    revoke_ = std::move(next);
    return *this;
  }
  EventRevoker(const EventRevoker&) = delete;
  EventRevoker& operator=(const EventRevoker&) = delete;
  ~EventRevoker() { revoke(); }

  void revoke() {
    if (auto r = std::exchange(revoke_, nullptr)) r();
  }
  explicit operator bool() const noexcept { return static_cast<bool>(revoke_); }

 private:
  std::function<void()> revoke_;
};

// Set while a view renders. Copies share one depth, so a handler may hold a copy that outlives
// the view.
class RenderingGuard {
 public:
  class Scope {
   public:
    explicit Scope(std::shared_ptr<int> depth) : depth_(std::move(depth)) { ++*depth_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { --*depth_; }

   private:
    std::shared_ptr<int> depth_;
  };

  // Rendering lasts as long as the returned scope; scopes nest.
  [[nodiscard]] Scope rendering() const { return Scope(depth_); }
  bool isRendering() const noexcept { return *depth_ > 0; }

  // `fn` wrapped so that it does nothing while rendering.
  template <class Fn>
  auto unlessRendering(Fn fn) const {
    return [depth = depth_, fn = std::move(fn)](auto&&... args) {
      if (*depth == 0) fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<int> depth_ = std::make_shared<int>(0);
};

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() = default;
  // A copy or move has handlers of its own events: revokers taken from the source stay with it.
  Event(const Event& other) : handlers_(other.handlers_), next_(other.next_) {}
  Event& operator=(const Event& other) {
    handlers_ = other.handlers_;
    next_ = other.next_;
    return *this;
  }

  EventToken add(Handler handler) {
    const EventToken token{next_++};
    handlers_.push_back({token, std::move(handler)});
    return token;
  }
  // Adds `handler` for as long as the returned revoker holds it.
  [[nodiscard]] EventRevoker addRevocable(Handler handler) {
    if (!life_) life_ = std::make_shared<char>(0);
    const auto token = add(std::move(handler));
    return EventRevoker([this, life = std::weak_ptr<char>(life_), token] {
      if (!life.expired()) remove(token);
    });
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
  std::shared_ptr<char> life_;  // expires with this event; revokers check it
};

}  // namespace murmurquill::platform::winui
