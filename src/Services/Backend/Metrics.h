#pragma once
// The analytics sink as the backend client uses it: one event with a name, properties and the
// time it was built. Product analytics implements `IMetrics`; this header holds only what the
// backend client hands to it.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace murmurquill {

using MetricValue = std::variant<std::string, std::int64_t, bool>;

struct MetricEvent {
  std::string name;
  std::map<std::string, MetricValue> properties;
  std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
};

class IMetrics {
 public:
  virtual ~IMetrics() = default;
  // Must not throw: callers call it where an exception would end the process.
  virtual void track(MetricEvent event) = 0;
};

}  // namespace murmurquill
