/*
 * Turns status values and metadata into the text the history stores and back, and picks the text
 * of an entry that can be offered again, with the time that ranks it. Reading is lenient: bad
 * input gives a default or an empty map, not an error. The functions share no state.
 */
#include "Services/History/HistoryItem.h"

#include <cwctype>
#include <map>

#include <nlohmann/json.hpp>

namespace murmurquill {

std::string_view historyTranscriptionStatusWord(HistoryTranscriptionStatus status) noexcept {
  switch (status) {
    case HistoryTranscriptionStatus::completed:
      return "completed";
    case HistoryTranscriptionStatus::pendingRetry:
      return "pendingRetry";
    case HistoryTranscriptionStatus::failedRetryable:
      return "failedRetryable";
    case HistoryTranscriptionStatus::cancelled:
      return "cancelled";
    case HistoryTranscriptionStatus::failedPermanent:
      // Leaves the switch instead of returning, so a number outside the enum, such as 5 or -1,
      // ends at the same word.
      break;
  }
  return "failedPermanent";
}

HistoryTranscriptionStatus historyTranscriptionStatusFromWord(std::string_view word) noexcept {
  if (word == "pendingRetry") return HistoryTranscriptionStatus::pendingRetry;
  if (word == "failedRetryable") return HistoryTranscriptionStatus::failedRetryable;
  if (word == "failedPermanent") return HistoryTranscriptionStatus::failedPermanent;
  if (word == "cancelled") return HistoryTranscriptionStatus::cancelled;
  // An unknown word is not kept: "queued" reads as completed, and writing that status again stores
  // "completed".
  return HistoryTranscriptionStatus::completed;
}

std::string encodeHistoryMetadata(const HistoryMetadata& metadata) {
  // An ordered map gives the members in ascending byte order of their keys.
  const std::map<std::string, std::string> ordered(metadata.begin(), metadata.end());
  const nlohmann::json object(ordered);
  // A value that is not UTF-8 would make the writer throw halfway through a write; it is stored
  // with replacement characters instead, which always read back.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HistoryMetadata decodeHistoryMetadata(std::string_view json) {
  HistoryMetadata result;
  // An empty object, what most entries store, needs no parser.
  if (json.empty() || json == "{}") return result;
  // The last argument turns exceptions off; bad text comes back as a discarded value, tested next.
  const nlohmann::json parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return result;
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_string()) result.emplace(key, value.get<std::string>());
  }
  return result;
}

namespace {

bool hasVisibleCharacter(std::u16string_view text) {
  for (const char16_t c : text) {
    if (!std::iswspace(static_cast<std::wint_t>(c))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::u16string> historyUsableText(const HistoryItem& item) {
  const std::u16string* text = nullptr;
  if (item.transcriptionStatus == HistoryTranscriptionStatus::completed) {
    text = &item.text;
  } else if (item.transcriptionStatus == HistoryTranscriptionStatus::failedRetryable &&
             item.transcriptionError == historyWords::editApplyFailed) {
    text = &item.unappliedEditText;
  }
  // The pointer is still null for every other status or failure word. The text goes back
  // untrimmed; blanks only decide whether there is any.
  if (!text || !hasVisibleCharacter(*text)) return std::nullopt;
  return *text;
}

std::int64_t historyTextTimeUs(const HistoryItem& item) noexcept {
  // Ticks of 100 ns become microseconds, rounded down: 12345678 gives 1234567.
  return item.transcriptCompletedAtUs ? *item.transcriptCompletedAtUs : item.createdAt / 10;
}

}  // namespace murmurquill
