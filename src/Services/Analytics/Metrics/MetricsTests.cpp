/*
 * Pins the default metric value, the inert null sink and the base class's fallback from the
 * two-argument identify to the one-argument one.
 */
#include <gtest/gtest.h>

#include "Services/Analytics/Metrics/Metrics.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {
namespace {

// A variant value-initialises its first alternative, so moving bool from first place would break
// this.
TEST(MetricValue, DefaultIsBooleanFalse) {
  const MetricValue value;
  ASSERT_TRUE(std::holds_alternative<bool>(value));
  EXPECT_FALSE(std::get<bool>(value));
}

TEST(NullMetrics, AcceptsEveryCallWithoutEffectOrDelay) {
  NullMetrics metrics;
  IMetrics& sink = metrics;
  sink.track(MetricEvent{"app_opened", {{"x", std::string("y")}}});
  sink.identify("user", {{"k", "v"}});
  sink.identify("user");
  sink.reset();
  sink.flush();
  const auto before = platform::realSteadyNow();
  sink.flushAndWait(60'000);
  sink.flushAndWait(-1);
  // Five seconds leaves room for a slow machine yet stays far below the 60000 ms timeout passed
  // above.
  EXPECT_LT(platform::realSteadyNow() - before, std::chrono::seconds(5))
      << "flushAndWait on the null sink must not wait for its timeout";
}

// Overriding one identify hides the other overload by name; the using-declaration keeps both
// callable on this type.
class OneArgumentIdentify final : public IMetrics {
 public:
  void track(MetricEvent) override {}
  using IMetrics::identify;
  void identify(std::string userId) override { seen.push_back(std::move(userId)); }
  void reset() override {}
  void flush() override {}
  void flushAndWait(std::int64_t) override {}
  std::vector<std::string> seen;
};

TEST(IMetrics, DefaultTwoArgumentIdentifyForwardsTheUserAndDropsProperties) {
  OneArgumentIdentify metrics;
  IMetrics& sink = metrics;
  sink.identify("user-1", {{"email", "a@b"}});
  EXPECT_EQ(metrics.seen, std::vector<std::string>{"user-1"});
}

}  // namespace
}  // namespace murmurquill
