#pragma once
// What may leave the program: the catalogue of analytics events, the properties each may carry,
// and the values each property may hold.
//
// Contract
// 1. `filterAnalyticsEvent` returns no value for an event whose name is in no table; otherwise the
//    event with only the allowed properties whose values pass `isAllowedPropertyValue` (non-finite
//    doubles never pass). Lifecycle events also keep the launch properties; "app_first_launch"
//    keeps "is_new_installation".
// 2. Pair telemetry names ("pair_closed" and the others of `isPairEventName`) are refused here:
//    they reach the service only through pair delivery, whose own filter decides.
// 3. Page addresses of the dictation and fallback events never leave unchecked: the source page
//    properties go through `sanitizeSourcePageProperties` (an address stays only as the sanitiser
//    itself would write it, with a status and failure reason that agree), and "target_page_host"
//    / "…_route" stay only when `isAllowedPageAddress` accepts them. `collapse` is the configured
//    collapse list of page-address sanitising; absent, the shipped one.
// 4. The tables are built once, thread-safely, and only read afterwards.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Pairs/Vocabulary/PairEventFilter.h"

namespace murmurquill {

std::optional<MetricEvent> filterAnalyticsEvent(MetricEvent event);
std::optional<MetricEvent> filterAnalyticsEvent(MetricEvent event, std::optional<SourcePageCollapseList> collapse);
const std::set<std::string, std::less<>>* allowedEventProperties(std::string_view eventName);
bool isAllowedPropertyValue(std::string_view eventName, std::string_view propertyName, const MetricValue* value);
bool isLifecycleEvent(std::string_view eventName);
// Removes the properties that can carry what the user said, typed or named: "transcript" of the
// two onboarding voice events, "auth_email" of "account", "console_log" of "windows_update", and
// the free-text error and the device names of the dictation events.
void removeUserContentProperties(MetricEvent& event);

}  // namespace murmurquill
