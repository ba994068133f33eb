#pragma once
// Brings a page's state record from its view model to the page: the one publisher every page
// view model uses, so that coalescing, the command generation and delivery work the same on
// every page.
//
// Where it lives: made anywhere; `publish`, `emit`, `current`, `beginCommand`, `isCurrent` and
// `close` may be called from any thread; observers are called only on the UI executor given to
// `create`, never inline from `publish`.
//
// Contract
// 1. Coalescing: any number of `publish` calls before the UI executor runs give one delivery, of
//    the newest record. A `publish` while a delivery runs posts exactly one more.
// 2. Only on change: a delivery reaches the observers only when the newest record differs (==)
//    from the one last delivered; publishing A, B, A before the executor runs delivers nothing.
//    The first delivery is compared with the record given to `create`. A page that renders a
//    record it reads itself (when it opens, or again when it starts anew) reads it with `takeUp`,
//    not `current()`: deliveries compare with the last record delivered, not with the one the
//    page read, so a record that came back to the last one delivered before the next delivery
//    would leave the page on what it read until the next change of anything.
// 3. One-shot effects (`emit`) are not state: they reach the observers in the order emitted,
//    each once, after the record that was newest when the delivery began; an observer added
//    later never hears them. A record carried by an effect would be heard after a newer record
//    published before the delivery, so a page that must hear its state again asks `resend`: the
//    next delivery gives the newest record then, changed or not.
// 4. Command generation: `beginCommand` takes a new generation; a reply carrying an older one
//    fails `isCurrent` and is dropped by the view model.
// 5. After `close` nothing is delivered; a delivery already posted does nothing, and effects
//    waiting are destroyed. `close` from the UI executor's thread never waits; from another
//    thread it waits until a delivery running there returned (the observer list's contract).
// 6. The posted work holds the publisher weakly; observers are held weakly (ObserverList).
// It does not promise that every record published is delivered: only the newest.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

namespace murmurquill {

template <class State, class Observer>
class PageStatePublisher final : public std::enable_shared_from_this<PageStatePublisher<State, Observer>> {
 public:
  using StateCall = void (Observer::*)(const State&);

  // `uiExecutor` outlives the publisher; `onState` is the observer's record call.
  static std::shared_ptr<PageStatePublisher> create(ISerialExecutor& uiExecutor, StateCall onState,
                                                    State initial = State{}) {
    return std::shared_ptr<PageStatePublisher>(new PageStatePublisher(uiExecutor, onState, std::move(initial)));
  }
  ~PageStatePublisher() { observers_.close(); }
  PageStatePublisher(const PageStatePublisher&) = delete;
  PageStatePublisher& operator=(const PageStatePublisher&) = delete;

  ObserverConnection addObserver(std::weak_ptr<Observer> observer) { return observers_.add(observer); }

  // The newest record published (delivered or not).
  State current() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

  // Makes `state` the newest record. False when it equals the newest already, or after close.
  bool publish(State state) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || state == latest_) return false;
      latest_ = std::move(state);
    }
    schedule();
    return true;
  }

  // Changes the newest record in place under the publisher's lock (`change(State&)`), then
  // publishes it like `publish`. `change` must not call back into the publisher.
  template <class Change>
  bool update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      State next = latest_;
      std::forward<Change>(change)(next);
      if (next == latest_) return false;
      latest_ = std::move(next);
    }
    schedule();
    return true;
  }

  // The newest record, for a page that renders it itself and then follows the deliveries: the
  // next delivery gives the newest record then, changed or not (see 2).
  State takeUp() {
    State state;
    {
      std::lock_guard lock(mutex_);
      state = latest_;
      if (closed_) return state;
      resend_ = true;
    }
    schedule();
    return state;
  }

  // The next delivery gives the observers the newest record also when it is unchanged.
  void resend() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      resend_ = true;
    }
    schedule();
  }

  // A one-shot effect: `(observer.*call)(args...)` on every observer, once, after the record.
  template <class... Params, class... Given>
  void emit(void (Observer::*call)(Params...), Given&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Given), "one argument per parameter of the call");
    auto stored = std::make_tuple(std::decay_t<Params>(std::forward<Given>(args))...);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      effects_.push_back([call, stored = std::move(stored)](ObserverList<Observer>& observers) {
        std::apply([&](const auto&... a) { observers.notify(call, a...); }, stored);
      });
    }
    schedule();
  }

  // A new command generation; replies of older ones are stale.
  std::uint64_t beginCommand() noexcept { return generation_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  bool isCurrent(std::uint64_t generation) const noexcept { return generation == this->generation(); }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      effects_.clear();
    }
    observers_.close();
  }
  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  PageStatePublisher(ISerialExecutor& uiExecutor, StateCall onState, State initial)
      : uiExecutor_(uiExecutor), onState_(onState), latest_(initial), delivered_(std::move(initial)) {}

  void schedule() {
    {
      std::lock_guard lock(mutex_);
      if (posted_ || closed_) return;
      posted_ = true;
    }
    postWeakMember(uiExecutor_, this->weak_from_this(), &PageStatePublisher::deliver);
  }

  void deliver() {
    std::vector<std::function<void(ObserverList<Observer>&)>> effects;
    bool changed = false;
    State state;
    {
      std::lock_guard lock(mutex_);
      // Cleared before the record is read: what is published during this delivery posts another.
      posted_ = false;
      if (closed_) return;
      effects.swap(effects_);
      if (!(latest_ == delivered_) || std::exchange(resend_, false)) {
        delivered_ = latest_;
        state = delivered_;
        changed = true;
      }
    }
    if (changed) observers_.notify(onState_, state);
    for (auto& effect : effects) {
      if (isClosed()) return;
      effect(observers_);
    }
  }

  ISerialExecutor& uiExecutor_;
  const StateCall onState_;
  mutable std::mutex mutex_;
  State latest_;
  State delivered_;  // the last record the observers heard (or the initial one)
  std::vector<std::function<void(ObserverList<Observer>&)>> effects_;
  bool posted_ = false;
  bool resend_ = false;
  bool closed_ = false;
  std::atomic<std::uint64_t> generation_{0};
  ObserverList<Observer> observers_;
};

}  // namespace murmurquill
