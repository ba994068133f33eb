#include "Services/FeatureFlags/FeatureFlagService.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Digest.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Clock.h"

namespace murmurquill {

namespace {

constexpr std::int64_t secondNs = 1'000'000'000;
constexpr std::int64_t minimumFetchSpacingNs = 900 * secondNs;
constexpr std::int64_t retrySpacingNs = 30 * secondNs;
constexpr std::uint32_t maxStoreAttempts = 3;
constexpr std::size_t maxPendingClears = 128;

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

std::string currentUnixMillisText() { return std::to_string(platform::systemTimeMs()); }

}  // namespace

struct FeatureFlagService::Impl : std::enable_shared_from_this<FeatureFlagService::Impl> {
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

  // --- evaluation and publication ---

  FeatureFlagSnapshot evaluate(bool ignoreRemote) const {
    FeatureFlagSnapshot next;
    next.revision = revision;
    for (const auto& d : registry.definitions()) {
      FeatureFlagValue value{d.defaultValue, FeatureFlagSource::registryDefault};
      const ScopeState& scope = scopes[index(d.scope)];
      if (!ignoreRemote && startContext.remoteEnabled && overridesLoaded && scope.identity) {
        if (const auto it = scope.values.find(d.key);
            it != scope.values.end() && it->second.compatibilityVersion == d.compatibilityVersion) {
          value = {it->second.value, FeatureFlagSource::remote};
        }
      }
      if (const auto it = overrides.find(d.key);
          it != overrides.end() && it->second.compatibilityVersion == d.compatibilityVersion) {
        value = {it->second.value, FeatureFlagSource::override};
      }
      next.flags.emplace(d.key, value);
    }
    const ScopeState& account = scopes[index(FlagScope::account)];
    if (account.identity) next.accountFingerprint = sha256Hex(account.distinctId);
    return next;
  }

  void publish(bool force) {
    if (!accepting) return;
    FeatureFlagSnapshot next = evaluate(false);
    {
      std::lock_guard lock(snapshotMutex);
      if (!force && next.flags == published.flags) return;
      ++revision;
      next.revision = revision;
      published = next;
    }
    observers.notify(&IFeatureFlagObserver::onFeatureFlagsChanged, next);
  }

  // --- timers ---

  std::uint64_t schedule(std::int64_t due, TimerPurpose purpose, std::uint64_t scope, std::uint64_t value,
                         std::string text) {
    auto item = makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::onTimer, static_cast<std::uint32_t>(purpose),
                                             scope, value, std::move(text));
    return scheduler->schedule(due, std::make_unique<RelayWork>(gate, std::move(item)));
  }

  void cancelTimer(std::uint64_t& timer) {
    if (timer != 0) scheduler->cancel(timer);
    timer = 0;
  }

  void onTimer(std::uint32_t purpose, std::uint64_t scope, std::uint64_t value, std::string text) {
    if (!accepting) return;
    switch (purpose) {
      case preparationDeadline:
        preparationTimer = 0;
        completePreparation(FeatureFlagPreparationOutcome::timedOut);
        break;
      case initialRefresh:
        initialRefreshTimer = 0;
        refresh(FlagScope::installation, true);
        refresh(FlagScope::account, true);
        break;
      case scopeRefresh:
        if (scope < 2 && value == scopes[scope].refreshTimerGeneration) refresh(static_cast<FlagScope>(scope), true);
        break;
      case clearRetry: {
        const auto it = pendingClears.find(text);
        if (it == pendingClears.end() || it->second.sequence != value) break;
        it->second.retryTimer = 0;
        StoreTag tag;
        tag.kind = StoreTag::Kind::scopeClear;
        tag.sequence = value;
        tag.clearKey = text;
        submitStoreRequest({FlagStoreOperation::clearRemote, it->second.identity, std::nullopt}, std::move(tag));
        break;
      }
      case saveRetry:
        if (scope < 2 && value == scopes[scope].saveSequence && text == std::to_string(scopes[scope].generation)) {
          scopes[scope].saveRetryTimer = 0;
          saveScope(static_cast<FlagScope>(scope));
        }
        break;
      default:
        break;
    }
  }

