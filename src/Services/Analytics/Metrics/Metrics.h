#pragma once
// The product-analytics sink every service reports to, and the event it takes.
//
// Contract
// 1. `IMetrics` is held by reference; the composition root owns the implementation. Every
//    operation may be called from any thread and never throws to its caller.
// 2. `MetricEvent::properties` is ordered by the byte values of its keys, which is the order the
//    batch body writes them in.
// 3. `occurredAt` starts as the time the event object was made; the code that builds the event
//    may set it to when the thing happened.
// 4. `NullMetrics` is what every holder gets while analytics are off: each call returns at once
//    and has no effect, so callers need no special case for it.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/Clock.h"

namespace murmurquill {

// Alternatives in this order; a default-made value is the boolean false.
using MetricValue =
    std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, std::map<std::string, std::string>>;

using MetricProperties = std::map<std::string, MetricValue>;

struct MetricEvent {
  std::string name;
  MetricProperties properties;
  std::chrono::system_clock::time_point occurredAt{std::chrono::milliseconds(platform::systemTimeMs())};
};

class IMetrics {
 public:
  virtual ~IMetrics() = default;
  virtual void track(MetricEvent event) = 0;
  // Person properties are dropped unless the implementation overrides this form.
  virtual void identify(std::string userId, std::map<std::string, std::string> personProperties) {
    (void)personProperties;
    identify(std::move(userId));
  }
  virtual void identify(std::string userId) = 0;
  virtual void reset() = 0;
  virtual void flush() = 0;
  virtual void flushAndWait(std::int64_t timeoutMilliseconds) = 0;
};

// One pair-capture event on its way to the analytics service. `distinctId` is the account scope of
// the signed-in account (the analytics identity the event belongs to); `environment` the service
// environment ("production" or "test"); `eventId` the event's UUID, the same each time one pair
// event is offered again, so the service can drop a repeat.
struct PairEvent {
  MetricEvent event;
  std::string distinctId;
  std::string environment;
  std::string eventId;
};

enum class PairDeliveryOutcome : std::uint32_t {
  queued = 0,
  unavailable = 1,
  identityMismatch = 2,
  queueFull = 3,
  invalid = 4
};

// The delivery channel of pair events: the analytics client, or a channel that drops everything
// and answers `unavailable`. Called from any thread; never throws.
class IPairEventTransport {
 public:
  virtual ~IPairEventTransport() = default;
  virtual PairDeliveryOutcome deliverPairEvent(PairEvent event) = 0;
};

class DisabledPairTransport final : public IPairEventTransport {
 public:
  PairDeliveryOutcome deliverPairEvent(PairEvent) override { return PairDeliveryOutcome::unavailable; }
};

class NullMetrics final : public IMetrics {
 public:
  void track(MetricEvent event) override;
  void identify(std::string userId, std::map<std::string, std::string> personProperties) override;
  void identify(std::string userId) override;
  void reset() override;
  void flush() override;
  void flushAndWait(std::int64_t timeoutMilliseconds) override;
};

}  // namespace murmurquill
