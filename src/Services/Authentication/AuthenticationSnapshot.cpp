/*
 * Maps failure codes to their fixed texts and tells whether a snapshot holds a usable signed-in
 * account. The optional overload fills in provider for an absent code and passes on to the plain
 * one, which reads a constant table. The functions keep no state, so they need no lock and no
 * order of calls.
 */
#include "Services/Authentication/AuthenticationSnapshot.h"

#include <array>

namespace murmurquill {

namespace {

// Indexed by the failure's number.
constexpr std::array<std::string_view, 26> failureTexts = {
    "required_fields",
    "invalid_email",
    "weak_password",
    "password_too_short",
    "password_too_long",
    "password_missing_uppercase",
    "password_missing_lowercase",
    "password_missing_number",
    "password_missing_special_character",
    "password_compromised",
    "password_matches_identifier",
    "account_already_exists",
    "unsupported_requirements",
    "invalid_credentials",
    "incorrect_verification_code",
    "expired_verification_code",
    "rate_limited",
    "authorization_cancelled",
    "network",
    "configuration",
    "session_token",
    "provider",
    "session_expired",
    "sign_out_session_still_active",
    "sign_out_outcome_unknown",
    "account_profile_update_failed",
};

}  // namespace

std::string_view authenticationFailureText(AuthenticationFailure failure) noexcept {
  // A failure can hold a number outside the enumeration, so it is widened to a signed type and
  // checked at both ends before it indexes the table: 25 is the last entry, while 26 and -1 take
  // the fallback.
  const auto index = static_cast<std::int64_t>(failure);
  if (index < 0 || index >= static_cast<std::int64_t>(failureTexts.size())) {
    return failureTexts[static_cast<std::size_t>(AuthenticationFailure::provider)];
  }
  return failureTexts[static_cast<std::size_t>(index)];
}

std::string_view authenticationFailureText(const std::optional<AuthenticationFailure>& failure) noexcept {
  return authenticationFailureText(failure.value_or(AuthenticationFailure::provider));
}

bool hasSignedInAccount(const AuthenticationSnapshot& snapshot) noexcept {
  return snapshot.state == AuthenticationState::signedIn && snapshot.accountId.has_value();
}

}  // namespace murmurquill
