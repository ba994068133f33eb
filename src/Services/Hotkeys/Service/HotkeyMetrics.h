#pragma once
// The analytics sink the recording hotkey service reports to. Kept to what the service sends, so
// the service does not depend on the analytics client; the composition root adapts the product
// analytics client to it.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace murmurquill {

// A property value: text, integer, boolean, or an object of text values (person properties).
using HotkeyMetricValue = std::variant<std::string, std::int64_t, bool, std::map<std::string, std::string>>;

struct HotkeyMetricEvent {
  std::string name;
  std::map<std::string, HotkeyMetricValue> properties;
  std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
};

class IHotkeyMetrics {
 public:
  virtual ~IHotkeyMetrics() = default;
  // Queues one event; any thread; must not throw.
  virtual void track(HotkeyMetricEvent event) = 0;
};

}  // namespace murmurquill