  // --- start, preparation, account ---

  void start(FeatureFlagStartContext context, std::unique_ptr<IFeatureFlagPreparationCallback> callback) {
    if (started || !accepting || !callback || !isFlagIdentifier(context.environmentId) ||
        !isSha256HexDigest(context.projectFingerprint) || context.appVersion.empty() ||
        context.appVersion.size() > 128 || context.writerBuild.size() > 128) {
      throw std::invalid_argument("Invalid feature flag start context");
    }
    startContext = std::move(context);
    started = true;
    awaitingPreparation = registry.awaitsCacheAtStart();
    preparationCallback = std::move(callback);
    preparationDueTime = scheduler->now() + secondNs;
    if (awaitingPreparation) preparationTimer = schedule(preparationDueTime, preparationDeadline, 0, 0, {});
    if (registry.size() != 0) {
      readOverrides(awaitingPreparation);
      resolveInstallation(awaitingPreparation);
    } else {
      overridesLoaded = true;
    }
    initialRefreshTimer = schedule(scheduler->now() + 5 * secondNs, initialRefresh, 0, 0, {});
    if (!startContext.remoteEnabled && registry.size() != 0) queueClear(environmentWideIdentity());
    if (!awaitingPreparation || awaitedCount == 0) completePreparation(FeatureFlagPreparationOutcome::ready);
  }

  void completePreparation(FeatureFlagPreparationOutcome outcome) {
    if (!preparationCallback || !accepting) return;
    if (awaitingPreparation && scheduler->now() >= preparationDueTime)
      outcome = FeatureFlagPreparationOutcome::timedOut;
    cancelTimer(preparationTimer);
    awaitingPreparation = false;
    std::unique_ptr<IFeatureFlagPreparationCallback> callback = std::move(preparationCallback);
    FeatureFlagPreparation preparation;
    preparation.outcome = outcome;
    if (outcome == FeatureFlagPreparationOutcome::ready) {
      std::lock_guard lock(snapshotMutex);
      preparation.snapshot = published;
    } else {
      preparation.snapshot = evaluate(true);
    }
    try {
      callback->onFeatureFlagsPrepared(std::move(preparation));
    } catch (...) {
      writeRecordingDiagnostic("stage=feature_flag_callback_failed callback=prepared dropped=rest_of_callback");
    }
    if (accepting && scopes[index(FlagScope::installation)].forcedRefreshPending)
      refresh(FlagScope::installation, true);
  }

  void activateScope(FlagScope scope, const std::string& distinctId, FlagPersonProperties properties, bool loadCache) {
    ScopeState& state = scopes[index(scope)];
    state.distinctId = distinctId;
    state.personProperties = std::move(properties);
    state.identity = makeFlagCacheIdentity(startContext.environmentId, startContext.projectFingerprint, scope,
                                           state.distinctId, state.personProperties);
    forgetClear(state.identity->scopeKey);
    if (loadCache) loadScopeCache(scope, awaitingPreparation && scope == FlagScope::installation);
  }

  void resetScope(FlagScope scope, bool clearCache) {
    ScopeState& state = scopes[index(scope)];
    if (provider && state.identity) provider->cancel(state.identity->scope);
    if (clearCache && state.identity) queueClear(*state.identity);
    cancelTimer(state.refreshTimer);
    cancelTimer(state.saveRetryTimer);
    ScopeState fresh;
    fresh.generation = state.generation + 1;
    fresh.refreshTimerGeneration = state.refreshTimerGeneration + 1;
    state = std::move(fresh);
  }

  void setAccount(FeatureFlagAccountContext context) {
    if (!started || !accepting) return;
    if (context.accountKey.empty() || context.accountKey.size() > 256 ||
        (context.updateChannel != "stable" && context.updateChannel != "beta")) {
      clearAccount();
      return;
    }
    if (boundAccount && boundAccount->accountKey == context.accountKey &&
        boundAccount->updateChannel == context.updateChannel) {
      return;
    }
    const bool loadCache = boundAccount ? false : context.loadCachedValues;
    resetScope(FlagScope::account, true);
    boundAccount = BoundAccount{context.accountKey, context.updateChannel};
    if (startContext.remoteEnabled && registry.hasScope(FlagScope::account)) {
      activateScope(FlagScope::account, boundAccount->accountKey, personProperties(FlagScope::account), loadCache);
    }
    publish(true);
    if (accepting) refresh(FlagScope::account, true);
  }

