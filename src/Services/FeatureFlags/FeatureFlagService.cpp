/*
 * Runs the flag service from start to stop: one preparation answer after start, changes of account
 * and of remote access in between, and a shutdown that closes the gate. The public methods check
 * the owner and then hand over to Impl; snapshot skips that check and copies the published state
 * under its mutex. Each scope has its own state, which is replaced as a whole when its subject
 * changes, while the bound account is kept separately so that its scope can be rebuilt after
 * remote access returns.
 */
#include "Services/FeatureFlags/FeatureFlagService.h"

#include <random>
#include <stdexcept>
#include <utility>

#include "Services/FeatureFlags/FeatureFlagServiceImpl.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Digest.h"

namespace murmurquill {

// An unregistered key throws even when no account is given. For a registered one the snapshot must
// belong to the account asked about: if it was taken for account A and the caller passes B, the
// digests differ and the answer is false although the flag is on.
bool featureEnabledForAccount(const FeatureFlagSnapshot& snapshot, std::string_view key,
                              const std::optional<std::string>& accountId) {
  const auto it = snapshot.flags.find(std::string(key));
  if (it == snapshot.flags.end()) throw std::invalid_argument("Unregistered feature flag");
  return it->second.enabled && accountId && !snapshot.accountFingerprint.empty() &&
         snapshot.accountFingerprint == sha256Hex(*accountId);
}

void FeatureFlagService::Impl::start(FeatureFlagStartContext context,
                                     std::unique_ptr<IFeatureFlagPreparationCallback> callback) {
  // Nothing is changed before this check passes, so a refused start may be tried again with a
  // valid context. A second start after a successful one throws.
  if (started || !accepting || !callback || !isFlagIdentifier(context.environmentId) ||
      !isSha256HexDigest(context.projectFingerprint) || context.appVersion.empty() || context.appVersion.size() > 128 ||
      context.writerBuild.size() > 128) {
    throw std::invalid_argument("Invalid feature flag start context");
  }
  startContext = std::move(context);
  started = true;
  awaitingPreparation = registry.awaitsCacheAtStart();
  preparationCallback = std::move(callback);
  // The due time is recorded even without a timer, but completePreparation compares against it
  // only while preparation is being awaited.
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
  // The callback can run inside start itself, when no flag waits for the cache or nothing is being
  // awaited.
  if (!awaitingPreparation || awaitedCount == 0) completePreparation(FeatureFlagPreparationOutcome::ready);
}

void FeatureFlagService::Impl::completePreparation(FeatureFlagPreparationOutcome outcome) {
  // The callback is moved out below, so a later call, such as a deadline after a ready answer,
  // ends here.
  if (!preparationCallback || !accepting) return;
  // The clock decides over the caller: a ready outcome that arrives at or after the due time is
  // reported as timedOut, and its snapshot is then evaluated without remote values.
  if (awaitingPreparation && scheduler->now() >= preparationDueTime) outcome = FeatureFlagPreparationOutcome::timedOut;
  cancelTimer(preparationTimer);
  awaitingPreparation = false;
  std::unique_ptr<IFeatureFlagPreparationCallback> callback = std::move(preparationCallback);
  FeatureFlagPreparation preparation;
  preparation.outcome = outcome;
  if (outcome == FeatureFlagPreparationOutcome::ready) {
    // The lock ends with this block, before the callback runs, so the callback can call snapshot()
    // without blocking on the same mutex.
    std::lock_guard lock(snapshotMutex);
    preparation.snapshot = published;
  } else {
    preparation.snapshot = evaluate(RemoteValues::ignore);
  }
  try {
    callback->onFeatureFlagsPrepared(std::move(preparation));
  } catch (...) {
    writeRecordingDiagnostic("stage=feature_flag_callback_failed callback=prepared dropped=rest_of_callback");
  }
  // The callback may have stopped the service, so accepting is read again before a forced refresh
  // that was left pending is carried out.
  if (accepting && scopes[index(FlagScope::installation)].forcedRefreshPending)
    refresh(FlagScope::installation, Refresh::forced);
}

void FeatureFlagService::Impl::activateScope(FlagScope scope, const std::string& distinctId,
                                             FlagPersonProperties properties, CacheLoad cache) {
  ScopeState& state = scopes[index(scope)];
  state.distinctId = distinctId;
  state.personProperties = std::move(properties);
  state.identity = makeFlagCacheIdentity(startContext.environmentId, startContext.projectFingerprint, scope,
                                         state.distinctId, state.personProperties);
  forgetClear(state.identity->scopeKey);
  // The account scope passes false here even during startup; an account's cache load does not
  // count as part of the awaited preparation.
  if (cache == CacheLoad::load) loadScopeCache(scope, awaitingPreparation && scope == FlagScope::installation);
}

// Cancelling and clearing need the old identity and the old timers, so they come before the state
// is overwritten.
void FeatureFlagService::Impl::resetScope(FlagScope scope, CachedValues cache) {
  ScopeState& state = scopes[index(scope)];
  if (provider && state.identity) provider->cancel(state.identity->scope);
  if (cache == CachedValues::clear && state.identity) queueClear(*state.identity);
  cancelTimer(state.refreshTimer);
  cancelTimer(state.saveRetryTimer);
  ScopeState fresh;
  // The counters carry on from the old state instead of restarting. With generation 4 before the
  // reset it becomes 5, so a number noted earlier no longer matches.
  fresh.generation = state.generation + 1;
  fresh.refreshTimerGeneration = state.refreshTimerGeneration + 1;
  state = std::move(fresh);
}

void FeatureFlagService::Impl::setAccount(FeatureFlagAccountContext context) {
  if (!started || !accepting) return;
  if (context.accountKey.empty() || context.accountKey.size() > 256 ||
      (context.updateChannel != "stable" && context.updateChannel != "beta")) {
    // An unusable context also removes the account bound before it, rather than leaving the old
    // one active.
    clearAccount();
    return;
  }
  if (boundAccount && boundAccount->accountKey == context.accountKey &&
      boundAccount->updateChannel == context.updateChannel) {
    return;
  }
  // Must be worked out before boundAccount is replaced. Cached values are loaded only for the
  // first binding; a switch from one account to another, or a new update channel, skips the load.
  const CacheLoad cache = !boundAccount && context.loadCachedValues ? CacheLoad::load : CacheLoad::skip;
  resetScope(FlagScope::account, CachedValues::clear);
  // The account is bound even while remote access is off, because setRefreshEnabled(true) rebuilds
  // the scope from it.
  boundAccount = BoundAccount{context.accountKey, context.updateChannel};
  if (startContext.remoteEnabled && registry.hasScope(FlagScope::account)) {
    activateScope(FlagScope::account, boundAccount->accountKey, personProperties(FlagScope::account), cache);
  }
  publish(Publication::always);
  if (accepting) refresh(FlagScope::account, Refresh::forced);
}

void FeatureFlagService::Impl::clearAccount() {
  if (!accepting) return;
  if (!boundAccount && !scopes[index(FlagScope::account)].identity) return;
  resetScope(FlagScope::account, CachedValues::clear);
  boundAccount.reset();
  publish(Publication::always);
}

void FeatureFlagService::Impl::setRefreshEnabled(bool enabled) {
  if (!started || !accepting || enabled == startContext.remoteEnabled) return;
  if (!enabled) {
    store->cancelPending();
    // Moving both numbers on sets work begun before the switch apart from work begun after it.
    ++overridesSequence;
    ++preparationEpoch;
    awaitedCount = 0;
  } else {
    forgetClear({});
  }
  startContext.remoteEnabled = enabled;
  // Values are kept for both scopes because turning remote access off queues a single
  // environment-wide clear below instead of one for each scope.
  resetScope(FlagScope::installation, CachedValues::keep);
  resetScope(FlagScope::account, CachedValues::keep);
  if (provider) provider->cancelAll();
  if (!enabled) {
    queueClear(environmentWideIdentity());
    // The overrides read may have been among the store requests cancelled above, so it is started
    // again unless its result has already arrived.
    if (!overridesLoaded) readOverrides(awaitingPreparation);
  } else {
    resolveInstallation(awaitingPreparation);
    if (boundAccount && registry.hasScope(FlagScope::account)) {
      activateScope(FlagScope::account, boundAccount->accountKey, personProperties(FlagScope::account),
                    CacheLoad::skip);
    }
  }
  publish(Publication::always);
  if (!accepting) return;
  if (awaitingPreparation && awaitedCount == 0) completePreparation(FeatureFlagPreparationOutcome::ready);
  if (enabled) refresh(FlagScope::account, Refresh::forced);
}

void FeatureFlagService::Impl::stop() {
  if (!accepting) return;
  // Set first, so that a call coming back in during the shutdown returns at its own accepting
  // check. A repeated stop does nothing.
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
  // Preparation that is still open is dropped without calling the callback.
  preparationCallback.reset();
  observers.close();
  // Provider and store have separate try blocks so that a throwing provider does not keep the
  // store from being cancelled.
  try {
    if (provider) provider->cancelAll();
  } catch (...) {
    // Shutting down: a provider that cannot cancel has its answers dropped by the closed gate.
  }
  try {
    store->cancelPending();
  } catch (...) {
    // Shutting down: a store that cannot cancel has its answers dropped by the closed gate.
  }
}

FeatureFlagService::FeatureFlagService(ISerialExecutor& owner, FeatureFlagRegistry registry,
                                       std::unique_ptr<IFeatureFlagStore> store,
                                       std::unique_ptr<IRemoteFlagProvider> provider,
                                       std::unique_ptr<IFeatureFlagScheduler> scheduler,
                                       std::optional<std::uint32_t> seed) {
  if (!store) throw std::invalid_argument("Feature flag store required");
  if (!scheduler) scheduler = std::make_unique<SteadyFeatureFlagScheduler>();
  // An explicit seed is used as it is, including 0, which makes the starting state repeatable;
  // random_device is consulted only when no seed is given.
  const std::uint32_t state = seed ? *seed : static_cast<std::uint32_t>(std::random_device{}());
  impl_ = std::make_shared<Impl>(owner, std::move(registry), std::move(store), std::move(provider),
                                 std::move(scheduler), state);
}

FeatureFlagService::~FeatureFlagService() {
  // Calls Impl::stop directly, without the owner check of the public stop. After an earlier stop
  // this has no effect.
  if (impl_) impl_->stop();
}

FeatureFlagSnapshot FeatureFlagService::snapshot() const {
  std::lock_guard lock(impl_->snapshotMutex);
  return impl_->published;
}

ObserverConnection FeatureFlagService::addObserver(std::weak_ptr<IFeatureFlagObserver> observer) {
  impl_->requireOwner();
  // After stop the caller receives an empty connection and the observer is not registered.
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

// The reason does not influence the refresh. Both scopes are asked in turn, installation first,
// with the same choice between forced and whenDue.
void FeatureFlagService::refreshNow(std::uint32_t /*reason*/, bool force) {
  impl_->requireOwner();
  impl_->refresh(FlagScope::installation, force ? Impl::Refresh::forced : Impl::Refresh::whenDue);
  impl_->refresh(FlagScope::account, force ? Impl::Refresh::forced : Impl::Refresh::whenDue);
}

void FeatureFlagService::stop() {
  impl_->requireOwner();
  impl_->stop();
}

}  // namespace murmurquill
