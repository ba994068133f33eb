#include "Services/Transcription/SttFailureClassification.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/core/AsciiCase.h"

namespace murmurquill {
namespace {

// Letters A to Z only: the service's texts are matched as ASCII words.
std::string lowerAscii(std::string_view text) { return platform::asciiLower(text); }

}  // namespace

bool isAuthenticationErrorCode(std::string_view errorText) {
  static constexpr std::array<std::string_view, 6> markers = {
      "authentication_invalid", "unauthorized", "forbidden", "token expired", "invalid token", "not authenticated"};
  const std::string lower = lowerAscii(errorText);
  for (std::string_view marker : markers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool isAuthenticationErrorMessage(std::string_view finalText) {
  static constexpr std::array<std::string_view, 4> placeholders = {"transcription failed", "authentication required",
                                                                   "unauthorized", "forbidden"};
  static constexpr std::string_view blanks = " \t\r\n";
  const std::string lower = lowerAscii(finalText);
  const std::size_t start = lower.find_first_not_of(blanks);
  if (start == std::string::npos) return false;
  const std::string_view rest = std::string_view(lower).substr(start);
  for (std::string_view placeholder : placeholders) {
    if (rest == placeholder) return true;
  }
  // The service writes "error:" and one code word in place of a transcript. A dictated sentence
  // that happens to start with "Error:" ("Error: file not found") has more than one word and is
  // the user's text.
  if (!rest.starts_with("error:")) return false;
  std::string_view code = rest.substr(6);
  code.remove_prefix(std::min(code.size(), code.find_first_not_of(blanks)));
  return code.find_first_of(blanks) == std::string_view::npos;
}

TranscriptionFailureKind errorMessageFailureKind(const std::optional<std::string>& errorText) {
  if (errorText && isAuthenticationErrorCode(*errorText)) return TranscriptionFailureKind::authenticationFailed;
  return TranscriptionFailureKind::serverFailed;
}

TranscriptionFailureKind closeStatusFailureKind(std::optional<std::uint16_t> closeStatus) {
  if (closeStatus == 4001) return TranscriptionFailureKind::authenticationFailed;
  return TranscriptionFailureKind::networkFailed;
}

}  // namespace murmurquill