  void clearAccount() {
    if (!accepting) return;
    if (!boundAccount && !scopes[index(FlagScope::account)].identity) return;
    resetScope(FlagScope::account, true);
    boundAccount.reset();
    publish(true);
  }

  void setRefreshEnabled(bool enabled) {
    if (!started || !accepting || enabled == startContext.remoteEnabled) return;
    if (!enabled) {
      store->cancelPending();
      ++overridesSequence;
      ++preparationEpoch;
      awaitedCount = 0;
    } else {
      forgetClear({});
    }
    startContext.remoteEnabled = enabled;
    resetScope(FlagScope::installation, false);
    resetScope(FlagScope::account, false);
    if (provider) provider->cancelAll();
    if (!enabled) {
      queueClear(environmentWideIdentity());
      if (!overridesLoaded) readOverrides(awaitingPreparation);
    } else {
      resolveInstallation(awaitingPreparation);
      if (boundAccount && registry.hasScope(FlagScope::account)) {
        activateScope(FlagScope::account, boundAccount->accountKey, personProperties(FlagScope::account), false);
      }
    }
    publish(true);
    if (!accepting) return;
    if (awaitingPreparation && awaitedCount == 0) completePreparation(FeatureFlagPreparationOutcome::ready);
    if (enabled) refresh(FlagScope::account, true);
  }

  void stop() {
    if (!accepting) return;
    accepting = false;
    {
      std::lock_guard lock(gate->mutex);
      gate->open = false;
    }
    cancelTimer(preparationTimer);
    cancelTimer(initialRefreshTimer);
    for (auto& scope : scopes) {
      cancelTimer(scope.refreshTimer);
      cancelTimer(scope.saveRetryTimer);
    }
    for (auto& [key, clear] : pendingClears) cancelTimer(clear.retryTimer);
    preparationCallback.reset();
    observers.close();
    try {
      if (provider) provider->cancelAll();
    } catch (...) {
    }
    try {
      store->cancelPending();
    } catch (...) {
    }
  }

  // --- remote refresh ---

