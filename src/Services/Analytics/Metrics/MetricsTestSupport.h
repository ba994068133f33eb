#pragma once
// A recording `IMetrics` for tests of services that report events: keeps every call, in order,
// under its own lock so services may report from their own threads.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill::testing {

class RecordingMetrics final : public IMetrics {
 public:
  void track(MetricEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  void identify(std::string userId, std::map<std::string, std::string> personProperties) override {
    std::lock_guard lock(mutex_);
    identified_.push_back(userId);
    identifications_.emplace_back(std::move(userId), std::move(personProperties));
  }
  void identify(std::string userId) override { identify(std::move(userId), {}); }
  void reset() override {
    std::lock_guard lock(mutex_);
    ++resets_;
  }
  void flush() override {}
  void flushAndWait(std::int64_t) override {}

  std::vector<MetricEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> identified() const {
    std::lock_guard lock(mutex_);
    return identified_;
  }
  // Each identify with its person properties (empty for the form without them).
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> identifications() const {
    std::lock_guard lock(mutex_);
    return identifications_;
  }
  int resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<MetricEvent> events_;
  std::vector<std::string> identified_;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> identifications_;
  int resets_ = 0;
};

}  // namespace murmurquill::testing
