/*
 * Checks how error texts and close statuses are sorted into failure kinds. Tables of texts drive
 * the two text classifiers, with near misses beside the matches to mark where each rule ends. The
 * remaining tests cover the mapping to a failure kind, including absent input, and pin the numeric
 * values of the enums that other code depends on.
 */
#include "Services/Transcription/SttFailureClassification.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace murmurquill {
namespace {

struct TextCase {
  std::string_view name;
  std::string_view text;
  bool expected;
};

TEST(SttErrorText, AuthenticationErrorCodeIsFoundAnywhereInAnyCase) {
  // The markers are searched as substrings, so text around them does not matter. "token expiry
  // soon" fails because it shares only "token expir" with the marker "token expired".
  const TextCase cases[] = {
      {"token expired in mixed case", "Upstream said: Token Expired", true},
      {"forbidden after a status number", "403 Forbidden", true},
      {"authentication_invalid code", "AUTHENTICATION_INVALID", true},
      {"unauthorized", "request unauthorized", true},
      {"invalid token", "invalid token supplied", true},
      {"not authenticated", "user not authenticated", true},
      {"quota exceeded is no auth problem", "quota exceeded for this month", false},
      {"empty text", "", false},
      {"a near miss", "token expiry soon", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAuthenticationErrorCode(c.text), c.expected);
  }
}

TEST(SttErrorText, FinalTextPlaceholdersAreRecognised) {
  // What follows "error:" decides. In "Error: file not found" the rest holds blanks, so it is a
  // transcript. In "error: timeout " the trailing blank has the same effect. For "error:" alone
  // the rest is empty and holds no blank, so it counts as a placeholder.
  const TextCase cases[] = {
      {"line feed and blank before Error: and one code", "\n Error: backend_down", true},
      {"two blanks before error: and one word", "  error: x", true},
      {"error: with the code right after the colon", "ERROR:token_expired", true},
      {"error: and nothing else", "error:", true},
      {"a dictated sentence beginning with Error:", "Error: file not found", false},
      {"error: with one word and a trailing blank", "error: timeout ", false},
      {"capital authentication required", "AUTHENTICATION REQUIRED", true},
      {"Forbidden alone", "Forbidden", true},
      {"transcription failed exactly", "transcription failed", true},
      {"transcription failed with a full stop", "transcription failed.", false},
      {"unauthorized with a trailing blank", "unauthorized ", false},
      {"forbidden with a full stop", "forbidden.", false},
      {"error without colon", "error while typing is fine", false},
      {"a real transcript", "Please send the error: log", false},
      {"empty", "", false},
      {"only blanks", " \t\r\n", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAuthenticationErrorMessage(c.text), c.expected);
  }
}

TEST(SttErrorText, ClassifiersLeaveTheCallersTextAlone) {
  const std::string text = "  Error: Token_Expired";
  // Spelled with a blank because the marker is "token expired"; the underscore form in text would
  // not match it. The placeholder check accepts that form as a single code word.
  EXPECT_TRUE(isAuthenticationErrorCode("  Error: Token Expired"));
  EXPECT_TRUE(isAuthenticationErrorMessage(text));
  EXPECT_EQ(text, "  Error: Token_Expired");
}

TEST(SttErrorMessage, EndsTheDictationAsAuthenticationOrServerFailure) {
  EXPECT_EQ(errorMessageFailureKind(std::string("Token expired, sign in again")),
            TranscriptionFailureKind::authenticationFailed);
  EXPECT_EQ(errorMessageFailureKind(std::string("quota exceeded")), TranscriptionFailureKind::serverFailed);
  // An empty text contains no marker and so ends up the same as an absent one.
  EXPECT_EQ(errorMessageFailureKind(std::string()), TranscriptionFailureKind::serverFailed);
  EXPECT_EQ(errorMessageFailureKind(std::nullopt), TranscriptionFailureKind::serverFailed);
}

TEST(SttCloseStatus, OnlyStatus4001IsAnAuthenticationFailure) {
  EXPECT_EQ(closeStatusFailureKind(std::uint16_t{4001}), TranscriptionFailureKind::authenticationFailed);
  // Includes both neighbours of 4001 and the normal closure 1000, which also counts as a network
  // failure here.
  for (std::uint16_t status : {1000, 1001, 1011, 4000, 4002}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(closeStatusFailureKind(status), TranscriptionFailureKind::networkFailed);
  }
  EXPECT_EQ(closeStatusFailureKind(std::nullopt), TranscriptionFailureKind::networkFailed);
}

TEST(TranscriptionFailureKinds, KeepTheNumbersTheControllerMapsToMessages) {
  // The controller turns a failure into its message by number; a renumbering would show the
  // wrong message for every failure.
  const std::pair<TranscriptionFailureKind, int> kinds[] = {
      {TranscriptionFailureKind::invalidRequest, 0},    {TranscriptionFailureKind::authenticationFailed, 1},
      {TranscriptionFailureKind::connectionTimeout, 2}, {TranscriptionFailureKind::networkFailed, 3},
      {TranscriptionFailureKind::serverFailed, 4},      {TranscriptionFailureKind::invalidResponse, 5},
      {TranscriptionFailureKind::resultTimeout, 6},     {TranscriptionFailureKind::cancelled, 7},
      {TranscriptionFailureKind::internalFailure, 8},
  };
  for (const auto& [kind, number] : kinds) {
    EXPECT_EQ(static_cast<int>(kind), number);
    // Throws and catches a real WorkerFailure to show that the kind survives the trip, since
    // failures reach their handler as exceptions.
    try {
      throw WorkerFailure{kind};
    } catch (const WorkerFailure& failure) {
      EXPECT_EQ(static_cast<int>(failure.kind), number);
    }
  }
  // The edit verdicts are pinned by number in the same way.
  EXPECT_EQ(static_cast<int>(TranscriptionEditAction::applyEdit), 0);
  EXPECT_EQ(static_cast<int>(TranscriptionEditAction::noOp), 1);
  EXPECT_EQ(static_cast<int>(TranscriptionEditAction::unclear), 2);
}

}  // namespace
}  // namespace murmurquill
