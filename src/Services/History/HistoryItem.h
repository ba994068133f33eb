#pragma once
// The value record of one dictation in the local history, and the small types that travel with
// every history write and change notice. Plain values: copied freely, compared field by field.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmurquill {

// Where the transcription of an entry stands. The numbers are stable (stored and compared).
enum class HistoryTranscriptionStatus : std::int32_t {
  completed = 0,
  pendingRetry = 1,
  failedRetryable = 2,
  failedPermanent = 3,
  cancelled = 4,
};

using HistoryMetadata = std::unordered_map<std::string, std::string>;

struct HistoryItem {
  std::string id;                             // local entry id, unique within a scope
  std::optional<std::int64_t> serverEntryId;  // the backend's id once it exists
  std::optional<std::string> audioId;         // audio id of the dictation attempt
  std::u16string text;                        // the transcript
  std::int64_t wordCount = 0;
  std::string flow;
  std::string language;
  double durationSeconds = 0.0;
  std::string status;  // outcome word: "success", "failed", ...
  std::string source;  // "windows" for this application's entries
  std::optional<std::string> recordingArtifactId;
  bool audioAvailable = false;  // not stored: the recording was present at the last check
  bool audioExpired = false;    // not stored: retention removed the recording
  HistoryMetadata metadata;
  HistoryTranscriptionStatus transcriptionStatus = HistoryTranscriptionStatus::completed;
  std::optional<std::string> transcriptionError;
  std::optional<std::string> transcriptionErrorKey;
  std::int64_t createdAt = 0;  // 100-ns ticks since 1970-01-01 UTC
  std::optional<std::int64_t> transcriptCompletedAtUs;
  std::u16string unappliedEditText;  // empty = none

  // Every field, both flags and the whole map; durationSeconds as a number (NaN never equal).
  friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};

// The stored word of a status: 0, 1, 2 and 4 by name, every other value "failedPermanent".
std::string_view historyTranscriptionStatusWord(HistoryTranscriptionStatus status) noexcept;
// The reverse, by exact bytes: unknown words (and "completed") give `completed`.
HistoryTranscriptionStatus historyTranscriptionStatusFromWord(std::string_view word) noexcept;

// The metadata column: a compact JSON object, every value a string, members in ascending byte
// order of their keys, non-ASCII characters as UTF-8. An empty map is "{}". Bytes that are not
// UTF-8 are stored as U+FFFD, so whatever is written reads back.
std::string encodeHistoryMetadata(const HistoryMetadata& metadata);
// Null/empty text, text that is not JSON, or a top value that is not an object give an empty
// map; members whose values are not strings are skipped. Never throws for bad input.
HistoryMetadata decodeHistoryMetadata(std::string_view json);

// Text that the history offers for "the last thing dictated": the transcript of a completed
// entry, or the unapplied edit text of an entry that failed with "edit_apply_failed"; none when
// that text holds only white space.
std::optional<std::u16string> historyUsableText(const HistoryItem& item);
// The time used to rank usable texts: transcriptCompletedAtUs, else createdAt / 10 (microseconds).
std::int64_t historyTextTimeUs(const HistoryItem& item) noexcept;

enum class HistoryMutationStatus : std::int32_t {
  succeeded = 0,
  unauthorized = 1,
  networkFailure = 2,
  requestFailed = 3,
  storeFailed = 4,
  notFound = 5,
};

struct HistoryMutationResult {
  std::optional<HistoryItem> entry;
  HistoryMutationStatus status = HistoryMutationStatus::succeeded;
};

enum class HistoryUpdateReason : std::int32_t {
  reloaded = 0,
  saved = 1,
  feedbackChanged = 2,
  deleted = 3,
  transcriptionUpdated = 4,
};

// One-shot completion of a history write; handed over as a unique owner, called at most once.
class IHistoryMutationCallback {
 public:
  virtual ~IHistoryMutationCallback() = default;
  virtual void onHistoryMutation(HistoryMutationResult result) = 0;
};

// What one publication of the history store changed: how, and which entry when it was one.
struct HistoryChange {
  HistoryUpdateReason reason = HistoryUpdateReason::reloaded;
  // The entry's id; empty when the list was loaded again or more than one entry changed.
  std::string entryId;
  // The entry's transcription status after the change; none when it is gone or not one entry.
  std::optional<HistoryTranscriptionStatus> status;

  // A transcript was completed or a completed entry saved: what a summary of the history counts.
  bool completedRow() const {
    return !entryId.empty() && status == HistoryTranscriptionStatus::completed &&
           (reason == HistoryUpdateReason::saved || reason == HistoryUpdateReason::transcriptionUpdated);
  }
};

// Change observer of the history store; called on the store's executor thread. The list itself is
// read from the store (`entries`, `recentEntries`) by the observers that need it.
class IHistoryStoreObserver {
 public:
  virtual ~IHistoryStoreObserver() = default;
  virtual void onHistoryChanged(const HistoryChange& change) = 0;
};

// Error words and metadata keys the store itself sets or tests.
namespace historyWords {
inline constexpr std::string_view transcriptionPending = "transcription_pending";
inline constexpr std::string_view retryPending = "retry_pending";
inline constexpr std::string_view recordingInterrupted = "recording_interrupted";
inline constexpr std::string_view userCancelled = "user_cancelled";
inline constexpr std::string_view editApplyFailed = "edit_apply_failed";
inline constexpr std::string_view discardedByUser = "discarded_by_user";
inline constexpr std::string_view feedbackText = "feedback_text";
inline constexpr std::string_view clientAudioEndToProcessedMs = "client_audio_end_to_processed_ms";
}  // namespace historyWords

}  // namespace murmurquill
