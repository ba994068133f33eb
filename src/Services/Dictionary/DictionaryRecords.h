#pragma once
// The personal dictionary's shared value records: one dictionary item, the numbered errors of the
// dictionary and the failure record that carries an error with its cause and HTTP status.
//
// 1. A default entry is a new, unsaved "word": ids, position and count 0, empty texts, no source
//    and no learning evidence.
// 2. An entry is supported when its type is "word" or "mapping" and its source is absent,
//    "manual" or "learned"; only supported entries may be saved or edited.
// 3. Error numbers are fixed: analytics and diagnostic lines carry them.
// 4. Failures are thrown by value, as a bare `DictionaryError` (local checks) or a
//    `DictionaryFailure` (backend exchanges).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill {

struct DictionaryEntry {
  std::int64_t id = 0;
  std::int64_t dictionaryId = 0;
  std::int64_t position = 0;
  std::int64_t count = 0;
  std::string type = "word";
  std::u16string key;    // the spoken form of a mapping; empty for a word
  std::u16string value;  // the word, or the written replacement of a mapping
  std::optional<std::string> source;
  std::optional<std::string> learnFrom;  // JSON text of the evidence of a learned entry
  std::string createdAt;
  std::string updatedAt;

  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

enum class DictionaryError : std::int32_t {
  unauthorized = 1,
  transport = 2,
  unexpectedStatus = 3,
  invalidResponse = 4,
  invalidArgument = 5,
  conflict = 6,
  notFound = 7,
  outcomeUnknown = 8,
  localWriteFailed = 9,
};

struct DictionaryFailure {
  std::int32_t error = 0;  // a DictionaryError value; 0 for none
  std::int32_t cause = 0;
  std::int32_t httpStatus = 0;

  friend bool operator==(const DictionaryFailure&, const DictionaryFailure&) = default;
};

constexpr std::int32_t errorNumber(DictionaryError error) noexcept { return static_cast<std::int32_t>(error); }

constexpr DictionaryFailure failureOf(DictionaryError error, DictionaryError cause, std::int32_t status = 0) noexcept {
  return DictionaryFailure{errorNumber(error), errorNumber(cause), status};
}

bool isSupportedEntry(const DictionaryEntry& entry);

// The longest spoken form or written text an entry may have, in characters (code points). Every
// entry is applied to every dictation, so a pasted page of text is refused at the editor and at
// the session instead of becoming one "word".
inline constexpr std::size_t dictionaryTermMaxCharacters = 100;

// True when neither the key nor the value of the entry is longer than the limit above.
bool withinTermLimit(const DictionaryEntry& entry);

struct DictionaryLearningSettings {
  bool enabled = false;
  std::int64_t pendingWordCount = 0;

  friend bool operator==(const DictionaryLearningSettings&, const DictionaryLearningSettings&) = default;
};

// One page of a learned-word feed.
struct LearnedItemsPage {
  std::vector<DictionaryEntry> entries;  // reply order, at most 50
  std::string nextCursor;                // empty when the reply named none
  bool hasMore = false;
};

}  // namespace murmurquill
