/*
 * Turns the launcher's JSON context into event properties, but only when it was written for this
 * very process. Control runs from the environment reader to the function taking the three values,
 * and on to a parser that either returns an empty map for a context meant for someone else or
 * throws for a malformed one. The middle function turns such a throw into an empty map too, so the
 * helpers can throw freely. Once a context is accepted, its ids and web values are checked one by
 * one, and a bad one is left out without losing the others.
 */
#include "Services/Analytics/Client/LaunchContext.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Services/Analytics/Client/CommonEventProperties.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 6> kWebKeys{"web_distinct_id",  "web_utm_source", "web_utm_medium",
                                                   "web_utm_campaign", "web_utm_term",   "web_utm_content"};

// The size limit counts bytes, and text outside ASCII fails because its bytes match none of the
// accepted ranges.
bool isContextToken(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '\\';
    if (!ok) return false;
  }
  return true;
}

// Returns a reference into the given object, so that object must outlive the result. A missing key
// throws, which ends up as an empty property map for the whole context.
const Json& member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw std::runtime_error(std::string("launch_context_missing_") + key);
  return *found;
}

// The launcher writes its pid as a number; the low 32 bits of its integer part are what the
// environment variable holds.
std::string pidText(const Json& value) {
  std::int64_t whole = 0;
  if (value.is_boolean()) {
    whole = value.get<bool>() ? 1 : 0;
  } else if (value.is_number_integer()) {
    whole = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // Converting a double outside the 64-bit integer range is undefined, as is converting NaN or
    // infinity, so these never reach the cast below. The limit sits a little under the largest
    // value, about 9.223e18.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::string();
    whole = static_cast<std::int64_t>(std::trunc(d));
  } else {
    throw std::runtime_error("launch_context_launcher_pid");
  }
  // Going through unsigned types makes the cut to 32 bits well defined for negative input too:
  // 1234.9 gives "1234", 4294968530 (2^32 + 1234) also gives "1234", and -1 gives "4294967295".
  return std::to_string(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

}  // namespace

bool isValidLaunchContextValue(std::string_view key, std::string_view value) {
  if (value.empty() || value.size() > 200) return false;
  for (const char c : value) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be taken for a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (key == "web_distinct_id") {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
  }
  return platform::isWellFormedUtf8(value);
}

namespace {

MetricProperties readContext(const std::optional<std::string>& installContext,
                             const std::optional<std::string>& launcherPid,
                             const std::optional<std::string>& runtimeJob) {
  MetricProperties out;
  if (!installContext || installContext->empty()) return out;
  // The last two arguments ask for an exception on bad JSON and for comments to count as errors.
  const Json context = Json::parse(*installContext, nullptr, true, false);
  if (!context.is_object()) throw std::runtime_error("launch_context_not_object");
  const Json& schema = member(context, "schemaVersion");
  // The number may be written as 1 or 1.0. Another version, or a schema that is not a number,
  // means "not for us" and returns the empty map without an error.
  if (!(schema.is_number() && schema == 1)) return out;
  if (pidText(member(context, "launcherPid")) != launcherPid.value_or(std::string())) return out;
  const Json& runId = member(context, "app_run_id");
  // The run id must equal the job this process was started for. An unset or empty job never
  // matches, so a context left over from another run is not picked up.
  if (!runtimeJob || runtimeJob->empty() || !runId.is_string() || runId.get<std::string>() != *runtimeJob) {
    return out;
  }
  // The run id has already matched but must still pass the token check to be copied, so an
  // accepted context can lack "app_run_id".
  for (const char* key : {"install_flow_id", "attempt_id", "app_run_id"}) {
    const auto found = context.find(key);
    if (found != context.end() && found->is_string() && isContextToken(found->get<std::string>())) {
      out[key] = found->get<std::string>();
    }
  }
  std::string trigger = "unknown";
  if (const auto found = context.find("launch_trigger"); found != context.end()) {
    // Unlike the ids and web values, a trigger of the wrong type rejects the whole context. A
    // missing one or an unlisted word only becomes "unknown".
    if (!found->is_string()) throw std::runtime_error("launch_context_launch_trigger");
    trigger = found->get<std::string>();
  }
  out["launch_trigger"] = isLaunchTrigger(trigger) ? trigger : std::string("unknown");
  for (const auto key : kWebKeys) {
    const auto found = context.find(key);
    if (found != context.end() && found->is_string() && isValidLaunchContextValue(key, found->get<std::string>())) {
      out[std::string(key)] = found->get<std::string>();
    }
  }
  return out;
}

}  // namespace

MetricProperties readLaunchContextProperties(const std::optional<std::string>& installContext,
                                             const std::optional<std::string>& launcherPid,
                                             const std::optional<std::string>& runtimeJob) {
  // The context is written by another process; a malformed one must not take the run's analytics
  // down with it, so it counts as no context, as the launcher's own reader treats it.
  try {
    return readContext(installContext, launcherPid, runtimeJob);
  } catch (const std::exception&) {
    return {};
  }
}

MetricProperties readLaunchContextFromEnvironment() {
  return readLaunchContextProperties(platform::environmentVariable("MURMURQUILL_INSTALL_CONTEXT"),
                                     platform::environmentVariable("MURMURQUILL_LAUNCHER_PID"),
                                     platform::environmentVariable("MURMURQUILL_RUNTIME_JOB"));
}

}  // namespace murmurquill
