/*
 * Converts envelopes and the names of their cache files to text and back. The parsers return
 * nullopt on malformed input instead of throwing, so leftovers or foreign files can be passed to
 * them. The payload is carried as raw bytes and is not checked as JSON in either direction.
 */
#include "platform/crash/Envelope.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace murmurquill::platform::crash {
using nlohmann::json;

std::string serializeEnvelope(std::string_view eventId, std::string_view payload) {
  const json header = {{"event_id", std::string(eventId)}};
  // The length counts bytes, so a payload may itself contain line feeds.
  const json item = {{"length", payload.size()}, {"type", "event"}};
  // With the replace handler, invalid UTF-8 in the event id is substituted; the default handler
  // would throw.
  std::string out = header.dump(-1, ' ', false, json::error_handler_t::replace);
  out += '\n';
  out += item.dump();
  out += '\n';
  out.append(payload);
  out += '\n';
  return out;
}

std::optional<ParsedEnvelope> parseEnvelope(std::string_view text) {
  const auto firstEnd = text.find('\n');
  if (firstEnd == std::string_view::npos) return std::nullopt;
  const auto secondEnd = text.find('\n', firstEnd + 1);
  if (secondEnd == std::string_view::npos) return std::nullopt;
  // With exceptions off, bad JSON yields a discarded value, which the is_object test below
  // rejects.
  const json header = json::parse(text.substr(0, firstEnd), nullptr, false);
  const json item = json::parse(text.substr(firstEnd + 1, secondEnd - firstEnd - 1), nullptr, false);
  if (!header.is_object() || !item.is_object()) return std::nullopt;
  // Negative and fractional lengths are refused here, before the conversion to an unsigned
  // integer.
  if (!item.contains("length") || !item["length"].is_number_unsigned()) return std::nullopt;
  if (!item.contains("type") || !item["type"].is_string()) return std::nullopt;
  const auto length = item["length"].get<std::uint64_t>();
  const std::string_view rest = text.substr(secondEnd + 1);
  // Must come before the cut below, since substr throws when its start lies beyond the end.
  if (rest.size() < length) return std::nullopt;
  const std::string_view tail = rest.substr(length);
  // The final line feed may be absent, but more bytes, such as a second item, are refused.
  if (!(tail.empty() || tail == "\n")) return std::nullopt;
  ParsedEnvelope parsed;
  if (header.contains("event_id") && header["event_id"].is_string()) parsed.eventId = header["event_id"];
  parsed.itemType = item["type"].get<std::string>();
  parsed.payload = std::string(rest.substr(0, length));
  return parsed;
}

std::string cachedEnvelopeName(std::int64_t unixMs, unsigned retryCount, std::string_view eventId) {
  // Two digits are a minimum width: 3 becomes "03", while 100 keeps its three digits.
  return fmt::format("{}-{:02}-{}.envelope", unixMs, retryCount, eventId);
}

// Cuts at the first two dashes only, so the event id may contain more: "5000-02-ab-cd.envelope"
// gives 5000, 2 and "ab-cd".
std::optional<CachedEnvelopeName> parseCachedEnvelopeName(std::string_view name) {
  constexpr std::string_view suffix = ".envelope";
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
  name.remove_suffix(suffix.size());
  const auto dash1 = name.find('-');
  if (dash1 == std::string_view::npos || dash1 == 0) return std::nullopt;
  const auto dash2 = name.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) return std::nullopt;
  CachedEnvelopeName out;
  const auto ms = name.substr(0, dash1);
  const auto retry = name.substr(dash1 + 1, dash2 - dash1 - 1);
  // from_chars stops at the first character it cannot use, so the end pointer shows whether the
  // whole field was numeric.
  if (std::from_chars(ms.data(), ms.data() + ms.size(), out.unixMs).ptr != ms.data() + ms.size()) return std::nullopt;
  if (retry.empty() ||
      std::from_chars(retry.data(), retry.data() + retry.size(), out.retryCount).ptr != retry.data() + retry.size()) {
    return std::nullopt;
  }
  out.eventId = std::string(name.substr(dash2 + 1));
  if (out.eventId.empty()) return std::nullopt;
  return out;
}

}  // namespace murmurquill::platform::crash
