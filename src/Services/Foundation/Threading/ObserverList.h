#pragma once
// A thread-safe list of weakly held observers of one interface T.
//
//  1. `add` registers an observer and returns its ObserverConnection; a null observer, or one
//     already registered and active, is not registered (the connection is empty).
//  2. `notify` calls a snapshot of the live, active observers in registration order, outside
//     the lock, so a callback may add, notify, disconnect or close on the same list; an observer
//     added during a notification is called from the next one on. The snapshot's strong
//     references are held until every element has been called, so an observer released by its
//     other owners meanwhile is destroyed on the notifying thread at the end of `notify`.
//  3. An exception thrown by a callback is swallowed; the other observers are still called and
//     the throwing observer is deactivated for good (it must register again).
//  4. Disconnecting (a connection's reset) and `close` block, without time-out, until the
//     affected callbacks running on other threads have returned; they never wait for a callback
//     that the calling thread itself is executing. Calls counted into a snapshot but not yet
//     begun are skipped.
//  5. `close` deactivates every registration; it does not refuse later `add`s. The destructor
//     closes the list; connections still held afterwards do nothing on reset.
//  6. A notification keeps the list's state alive until it returns, so a callback may destroy
//     the list it is called from.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

template <class T>
class ObserverList {
 public:
  struct Entry {
    std::uint64_t id = 0;
    std::weak_ptr<T> observer;
    bool active = true;
    // Calls of this entry counted into a snapshot and not yet finished or skipped.
    std::uint64_t pendingCalls = 0;
    // Calls of this entry executing right now, per thread (more than one when notifications
    // nest on one thread).
    std::map<std::thread::id, std::uint64_t> callingThreads;
  };

  class State final : public IObserverConnectionState, public std::enable_shared_from_this<State> {
   public:
    void disconnect(std::uint64_t id) override {
      std::unique_lock lock(mutex);
      std::shared_ptr<Entry> entry;
      for (const auto& e : entries) {
        if (e->id == id) entry = e;
      }
      if (!entry) return;
      entry->active = false;
      const auto self = std::this_thread::get_id();
      if (isReentrantLocked(self)) {
        changed.wait(lock, [&] {
          return entry->callingThreads.empty() ||
                 (entry->callingThreads.size() == 1 && entry->callingThreads.count(self) == 1);
        });
      } else {
        changed.wait(lock, [&] { return entry->pendingCalls == 0; });
      }
      pruneLocked();
    }

    bool isConnected(std::uint64_t id) const override {
      std::lock_guard lock(mutex);
      for (const auto& e : entries) {
        if (e->id == id) return e->active && !e->observer.expired();
      }
      return false;
    }

    ObserverConnection add(const std::weak_ptr<T>& observer) {
      std::lock_guard lock(mutex);
      pruneLocked();
      const std::shared_ptr<T> given = observer.lock();
      for (const auto& e : entries) {
        if (!e->active) continue;
        if (const auto existing = e->observer.lock(); existing && given && existing == given) return {};
      }
      auto entry = std::make_shared<Entry>();
      entry->id = nextId++;
      entry->observer = observer;
      entries.push_back(entry);
      return ObserverConnection(std::weak_ptr<IObserverConnectionState>(this->shared_from_this()), entry->id);
    }

    template <class Method, class... Args>
    void notify(Method method, Args&&... args) {
      struct Call {
        std::shared_ptr<Entry> entry;
        std::shared_ptr<T> observer;
      };
      const auto self = std::this_thread::get_id();
      std::vector<Call> snapshot;
      {
        std::lock_guard lock(mutex);
        pruneLocked();
        snapshot.reserve(entries.size());
        for (const auto& e : entries) {
          if (!e->active) continue;
          auto observer = e->observer.lock();
          if (!observer) {
            e->active = false;
            continue;
          }
          ++e->pendingCalls;
          snapshot.push_back(Call{e, std::move(observer)});
        }
        pruneLocked();
      }
      for (const auto& call : snapshot) {
        if (!beginCall(*call.entry, self)) continue;
        bool failed = false;
        try {
          std::invoke(method, *call.observer, args...);
        } catch (...) {
          // An observer that throws must not break the notifier; it is deactivated and the others still hear.
          failed = true;
        }
        endCall(*call.entry, self, failed);
      }
    }

