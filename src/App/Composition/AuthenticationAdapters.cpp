#include "App/Composition/AuthenticationAdapters.h"

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace murmurquill {

namespace {

std::map<std::string, std::string> textMap(AnalyticsProperties properties) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : properties) out.insert_or_assign(std::move(name), std::move(value));
  return out;
}

}  // namespace

void AuthenticationMetricsAdapter::track(std::string name, AnalyticsProperties properties) {
  MetricEvent event;
  event.name = std::move(name);
  for (auto& [key, value] : properties)
    event.properties.insert_or_assign(std::move(key), MetricValue(std::move(value)));
  event.occurredAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(platform::systemTimeMs()));
  metrics_.track(std::move(event));
}

void AuthenticationMetricsAdapter::identify(std::string userId, AnalyticsProperties personProperties) {
  metrics_.identify(std::move(userId), textMap(std::move(personProperties)));
}

void AuthenticationMetricsAdapter::identify(std::string userId) { metrics_.identify(std::move(userId)); }

void AuthenticationMetricsAdapter::reset() { metrics_.reset(); }

AuthenticationFlagAdapter::AuthenticationFlagAdapter(const IFeatureFlagSource& flags,
                                                     const FeatureFlagRegistry& registry)
    : flags_(flags) {
  for (const auto& definition : registry.definitions()) defaults_.emplace(definition.key, definition.defaultValue);
}

bool AuthenticationFlagAdapter::isEnabled(std::string_view key) const {
  const auto registered = defaults_.find(key);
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
