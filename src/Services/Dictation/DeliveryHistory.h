#pragma once
// What a dictation's history row says about the delivery of its transcript: the row's outcome
// word and the metadata that tells whether the words landed, landed without proof, were only
// offered for copying by hand, or did not land at all. Until the delivery's own check has
// answered, the row says the delivery was interrupted (what stays true when nothing answers), so
// a row never claims a success the check did not find.

#include <string>
#include <string_view>

#include "Services/History/HistoryItem.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill {

namespace deliveryHistoryWords {
inline constexpr std::string_view outcomeKey = "delivery_outcome";
inline constexpr std::string_view verificationKey = "delivery_verification";
inline constexpr std::string_view evidenceKey = "delivery_evidence";
inline constexpr std::string_view failureKey = "delivery_failure_reason";

inline constexpr std::string_view delivered = "delivered";
inline constexpr std::string_view deliveredUnverified = "delivered_unverified";
inline constexpr std::string_view manualCopy = "manual_copy";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view interrupted = "interrupted";
inline constexpr std::string_view notAttempted = "not_attempted";
}  // namespace deliveryHistoryWords

struct DeliveryRowOutcome {
  std::string status;  // the row's outcome word: "success" only for text that reached the field
  HistoryMetadata metadata;
};

// The row's words for a delivery result: "delivered" when the field was read back holding the
// text, "delivered_unverified" (with the evidence that the target took the clipboard) when it was
// pasted without a readback that proves it, "manual_copy" when the text was only kept for the
// user to copy, "failed" otherwise; the last two with the failure's name.
DeliveryRowOutcome deliveryRowOutcome(const DeliveryResult& result);
// The word for how the delivery's check ended: "verified", "not_found" or "unavailable".
std::string_view deliveryVerificationWord(DeliveryVerification verification);
// A delivery that never reported: the attempt was interrupted (session locked, sleep, shutdown),
// or there was no delivery service to try.
DeliveryRowOutcome interruptedDeliveryRowOutcome();
DeliveryRowOutcome unattemptedDeliveryRowOutcome();

}  // namespace murmurquill
