/*
 * Translates between the authentication controller's interfaces and the feature flags, token
 * invalidations and diagnostics around it. The registry's defaults are copied once at
 * construction, while published values are fetched anew for each lookup. The two observers pass a
 * notification straight on and queue nothing themselves.
 */
#include "App/Composition/AuthenticationAdapters.h"

#include "Services/Authentication/AuthenticationController.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

#include <stdexcept>

namespace murmurquill {

AuthenticationFlagAdapter::AuthenticationFlagAdapter(const IFeatureFlagSource& flags,
                                                     const FeatureFlagRegistry& registry)
    : flags_(flags) {
  for (const auto& definition : registry.definitions()) defaults_.emplace(definition.key, definition.defaultValue);
}

bool AuthenticationFlagAdapter::isEnabled(std::string_view key) const {
  const auto registered = defaults_.find(key);
  // Checked before the snapshot, so a key that is published but not registered still throws.
  if (registered == defaults_.end()) throw std::invalid_argument("Unregistered feature flag");
  const FeatureFlagSnapshot snapshot = flags_.snapshot();
  const auto found = snapshot.flags.find(std::string(key));
  // Before the first publication the snapshot holds no entries; the registry's default stands.
  return found == snapshot.flags.end() ? registered->second : found->second.enabled;
}

void RuntimeInvalidationObserver::onAuthenticationInvalidated() { controller_.handleSessionInvalidated(); }

void AuthenticationStateDiagnostics::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  writeRecordingDiagnostic("stage=authentication_state state=", static_cast<std::int32_t>(snapshot.state));
}

}  // namespace murmurquill
