/*
 * Turns JSON from the dictionary API and the cache file into records, and records into JSON. A
 * reply body is first parsed into a JSON value, which then goes to the reader for that kind of
 * reply; the readers for lists, learned items and saves all build their entries through the same
 * entry parser. The readers return a record only after its checks have passed, so a caller gets a
 * complete result or an exception, not a partly filled one.
 */
#include "Services/Dictionary/DictionaryReplies.h"

#include <nlohmann/json.hpp>

#include "Services/Backend/BackendConventions.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

// Throws the bare enum value, which does not derive from std::exception; a handler for
// std::exception alone would miss it.
[[noreturn]] void invalid() { throw DictionaryError::invalidResponse; }

// Absent and null both mean "no value"; a value of another type, such as a number, makes get
// throw.
std::optional<std::string> optionalText(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();
}

// Unlike optionalText, only an absent member gets the fallback; an explicit null throws as a wrong
// type.
std::string textOr(const Json& object, const char* name, std::string fallback) {
  const auto found = object.find(name);
  if (found == object.end()) return fallback;
  return found->get<std::string>();
}

Json optionalToJson(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

DictionaryEntry parseDictionaryEntry(const Json& value) {
  DictionaryEntry entry;
  entry.id = truncatedInt64(value.at("id"));
  entry.dictionaryId = truncatedInt64(value.at("dictionary_id"));
  // Tested after truncation, so an id of 0.5 becomes 0 and is refused. This also leaves id 0 free
  // to mean an unsaved entry.
  if (entry.id <= 0 || entry.dictionaryId <= 0) invalid();
  entry.type = value.at("type").get<std::string>();
  // A null key is normal for a word, since dictionaryEntryBody sends null for it; it is read as an
  // empty text.
  entry.key = platform::utf8ToUtf16OrThrow(optionalText(value, "key").value_or(std::string{}));
  entry.value = platform::utf8ToUtf16OrThrow(value.at("value").get<std::string>());
  entry.position = truncatedInt64(value.at("position"));
  const auto count = value.find("count");
  entry.count = count == value.end() ? 0 : truncatedInt64(*count);
  entry.source = optionalText(value, "source");
  entry.learnFrom = optionalText(value, "learn_from");
  entry.createdAt = textOr(value, "created_at", {});
  entry.updatedAt = textOr(value, "updated_at", {});
  return entry;
}

Json dictionaryEntryToJson(const DictionaryEntry& entry) {
  // Built member by member: the cache file writes every entry after each feed page, and a
  // braced list of pairs copies each value through temporaries first.
  Json out(Json::value_t::object);
  // get_ref throws if the value does not hold an object, so out has to be created as an object
  // rather than as the default null.
  auto& members = out.get_ref<Json::object_t&>();
  members.emplace("id", entry.id);
  members.emplace("dictionary_id", entry.dictionaryId);
  members.emplace("type", entry.type);
  members.emplace("key", platform::utf16ToUtf8OrThrow(entry.key));
  members.emplace("value", platform::utf16ToUtf8OrThrow(entry.value));
  members.emplace("position", entry.position);
  members.emplace("count", entry.count);
  // An absent source is written as null, which optionalText reads back as absent, so the round
  // trip keeps the difference between no source and an empty one.
  members.emplace("source", optionalToJson(entry.source));
  members.emplace("learn_from", optionalToJson(entry.learnFrom));
  members.emplace("created_at", entry.createdAt);
  members.emplace("updated_at", entry.updatedAt);
  return out;
}

Json parseDictionaryReply(std::string_view body) {
  if (body.empty()) return Json(nullptr);
  // The arguments after the range mean no callback, exceptions on, and comments in the JSON
  // treated as errors.
  return Json::parse(body.begin(), body.end(), nullptr, true, false);
}

DictionaryListPage readDictionaryListPage(const Json& reply, std::int64_t page) {
  if (!reply.is_object()) invalid();
  DictionaryListPage out;
  out.count = truncatedInt64(reply.at("count"));
  const std::int64_t replyPage = truncatedInt64(reply.at("page"));
  const std::int64_t pageSize = truncatedInt64(reply.at("page_size"));
  const Json& results = reply.at("results");
  // The reply must answer the page that was asked for: a request for page 2 refuses a reply that
  // says page 1. The size of the results is checked before memory is reserved for them.
  if (replyPage != page || pageSize != kListPageSize || out.count < 0 || out.count > kMaxDictionaryItems ||
      !results.is_array() || results.size() > static_cast<std::size_t>(kListPageSize)) {
    invalid();
  }
  out.results.reserve(results.size());
  for (const Json& element : results) out.results.push_back(parseDictionaryEntry(element));
  return out;
}

LearnedItemsPage readLearnedItemsPage(const Json& reply, std::string_view requestCursor) {
  if (!reply.is_object()) invalid();
  LearnedItemsPage page;
  const Json& hasMore = reply.at("has_more");
  if (!hasMore.is_boolean()) invalid();
  page.hasMore = hasMore.get<bool>();
  const Json& next = reply.at("next_cursor");
  // A null cursor leaves nextCursor empty, which is acceptable on a last page but not when
  // has_more is true.
  if (!next.is_null()) page.nextCursor = next.get<std::string>();
  const Json& results = reply.at("results");
  if (!results.is_array() || results.size() > kLearnedPageSize) invalid();
  page.entries.reserve(results.size());
  for (const Json& element : results) page.entries.push_back(parseDictionaryEntry(element));
  // An empty page that promises more would keep a poll reading nothing.
  if (page.hasMore && page.entries.empty()) invalid();
  // Checked against the cursor of the request, because a reply that names the same cursor again
  // would make a poll fetch the same page repeatedly.
  if (!pageMovesOn(page.hasMore, page.nextCursor, requestCursor)) invalid();
  return page;
}

DictionaryLearningSettings readLearningSettings(const Json& reply) {
  DictionaryLearningSettings settings;
  settings.enabled = reply.at("enabled").get<bool>();
  settings.pendingWordCount = truncatedInt64(reply.at("pending_word_count"));
  if (settings.pendingWordCount < 0) invalid();
  return settings;
}

std::int64_t readDefaultDictionary(const Json& dictionary) {
  if (!dictionary.is_object()) invalid();
  const auto lang = dictionary.find("lang");
  const auto os = dictionary.find("os");
  // Each end test must come before its dereference; the short circuit keeps a missing member from
  // being read.
  if (lang == dictionary.end() || *lang != "default" || os == dictionary.end() || *os != "windows") invalid();
  const std::int64_t id = truncatedInt64(dictionary.at("id"));
  if (id <= 0) invalid();
  return id;
}

DictionaryEntry readSavedEntry(const Json& reply, std::int64_t dictionaryId, std::int64_t id) {
  DictionaryEntry saved;
  try {
    saved = parseDictionaryEntry(reply);
  } catch (...) {
    // Whatever stops the reading makes the reply invalid, which the caller is told by the throw.
    invalid();
  }
  // With id 0 the entry was new, so whatever positive id the reply assigns is accepted; an edit of
  // entry 7 refuses a reply for entry 8.
  if (saved.dictionaryId != dictionaryId || (id != 0 && saved.id != id)) invalid();
  return saved;
}

std::string dictionaryEntryBody(const DictionaryEntry& entry) {
  // The library reads a braced list of pairs that each start with a string as an object, not as an
  // array.
  Json body{{"type", entry.type},
            {"key", entry.type == "mapping" ? Json(platform::utf16ToUtf8OrThrow(entry.key)) : Json(nullptr)},
            {"value", platform::utf16ToUtf8OrThrow(entry.value)}};
  // Only a new entry states its source; the body of an edit leaves the member out.
  if (entry.id == 0) body["source"] = "manual";
  return body.dump();
}

}  // namespace murmurquill
