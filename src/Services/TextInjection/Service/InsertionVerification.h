#pragma once
// Checks that the text the service put into another application's field is really there: the
// delivery readback check against the field as it was before the insertion, the comparison rules
// of a read field with its baseline, and the mapping of a finished observation into the attempt's
// telemetry. Worker-thread code; keeps no state beyond one delivery.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Services/TargetInteraction/TargetInteraction.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"
#include "Services/TextInjection/Service/TextInjectionServiceImpl.h"

namespace murmurquill {

// True when `current` is `baseline` with `inserted` put in at one place, or, with a known selection
// of the baseline, with that selection replaced by `inserted` (line breaks compared by form).
bool readbackMatchesInsertion(std::u16string_view baseline, std::u16string_view current, std::u16string_view inserted,
                              const std::optional<std::pair<std::uint64_t, std::uint64_t>>& selection);

// The inputs and outputs of one delivery's readback (owned by the delivery, lent to the check).
struct DeliveryReadback {
  SessionId sessionId;
  std::u16string insertedText;
  std::optional<InsertionBaseline> baseline;
  std::optional<FieldRead> fieldBaseline;
  bool fieldBaselineUsable = false;
  IBoundDictationField* boundField = nullptr;
  std::optional<std::uint64_t> generationAtStart;
  bool unchangedIsConclusive = false;
  // The field text before the insertion (text before, selected text and text after the selection):
  // a read showing exactly this is a conclusive sign that the paste did not arrive.
  std::optional<std::u16string> expectedFieldText;
  bool publishReadbackEvents = false;

  ReadbackObservation observation;
  bool inputIntervened = false;
  bool unverifiable = false;
  std::optional<std::chrono::steady_clock::time_point> firstConclusiveAt;
  std::optional<std::string> changeNote;
};

// One pass of the delivery readback check; true when the observation is Matched.
bool checkDeliveryReadback(DeliveryReadback& readback, ITargetInteractionService& targets, const TargetSnapshot& target,
                           const std::function<void(const ReadbackObservation&)>& publish);

void applyVerificationVerdict(DeliveryTelemetry& telemetry, const ReadbackObservation& observation,
                              ObservationResult result, bool inputIntervened,
                              const std::optional<std::string>& changeNote);

}  // namespace murmurquill
