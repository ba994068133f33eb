#pragma once
// How growth milestones and registrations go out on the analytics channel: which growth events
// the channel takes, the event name and the ordered property set each carries, and the complete
// one-event batch body the growth store keeps until delivery.
//
// Contract
// 1. Six names are taken: the five "mq_…" milestones ("mq_first_real_dictation" goes out as
//    "first_real_dictation", the others keep their names) and "user_registered". Any other name
//    gives no body.
// 2. Property objects keep insertion order: a replaced member keeps its place, a new one is
//    appended. `growthEventProperties` is the milestone set; the attribution channel sends it too.
// 3. The body is compact JSON with non-ASCII text as UTF-8. Text that is not valid UTF-8 makes
//    `encodeGrowthEventBody` throw: a body the service would refuse is never stored.
// 4. The project key goes into the body only; nothing here logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill {

// The event name the analytics channel sends for a growth event name; none when not taken.
std::optional<std::string_view> growthEventWireName(std::string_view growthName);

nlohmann::ordered_json growthEventProperties(const GrowthEvent& event);

// The elapsed rule: with a reference after the epoch, "known" and the milliseconds since it, or
// "clock_anomaly" when the event happened before it; otherwise the status stays as it is.
void addElapsedStatus(nlohmann::ordered_json& properties, std::int64_t occurredAtMs, std::string_view statusKey,
                      std::string_view millisecondsKey, std::optional<std::int64_t> referenceMs);

// The common properties on an ordered object (see CommonEventProperties.h for the values).
void addCommonJsonProperties(nlohmann::ordered_json& properties, bool skipAppName);

// The one-event batch body for `event`; none when its name is not taken. Throws for invalid UTF-8.
std::optional<std::string> encodeGrowthEventBody(std::string_view projectKey, const GrowthEvent& event);

}  // namespace murmurquill
