/*
 * Turns a configured host into an endpoint, queued events into the JSON body posted there, and the
 * returned status into a result. The body is assembled by hand, and its variable text goes through
 * appendQuoted, which repairs broken UTF-8 before escaping it. The functions share no state, so
 * their order of calls is free.
 */
#include "Services/Analytics/Client/BatchBody.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "Services/Foundation/Text/JsonStringEscape.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"

namespace murmurquill {
namespace {

// Expects raw text; passing text that is already escaped would escape it twice.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  out += escapeJsonText(text);
  out += '"';
}

void writePropertyValue(std::string& out, const MetricValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, double>) {
          // The property filter removes non-finite doubles before events are queued; a stray one
          // is written as null so the body stays valid JSON.
          if (std::isfinite(v)) {
            // Fixed notation with three decimals, so 2.0 gives 2.000 and 0.0004 gives 0.000.
            out += fmt::format("{:.3f}", v);
          } else {
            out += "null";
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          appendQuoted(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            appendQuoted(out, v[i]);
          }
          out += ']';
        } else {
          // What remains is the map of strings. A new alternative in MetricValue would also land
          // here, so it needs its own branch above.
          out += '{';
          bool first = true;
          for (const auto& [key, text] : v) {
            if (!first) out += ',';
            first = false;
            appendQuoted(out, key);
            out += ':';
            appendQuoted(out, text);
          }
          out += '}';
        }
      },
      value);
}

}  // namespace

AnalyticsEndpoint parseAnalyticsEndpoint(std::string_view host) {
  // Starts out invalid and is marked valid as the last step, so each early return below reports an
  // unusable host.
  AnalyticsEndpoint endpoint;
  if (host.empty()) return endpoint;
  const std::optional<std::u16string> wide = platform::utf8ToUtf16(host);
  if (!wide) return endpoint;  // not a usable host: the endpoint stays invalid
  platform::http::UrlComponents parts;
  if (!platform::http::crackUrl(*wide, parts) || !parts.secure || parts.scheme != u"https" || parts.host.empty()) {
    return endpoint;
  }
  endpoint.host = parts.host;
  // A port of 0 is taken to mean that the URL named none.
  endpoint.port = parts.port ? parts.port : 443;
  endpoint.secure = true;
  std::u16string path = parts.path;
  while (!path.empty() && path.back() == u'/') path.pop_back();
  // The path no longer ends in a slash here: "/ingest///" has become "/ingest" and "/" has become
  // empty, so exactly one slash comes before "batch".
  endpoint.path = path + u"/batch/";
  endpoint.valid = true;
  return endpoint;
}

std::string analyticsEndpointUrl(const AnalyticsEndpoint& endpoint) {
  // A valid endpoint's parts came from UTF-8 (parseAnalyticsEndpoint), so they convert back.
  const std::string host = platform::utf16ToUtf8OrThrow(endpoint.host);
  const bool literalV6 = host.find(':') != std::string::npos;
  return fmt::format("https://{}{}{}:{}{}", literalV6 ? "[" : "", host, literalV6 ? "]" : "", endpoint.port,
                     platform::utf16ToUtf8OrThrow(endpoint.path));
}

std::string repairUtf8(std::string_view text) {
  if (platform::isWellFormedUtf8(text)) return std::string(text);
  // The JSON library's replacing writer puts U+FFFD where a sequence is broken; reading its
  // output back gives the repaired text.
  const nlohmann::json value = std::string(text);
  // The -1 asks for compact output, and the false keeps valid non-ASCII characters as they are
  // instead of escaping them.
  return nlohmann::json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).get<std::string>();
}

std::string escapeJsonText(std::string_view input) {
  // One broken string would make the service refuse the whole batch of up to 20 events.
  std::string out;
  appendJsonEscaped(out, repairUtf8(input));
  return out;
}

std::string formatEventTimestamp(std::chrono::system_clock::time_point at) {
  // 100-ns ticks, as the stored events count them; floor division keeps pre-1970 times sane.
  const std::int64_t ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(at.time_since_epoch())
          .count();
  const std::int64_t seconds = ticks / 10000000;
  // Total milliseconds less those of the whole seconds: 17,726,007,670,890,000 ticks give
  // 1,772,600,767 s and 89 ms, printed as .089.
  const std::int64_t millis = ticks / 10000 - seconds * 1000;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Fills the local tm in UTC, with no static buffer shared between threads.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03}Z", text, millis < 0 ? 0 : millis);
}

std::string buildBatchBody(std::string_view projectKey, const std::vector<QueuedMetricEvent>& events) {
  std::string out = "{\"api_key\":";
  appendQuoted(out, projectKey);
  out += ",\"batch\":[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& item = events[i];
    // Written before each element but the first, so an empty list gives a valid empty array.
    if (i) out += ',';
    out += "{\"event\":";
    appendQuoted(out, item.event.name);
    out += ",\"uuid\":";
    appendQuoted(out, item.uuid);
    // With distinct_id always written first, each property below can put a comma before itself
    // without a check.
    out += ",\"properties\":{\"distinct_id\":";
    appendQuoted(out, item.distinctId);
    for (const auto& [key, value] : item.event.properties) {
      // Already written from the queued item; a second one would give the object a duplicate key.
      if (key == "distinct_id") continue;
      out += ',';
      appendQuoted(out, key);
      out += ':';
      writePropertyValue(out, value);
    }
    out += "},\"timestamp\":";
    appendQuoted(out, formatEventTimestamp(item.event.occurredAt));
    out += '}';
  }
  out += "]}";
  return out;
}

BatchSendResult classifyBatchStatus(long status) {
  if (status >= 200 && status <= 299) return BatchSendResult::accepted;
  // There is no upper bound, so a status of 600 or more counts as retry too.
  if (status == 408 || status == 429 || status >= 500) return BatchSendResult::retry;
  return BatchSendResult::rejected;
}

}  // namespace murmurquill
