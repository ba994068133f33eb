/*
 * Pins the enumeration numbers at compile time and checks at run time the failure texts, the
 * default snapshot, the signed-in test and the scripted state source. The table-driven tests walk
 * a local array of cases and name the current one with SCOPED_TRACE, so a failed check tells which
 * row it came from. Snapshots come from the helpers in the test support header, and the last test
 * exercises the double from that header itself.
 */
#include "Services/Authentication/AuthenticationSnapshot.h"

#include "Services/Authentication/AuthenticationTestSupport.h"

#include <gtest/gtest.h>

#include <string_view>

namespace murmurquill {
namespace {

// Other components read these as numbers (the preference binding and the runtime coordinator key
// on 4, 5, 7 and 22), so a renumbering must not compile.
static_assert(static_cast<int>(AuthenticationState::restoring) == 0);
static_assert(static_cast<int>(AuthenticationState::signingOut) == 4);
static_assert(static_cast<int>(AuthenticationState::signedIn) == 5);
static_assert(static_cast<int>(AuthenticationState::failed) == 7);
static_assert(static_cast<int>(AuthenticationOperation::sessionInvalidated) == 15);
static_assert(static_cast<int>(AuthenticationOperation::updateProfile) == 16);
static_assert(static_cast<int>(AuthenticationFlow::passwordReset) == 4);
static_assert(static_cast<int>(AuthenticationChallenge::newPassword) == 3);
static_assert(static_cast<int>(AuthenticationFailure::provider) == 21);
static_assert(static_cast<int>(AuthenticationFailure::sessionExpired) == 22);
static_assert(static_cast<int>(AuthenticationFailure::accountProfileUpdateFailed) == 25);
// This enumeration is not declared in the snapshot header, but the snapshot carries it in
// browserStage, so its numbering is pinned along with the others.
static_assert(static_cast<int>(BrowserAuthenticationStage::recovering) == 3);

// Spells out the texts a second time on purpose: a swapped or edited entry in the lookup table
// then disagrees with its row here. The loop sees only the rows listed, so a new failure code
// needs a row of its own, in numeric order.
TEST(AuthenticationFailureText, EveryCodeHasItsFixedSnakeCaseText) {
  struct Case {
    AuthenticationFailure failure;
    std::string_view text;
  };
  const Case cases[] = {
      {AuthenticationFailure::requiredFields, "required_fields"},
      {AuthenticationFailure::invalidEmail, "invalid_email"},
      {AuthenticationFailure::weakPassword, "weak_password"},
      {AuthenticationFailure::passwordTooShort, "password_too_short"},
      {AuthenticationFailure::passwordTooLong, "password_too_long"},
      {AuthenticationFailure::passwordMissingUppercase, "password_missing_uppercase"},
      {AuthenticationFailure::passwordMissingLowercase, "password_missing_lowercase"},
      {AuthenticationFailure::passwordMissingNumber, "password_missing_number"},
      {AuthenticationFailure::passwordMissingSpecialCharacter, "password_missing_special_character"},
      {AuthenticationFailure::passwordCompromised, "password_compromised"},
      {AuthenticationFailure::passwordMatchesIdentifier, "password_matches_identifier"},
      {AuthenticationFailure::accountAlreadyExists, "account_already_exists"},
      {AuthenticationFailure::unsupportedRequirements, "unsupported_requirements"},
      {AuthenticationFailure::invalidCredentials, "invalid_credentials"},
      {AuthenticationFailure::incorrectVerificationCode, "incorrect_verification_code"},
      {AuthenticationFailure::expiredVerificationCode, "expired_verification_code"},
      {AuthenticationFailure::rateLimited, "rate_limited"},
      {AuthenticationFailure::authorizationCancelled, "authorization_cancelled"},
      {AuthenticationFailure::network, "network"},
      {AuthenticationFailure::configuration, "configuration"},
      {AuthenticationFailure::sessionToken, "session_token"},
      {AuthenticationFailure::provider, "provider"},
      {AuthenticationFailure::sessionExpired, "session_expired"},
      {AuthenticationFailure::signOutSessionStillActive, "sign_out_session_still_active"},
      {AuthenticationFailure::signOutOutcomeUnknown, "sign_out_outcome_unknown"},
      {AuthenticationFailure::accountProfileUpdateFailed, "account_profile_update_failed"},
  };
  // Counts up by one per row from 0, so the 26 rows must carry 0 to 25 in that order. A row left
  // out in the middle makes the following ones fail too.
  int expectedValue = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The table runs through every number without a gap, so no code is left without a text.
    EXPECT_EQ(static_cast<int>(c.failure), expectedValue++);
    EXPECT_EQ(authenticationFailureText(c.failure), c.text);
    // The explicit optional selects the other overload; the bare code in the check above is an
    // exact match for the plain one.
    EXPECT_EQ(authenticationFailureText(std::optional<AuthenticationFailure>(c.failure)), c.text);
  }
}

// The enumeration has a fixed 32-bit underlying type, so casting these numbers to it is well
// defined. The cases probe both ends of the range check: 26 is the first number past the table, -1
// lies below it and 0x7fffffff is the largest value the type holds.
TEST(AuthenticationFailureText, AbsentOrUnknownCodeIsReportedAsProvider) {
  struct Case {
    std::string_view name;
    std::optional<AuthenticationFailure> failure;
  };
  const Case cases[] = {
      {"absent", std::nullopt},
      {"one past the table", static_cast<AuthenticationFailure>(26)},
      {"negative", static_cast<AuthenticationFailure>(-1)},
      {"far outside", static_cast<AuthenticationFailure>(0x7fffffff)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The field is an optional, so this goes through the overload for absent codes, which hands a
    // present but unknown number on to the range check.
    EXPECT_EQ(authenticationFailureText(c.failure), "provider");
  }
}

// Guards the default member initialisers: helpers such as stateSnapshot set a few fields and rely
// on the rest being absent, none or false.
TEST(AuthenticationSnapshot, FreshSnapshotIsRestoringWithEveryFieldAbsent) {
  const AuthenticationSnapshot s;
  EXPECT_EQ(s.state, AuthenticationState::restoring);
  EXPECT_FALSE(s.attemptId);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.operation, AuthenticationOperation::none);
  EXPECT_FALSE(s.profile);
  EXPECT_EQ(s.flow, AuthenticationFlow::none);
  EXPECT_FALSE(s.codePurpose);
  EXPECT_FALSE(s.pendingEmail);
  EXPECT_FALSE(s.emailRoute);
  EXPECT_EQ(s.challenge, AuthenticationChallenge::none);
  EXPECT_FALSE(s.secondFactor);
  EXPECT_FALSE(s.profileUpdateInProgress);
  EXPECT_FALSE(s.accountId);
  EXPECT_FALSE(s.profileImageUpdateInProgress);
  EXPECT_EQ(s.browserStage, BrowserAuthenticationStage::none);
}

TEST(AuthenticationSnapshot, OnlySignedInWithAnAccountIdCountsAsASignedInAccount) {
  struct Case {
    std::string_view name;
    AuthenticationSnapshot snapshot;
    bool expected;
  };
  // Clearing only accountId leaves the state and the profile, with its user id, in place. The case
  // thus shows that a profile alone does not count as an account.
  AuthenticationSnapshot signedInWithoutId = testing::signedInSnapshot("user_a");
  signedInWithoutId.accountId.reset();
  const Case cases[] = {
      {"signed in with an id", testing::signedInSnapshot("user_a"), true},
      {"signed in without an id", signedInWithoutId, false},
      {"signing out keeps the id but is not signed in", testing::signingOutSnapshot("user_a"), false},
      {"session expired", testing::sessionExpiredSnapshot(), false},
      {"restoring", AuthenticationSnapshot{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasSignedInAccount(c.snapshot), c.expected);
  }
}

// Follows one observer across the stop: it gets the first publish, the stop closes the list, and
// its count must still be 1 after the second publish.
TEST(ScriptedAuthenticationStateSource, StoppedSourceRefusesObserversAndPublishesNothing) {
  struct Recorder final : IAuthenticationStateObserver {
    int calls = 0;
    void onAuthenticationStateChanged(const AuthenticationSnapshot&) override { ++calls; }
  };
  testing::ScriptedAuthenticationStateSource source;
  // The test keeps the recorder in a shared pointer of its own, because the source is handed only
  // a weak one.
  auto early = std::make_shared<Recorder>();
  auto connection = source.addObserver(early);
  source.publish(testing::signedInSnapshot("user_a"));
  EXPECT_EQ(early->calls, 1);
  source.stop();
  auto late = std::make_shared<Recorder>();
  // A stopped source returns a default connection, recognised here by its id of 0.
  EXPECT_EQ(source.addObserver(late).id(), 0u);
  source.publish(testing::stateSnapshot(AuthenticationState::signedOut));
  EXPECT_EQ(early->calls, 1);
  // The last publish still replaced the stored snapshot; after a stop only the notification is
  // skipped.
  EXPECT_EQ(source.snapshot().state, AuthenticationState::signedOut);
}

}  // namespace
}  // namespace murmurquill
