#pragma once
// The JSON form of a dictionary entry, shared by the backend's dictionary API and the local
// cache file, and the strict readers of every reply of that API.
//
// 1. Readers check shape and limits and throw `DictionaryError::invalidResponse` for a reply that
//    breaks them; a missing member or a value of the wrong JSON type throws the JSON library's
//    error (or "Invalid JSON number"). Callers treat both as an unusable reply.
// 2. Whole numbers accept a fractional value as its whole part and refuse one that does not fit.
// 3. `parseDictionaryEntry` reads back exactly what `dictionaryEntryToJson` wrote.

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Services/Dictionary/DictionaryRecords.h"

namespace murmurquill {

DictionaryEntry parseDictionaryEntry(const nlohmann::json& value);
nlohmann::json dictionaryEntryToJson(const DictionaryEntry& entry);

// A reply body: JSON null when empty, else one strict JSON document (parse_error otherwise).
nlohmann::json parseDictionaryReply(std::string_view body);

inline constexpr std::int64_t kListPageSize = 100;
inline constexpr std::int64_t kMaxListPages = 1000;
inline constexpr std::int64_t kMaxDictionaryItems = 100000;
inline constexpr std::size_t kLearnedPageSize = 50;

struct DictionaryListPage {
  std::int64_t count = 0;
  std::vector<DictionaryEntry> results;
};

// {"count" 0..100000, "page" = `page`, "page_size" = 100, "results" of at most 100 entries}.
DictionaryListPage readDictionaryListPage(const nlohmann::json& reply, std::int64_t page);
// {"has_more", "next_cursor" (string or null), "results" of at most 50}; more pages need at least
// one entry and a non-empty cursor other than `requestCursor`.
LearnedItemsPage readLearnedItemsPage(const nlohmann::json& reply, std::string_view requestCursor);
// {"enabled", "pending_word_count" >= 0}.
DictionaryLearningSettings readLearningSettings(const nlohmann::json& reply);
// A dictionary object: "lang" "default", "os" "windows", "id" > 0; returns the id.
std::int64_t readDefaultDictionary(const nlohmann::json& dictionary);
// The stored entry of a save: its dictionary must be `dictionaryId` and, for an existing entry
// (`id` not 0), its id `id`. Every failure here is `DictionaryError::invalidResponse`.
DictionaryEntry readSavedEntry(const nlohmann::json& reply, std::int64_t dictionaryId, std::int64_t id);

// The body of a save: "type", "key" (only for a mapping, else null), "value", and for a new
// entry "source": "manual"; compact, UTF-8.
std::string dictionaryEntryBody(const DictionaryEntry& entry);

}  // namespace murmurquill
