#pragma once
// Test doubles of the flag service's components: a store and a provider that keep what they are
// asked and answer when the test says so, and a scheduler on a manual clock; and a helper that
// runs one request of a real store on a manual executor. Header-only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Services/FeatureFlags/FeatureFlagScheduler.h"
#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"

namespace murmurquill::testing {

struct ScriptedFlagStoreState {
  struct Pending {
    FlagStoreRequest request;
    std::unique_ptr<IFeatureFlagStoreCallback> callback;
  };
  std::vector<Pending> pending;
  std::vector<FlagStoreRequest> submitted;
  int cancelPendingCalls = 0;
  bool throwOnSubmit = false;

  // Answers (and forgets) the oldest pending request with this operation; false when none.
  bool answer(FlagStoreOperation operation, FlagStoreResult result) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->request.operation != operation) continue;
      auto callback = std::move(it->callback);
      pending.erase(it);
      callback->onStoreCompleted(std::move(result));
      return true;
    }
    return false;
  }
  std::size_t count(FlagStoreOperation operation) const {
    std::size_t n = 0;
    for (const auto& p : pending) n += p.request.operation == operation ? 1 : 0;
    return n;
  }
};

class ScriptedFlagStore final : public IFeatureFlagStore {
 public:
  explicit ScriptedFlagStore(std::shared_ptr<ScriptedFlagStoreState> state) : state_(std::move(state)) {}
  void submit(FlagStoreRequest request, std::unique_ptr<IFeatureFlagStoreCallback> callback) override {
    if (state_->throwOnSubmit) throw std::runtime_error("store unavailable");
    state_->submitted.push_back(request);
    state_->pending.push_back({std::move(request), std::move(callback)});
  }
  void cancelPending() override {
    ++state_->cancelPendingCalls;
    state_->pending.clear();
  }

 private:
  std::shared_ptr<ScriptedFlagStoreState> state_;
};

struct ScriptedFlagProviderState {
  struct Pending {
    FlagFetchRequest request;
    std::unique_ptr<IRemoteFlagCallback> callback;
  };
  std::vector<Pending> pending;
  std::vector<FlagFetchRequest> fetched;
  std::vector<FlagScope> cancelled;
  int cancelAllCalls = 0;
  bool throwOnFetch = false;

  std::size_t count(FlagScope scope) const {
    std::size_t n = 0;
    for (const auto& p : pending) n += p.request.identity.scope == scope ? 1 : 0;
    return n;
  }
  bool answer(FlagScope scope, FlagFetchResult result) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->request.identity.scope != scope) continue;
      auto callback = std::move(it->callback);
      pending.erase(it);
      callback->onFetchCompleted(std::move(result));
      return true;
    }
    return false;
  }
};

class ScriptedFlagProvider final : public IRemoteFlagProvider {
 public:
  explicit ScriptedFlagProvider(std::shared_ptr<ScriptedFlagProviderState> state) : state_(std::move(state)) {}
  void fetch(FlagFetchRequest request, std::unique_ptr<IRemoteFlagCallback> callback) override {
    if (state_->throwOnFetch) throw std::runtime_error("Feature flag request queue full");
    state_->fetched.push_back(request);
    state_->pending.push_back({std::move(request), std::move(callback)});
  }
  void cancel(FlagScope scope) override {
    state_->cancelled.push_back(scope);
    std::erase_if(state_->pending, [&](const auto& p) { return p.request.identity.scope == scope; });
  }
  void cancelAll() override {
    ++state_->cancelAllCalls;
    state_->pending.clear();
  }

 private:
  std::shared_ptr<ScriptedFlagProviderState> state_;
};

struct ManualFlagClockState {
  std::int64_t now = 1'000'000'000'000;
  std::uint64_t lastId = 0;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::unique_ptr<ISerialWorkItem>> timers;

  // Moves the clock forward and runs every timer that became due, in due order.
  void advance(std::int64_t ns) {
    now += ns;
    while (!timers.empty() && timers.begin()->first.first <= now) {
      auto work = std::move(timers.begin()->second);
      timers.erase(timers.begin());
      work->run();
    }
  }
  std::optional<std::int64_t> nextDue() const {
    if (timers.empty()) return std::nullopt;
    return timers.begin()->first.first;
  }
};

class ManualFlagScheduler final : public IFeatureFlagScheduler {
 public:
  explicit ManualFlagScheduler(std::shared_ptr<ManualFlagClockState> state) : state_(std::move(state)) {}
  std::int64_t now() override { return state_->now; }
  std::uint64_t schedule(std::int64_t due, std::unique_ptr<ISerialWorkItem> work) override {
    if (!work) throw std::invalid_argument("Timer work required");
    const auto id = ++state_->lastId;
    state_->timers.emplace(std::make_pair(due, id), std::move(work));
    return id;
  }
  void cancel(std::uint64_t timerId) override {
    std::erase_if(state_->timers, [&](const auto& t) { return t.first.second == timerId; });
  }

 private:
  std::shared_ptr<ManualFlagClockState> state_;
};

// One request of a store whose work runs on `executor`, run to its answer (a failed answer when
// none came).
inline FlagStoreResult runFlagStoreRequest(IFeatureFlagStore& store, ManualSerialExecutor& executor,
                                           FlagStoreRequest request) {
  struct Keep final : IFeatureFlagStoreCallback {
    explicit Keep(std::shared_ptr<std::optional<FlagStoreResult>> slot) : slot(std::move(slot)) {}
    void onStoreCompleted(FlagStoreResult result) override { *slot = std::move(result); }
    std::shared_ptr<std::optional<FlagStoreResult>> slot;
  };
  auto slot = std::make_shared<std::optional<FlagStoreResult>>();
  store.submit(std::move(request), std::make_unique<Keep>(slot));
  executor.runUntilIdle();
  return slot->value_or(FlagStoreResult{});
}

// The account-scoped cache identity the store-level tests share.
inline FlagCacheIdentity accountFlagCacheIdentity() {
  return makeFlagCacheIdentity("test", std::string(64, 'a'), FlagScope::account, "account-1",
                               {{"platform", "windows"}});
}

}  // namespace murmurquill::testing
