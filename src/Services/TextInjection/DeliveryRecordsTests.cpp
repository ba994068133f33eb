#include "Services/TextInjection/DeliveryRecords.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

TEST(DeliveryRecords, DefaultsAndReasonNames) {
  EXPECT_EQ(insertionFailureReasonName(InsertionFailureReason::manualFieldSelectionRequired),
            "manual_field_selection_required");
  EXPECT_EQ(insertionFailureReasonName(InsertionFailureReason::documentReadUnavailable), "document_read_unavailable");
  EXPECT_EQ(insertionFailureReasonName(static_cast<InsertionFailureReason>(32)), "unknown");
  EXPECT_EQ(insertionFailureReasonName(static_cast<InsertionFailureReason>(-1)), "unknown");

  const FieldRead read;
  EXPECT_TRUE(read.complete);
  EXPECT_TRUE(read.text.empty());
  EXPECT_EQ(read.method, "uia_text_pattern");
  EXPECT_EQ(read.startedAt.time_since_epoch().count(), 0);
  EXPECT_FALSE(read.identity || read.selection);

  const ReadbackObservation observation;
  EXPECT_EQ(observation.verdict, ObservationVerdict::Unavailable);
  EXPECT_EQ(observation.reason, "baseline_unavailable");
  EXPECT_FALSE(observation.fieldRead || observation.confirmedText);
}

}  // namespace
}  // namespace murmurquill
