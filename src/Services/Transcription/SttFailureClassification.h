#pragma once
// How the client classifies what the speech-to-text service says went wrong. Pure, reentrant;
// the caller's texts are never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Transcription/TranscriptionRecords.h"

namespace murmurquill {

// The text of an "error" message names an authentication problem: it contains, in any letter
// case, "authentication_invalid", "unauthorized", "forbidden", "token expired", "invalid token"
// or "not authenticated".
bool isAuthenticationErrorCode(std::string_view errorText);

// The "text" of a final message is an error placeholder instead of a transcript: after leading
// blanks (space, tab, CR, LF) and in any letter case it begins with "error:", or it is exactly
// "transcription failed", "authentication required", "unauthorized" or "forbidden" (trailing
// blanks count). Empty and all-blank texts are not placeholders.
bool isAuthenticationErrorMessage(std::string_view finalText);

// How an "error" message ends the dictation in progress: `authenticationFailed` when its text is
// an authentication error code, `serverFailed` otherwise, also when it has no text.
TranscriptionFailureKind errorMessageFailureKind(const std::optional<std::string>& errorText);

// The service refused the account with close status 4001; any other close, or one whose status
// could not be read, is a network failure.
TranscriptionFailureKind closeStatusFailureKind(std::optional<std::uint16_t> closeStatus);

}  // namespace murmurquill
