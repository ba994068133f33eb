#pragma once
// Test double of the authentication page's bridge: replies are scripted per named call, calls are
// recorded, and a call can be held open until the test releases it or its stop token fires, as the
// real bridge ends a cancelled wait. Header-only; usable by any area's tests.

#include "Services/Authentication/ClerkJsBridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmurquill::testing {

class ScriptedClerkJsBridge final : public IClerkJsBridge {
 public:
  struct Call {
    std::string method;
    nlohmann::json params;
    bool stopped = false;  // the call's stop token had fired when it returned
  };

  // Queues one reply for the method; later calls take the next. With nothing queued a call
  // gets the method's standing reply (none unless set with `always`).
  void reply(const std::string& method, std::optional<nlohmann::json> value) {
    std::lock_guard lock(mutex_);
    queued_[method].push_back(Scripted{std::move(value), false});
  }
  void always(const std::string& method, std::optional<nlohmann::json> value) {
    std::lock_guard lock(mutex_);
    standing_[method] = std::move(value);
  }
  void throwNext(const std::string& method) {
    std::lock_guard lock(mutex_);
    queued_[method].push_back(Scripted{std::nullopt, true});
  }
  // Calls of the method wait until `release` or until their stop token fires (then: no reply).
  void hold(const std::string& method) {
    std::lock_guard lock(mutex_);
    held_[method] = true;
  }
  // A held call of the method that is stopped still returns its scripted reply, as a page that
  // answered just as the caller gave up.
  void answerEvenWhenStopped(const std::string& method) {
    std::lock_guard lock(mutex_);
    answerAfterStop_[method] = true;
  }
  void release(const std::string& method) {
    {
      std::lock_guard lock(mutex_);
      held_[method] = false;
    }
    changed_.notify_all();
  }

  std::optional<nlohmann::json> call(std::string_view method, const nlohmann::json& params,
                                     std::stop_token stopToken) override {
    const std::string name(method);
    std::unique_lock lock(mutex_);
    calls_.push_back(Call{name, params, false});
    const std::size_t index = calls_.size() - 1;
    changed_.notify_all();
    changed_.wait(lock, stopToken, [&] { return !held_[name]; });
    if (stopToken.stop_requested()) {
      calls_[index].stopped = true;
      changed_.notify_all();
      if (!answerAfterStop_[name]) return std::nullopt;
    }
    Scripted next{standing_[name], false};
    if (auto& queue = queued_[name]; !queue.empty()) {
      next = std::move(queue.front());
      queue.pop_front();
    }
    if (next.raise) throw std::runtime_error("bridge failure");
    return next.value;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Call> callsOf(const std::string& method) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }
  // Waits, bounded, until every call of the method made so far has returned after its stop token
  // fired: a held call notices its stop on its own thread, after whoever stopped it went on.
  // False on time-out (a call still waiting, or one that returned without a stop).
  bool waitForStoppedCalls(const std::string& method, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      return std::all_of(calls_.begin(), calls_.end(), [&](const Call& c) { return c.method != method || c.stopped; });
    });
  }
  // Waits, bounded, until the method has been called `count` times; false on time-out.
  bool waitForCalls(const std::string& method, std::size_t count,
                    std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      std::size_t n = 0;
      for (const auto& c : calls_) n += c.method == method ? 1 : 0;
      return n >= count;
    });
  }

 private:
  struct Scripted {
    std::optional<nlohmann::json> value;
    bool raise = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::string, std::deque<Scripted>> queued_;
  std::map<std::string, std::optional<nlohmann::json>> standing_;
  std::map<std::string, bool> held_;
  std::map<std::string, bool> answerAfterStop_;
  std::vector<Call> calls_;
};

// A "profile" reply object for the given user.
inline nlohmann::json profileJson(const std::string& userId, const std::string& email = "a@example.com") {
  return nlohmann::json{{"userId", userId}, {"displayName", "Ada L"}, {"email", email},           {"firstName", "Ada"},
                        {"lastName", "L"},  {"imageUrl", ""},         {"updateChannel", "stable"}};
}

inline nlohmann::json signedInReply(const std::string& userId, const std::string& sessionId = "sess_1") {
  return nlohmann::json{{"status", "signedIn"}, {"profile", profileJson(userId)}, {"sessionId", sessionId}};
}

}  // namespace murmurquill::testing
