#pragma once
// The wire form of the analytics batch request: where it goes and what its body holds.
//
// Contract
// 1. `parseAnalyticsEndpoint` accepts only an https URL with a host; the path has its trailing
//    slashes removed and "/batch/" appended ("https://h" and "https://h/" post to "/batch/",
//    "https://h/ingest/" to "/ingest/batch/"). Query and fragment are ignored. Anything else is an
//    invalid endpoint, which leaves the client disabled.
// 2. `buildBatchBody` writes compact JSON by hand: {"api_key":…,"batch":[{"event","uuid",
//    "properties","timestamp"}…]}; "properties" begins with the element's distinct id and skips
//    a property of that name; doubles have exactly three decimals; strings are escaped byte by
//    byte, and a sequence that is not valid UTF-8 is written as U+FFFD (the service refuses a
//    whole batch for one such string).
// 3. `formatEventTimestamp` writes UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill {

struct AnalyticsEndpoint {
  std::u16string host;
  std::uint16_t port = 0;
  bool secure = true;
  std::u16string path;
  bool valid = false;
};

struct QueuedMetricEvent {
  MetricEvent event;
  std::string distinctId;
  std::string uuid;
  std::uint32_t attempts = 0;
};

enum class BatchSendResult { accepted = 0, retry = 1, rejected = 2 };

AnalyticsEndpoint parseAnalyticsEndpoint(std::string_view host);
// The endpoint as a URL for the HTTP layer ("https://host:port/path").
std::string analyticsEndpointUrl(const AnalyticsEndpoint& endpoint);

std::string buildBatchBody(std::string_view projectKey, const std::vector<QueuedMetricEvent>& events);
std::string formatEventTimestamp(std::chrono::system_clock::time_point at);
std::string escapeJsonText(std::string_view text);
// The text itself when it is valid UTF-8, otherwise with each broken sequence as U+FFFD.
std::string repairUtf8(std::string_view text);

// How an HTTP status classes: 2xx accepted; 408, 429 and 5xx retry; everything else rejected.
BatchSendResult classifyBatchStatus(long status);

}  // namespace murmurquill
