#pragma once
// Envelopes: the unit the crash-report client stores in its cache and sends. Three lines, each
// ended by a line feed:
//   {"event_id":"<uuid>"}
//   {"length":<payload bytes>,"type":"event"}
//   <payload>
// and the names of cached envelopes: "<ms since 1970>-<retry count, 2 digits>-<event id>.envelope".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::platform::crash {

std::string serializeEnvelope(std::string_view eventId, std::string_view payload);

struct ParsedEnvelope {
  std::string eventId;
  std::string itemType;
  std::string payload;
};
// nullopt when the text is not one envelope with one item whose length matches its payload.
std::optional<ParsedEnvelope> parseEnvelope(std::string_view text);

std::string cachedEnvelopeName(std::int64_t unixMs, unsigned retryCount, std::string_view eventId);

struct CachedEnvelopeName {
  std::int64_t unixMs = 0;
  unsigned retryCount = 0;
  std::string eventId;
};
std::optional<CachedEnvelopeName> parseCachedEnvelopeName(std::string_view fileName);

}  // namespace murmurquill::platform::crash
