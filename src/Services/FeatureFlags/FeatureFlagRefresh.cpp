/*
 * Fetches remote flag values per scope, merges them, and schedules timers for retries and
 * deadlines. A refresh marks the scope as in flight, and onFetchCompleted clears that mark, stores
 * and saves the values, and backs off unless the result was complete. Timers and fetches carry
 * generations, sequences or request ids, which are compared on return so that outdated work is
 * ignored.
 */
#include "Services/FeatureFlags/FeatureFlagServiceImpl.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {

namespace {

std::string currentUnixMillisText() { return std::to_string(platform::systemTimeMs()); }

}  // namespace

// The work item holds only a weak reference, so a pending timer does not keep the service alive.
// Scope, value and text come back unchanged in onTimer.
std::uint64_t FeatureFlagService::Impl::schedule(std::int64_t due, TimerPurpose purpose, std::uint64_t scope,
                                                 std::uint64_t value, std::string text) {
  auto item = makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::onTimer, static_cast<std::uint32_t>(purpose), scope,
                                           value, std::move(text));
  return scheduler->schedule(due, std::make_unique<RelayWork>(gate, std::move(item)));
}

// Zero means no timer. Clearing the caller's field makes a second cancel harmless.
void FeatureFlagService::Impl::cancelTimer(std::uint64_t& timer) {
  if (timer != 0) scheduler->cancel(timer);
  timer = 0;
}

void FeatureFlagService::Impl::onTimer(std::uint32_t purpose, std::uint64_t scope, std::uint64_t value,
                                       std::string text) {
  if (!accepting) return;
  switch (purpose) {
    case preparationDeadline:
      preparationTimer = 0;
      completePreparation(FeatureFlagPreparationOutcome::timedOut);
      break;
    case initialRefresh:
      initialRefreshTimer = 0;
      refresh(FlagScope::installation, Refresh::forced);
      refresh(FlagScope::account, Refresh::forced);
      break;
    case scopeRefresh:
      // A timer set at generation 7 does nothing once a later refresh has moved the counter to 8.
      if (scope < 2 && value == scopes[scope].refreshTimerGeneration)
        refresh(static_cast<FlagScope>(scope), Refresh::forced);
      break;
    case clearRetry: {
      const auto it = pendingClears.find(text);
      if (it == pendingClears.end() || it->second.sequence != value) break;
      it->second.retryTimer = 0;
      StoreTag tag;
      tag.kind = StoreTag::Kind::scopeClear;
      tag.sequence = value;
      tag.clearKey = text;
      // Keeps the same sequence, so the completion finds this entry and its retry count goes on.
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

void FeatureFlagService::Impl::refresh(FlagScope scopeId, Refresh kind) {
  ScopeState& scope = scopes[index(scopeId)];
  if (!accepting || !started || !startContext.remoteEnabled || !provider || !scope.identity) return;
  // A forced refresh that cannot run now is remembered, while one that is merely due is dropped.
  if ((scopeId == FlagScope::installation && awaitingPreparation) || scope.fetchInFlight) {
    if (kind == Refresh::forced) scope.forcedRefreshPending = true;
    return;
  }
  const std::int64_t t = scheduler->now();
  // Back-off binds forced refreshes too. The retry timer passes because it is set for this same
  // time.
  if (scope.retryDue && t < *scope.retryDue) return;
  if (kind == Refresh::whenDue && scope.lastFetchStart && t - *scope.lastFetchStart < minimumFetchSpacingNs) return;
  cancelTimer(scope.refreshTimer);
  // Also disarms a timer whose work is already on its way and can no longer be cancelled.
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
    writeRecordingDiagnostic("stage=feature_flag_fetch_submit_failed reason=", platform::currentExceptionReason());
    // Treated as a network failure, so that fetchInFlight is cleared and back-off starts;
    // otherwise the scope could not fetch again.
    gate->relay(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::onFetchCompleted, scopeIndex, scope.generation,
                                             scope.requestId, FlagFetchResult::failedWith(FlagFetchFailure::network)));
  }
}

bool FeatureFlagService::Impl::isAcceptableResult(const FlagFetchResult& result) {
  if (result.entries.size() > maxFeatureFlags) return false;
  if (static_cast<std::uint32_t>(result.status) > 2) return false;
  if (result.status == FlagFetchStatus::complete && result.failure != FlagFetchFailure::none) return false;
  if (result.status == FlagFetchStatus::failed && result.failure == FlagFetchFailure::none) return false;
  std::set<std::string_view> keys;
  for (const auto& entry : result.entries) {
    // One malformed or repeated key rejects the whole result, not just that entry.
    if (!isFlagIdentifier(entry.key) || !keys.insert(entry.key).second) return false;
  }
  return true;
}

void FeatureFlagService::Impl::onFetchCompleted(std::uint64_t scopeIndex, std::uint64_t generation,
                                                std::uint64_t requestId, FlagFetchResult result) {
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
    // From here on fetched values win over a cache load still under way.
    scope.acceptCachedLoad = false;
    for (const auto& d : registry.definitions()) {
      if (d.scope != scopeId) continue;
      const auto entry = std::find_if(result.entries.begin(), result.entries.end(),
                                      [&](const FlagFetchEntry& e) { return e.key == d.remoteKey; });
      if (entry != result.entries.end()) {
        scope.values[d.key] = StoredFlagValue{d.compatibilityVersion, entry->enabled};
      } else if (complete) {
        // In a complete result an absent key means no remote value, so the flag falls back. A
        // partial result leaves the older value in place.
        scope.values.erase(d.key);
      }
    }
    StoredFlagSnapshot save;
    save.identity = *scope.identity;
    save.writerBuild = startContext.writerBuild;
    save.fetchedAt = currentUnixMillisText();
    // Saves the merged values, not only those just fetched.
    save.entries = scope.values;
    scope.pendingSave = std::move(save);
    // Raised before saveScope, so a save already running finds a different sequence when it ends
    // and writes this snapshot next.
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
    // Doubles from 30 seconds: n = 0 gives 30, n = 4 gives 480, and n = 5 gives 960, which the
    // next line caps at 900.
    const std::uint32_t base = 30u << std::min<std::uint32_t>(n, 5);
    const std::uint32_t capped = std::min<std::uint32_t>(base, 900);
    // Xorshift step for jitter; a state of zero would stay zero.
    std::uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;
    // A factor of 900 to 1100 turns seconds into milliseconds with up to 10 percent spread. A base
    // of 30 gives 27,000 to 33,000 ms, and the longest delay is held to 900,000 ms.
    const std::uint32_t delayMs = std::min<std::uint32_t>((x % 201 + 900) * capped, 900'000);
    // Widened before multiplying, since 900,000 ms in nanoseconds does not fit in 32 bits.
    const std::int64_t due = scheduler->now() + static_cast<std::int64_t>(delayMs) * 1'000'000;
    scope.retryDue = due;
    ++scope.refreshTimerGeneration;
    scope.refreshTimer = schedule(due, scopeRefresh, scopeIndex, scope.refreshTimerGeneration, {});
  }
  publish(Publication::onChange);
  // Looks the scope up again because publish may have led to a change. After an incomplete result
  // the back-off timer brings the next forced refresh instead.
  if (accepting && generation == scopes[scopeIndex].generation && complete && scopes[scopeIndex].forcedRefreshPending) {
    refresh(scopeId, Refresh::forced);
  }
}

}  // namespace murmurquill
