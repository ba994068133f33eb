#pragma once
// What a service result makes of the published session. Each result record names its outcome
// (`outcomeOf`); `applyOutcome` writes any outcome into a snapshot the same way, so the rules a
// published snapshot keeps (AuthenticationSnapshot.h) hold in one place for every operation.
// Private to the authentication area: the controller's parts use it on their own thread.

#include <optional>
#include <string>

#include "Services/Authentication/AuthenticationService.h"
#include "Services/Authentication/AuthenticationSnapshot.h"

namespace murmurquill {

struct SessionOutcome {
  AuthenticationState state = AuthenticationState::failed;
  std::optional<AuthenticationFailure> error;                         // with failed and unsupported
  AuthenticationChallenge challenge = AuthenticationChallenge::none;  // with awaitingInput

  static SessionOutcome signedIn() { return {AuthenticationState::signedIn, std::nullopt}; }
  static SessionOutcome signedOut() { return {AuthenticationState::signedOut, std::nullopt}; }
  static SessionOutcome awaiting(AuthenticationChallenge challenge) {
    return {AuthenticationState::awaitingInput, std::nullopt, challenge};
  }
  static SessionOutcome failed(AuthenticationFailure failure) { return {AuthenticationState::failed, failure}; }
  static SessionOutcome unsupported(AuthenticationFailure failure) {
    return {AuthenticationState::unsupported, failure};
  }
};

SessionOutcome outcomeOf(RestoreSessionStatus status);
SessionOutcome outcomeOf(SignInStatus status);
// A failure without its own code is a provider failure.
SessionOutcome outcomeOf(const InteractiveAuthenticationResult& result);
SessionOutcome outcomeOf(const EmailAuthRouteResult& result);

// Writes `outcome` into `snapshot` (its state, error and challenge) and says whether it signed the
// account in. A signed-in outcome without both an account id and a profile cannot be shown as
// signed in: it is written as a provider failure. Signing in ends every detail of the flow that
// led there (flow, code purpose, pending e-mail, route, challenge); waiting for a second factor
// shows `secondFactor`, waiting for an e-mailed code clears it, and a failure keeps the challenge
// the user may answer again. The attempt and the operation are the caller's to set.
bool applyOutcome(AuthenticationSnapshot& snapshot, SessionOutcome outcome,
                  const std::optional<AccountProfile>& profile, const std::optional<std::string>& userId,
                  const std::optional<SecondFactorChallenge>& secondFactor);

// The same with the account and challenge details a service result carries.
template <class Result>
bool applyOutcome(AuthenticationSnapshot& snapshot, SessionOutcome outcome, const Result& result) {
  if constexpr (requires { result.secondFactor; }) {
    return applyOutcome(snapshot, outcome, result.profile, result.userId, result.secondFactor);
  } else {
    return applyOutcome(snapshot, outcome, result.profile, result.userId, std::nullopt);
  }
}

}  // namespace murmurquill