  void refresh(FlagScope scopeId, bool force) {
    ScopeState& scope = scopes[index(scopeId)];
    if (!accepting || !started || !startContext.remoteEnabled || !provider || !scope.identity) return;
    if ((scopeId == FlagScope::installation && awaitingPreparation) || scope.fetchInFlight) {
      if (force) scope.forcedRefreshPending = true;
      return;
    }
    const std::int64_t t = scheduler->now();
    if (scope.retryDue && t < *scope.retryDue) return;
    if (!force && scope.lastFetchStart && t - *scope.lastFetchStart < minimumFetchSpacingNs) return;
    cancelTimer(scope.refreshTimer);
    ++scope.refreshTimerGeneration;
    scope.retryDue.reset();
    scope.forcedRefreshPending = false;
    scope.lastFetchStart = t;
    scope.fetchInFlight = true;
    ++scope.requestId;

    FlagFetchRequest request;
    request.identity = *scope.identity;
    request.distinctId = scope.distinctId;
    request.personProperties = scope.personProperties;
    for (const auto& d : registry.definitions()) {
      if (d.scope == scopeId) request.flagKeys.push_back(d.remoteKey);
    }
    const std::uint64_t scopeIndex = index(scopeId);
    try {
      provider->fetch(std::move(request), std::make_unique<FetchCallback>(weak_from_this(), gate, scopeIndex,
                                                                          scope.generation, scope.requestId));
    } catch (...) {
      gate->relay(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::onFetchCompleted, scopeIndex, scope.generation,
                                               scope.requestId,
                                               FlagFetchResult::failedWith(FlagFetchFailure::network)));
    }
  }

  static bool isAcceptableResult(const FlagFetchResult& result) {
    if (result.entries.size() > maxFeatureFlags) return false;
    if (static_cast<std::uint32_t>(result.status) > 2) return false;
    if (result.status == FlagFetchStatus::complete && result.failure != FlagFetchFailure::none) return false;
    if (result.status == FlagFetchStatus::failed && result.failure == FlagFetchFailure::none) return false;
    std::set<std::string_view> keys;
    for (const auto& entry : result.entries) {
      if (!isFlagIdentifier(entry.key) || !keys.insert(entry.key).second) return false;
    }
    return true;
  }

  void onFetchCompleted(std::uint64_t scopeIndex, std::uint64_t generation, std::uint64_t requestId,
                        FlagFetchResult result) {
    if (scopeIndex >= 2) return;
    ScopeState& scope = scopes[scopeIndex];
    const auto scopeId = static_cast<FlagScope>(scopeIndex);
    if (!accepting || !startContext.remoteEnabled || !scope.identity || generation != scope.generation ||
        requestId != scope.requestId || !scope.fetchInFlight) {
      return;
    }
    scope.fetchInFlight = false;
    if (!isAcceptableResult(result)) result = FlagFetchResult::failedWith(FlagFetchFailure::invalidResponse);

    bool backOff = true;
    const bool complete = result.status == FlagFetchStatus::complete;
    if (result.status != FlagFetchStatus::failed) {
      scope.acceptCachedLoad = false;
      for (const auto& d : registry.definitions()) {
        if (d.scope != scopeId) continue;
        const auto entry = std::find_if(result.entries.begin(), result.entries.end(),
                                        [&](const FlagFetchEntry& e) { return e.key == d.remoteKey; });
        if (entry != result.entries.end()) {
          scope.values[d.key] = StoredFlagValue{d.compatibilityVersion, entry->enabled};
        } else if (complete) {
          scope.values.erase(d.key);
        }
      }
      StoredFlagSnapshot save;
      save.identity = *scope.identity;
      save.writerBuild = startContext.writerBuild;
      save.fetchedAt = currentUnixMillisText();
      save.entries = scope.values;
      scope.pendingSave = std::move(save);
      ++scope.saveSequence;
      scope.saveRetries = 0;
      cancelTimer(scope.saveRetryTimer);
      saveScope(scopeId);
      if (complete) {
        scope.failures = 0;
        backOff = false;
      }
    }
    if (backOff) {
      const std::uint32_t n = scope.failures;
      scope.failures = n + 1;
      const std::uint32_t base = 30u << std::min<std::uint32_t>(n, 5);
      const std::uint32_t capped = std::min<std::uint32_t>(base, 900);
      std::uint32_t x = randomState;
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      randomState = x;
      const std::uint32_t delayMs = std::min<std::uint32_t>((x % 201 + 900) * capped, 900'000);
      const std::int64_t due = scheduler->now() + static_cast<std::int64_t>(delayMs) * 1'000'000;
      scope.retryDue = due;
      ++scope.refreshTimerGeneration;
      scope.refreshTimer = schedule(due, scopeRefresh, scopeIndex, scope.refreshTimerGeneration, {});
    }
    publish(false);
    if (accepting && generation == scopes[scopeIndex].generation && complete &&
        scopes[scopeIndex].forcedRefreshPending) {
      refresh(scopeId, true);
    }
  }

  // --- store requests ---

  void submitStoreRequest(FlagStoreRequest request, StoreTag tag) {
    if (tag.awaited) {
      tag.preparationEpoch = preparationEpoch;
      ++awaitedCount;
    }
    StoreTag copy = tag;
    try {
      store->submit(std::move(request), std::make_unique<StoreCallback>(weak_from_this(), gate, std::move(tag)));
    } catch (...) {
      gate->relay(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::onStoreCompleted, std::move(copy),
                                               FlagStoreResult{FlagStoreStatus::failed, std::nullopt, {}}));
    }
  }

  void readOverrides(bool awaited) {
    ++overridesSequence;
    StoreTag tag;
    tag.kind = StoreTag::Kind::overrides;
    tag.sequence = overridesSequence;
    tag.awaited = awaited;
    submitStoreRequest({FlagStoreOperation::loadOverrides, environmentWideIdentity(), std::nullopt}, std::move(tag));
  }

  void resolveInstallation(bool awaited) {
    if (!startContext.remoteEnabled || !registry.hasScope(FlagScope::installation)) return;
    StoreTag tag;
    tag.kind = StoreTag::Kind::installation;
    tag.scopeGeneration = scopes[index(FlagScope::installation)].generation;
    tag.awaited = awaited;
    submitStoreRequest({FlagStoreOperation::loadInstallation, environmentWideIdentity(), std::nullopt}, std::move(tag));
  }

  void loadScopeCache(FlagScope scopeId, bool awaited) {
    const ScopeState& scope = scopes[index(scopeId)];
    if (!scope.identity) return;
    StoreTag tag;
    tag.kind = StoreTag::Kind::scopeLoad;
    tag.scope = index(scopeId);
    tag.scopeGeneration = scope.generation;
    tag.awaited = awaited;
    submitStoreRequest({FlagStoreOperation::loadRemote, *scope.identity, std::nullopt}, std::move(tag));
  }

  void saveScope(FlagScope scopeId) {
    ScopeState& scope = scopes[index(scopeId)];
    if (!accepting || !startContext.remoteEnabled || !scope.identity || !scope.pendingSave || scope.saving) return;
    scope.saving = true;
    StoreTag tag;
    tag.kind = StoreTag::Kind::scopeSave;
    tag.scope = index(scopeId);
    tag.scopeGeneration = scope.generation;
    tag.sequence = scope.saveSequence;
    submitStoreRequest({FlagStoreOperation::saveRemote, *scope.identity, scope.pendingSave}, std::move(tag));
  }

  void queueClear(const FlagCacheIdentity& identity) {
    const std::string key = identity.scopeKey;
    forgetClear(key);
    while (pendingClears.size() >= maxPendingClears) forgetClear(pendingClears.begin()->first);
    ++clearSequence;
    pendingClears[key] = PendingClear{identity, clearSequence, 0, 0};
    StoreTag tag;
    tag.kind = StoreTag::Kind::scopeClear;
    tag.sequence = clearSequence;
    tag.clearKey = key;
    submitStoreRequest({FlagStoreOperation::clearRemote, identity, std::nullopt}, std::move(tag));
  }

  void forgetClear(const std::string& key) {
    const auto it = pendingClears.find(key);
    if (it == pendingClears.end()) return;
    cancelTimer(it->second.retryTimer);
    pendingClears.erase(it);
  }

  bool isCurrent(const StoreTag& tag) const {
    switch (tag.kind) {
      case StoreTag::Kind::overrides:
        return tag.sequence == overridesSequence;
      case StoreTag::Kind::installation:
        return tag.scopeGeneration == scopes[index(FlagScope::installation)].generation;
      case StoreTag::Kind::scopeLoad:
      case StoreTag::Kind::scopeSave:
        return tag.scope < 2 && tag.scopeGeneration == scopes[tag.scope].generation;
      default:
        return false;
    }
  }

  void onStoreCompleted(StoreTag tag, FlagStoreResult result) {
    if (!accepting) return;
    if (tag.kind == StoreTag::Kind::scopeClear) {
      const auto it = pendingClears.find(tag.clearKey);
      if (it == pendingClears.end() || it->second.sequence != tag.sequence) return;
      if (result.status == FlagStoreStatus::ok || result.status == FlagStoreStatus::missing) {
        pendingClears.erase(it);
        return;
      }
      if (++it->second.retries >= maxStoreAttempts) {
        pendingClears.erase(it);
        return;
      }
      it->second.retryTimer = schedule(scheduler->now() + retrySpacingNs, clearRetry, 0, tag.sequence, tag.clearKey);
      return;
    }
    const bool current = isCurrent(tag);
    const bool worseThanMissing = result.status != FlagStoreStatus::ok && result.status != FlagStoreStatus::missing;
    if (current) {
      switch (tag.kind) {
        case StoreTag::Kind::overrides:
          overrides.clear();
          if (result.status == FlagStoreStatus::ok && result.snapshot) overrides = result.snapshot->entries;
          overridesLoaded = true;
          break;
        case StoreTag::Kind::installation:
          if (startContext.remoteEnabled && result.status == FlagStoreStatus::ok && !result.installationId.empty()) {
            activateScope(FlagScope::installation, result.installationId, personProperties(FlagScope::installation),
                          true);
          }
          break;
        case StoreTag::Kind::scopeLoad: {
          ScopeState& scope = scopes[tag.scope];
          if (startContext.remoteEnabled && scope.acceptCachedLoad && scope.identity && result.snapshot &&
              result.snapshot->identity == *scope.identity && result.status == FlagStoreStatus::ok) {
            scope.values = result.snapshot->entries;
          }
          break;
        }
        case StoreTag::Kind::scopeSave: {
          ScopeState& scope = scopes[tag.scope];
          scope.saving = false;
          if (tag.sequence == scope.saveSequence) {
            if (result.status == FlagStoreStatus::ok) {
              scope.pendingSave.reset();
              scope.saveRetries = 0;
            } else if (++scope.saveRetries < maxStoreAttempts) {
              scope.saveRetryTimer = schedule(scheduler->now() + retrySpacingNs, saveRetry, tag.scope,
                                              scope.saveSequence, std::to_string(scope.generation));
            }
          } else {
            saveScope(static_cast<FlagScope>(tag.scope));
          }
          break;
        }
        default:
          break;
      }
      if (tag.awaited && worseThanMissing) awaitedFailure = true;
    }
    if (tag.awaited && tag.preparationEpoch == preparationEpoch && awaitedCount > 0) --awaitedCount;
    publish(false);
    if (!accepting) return;
    if (awaitingPreparation && awaitedCount == 0) {
      completePreparation(awaitedFailure ? FeatureFlagPreparationOutcome::degraded
                                         : FeatureFlagPreparationOutcome::ready);
    }
    if (current && tag.kind == StoreTag::Kind::installation && !awaitingPreparation) {
      refresh(FlagScope::installation, true);
    }
  }
};

