/*
 * Stamps an event's property map with the sender's identity, platform and versions, and tests
 * launch trigger words against a fixed, case-sensitive list.
 */
#include "Services/Analytics/Client/CommonEventProperties.h"

#include <fmt/format.h>

#include <array>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/sysinfo/SystemIdentity.h"

namespace murmurquill {

void addCommonProperties(MetricProperties& properties, bool skipAppName) {
  if (!skipAppName) properties["app_name"] = std::string("MurmurQuill");
  properties["app_platform"] = std::string("murmurquill_windows");
  properties["platform"] = std::string("windows");
  // A version already in the map is kept, so an event can report one other than the running
  // program's, while the platform and system keys around it are overwritten.
  if (properties.find("app_version") == properties.end()) {
    properties["app_version"] = std::string(applicationVersion());
  }
  properties["os_version"] = osVersionText();
}

std::string osVersionText() {
  const auto version = platform::sysinfo::operatingSystemVersion();
  if (!version) return "unknown";
  return fmt::format("{}.{}.{}", version->major, version->minor, version->build);
}

bool isLaunchTrigger(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kWords{"installer", "user", "startup", "update", "unknown"};
  for (const auto word : kWords) {
    if (text == word) return true;
  }
  return false;
}

}  // namespace murmurquill
