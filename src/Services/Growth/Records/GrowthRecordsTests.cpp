/*
 * Checks that codes 0 to 5 read back as their own outcomes and that the values tried outside that
 * range become unknown, in the code reader, the normalizer and the name lookup.
 */
#include "Services/Growth/Records/GrowthRecords.h"

#include <gtest/gtest.h>

#include <string_view>

namespace murmurquill {
namespace {

TEST(GrowthDeliveryOutcome, CodesOutsideTheNamedOnesReadAsUnknown) {
  struct Case {
    std::string_view name;
    std::int32_t code;
    GrowthDeliveryOutcome expected;
  };
  const Case cases[] = {
      {"accepted", 0, GrowthDeliveryOutcome::accepted},
      {"retry", 1, GrowthDeliveryOutcome::retry},
      {"deferred", 2, GrowthDeliveryOutcome::deferred},
      {"unknown", 3, GrowthDeliveryOutcome::unknown},
      {"rejected", 4, GrowthDeliveryOutcome::rejected},
      {"installation changed", 5, GrowthDeliveryOutcome::installationChanged},
      {"one past the last", 6, GrowthDeliveryOutcome::unknown},
      {"negative", -1, GrowthDeliveryOutcome::unknown},
      {"largest", 0x7fffffff, GrowthDeliveryOutcome::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(growthDeliveryOutcomeFromCode(c.code), c.expected);
    // The enum has a fixed underlying type, so casting 6 or -1 to it is well defined and the
    // normalizer receives that very value.
    EXPECT_EQ(normalizeGrowthDeliveryOutcome(static_cast<GrowthDeliveryOutcome>(c.code)), c.expected);
  }
  EXPECT_EQ(growthDeliveryOutcomeName(static_cast<GrowthDeliveryOutcome>(17)), "unknown");
}

}  // namespace
}  // namespace murmurquill
