/*
 * Reads a server history entry from JSON text into a HistoryItem and builds the JSON body that
 * carries metadata fields the other way. An entry is parsed whole, then its members are read in
 * turn through the numeric helpers and the timestamp parser. Metadata is flattened to strings
 * before the transcription status is settled, because a metadata value can override the status
 * derived from the entry itself. Failures leave as exceptions, so a caller gets a complete item or
 * none, and no state is kept between calls.
 */
#include "Services/Backend/HistoryEntryFormat.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Services/Backend/BackendConventions.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "Services/Foundation/Text/JsonStringEscape.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

[[noreturn]] void invalidTimestamp() { throw std::runtime_error("Invalid History timestamp"); }

// The number of a required numeric member; a member of another type is the library's type error.
double requiredNumber(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!value.is_number())
    throw Json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
  return value.get<double>();
}

std::int64_t requiredInteger(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!value.is_number())
    throw Json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
  // A fraction is truncated; a number beyond 64 bits fails the entry instead of converting out of
  // range.
  return truncatedInt64(value);
}

// Null, array and object members match no branch and are dropped, so a key absent from the result
// may still have been in the payload.
HistoryMetadata metadataFromJson(const Json& value) {
  HistoryMetadata out;
  if (!value.is_object()) return out;
  for (const auto& [key, member] : value.items()) {
    if (member.is_string()) {
      out[key] = member.get<std::string>();
    } else if (member.is_boolean()) {
      out[key] = member.get<bool>() ? "true" : "false";
    } else if (member.is_number_unsigned()) {
      // Tested before is_number_integer, which is true for unsigned values too:
      // 18446744073709551615 read there as int64 would print as -1.
      out[key] = std::to_string(member.get<std::uint64_t>());
    } else if (member.is_number_integer()) {
      out[key] = std::to_string(member.get<std::int64_t>());
    } else if (member.is_number_float()) {
      // The largest double prints 309 digits before the point; with sign, point and six decimals
      // that is 317 characters, so no finite value is cut off.
      char text[512];
      std::snprintf(text, sizeof text, "%f", member.get<double>());
      out[key] = text;
    }
  }
  return out;
}

}  // namespace

std::int64_t parseHistoryTimestamp(std::string_view text) {
  const std::string copy(text);  // sscanf needs a terminated string
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The count proves only the shape, since %d also takes signs and any number of digits.
  // "2024-01-01T00:00" converts five fields and fails here.
  if (std::sscanf(copy.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) {
    invalidTimestamp();
  }
  using namespace std::chrono;
  // The lower bounds on month and day must hold before the casts to unsigned below. Years 1601 to
  // 1969 pass here and are refused once the seconds turn out negative.
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || day < 1) {
    invalidTimestamp();
  }
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // Settles the upper limit of the day by month and leap year: 2024-02-29 passes, 2023-02-29 does
  // not.
  if (!date.ok()) invalidTimestamp();
  const std::int64_t seconds =
      sys_days{date}.time_since_epoch().count() * std::int64_t{86400} + hour * 3600 + minute * 60 + second;
  if (seconds < 0) invalidTimestamp();
  // Cannot overflow: year 30827 gives about 9.11e11 seconds, so 9.11e18 ticks, below the int64
  // maximum of about 9.22e18.
  return seconds * 10'000'000;
}

HistoryItem parseHistoryEntry(std::string_view json) {
  const Json object = Json::parse(json.begin(), json.end());
  HistoryItem item;
  // Being the first member read, this also refuses valid JSON that is not an object, such as [],
  // because at() throws on it.
  const std::int64_t id = requiredInteger(object, "id");
  item.serverEntryId = id;
  item.id = "server:" + std::to_string(id);
  item.audioId = object.at("audio_id").get<std::string>();
  item.text = platform::utf8ToUtf16OrThrow(object.at("text").get<std::string>());
  // Optional, but a member that is present must be a number: null fails the entry.
  if (object.contains("word_count")) {
    const std::int64_t words = requiredInteger(object, "word_count");
    item.wordCount = words < 1 ? 0 : words;
  }
  item.flow = object.at("space").get<std::string>();
  item.language = object.at("language").get<std::string>();
  const double duration = requiredNumber(object, "duration_sec");
  item.durationSeconds = duration > 0 ? duration : 0.0;
  item.status = object.at("status").get<std::string>();
  item.source = object.at("source").get<std::string>();
  if (object.contains("metadata")) {
    const Json& metadata = object.at("metadata");
    if (!metadata.is_object()) {
      throw Json::type_error::create(302, std::string("type must be object, but is ") + metadata.type_name(),
                                     &metadata);
    }
    item.metadata = metadataFromJson(metadata);
  }
  item.createdAt = parseHistoryTimestamp(object.at("created_at").get<std::string>());

  // Only these two texts are told apart; every other status, known or not, counts as completed.
  if (item.status == "pending") {
    item.transcriptionStatus = HistoryTranscriptionStatus::pendingRetry;
  } else if (item.status == "failed") {
    item.transcriptionStatus = HistoryTranscriptionStatus::failedPermanent;
  } else {
    item.transcriptionStatus = HistoryTranscriptionStatus::completed;
  }
  // Runs after the derivation above so that a recognised text wins. failedRetryable can come only
  // from here, and other texts leave the derived value.
  if (const auto it = item.metadata.find("transcription_status"); it != item.metadata.end()) {
    if (it->second == "pendingRetry") item.transcriptionStatus = HistoryTranscriptionStatus::pendingRetry;
    if (it->second == "failedRetryable") item.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
    if (it->second == "failedPermanent") item.transcriptionStatus = HistoryTranscriptionStatus::failedPermanent;
  }
  if (const auto it = item.metadata.find("transcription_error"); it != item.metadata.end()) {
    item.transcriptionError = it->second;
  }
  if (const auto it = item.metadata.find("transcription_error_key"); it != item.metadata.end()) {
    item.transcriptionErrorKey = it->second;
  }
  return item;
}

// Fields come out in the map's unspecified order, so two bodies with equal fields may differ as
// text.
std::string entryMetadataBody(const std::unordered_map<std::string, std::string>& fields) {
  std::string body = "{\"metadata\":{";
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) body.push_back(',');
    first = false;
    body.push_back('"');
    appendJsonEscaped(body, name);
    body += "\":\"";
    appendJsonEscaped(body, value);
    body.push_back('"');
  }
  body += "}}";
  return body;
}

}  // namespace murmurquill
