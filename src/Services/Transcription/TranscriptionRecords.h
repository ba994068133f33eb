#pragma once
// The records the speech-to-text client hands back to its caller, and the one failure
// vocabulary used everywhere inside it. The numbers of `TranscriptionFailureKind` and
// `TranscriptionEditAction` are stored and compared as numbers by the dictation controller: never
// renumber them.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Transcription/TranscriptionRequest.h"

namespace murmurquill {

enum class TranscriptionFailureKind : std::int32_t {
  invalidRequest = 0,        // unusable input: URL, text, session, edit without selection, audio
  authenticationFailed = 1,  // no token, refused token, close status 4001, auth "error" message
  connectionTimeout = 2,     // time-out while connecting or during the handshake
  networkFailed = 3,         // any other transport failure, a closed transport, a failed send
  serverFailed = 4,          // unexpected handshake status, a non-auth "error" message
  invalidResponse = 5,       // an unreadable server message, an unusable final message
  resultTimeout = 6,         // an operation deadline passed
  cancelled = 7,             // the operation was closed or the service stopped
  internalFailure = 8,       // anything else
};

// Thrown by value inside the client to carry a failure to the thread that reports it. It never
// leaves the client, and is deliberately not a std::exception: a handler that catches standard
// exceptions as internal failures does not swallow it by accident.
struct WorkerFailure {
  TranscriptionFailureKind kind = TranscriptionFailureKind::internalFailure;
};

[[noreturn]] inline void failWorker(TranscriptionFailureKind kind) { throw WorkerFailure{kind}; }

// The server's verdict on a voice edit ("apply_edit", "no_op", "unclear").
enum class TranscriptionEditAction : std::int32_t {
  applyEdit = 0,
  noOp = 1,
  unclear = 2,
};

// Steady-clock times in nanoseconds of one streamed result.
struct TranscriptionStreamTiming {
  std::int64_t audioEndSentNs = 0;
  std::int64_t finalReceivedNs = 0;
  friend bool operator==(const TranscriptionStreamTiming&, const TranscriptionStreamTiming&) = default;
};

struct TranscriptionResult {
  // What `resultKind` holds.
  enum Kind : std::int32_t { dictationKind = 0, editKind = 1 };

  SessionId sessionId;
  RecordingIntent intent = RecordingIntent::dictation;
  std::int32_t resultKind = dictationKind;
  std::optional<std::string> text;
  // The last "transcription" text for the audio id, else the final message's "original_text".
  std::optional<std::string> rawText;
  // Kept for callers that tell interim and locally produced results apart; a remote final result
  // from this client is neither.
  bool interim = false;
  bool localFallback = false;
  std::string engine;     // "remote"
  std::string transport;  // "streaming_ogg"
  std::optional<TranscriptionEditAction> editAction;
  std::optional<std::string> editNoOpReason;
  std::optional<std::string> audioId;
  std::optional<std::int64_t> audioEndToProcessedMs;
  bool dictionaryTermsApplied = false;  // set by the dictation controller, never by this client
  // "no_audio_pages", "no_live_samples", "connection_timeout" or "network" when the recording
  // was sent again.
  std::optional<std::string> replayReason;
  std::optional<TranscriptionStreamTiming> streamTiming;
};

struct TranscriptionFailure {
  SessionId sessionId;
  TranscriptionFailureKind kind = TranscriptionFailureKind::internalFailure;
  std::optional<std::string> detail;  // the failing session's replay reason, when it had one
};

// What a progress report tells. This client never produces one.
enum class TranscriptionProgressKind : std::int32_t {
  // The service is working on the recording; an edit shows it is underway.
  transcribing = 0,
};

struct TranscriptionProgress {
  SessionId sessionId;
  TranscriptionProgressKind kind = TranscriptionProgressKind::transcribing;
};

// What a transcription service offers. Nothing in the system reads these yet.
struct TranscriptionCapabilities {
  bool streaming = false;
  bool oneShot = false;
  bool voiceEdit = false;
};

}  // namespace murmurquill
