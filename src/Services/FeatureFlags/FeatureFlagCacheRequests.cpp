/*
 * Sends load, save and clear requests to the flag store and folds their results back into the
 * scope state. Each request carries a StoreTag with the sequence or generation in force when it
 * was made, and onStoreCompleted compares that tag with the present state, so a late answer
 * changes no values. Requests marked as awaited are counted, and preparation completes once that
 * count is back at zero. Failed saves and clears are tried again by timers, up to a fixed number
 * of attempts.
 */
#include "Services/FeatureFlags/FeatureFlagServiceImpl.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"

#include <utility>

namespace murmurquill {

void FeatureFlagService::Impl::submitStoreRequest(FlagStoreRequest request, StoreTag tag) {
  if (tag.awaited) {
    // Ties the request to the present preparation, so that a completion left over from an earlier
    // one does not lower the new count.
    tag.preparationEpoch = preparationEpoch;
    ++awaitedCount;
  }
  // The tag is moved into the callback below, so the catch branch needs its own copy.
  StoreTag copy = tag;
  try {
    store->submit(std::move(request), std::make_unique<StoreCallback>(weak_from_this(), gate, std::move(tag)));
  } catch (...) {
    writeRecordingDiagnostic("stage=feature_flag_store_submit_failed reason=", platform::currentExceptionReason());
    // A submit that throws ends as a failed result on the normal completion path. Otherwise
    // awaitedCount would not come down again and a scope would stay marked as saving.
    gate->relay(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::onStoreCompleted, std::move(copy),
                                             FlagStoreResult{FlagStoreStatus::failed, std::nullopt, {}}));
  }
}

void FeatureFlagService::Impl::readOverrides(bool awaited) {
  // Makes earlier reads stale: once this is 2, a result tagged 1 no longer passes isCurrent.
  ++overridesSequence;
  StoreTag tag;
  tag.kind = StoreTag::Kind::overrides;
  tag.sequence = overridesSequence;
  tag.awaited = awaited;
  submitStoreRequest({FlagStoreOperation::loadOverrides, environmentWideIdentity(), std::nullopt}, std::move(tag));
}

void FeatureFlagService::Impl::resolveInstallation(bool awaited) {
  if (!startContext.remoteEnabled || !registry.hasScope(FlagScope::installation)) return;
  StoreTag tag;
  tag.kind = StoreTag::Kind::installation;
  tag.scopeGeneration = scopes[index(FlagScope::installation)].generation;
  tag.awaited = awaited;
  submitStoreRequest({FlagStoreOperation::loadInstallation, environmentWideIdentity(), std::nullopt}, std::move(tag));
}

void FeatureFlagService::Impl::loadScopeCache(FlagScope scopeId, bool awaited) {
  const ScopeState& scope = scopes[index(scopeId)];
  // Without an identity nothing is submitted, and nothing is counted as awaited either.
  if (!scope.identity) return;
  StoreTag tag;
  tag.kind = StoreTag::Kind::scopeLoad;
  tag.scope = index(scopeId);
  tag.scopeGeneration = scope.generation;
  tag.awaited = awaited;
  submitStoreRequest({FlagStoreOperation::loadRemote, *scope.identity, std::nullopt}, std::move(tag));
}

void FeatureFlagService::Impl::saveScope(FlagScope scopeId) {
  ScopeState& scope = scopes[index(scopeId)];
  // One save per scope runs at a time. A snapshot that arrives meanwhile waits in pendingSave, and
  // the running save's completion calls this method again.
  if (!accepting || !startContext.remoteEnabled || !scope.identity || !scope.pendingSave || scope.saving) return;
  scope.saving = true;
  StoreTag tag;
  tag.kind = StoreTag::Kind::scopeSave;
  tag.scope = index(scopeId);
  tag.scopeGeneration = scope.generation;
  tag.sequence = scope.saveSequence;
  submitStoreRequest({FlagStoreOperation::saveRemote, *scope.identity, scope.pendingSave}, std::move(tag));
}

