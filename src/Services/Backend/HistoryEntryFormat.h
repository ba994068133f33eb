#pragma once
// The backend's history entry payloads: the server entry returned by the feedback and text
// requests, its timestamps, and the hand-written metadata body of an entry update.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Services/History/HistoryItem.h"

namespace murmurquill {

// Parses `json` and reads the server entry into a history record. Throws when the text is not
// JSON, a required member is missing, or a member has the wrong type (the JSON library's errors),
// "Invalid JSON number" for an "id" or "word_count" whose whole part does not fit 64 bits,
// "Invalid UTF-8" for a text that is not UTF-8 and "Invalid History timestamp" for a bad
// "created_at".
HistoryItem parseHistoryEntry(std::string_view json);

// "%d-%d-%dT%d:%d:%d" read as UTC (fraction and zone suffix ignored), as 100-ns ticks since
// 1970-01-01. Throws std::runtime_error("Invalid History timestamp") for fewer than six fields,
// a field out of range, or a time before 1970.
std::int64_t parseHistoryTimestamp(std::string_view text);

// {"metadata":{"<name>":"<value>",...}} written compactly, every value a JSON string; control
// bytes, quotes and backslashes escaped, every other byte (UTF-8 included) copied unchanged.
std::string entryMetadataBody(const std::unordered_map<std::string, std::string>& fields);

}  // namespace murmurquill
