#pragma once
// Reading one message of the speech-to-text service. Pure, reentrant; runs on a connection's
// receive thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

// From the message's "type", matched exactly (case-sensitive).
enum class SttServerMessageKind : std::int32_t {
  other = 0,                // any other type: dropped by the session, not an error
  partial = 1,              // "partial"
  transcription = 2,        // "transcription"
  audioStarted = 3,         // "audio_started"
  audioCanceled = 4,        // "audio_canceled"
  processed = 5,            // "processed"
  historyEntryCreated = 6,  // "history_entry_created"
  error = 7,                // "error"
};

// A field is present only when its member was a JSON string (an empty string included); any other
// value of a member leaves it absent.
struct SttServerMessage {
  SttServerMessageKind kind = SttServerMessageKind::other;
  std::optional<std::string> audioId;         // "audio_id"
  std::optional<std::string> text;            // "text"; for "error" without it, "message"
  std::optional<std::string> originalText;    // "original_text"
  std::optional<std::string> mode;            // "mode"
  std::optional<std::string> editAction;      // "edit_action"
  std::optional<std::string> editNoOpReason;  // "edit_no_op_reason"
  // "id", given as an integer or as a string of digits, when it fits a signed 64-bit integer.
  std::optional<std::int64_t> id;
};

// Reads one complete message (text or binary frame). Empty when the bytes are not one JSON object
// with a string "type": malformed JSON, text after the object, a byte-order mark, a top-level
// value other than an object, nesting deeper than `maxSttMessageNesting`. When a key repeats, its
// first member counts. Unknown members are ignored. Besides strict JSON, the bare words NaN,
// Infinity and inf (any letter case, with an optional "-") are accepted as values, as are vertical
// tab and form feed as whitespace, so that a service writing non-finite numbers is still
// understood. Never throws for bad input.
std::optional<SttServerMessage> parseSttServerMessage(std::string_view bytes);

// The same for a connection's receive thread: a message that cannot be read throws
// WorkerFailure{invalidResponse}, which fails the connection.
SttServerMessage readSttServerMessage(std::string_view bytes);

// Objects and arrays inside a message may nest this deep (the message object itself is level 1).
inline constexpr int maxSttMessageNesting = 64;

}  // namespace murmurquill