void FeatureFlagService::Impl::queueClear(const FlagCacheIdentity& identity) {
  const std::string key = identity.scopeKey;
  // Removing the older clear for this key first means that replacing it does not push out another
  // key's entry. Forgetting a clear ends its retries but does not withdraw a request already
  // submitted.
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

void FeatureFlagService::Impl::forgetClear(const std::string& key) {
  const auto it = pendingClears.find(key);
  if (it == pendingClears.end()) return;
  // The timer id lives in the entry, so it has to be cancelled before the erase.
  cancelTimer(it->second.retryTimer);
  pendingClears.erase(it);
}

bool FeatureFlagService::Impl::isCurrent(const StoreTag& tag) const {
  switch (tag.kind) {
    case StoreTag::Kind::overrides:
      return tag.sequence == overridesSequence;
    case StoreTag::Kind::installation:
      return tag.scopeGeneration == scopes[index(FlagScope::installation)].generation;
    case StoreTag::Kind::scopeLoad:
    case StoreTag::Kind::scopeSave:
      // The bound check comes first because tag.scope is used as an array index.
      return tag.scope < 2 && tag.scopeGeneration == scopes[tag.scope].generation;
    default:
      return false;
  }
}

void FeatureFlagService::Impl::onStoreCompleted(StoreTag tag, FlagStoreResult result) {
  if (!accepting) return;
  if (tag.kind == StoreTag::Kind::scopeClear) {
    const auto it = pendingClears.find(tag.clearKey);
    // The clear was replaced or forgotten after this request went out, so its result no longer
    // matters.
    if (it == pendingClears.end() || it->second.sequence != tag.sequence) return;
    if (result.status == FlagStoreStatus::ok || result.status == FlagStoreStatus::missing) {
      pendingClears.erase(it);
      return;
    }
    // Counts failures, the first attempt included: with a limit of 3, two failures schedule a
    // retry and the third gives up.
    if (++it->second.retries >= maxStoreAttempts) {
      pendingClears.erase(it);
      return;
    }
    it->second.retryTimer = schedule(scheduler->now() + retrySpacingNs, clearRetry, 0, tag.sequence, tag.clearKey);
    return;
  }
  // Taken before the switch, so that state changed there cannot alter the checks further down.
  const bool current = isCurrent(tag);
  // A missing record is a normal answer and does not degrade preparation.
  const bool worseThanMissing = result.status != FlagStoreStatus::ok && result.status != FlagStoreStatus::missing;
  if (current) {
    switch (tag.kind) {
      case StoreTag::Kind::overrides:
        overrides.clear();
        if (result.status == FlagStoreStatus::ok && result.snapshot) overrides = result.snapshot->entries;
        // Set after a failed read too. Remote values are withheld until this is true, so a broken
        // overrides record must not hold them back for good.
        overridesLoaded = true;
        break;
      case StoreTag::Kind::installation:
        if (startContext.remoteEnabled && result.status == FlagStoreStatus::ok && !result.installationId.empty()) {
          activateScope(FlagScope::installation, result.installationId, personProperties(FlagScope::installation),
                        CacheLoad::load);
        }
        break;
      case StoreTag::Kind::scopeLoad: {
        ScopeState& scope = scopes[tag.scope];
        // acceptCachedLoad goes false once a fetch has delivered values, which keeps a slow cache
        // load from overwriting newer ones.
        if (startContext.remoteEnabled && scope.acceptCachedLoad && scope.identity && result.snapshot &&
            result.snapshot->identity == *scope.identity && result.status == FlagStoreStatus::ok) {
          scope.values = result.snapshot->entries;
        }
        break;
      }
      case StoreTag::Kind::scopeSave: {
        ScopeState& scope = scopes[tag.scope];
        // Must precede the saveScope call below, which returns at once while saving is set.
        scope.saving = false;
        if (tag.sequence == scope.saveSequence) {
          if (result.status == FlagStoreStatus::ok) {
            scope.pendingSave.reset();
            scope.saveRetries = 0;
          } else if (++scope.saveRetries < maxStoreAttempts) {
            // The two numeric slots carry scope and sequence, so the generation travels as text
            // and onTimer compares it in that form.
            scope.saveRetryTimer = schedule(scheduler->now() + retrySpacingNs, saveRetry, tag.scope, scope.saveSequence,
                                            std::to_string(scope.generation));
          }
        } else {
          // A newer snapshot came in during the write, for example sequence 5 while 4 was being
          // saved, so it is saved now.
          saveScope(static_cast<FlagScope>(tag.scope));
        }
        break;
      }
      default:
        break;
    }
    if (tag.awaited && worseThanMissing) awaitedFailure = true;
  }
  // Stale results count down as well, because their requests were counted when submitted.
  if (tag.awaited && tag.preparationEpoch == preparationEpoch && awaitedCount > 0) --awaitedCount;
  publish(Publication::onChange);
  // Read again because publish has just run the observers.
  if (!accepting) return;
  if (awaitingPreparation && awaitedCount == 0) {
    completePreparation(awaitedFailure ? FeatureFlagPreparationOutcome::degraded
                                       : FeatureFlagPreparationOutcome::ready);
  }
  if (current && tag.kind == StoreTag::Kind::installation && !awaitingPreparation) {
    refresh(FlagScope::installation, Refresh::forced);
  }
}

}  // namespace murmurquill
