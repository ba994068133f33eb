/*
 * Maps a delivery outcome to a fixed name, normalizing first so that a value outside the enum,
 * such as 17, reads as unknown; the views point to string literals and never dangle.
 */
#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill {

std::string_view growthDeliveryOutcomeName(GrowthDeliveryOutcome outcome) noexcept {
  switch (normalizeGrowthDeliveryOutcome(outcome)) {
    case GrowthDeliveryOutcome::accepted:
      return "accepted";
    case GrowthDeliveryOutcome::retry:
      return "retry";
    case GrowthDeliveryOutcome::deferred:
      return "deferred";
    case GrowthDeliveryOutcome::unknown:
      return "unknown";
    case GrowthDeliveryOutcome::rejected:
      return "rejected";
    case GrowthDeliveryOutcome::installationChanged:
      return "installationChanged";
  }
  return "unknown";
}

}  // namespace murmurquill
