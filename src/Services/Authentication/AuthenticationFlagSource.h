#pragma once
// The feature flags as the authentication controller reads them. The composition root adapts the
// application's flag service to this; keeping it here lets the authentication area build without
// depending on the flags area (which depends on it).

#include <string_view>

namespace murmurquill {

// Evaluated feature flags as the controller reads them on its executor.
class IAuthenticationFlagSource {
 public:
  virtual ~IAuthenticationFlagSource() = default;
  virtual bool isEnabled(std::string_view key) const = 0;
};

}  // namespace murmurquill
