#pragma once
// The shared state of `FeatureFlagService` and the parts that act on it, each in its own file:
//  - FeatureFlagPublication.cpp: the registry evaluated against remote values and overrides, and
//    the published snapshot;
//  - FeatureFlagCacheRequests.cpp: requests to the flag store (overrides, installation id, a
//    scope's cached values, their saves and clears) and what their completions change;
//  - FeatureFlagRefresh.cpp: timers on the scheduler and the remote refresh with its back-off;
//  - FeatureFlagService.cpp: the public operations, start and preparation, the bound account, stop.
// Private to the flags area. Every member runs on the owner executor, and completions of the
// provider, the store and the scheduler reach it only through the gate (FeatureFlagService.h).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Services/FeatureFlags/FeatureFlagService.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

namespace murmurquill {

struct FeatureFlagService::Impl : std::enable_shared_from_this<FeatureFlagService::Impl> {
  static constexpr std::int64_t secondNs = 1'000'000'000;
  static constexpr std::int64_t minimumFetchSpacingNs = 900 * secondNs;
  static constexpr std::int64_t retrySpacingNs = 30 * secondNs;
  static constexpr std::uint32_t maxStoreAttempts = 3;
  static constexpr std::size_t maxPendingClears = 128;

  // What a call does, named at the call site.
  enum class RemoteValues : bool { include, ignore };  // evaluate: whether fetched values count
  enum class Publication : bool { onChange, always };  // publish: a new revision only on change
  enum class Refresh : bool { whenDue, forced };       // refresh: forced skips the fetch spacing
  enum class CachedValues : bool { keep, clear };      // resetScope: whether the cache is cleared
  enum class CacheLoad : bool { skip, load };          // activateScope: whether the cache is read

  enum TimerPurpose : std::uint32_t {
    preparationDeadline = 0,
    initialRefresh = 1,
    scopeRefresh = 2,
    clearRetry = 3,
    saveRetry = 4,
  };

  // Hands completions to the owner executor only while the service has not stopped.
  struct CompletionGate {
    explicit CompletionGate(ISerialExecutor& executor) : owner(executor) {}
    ISerialExecutor& owner;
    std::mutex mutex;
    bool open = true;

    void relay(std::unique_ptr<ISerialWorkItem> item) {
      std::lock_guard lock(mutex);
      if (open) owner.post(std::move(item));
    }
  };

  class RelayWork final : public ISerialWorkItem {
   public:
    RelayWork(std::weak_ptr<CompletionGate> gate, std::unique_ptr<ISerialWorkItem> item)
        : gate_(std::move(gate)), item_(std::move(item)) {}
    void run() override {
      if (const auto gate = gate_.lock()) gate->relay(std::move(item_));
    }

   private:
    std::weak_ptr<CompletionGate> gate_;
    std::unique_ptr<ISerialWorkItem> item_;
  };

  struct StoreTag {
    enum class Kind : std::uint32_t { overrides = 0, installation = 1, scopeLoad = 2, scopeSave = 3, scopeClear = 4 };
    Kind kind = Kind::overrides;
    std::uint64_t scope = 0;
    std::uint64_t scopeGeneration = 0;
    std::uint64_t sequence = 0;
    bool awaited = false;
    std::string clearKey;
    std::uint64_t preparationEpoch = 0;
  };

  struct ScopeState {
    std::optional<FlagCacheIdentity> identity;
    std::string distinctId;
    FlagPersonProperties personProperties;
    std::map<std::string, StoredFlagValue> values;
    std::uint64_t generation = 0;
    std::uint64_t requestId = 0;
    std::uint64_t refreshTimer = 0;
    std::uint64_t refreshTimerGeneration = 0;
    std::optional<StoredFlagSnapshot> pendingSave;
    std::uint64_t saveSequence = 0;
    std::uint64_t saveRetryTimer = 0;
    std::uint32_t saveRetries = 0;
    bool saving = false;
    std::optional<std::int64_t> lastFetchStart;
    std::optional<std::int64_t> retryDue;
    std::uint32_t failures = 0;
    bool fetchInFlight = false;
    bool forcedRefreshPending = false;
    bool acceptCachedLoad = true;
  };

  struct BoundAccount {
    std::string accountKey;
    std::string updateChannel;
  };

  struct PendingClear {
    FlagCacheIdentity identity;
    std::uint64_t sequence = 0;
    std::uint64_t retryTimer = 0;
    std::uint32_t retries = 0;
  };

  class FetchCallback final : public IRemoteFlagCallback {
   public:
    FetchCallback(std::weak_ptr<Impl> impl, std::weak_ptr<CompletionGate> gate, std::uint64_t scope,
                  std::uint64_t generation, std::uint64_t requestId)
        : impl_(std::move(impl)),
          gate_(std::move(gate)),
          scope_(scope),
          generation_(generation),
          requestId_(requestId) {}
    void onFetchCompleted(FlagFetchResult result) override {
      const auto gate = gate_.lock();
      if (!gate) return;
      gate->relay(makeWeakMemberWorkItem<Impl>(impl_, &Impl::onFetchCompleted, scope_, generation_, requestId_,
                                               std::move(result)));
    }

   private:
    std::weak_ptr<Impl> impl_;
    std::weak_ptr<CompletionGate> gate_;
    std::uint64_t scope_, generation_, requestId_;
  };

