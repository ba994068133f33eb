/*
 * Builds the JSON batch body for one growth event. encodeGrowthEventBody looks the name up first
 * and gives nothing for a name the table lacks; otherwise it picks the registration or the
 * milestone property set, lays the common properties over it, adds the account and wraps the
 * result in a one-item batch. The work is done on ordered JSON objects, so the order of the
 * assignments is the order of the members on the wire, and moving a line changes the body.
 */
#include "Services/Analytics/Client/GrowthEventEncoding.h"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "Services/Analytics/Client/BatchBody.h"
#include "Services/Analytics/Client/CommonEventProperties.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"

namespace murmurquill {
namespace {

using Ordered = nlohmann::ordered_json;

// Lookups compare the left column alone, so "first_real_dictation" is itself not taken. A name
// added here gets a body with the milestone properties, since the registration set is chosen by
// the exact name "user_registered".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWireNames{{
    {"mq_first_real_dictation", "first_real_dictation"},
    {"mq_real_dictation_5", "mq_real_dictation_5"},
    {"mq_first_real_edit", "mq_first_real_edit"},
    {"mq_first_dictionary_saved", "mq_first_dictionary_saved"},
    {"mq_first_dictionary_applied", "mq_first_dictionary_applied"},
    {"user_registered", "user_registered"},
}};

Ordered registrationProperties(const GrowthEvent& event) {
  Ordered p = Ordered::object();
  p["platform"] = "windows";
  p["environment"] = event.environment;
  p["app_version"] = event.appVersion;
  p["installation_id"] = event.installationId;
  p["occurred_at_ms"] = event.occurredAtMs;
  p["auth_method"] = event.authMethod;
  p["status"] = "success";
  return p;
}

}  // namespace

std::optional<std::string_view> growthEventWireName(std::string_view growthName) {
  for (const auto& [name, wire] : kWireNames) {
    if (name == growthName) return wire;
  }
  return std::nullopt;
}

void addElapsedStatus(Ordered& properties, std::int64_t occurredAtMs, std::string_view statusKey,
                      std::string_view millisecondsKey, std::optional<std::int64_t> referenceMs) {
  // Zero and negative references count as absent and leave the status the caller put there. Past
  // this check and the next, 0 < reference <= occurred, so the subtraction can neither overflow
  // nor go negative: 1000000 against 999300 gives 700, and equal times give "known" with 0.
  if (!referenceMs || *referenceMs <= 0) return;
  if (occurredAtMs < *referenceMs) {
    properties[std::string(statusKey)] = "clock_anomaly";
    return;
  }
  properties[std::string(statusKey)] = "known";
  properties[std::string(millisecondsKey)] = occurredAtMs - *referenceMs;
}

Ordered growthEventProperties(const GrowthEvent& event) {
  Ordered p = Ordered::object();
  p["platform"] = "windows";
  p["environment"] = event.environment;
  p["app_version"] = event.appVersion;
  p["operation_id"] = event.operationId;
  p["occurred_at_ms"] = event.occurredAtMs;
  p["counting_scope"] = "account_windows_installation";
  p["rule_version"] = 1;
  p["history_status"] = "complete";
  p["confirmation"] = event.confirmation == 0 ? "verified" : "unverified";
  // Code 1 gives "unverified" with "observed", 2 gives "unverified" with "unobservable"; 0 and
  // unlisted codes both read "not_required" here, but 0 alone is "verified".
  p["clipboard_read"] = event.confirmation == 1   ? "observed"
                        : event.confirmation == 2 ? "unobservable"
                                                  : "not_required";
  p["installation_id"] = event.installationId;
  // Both statuses are placed before either helper call, so the milliseconds are appended after the
  // pair, and a missing reference leaves "unknown" standing.
  p["registration_elapsed_status"] = "unknown";
  p["first_visit_elapsed_status"] = "unknown";
  addElapsedStatus(p, event.occurredAtMs, "registration_elapsed_status", "registration_elapsed_ms",
                   event.registeredAtMs);
  addElapsedStatus(p, event.occurredAtMs, "first_visit_elapsed_status", "first_visit_elapsed_ms", event.firstVisitMs);
  return p;
}

void addCommonJsonProperties(Ordered& properties, bool skipAppName) {
  if (!skipAppName) properties["app_name"] = "MurmurQuill";
  properties["app_platform"] = "murmurquill_windows";
  properties["platform"] = "windows";
  // Both growth property sets already carry a version, so for them the running build's version is
  // not used.
  if (!properties.contains("app_version")) properties["app_version"] = std::string(applicationVersion());
  properties["os_version"] = osVersionText();
}

std::optional<std::string> encodeGrowthEventBody(std::string_view projectKey, const GrowthEvent& event) {
  const auto wireName = growthEventWireName(event.name);
  if (!wireName) return std::nullopt;
  Ordered properties = event.name == "user_registered" ? registrationProperties(event) : growthEventProperties(event);
  addCommonJsonProperties(properties, false);
  properties["app_version"] = event.appVersion;
  // Done on the finished set so that one check serves milestones and registrations;
  // growthEventProperties called directly still returns the empty id.
  if (event.installationId.empty()) properties.erase("installation_id");
  properties["distinct_id"] = event.account;

  Ordered item = Ordered::object();
  item["event"] = std::string(*wireName);
  item["uuid"] = event.eventId;
  item["timestamp"] = formatEventTimestamp(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(event.occurredAtMs))));
  item["properties"] = std::move(properties);
  Ordered body = Ordered::object();
  body["api_key"] = std::string(projectKey);
  body["batch"] = Ordered::array({std::move(item)});
  // The default error handler refuses invalid UTF-8: the growth store turns that into a failed
  // fact instead of keeping a body the service would reject.
  return body.dump();
}

}  // namespace murmurquill
