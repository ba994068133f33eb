#pragma once
// How the composition root connects the authentication controller to the rest of the
// application: feature flags in the controller's own narrow terms, session
// invalidations of a signed-in runtime's token service, the session restore once the flags are
// prepared, and one diagnostic line per published state.
//
// Contract:
// 1. Each adapter holds its targets by reference; the composition root keeps the targets alive
//    longer than the adapters (the controller is stopped and destroyed before analytics, the flag
//    service and the authentication service).
// 2. The flag adapter answers a registered key that the current snapshot does not hold yet (before
//    the first publication) with the registry's default; an unregistered key throws
//    std::invalid_argument "Unregistered feature flag".
// 3. The invalidation relay only posts: the controller reacts on its own executor, so the relay
//    may be called on any backend worker thread.

#include "Services/Authentication/AuthenticationFlagSource.h"
#include "Services/Authentication/AuthenticationService.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/FeatureFlags/FeatureFlagRegistry.h"
#include "Services/FeatureFlags/FeatureFlagService.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace murmurquill {

class AuthenticationController;
class AuthenticationFlagAdapter final : public IAuthenticationFlagSource {
 public:
  AuthenticationFlagAdapter(const IFeatureFlagSource& flags, const FeatureFlagRegistry& registry);
  bool isEnabled(std::string_view key) const override;

 private:
  const IFeatureFlagSource& flags_;
  std::map<std::string, bool, std::less<>> defaults_;
};

// A session invalidation reported by a signed-in runtime's token service, passed to the controller.
class RuntimeInvalidationObserver final : public IAuthenticationInvalidationObserver {
 public:
  explicit RuntimeInvalidationObserver(AuthenticationController& controller) : controller_(controller) {}
  void onAuthenticationInvalidated() override;

 private:
  AuthenticationController& controller_;
};

// Writes "stage=authentication_state state=<number>" for each published snapshot: the state's
// number only, never the account, the profile or anything the page sent.
class AuthenticationStateDiagnostics final : public IAuthenticationStateObserver {
 public:
  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;
};

}  // namespace murmurquill
