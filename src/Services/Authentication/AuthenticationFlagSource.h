#pragma once
// The narrow collaborators the authentication controller needs from product analytics, from the
// feature flags and from the native authentication host. The composition root adapts the
// application's analytics client, flag service and host to these; keeping them here lets the
// authentication area build without depending on those areas (which depend on it).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill {

// Properties in the order they are given; every value the controller sends is text.
using AnalyticsProperties = std::vector<std::pair<std::string, std::string>>;

class IAuthenticationMetrics {
 public:
  virtual ~IAuthenticationMetrics() = default;
  // Queues one event; returns at once and never throws.
  virtual void track(std::string name, AnalyticsProperties properties) = 0;
  // Links the anonymous identity to the user and sets the person properties.
  virtual void identify(std::string userId, AnalyticsProperties personProperties) = 0;
  virtual void identify(std::string userId) = 0;
  // Starts a new anonymous identity for the events that follow.
  virtual void reset() = 0;
};

// Evaluated feature flags as the controller reads them on its executor.
class IAuthenticationFlagSource {
 public:
  virtual ~IAuthenticationFlagSource() = default;
  virtual bool isEnabled(std::string_view key) const = 0;
};

// What the native host lets the controller do while a desktop-browser sign-in waits.
class IBrowserAuthenticationCommands {
 public:
  virtual ~IBrowserAuthenticationCommands() = default;
  virtual void reopenBrowserSignIn() = 0;
};

}  // namespace murmurquill
