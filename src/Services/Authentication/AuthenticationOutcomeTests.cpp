/*
 * Checks the rules by which `applyOutcome` writes a service result into a snapshot. Both tests
 * start from the same half-finished e-mail flow, so a detail that should be cleared is really
 * there beforehand and one that should stay can be seen to stay. The first test sends four result
 * types through the shared sign-in rule, the second covers the two waiting challenges.
 */
#include "Services/Authentication/AuthenticationOutcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace murmurquill {
namespace {

// A snapshot in the middle of an e-mail flow that waits for a second factor.
AuthenticationSnapshot midFlowSnapshot() {
  // `profile` and `accountId` are left unset, so a later check that they are empty shows that a
  // refused sign-in wrote neither.
  AuthenticationSnapshot snapshot;
  snapshot.state = AuthenticationState::working;
  snapshot.flow = AuthenticationFlow::passwordSignIn;
  snapshot.codePurpose = EmailCodePurpose::signIn;
  snapshot.pendingEmail = "ada@example.com";
  snapshot.emailRoute = EmailAuthRoute::existingAccount;
  snapshot.challenge = AuthenticationChallenge::secondFactor;
  // Differs from the challenge the second test sends, so finding that one afterwards proves it was
  // replaced.
  snapshot.secondFactor = SecondFactorChallenge{SecondFactorStrategy::totp, std::nullopt};
  return snapshot;
}

AccountProfile outcomeProfile() {
  AccountProfile profile;
  profile.userId = "user_1";
  profile.email = "ada@example.com";
  return profile;
}

// Every operation that can sign in goes through the same rule: only a result naming both the
// account and its profile is shown as signed in, and signing in leaves no flow detail behind.
TEST(SessionOutcome, SigningInNeedsTheAccountAndItsProfileAndEndsTheFlow) {
  struct Case {
    const char* name;
    std::optional<AccountProfile> profile;
    std::optional<std::string> userId;
    bool signsIn;
  };
  const Case cases[] = {
      {"account and profile", outcomeProfile(), "user_1", true},
      {"no account id", outcomeProfile(), std::nullopt, false},
      {"no profile", std::nullopt, "user_1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy of each result type; all it asks of them is a `profile` and a `userId`
    // member.
    const auto withAccount = [&c](auto result) {
      result.profile = c.profile;
      result.userId = c.userId;
      return result;
    };
    auto restore = withAccount(RestoreSessionResult{});
    restore.status = RestoreSessionStatus::signedIn;
    auto signIn = withAccount(SignInResult{});
    signIn.status = SignInStatus::signedIn;
    auto interactive = withAccount(InteractiveAuthenticationResult{});
    interactive.status = InteractiveAuthenticationStatus::signedIn;
    auto route = withAccount(EmailAuthRouteResult{});
    route.route = EmailAuthRoute::signedIn;

    // One snapshot for each operation, so no result sees what another wrote. The sign-in and
    // interactive results have a `secondFactor` member and the restore and route results do not,
    // so both branches of the `applyOutcome` template run.
    AuthenticationSnapshot snapshots[4] = {midFlowSnapshot(), midFlowSnapshot(), midFlowSnapshot(), midFlowSnapshot()};
    const bool signedIn[4] = {applyOutcome(snapshots[0], outcomeOf(restore.status), restore),
                              applyOutcome(snapshots[1], outcomeOf(signIn.status), signIn),
                              applyOutcome(snapshots[2], outcomeOf(interactive), interactive),
                              applyOutcome(snapshots[3], outcomeOf(route), route)};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const AuthenticationSnapshot& s = snapshots[i];
      EXPECT_EQ(signedIn[i], c.signsIn);
      if (c.signsIn) {
        EXPECT_EQ(s.state, AuthenticationState::signedIn);
        EXPECT_EQ(s.profile, c.profile);
        EXPECT_EQ(s.accountId, c.userId);
        EXPECT_FALSE(s.error.has_value());
        EXPECT_EQ(s.flow, AuthenticationFlow::none);
        // True as soon as one of the four optionals is still set.
        EXPECT_FALSE(s.codePurpose || s.pendingEmail || s.emailRoute || s.secondFactor);
        EXPECT_EQ(s.challenge, AuthenticationChallenge::none);
      } else {
        EXPECT_EQ(s.state, AuthenticationState::failed);
        EXPECT_EQ(s.error, AuthenticationFailure::provider);
        // Each failing case brings one half of the account, and that half must not show up alone.
        EXPECT_FALSE(s.profile || s.accountId);
        // The user may still answer the challenge that was open.
        EXPECT_EQ(s.challenge, AuthenticationChallenge::secondFactor);
      }
    }
  }
}

TEST(SessionOutcome, WaitingShowsTheSecondFactorOnlyForItsOwnChallenge) {
  const SecondFactorChallenge sent{SecondFactorStrategy::emailCode, "a***@example.com"};
  InteractiveAuthenticationResult result;
  result.secondFactor = sent;

  result.status = InteractiveAuthenticationStatus::needsSecondFactor;
  AuthenticationSnapshot snapshot = midFlowSnapshot();
  EXPECT_FALSE(applyOutcome(snapshot, outcomeOf(result), result));
  EXPECT_EQ(snapshot.state, AuthenticationState::awaitingInput);
  EXPECT_EQ(snapshot.challenge, AuthenticationChallenge::secondFactor);
  EXPECT_EQ(snapshot.secondFactor, sent);

  // `result` still carries the second factor from above, so this shows that an e-mailed code
  // clears the challenge even when the result brings one.
  result.status = InteractiveAuthenticationStatus::emailCodeSent;
  snapshot = midFlowSnapshot();
  EXPECT_FALSE(applyOutcome(snapshot, outcomeOf(result), result));
  EXPECT_EQ(snapshot.challenge, AuthenticationChallenge::emailCode);
  EXPECT_FALSE(snapshot.secondFactor.has_value());
  // Waiting does not end the flow; only signing in does.
  EXPECT_EQ(snapshot.flow, AuthenticationFlow::passwordSignIn);
}

}  // namespace
}  // namespace murmurquill