    void close() {
      std::unique_lock lock(mutex);
      for (const auto& e : entries) e->active = false;
      const auto self = std::this_thread::get_id();
      const bool reentrant = isReentrantLocked(self);
      auto mustWait = [&](const Entry& e) {
        if (!reentrant) return e.pendingCalls > 0;
        for (const auto& [thread, count] : e.callingThreads) {
          if (thread != self) return true;
        }
        return false;
      };
      for (;;) {
        bool waited = false;
        for (const auto& e : entries) {
          if (mustWait(*e)) {
            changed.wait(lock);
            waited = true;
            break;
          }
        }
        if (!waited) break;
      }
      pruneLocked();
    }

   private:
    // Records the call on this thread; false (and the call is skipped) when the entry was
    // deactivated since the snapshot, or the thread could not be recorded.
    bool beginCall(Entry& entry, std::thread::id self) {
      std::lock_guard lock(mutex);
      if (entry.active) {
        try {
          ++entry.callingThreads[self];
          return true;
        } catch (const std::bad_alloc&) {
          // Treated like a deactivated entry: this one call is skipped.
        }
      }
      if (entry.pendingCalls > 0) --entry.pendingCalls;
      pruneLocked();
      changed.notify_all();
      return false;
    }

    void endCall(Entry& entry, std::thread::id self, bool failed) {
      std::lock_guard lock(mutex);
      if (failed) entry.active = false;
      if (entry.pendingCalls > 0) --entry.pendingCalls;
      if (auto it = entry.callingThreads.find(self); it != entry.callingThreads.end()) {
        if (it->second <= 1) {
          entry.callingThreads.erase(it);
        } else {
          --it->second;
        }
      }
      pruneLocked();
      changed.notify_all();
    }

    bool isReentrantLocked(std::thread::id self) const {
      for (const auto& e : entries) {
        if (e->callingThreads.count(self) != 0) return true;
      }
      return false;
    }

    void pruneLocked() {
      std::erase_if(entries, [](const std::shared_ptr<Entry>& e) {
        return e->pendingCalls == 0 && (!e->active || e->observer.expired());
      });
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Entry>> entries;
    std::uint64_t nextId = 1;
  };

  ObserverList() : state_(std::make_shared<State>()) {}
  ~ObserverList() { state_->close(); }
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // Any thread. An empty connection means nothing was registered.
  ObserverConnection add(const std::weak_ptr<T>& observer) {
    if (isNullWeak(observer)) return {};
    return state_->add(observer);
  }

  // Any thread. Calls `method` on every live, active observer with the same argument objects,
  // which the caller keeps alive for the duration; a parameter taken by value receives a fresh
  // copy for each observer. Never throws because of an observer; running out of memory for the
  // snapshot propagates before any observer is counted.
  template <class Method, class... Args>
  void notify(Method method, Args&&... args) {
    const std::shared_ptr<State> state = state_;
    state->notify(method, args...);
  }

  // Any thread. Deactivates every registration and waits as a disconnect does.
  void close() { state_->close(); }

  // Any thread. True while the registration `id` exists, is active and its observer lives.
  bool isConnected(std::uint64_t id) const { return state_->isConnected(id); }

 private:
  // True when the weak pointer was made from a null pointer, as opposed to an observer that has
  // since expired (which is registered and pruned later).
  static bool isNullWeak(const std::weak_ptr<T>& observer) {
    const std::weak_ptr<T> empty;
    return !observer.owner_before(empty) && !empty.owner_before(observer);
  }

  std::shared_ptr<State> state_;
};

}  // namespace murmurquill