  class StoreCallback final : public IFeatureFlagStoreCallback {
   public:
    StoreCallback(std::weak_ptr<Impl> impl, std::weak_ptr<CompletionGate> gate, StoreTag tag)
        : impl_(std::move(impl)), gate_(std::move(gate)), tag_(std::move(tag)) {}
    void onStoreCompleted(FlagStoreResult result) override {
      const auto gate = gate_.lock();
      if (!gate) return;
      gate->relay(makeWeakMemberWorkItem<Impl>(impl_, &Impl::onStoreCompleted, std::move(tag_), std::move(result)));
    }

   private:
    std::weak_ptr<Impl> impl_;
    std::weak_ptr<CompletionGate> gate_;
    StoreTag tag_;
  };

  Impl(ISerialExecutor& ownerExecutor, FeatureFlagRegistry reg, std::unique_ptr<IFeatureFlagStore> st,
       std::unique_ptr<IRemoteFlagProvider> prov, std::unique_ptr<IFeatureFlagScheduler> sched, std::uint32_t seed)
      : owner(ownerExecutor),
        registry(std::move(reg)),
        store(std::move(st)),
        provider(std::move(prov)),
        scheduler(std::move(sched)),
        gate(std::make_shared<CompletionGate>(ownerExecutor)),
        randomState(seed) {}

  ISerialExecutor& owner;
  FeatureFlagRegistry registry;
  std::unique_ptr<IFeatureFlagStore> store;
  std::unique_ptr<IRemoteFlagProvider> provider;
  std::unique_ptr<IFeatureFlagScheduler> scheduler;
  std::shared_ptr<CompletionGate> gate;
  std::uint32_t randomState;
  std::array<ScopeState, 2> scopes{};
  std::optional<BoundAccount> boundAccount;
  FeatureFlagStartContext startContext;
  std::map<std::string, StoredFlagValue> overrides;
  std::map<std::string, PendingClear> pendingClears;
  ObserverList<IFeatureFlagObserver> observers;
  mutable std::mutex snapshotMutex;
  FeatureFlagSnapshot published;
  std::uint64_t revision = 0;
  std::uint64_t clearSequence = 0;
  std::uint64_t overridesSequence = 0;
  std::uint64_t preparationTimer = 0;
  std::uint64_t initialRefreshTimer = 0;
  std::uint64_t awaitedCount = 0;
  std::uint64_t preparationEpoch = 0;
  std::int64_t preparationDueTime = 0;
  bool awaitingPreparation = false;
  bool awaitedFailure = false;
  bool overridesLoaded = false;
  bool started = false;
  bool accepting = true;
  std::unique_ptr<IFeatureFlagPreparationCallback> preparationCallback;

  void requireOwner() const {
    if (!owner.isCurrent()) throw std::logic_error("Feature flag control requires owner executor");
  }

  static std::size_t index(FlagScope scope) { return static_cast<std::size_t>(scope); }

  FlagPersonProperties personProperties(FlagScope scope) const {
    FlagPersonProperties properties{
        {"app_platform", "murmurquill_windows"}, {"platform", "windows"}, {"app_version", startContext.appVersion}};
    if (scope == FlagScope::account && boundAccount) properties["update_channel"] = boundAccount->updateChannel;
    return properties;
  }

  FlagCacheIdentity environmentWideIdentity() const {
    FlagCacheIdentity identity;
    identity.environmentId = startContext.environmentId;
    identity.scope = FlagScope::account;
    return identity;
  }

  // --- evaluation and publication (FeatureFlagPublication.cpp) ---

  FeatureFlagSnapshot evaluate(RemoteValues remote) const;
  void publish(Publication when);

  // --- start, preparation, account and stop (FeatureFlagService.cpp) ---

  void start(FeatureFlagStartContext context, std::unique_ptr<IFeatureFlagPreparationCallback> callback);
  void completePreparation(FeatureFlagPreparationOutcome outcome);
  void activateScope(FlagScope scope, const std::string& distinctId, FlagPersonProperties properties, CacheLoad cache);
  void resetScope(FlagScope scope, CachedValues cache);
  void setAccount(FeatureFlagAccountContext context);
  void clearAccount();
  void setRefreshEnabled(bool enabled);
  void stop();

  // --- timers and the remote refresh (FeatureFlagRefresh.cpp) ---

  std::uint64_t schedule(std::int64_t due, TimerPurpose purpose, std::uint64_t scope, std::uint64_t value,
                         std::string text);
  void cancelTimer(std::uint64_t& timer);
  void onTimer(std::uint32_t purpose, std::uint64_t scope, std::uint64_t value, std::string text);
  void refresh(FlagScope scopeId, Refresh kind);
  static bool isAcceptableResult(const FlagFetchResult& result);
  void onFetchCompleted(std::uint64_t scopeIndex, std::uint64_t generation, std::uint64_t requestId,
                        FlagFetchResult result);

  // --- store requests and the remote-value cache (FeatureFlagCacheRequests.cpp) ---

  void submitStoreRequest(FlagStoreRequest request, StoreTag tag);
  void readOverrides(bool awaited);
  void resolveInstallation(bool awaited);
  void loadScopeCache(FlagScope scopeId, bool awaited);
  void saveScope(FlagScope scopeId);
  void queueClear(const FlagCacheIdentity& identity);
  void forgetClear(const std::string& key);
  bool isCurrent(const StoreTag& tag) const;
  void onStoreCompleted(StoreTag tag, FlagStoreResult result);
};

}  // namespace murmurquill
