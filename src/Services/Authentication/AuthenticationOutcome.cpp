/*
 * Translates the results of the authentication service into one small outcome record and writes
 * that record into a snapshot. Each `outcomeOf` overload reads only its own status, route and
 * failure; whether the account details are there is decided later, in `applyOutcome`, so that rule
 * is the same for restore, sign-in, interactive steps and the e-mail route. Nothing here locks or
 * publishes: the caller owns the snapshot and does both.
 */
#include "Services/Authentication/AuthenticationOutcome.h"

namespace murmurquill {

SessionOutcome outcomeOf(RestoreSessionStatus status) {
  switch (status) {
    case RestoreSessionStatus::signedIn:
      return SessionOutcome::signedIn();
    case RestoreSessionStatus::noSession:
      return SessionOutcome::signedOut();
    case RestoreSessionStatus::network:
      return SessionOutcome::failed(AuthenticationFailure::network);
    case RestoreSessionStatus::configuration:
      return SessionOutcome::failed(AuthenticationFailure::configuration);
    // Takes `failed` and also a number outside the enumeration, so an unexpected status never
    // reads as signed in or signed out.
    default:
      return SessionOutcome::failed(AuthenticationFailure::provider);
  }
}

SessionOutcome outcomeOf(SignInStatus status) {
  switch (status) {
    case SignInStatus::signedIn:
      return SessionOutcome::signedIn();
    case SignInStatus::needsSecondFactor:
      return SessionOutcome::awaiting(AuthenticationChallenge::secondFactor);
    // The user backed out, which is no error: the snapshot returns to signed out with its error
    // empty.
    case SignInStatus::authorizationCancelled:
      return SessionOutcome::signedOut();
    case SignInStatus::unsupportedRequirements:
      return SessionOutcome::unsupported(AuthenticationFailure::unsupportedRequirements);
    case SignInStatus::invalidCredentials:
      return SessionOutcome::failed(AuthenticationFailure::invalidCredentials);
    case SignInStatus::network:
      return SessionOutcome::failed(AuthenticationFailure::network);
    case SignInStatus::configuration:
      return SessionOutcome::failed(AuthenticationFailure::configuration);
    case SignInStatus::sessionToken:
    case SignInStatus::missingSession:
      return SessionOutcome::failed(AuthenticationFailure::sessionToken);
    default:
      return SessionOutcome::failed(AuthenticationFailure::provider);
  }
}

SessionOutcome outcomeOf(const InteractiveAuthenticationResult& result) {
  switch (result.status) {
    case InteractiveAuthenticationStatus::signedIn:
      return SessionOutcome::signedIn();
    case InteractiveAuthenticationStatus::emailCodeSent:
      return SessionOutcome::awaiting(AuthenticationChallenge::emailCode);
    case InteractiveAuthenticationStatus::needsSecondFactor:
      return SessionOutcome::awaiting(AuthenticationChallenge::secondFactor);
    case InteractiveAuthenticationStatus::needsNewPassword:
      return SessionOutcome::awaiting(AuthenticationChallenge::newPassword);
    // Takes `failed` and the number 4, which has no enumerator.
    default:
      return SessionOutcome::failed(result.failure.value_or(AuthenticationFailure::provider));
  }
}

SessionOutcome outcomeOf(const EmailAuthRouteResult& result) {
  switch (result.route) {
    case EmailAuthRoute::existingAccount:
    case EmailAuthRoute::newAccount:
      // The page goes on to the password or sign-up step; nobody is signed in yet.
      return SessionOutcome::signedOut();
    case EmailAuthRoute::signedIn:
      return SessionOutcome::signedIn();
    default:
      return SessionOutcome::failed(result.failure.value_or(AuthenticationFailure::provider));
  }
}

bool applyOutcome(AuthenticationSnapshot& snapshot, SessionOutcome outcome,
                  const std::optional<AccountProfile>& profile, const std::optional<std::string>& userId,
                  const std::optional<SecondFactorChallenge>& secondFactor) {
  // Must run before the state is written. A result with the id "user_1" but no profile becomes
  // failed with `provider` here and then takes the default branch below, so neither half of the
  // account reaches the snapshot.
  if (outcome.state == AuthenticationState::signedIn && !(profile && userId))
    outcome = SessionOutcome::failed(AuthenticationFailure::provider);
  snapshot.state = outcome.state;
  snapshot.error = outcome.error;
  switch (outcome.state) {
    case AuthenticationState::signedIn:
      snapshot.profile = profile;
      snapshot.accountId = userId;
      snapshot.flow = AuthenticationFlow::none;
      snapshot.codePurpose.reset();
      snapshot.pendingEmail.reset();
      snapshot.emailRoute.reset();
      snapshot.secondFactor.reset();
      snapshot.challenge = AuthenticationChallenge::none;
      return true;
    case AuthenticationState::awaitingInput:
      snapshot.challenge = outcome.challenge;
      // The new challenge replaces the old one even when it is empty. A `newPassword` challenge
      // matches neither branch and leaves `secondFactor` as it was.
      if (outcome.challenge == AuthenticationChallenge::secondFactor) {
        snapshot.secondFactor = secondFactor;
      } else if (outcome.challenge == AuthenticationChallenge::emailCode) {
        snapshot.secondFactor.reset();
      }
      return false;
    // Failed, signed out and unsupported change only state and error. A caller that wants the flow
    // details gone has to start from a fresh snapshot.
    default:
      return false;
  }
}

}  // namespace murmurquill
