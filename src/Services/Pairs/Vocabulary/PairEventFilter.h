#pragma once
// Whether a pair-capture event may leave the machine, and in which form: for each of the five pair
// events the keys it may carry, the kind and size of each value, the names a named value may take
// (PairVocabulary.h) and the properties that must agree. Keys an event may not carry are removed;
// a carried property that breaks its rule refuses the whole event. Pure and stateless; any thread.
//
// Texts must be valid UTF-8 and are measured in grapheme clusters (ICU): "note" 500, "pre_context"
// and "post_context" 40, "t0", "t1", "t0_initial" and "t1_window" 2000, any other text 512.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Pairs/Vocabulary/SourcePageAddress.h"

namespace murmurquill {

// "pair_capture_diagnostic", "pair_closed", "pair_capture_skipped", "pair_left_app_return" and
// "pair_flagged", compared exactly.
bool isPairEventName(std::string_view name);
// The common properties, or the event's own allow-list; any other name gets "pair_closed"'s.
bool isAllowedPairEventProperty(std::string_view eventName, std::string_view key);
// The event with only its allowed properties, or nothing when it is refused. Name and time are
// never changed. Page addresses of a skipped capture are sanitised with `collapse` (the shipped
// collapse list when absent).
std::optional<MetricEvent> filterPairEventProperties(MetricEvent event);
std::optional<MetricEvent> filterPairEventProperties(MetricEvent event, SourcePageCollapseList collapse);

// Absent passes unless `required`; present must be a text among `names`.
bool propertyHasAllowedValue(const MetricProperties& properties, std::string_view key,
                             std::span<const std::string_view> names, bool required);
bool hasNonEmptyTextProperty(const MetricProperties& properties, std::string_view key);
std::optional<std::string> textProperty(const MetricProperties& properties, std::string_view key);

}  // namespace murmurquill
