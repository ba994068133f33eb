/*
 * Works out the value of every registered flag and hands changed snapshots to the observers. An
 * override beats a remote value, which beats the registry default, and a stored value counts only
 * if its compatibility version equals the definition's.
 */
#include "Services/FeatureFlags/FeatureFlagServiceImpl.h"

#include "Services/Foundation/Text/Digest.h"

namespace murmurquill {

FeatureFlagSnapshot FeatureFlagService::Impl::evaluate(RemoteValues remote) const {
  FeatureFlagSnapshot next;
  next.revision = revision;
  for (const auto& d : registry.definitions()) {
    FeatureFlagValue value{d.defaultValue, FeatureFlagSource::registryDefault};
    const ScopeState& scope = scopes[index(d.scope)];
    // Remote values wait for the overrides, so one that an override will replace is not shown
    // first.
    if (remote == RemoteValues::include && startContext.remoteEnabled && overridesLoaded && scope.identity) {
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

void FeatureFlagService::Impl::publish(Publication when) {
  if (!accepting) return;
  FeatureFlagSnapshot next = evaluate(RemoteValues::include);
  {
    std::lock_guard lock(snapshotMutex);
    if (when == Publication::onChange && next.flags == published.flags) return;
    ++revision;
    next.revision = revision;
    published = next;
  }
  // Runs after snapshotMutex is released, so an observer that causes it to be taken again does not
  // deadlock.
  observers.notify(&IFeatureFlagObserver::onFeatureFlagsChanged, next);
}

}  // namespace murmurquill