FeatureFlagService::FeatureFlagService(ISerialExecutor& owner, FeatureFlagRegistry registry,
                                       std::unique_ptr<IFeatureFlagStore> store,
                                       std::unique_ptr<IRemoteFlagProvider> provider,
                                       std::unique_ptr<IFeatureFlagScheduler> scheduler,
                                       std::optional<std::uint32_t> seed) {
  if (!store) throw std::invalid_argument("Feature flag store required");
  if (!scheduler) scheduler = std::make_unique<SteadyFeatureFlagScheduler>();
  const std::uint32_t state = seed ? *seed : static_cast<std::uint32_t>(std::random_device{}());
  impl_ = std::make_shared<Impl>(owner, std::move(registry), std::move(store), std::move(provider),
                                 std::move(scheduler), state);
}

FeatureFlagService::~FeatureFlagService() {
  if (impl_) impl_->stop();
}

FeatureFlagSnapshot FeatureFlagService::snapshot() const {
  std::lock_guard lock(impl_->snapshotMutex);
  return impl_->published;
}

ObserverConnection FeatureFlagService::addObserver(std::weak_ptr<IFeatureFlagObserver> observer) {
  impl_->requireOwner();
  if (!impl_->accepting) return {};
  return impl_->observers.add(observer);
}

void FeatureFlagService::start(FeatureFlagStartContext context,
                               std::unique_ptr<IFeatureFlagPreparationCallback> callback) {
  impl_->requireOwner();
  impl_->start(std::move(context), std::move(callback));
}

void FeatureFlagService::setAccount(FeatureFlagAccountContext context) {
  impl_->requireOwner();
  impl_->setAccount(std::move(context));
}

void FeatureFlagService::clearAccount() {
  impl_->requireOwner();
  impl_->clearAccount();
}

void FeatureFlagService::setRefreshEnabled(bool enabled) {
  impl_->requireOwner();
  impl_->setRefreshEnabled(enabled);
}

void FeatureFlagService::refreshNow(std::uint32_t /*reason*/, bool force) {
  impl_->requireOwner();
  impl_->refresh(FlagScope::installation, force);
  impl_->refresh(FlagScope::account, force);
}

void FeatureFlagService::stop() {
  impl_->requireOwner();
  impl_->stop();
}

}  // namespace murmurquill
