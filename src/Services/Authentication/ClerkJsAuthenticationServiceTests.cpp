/*
 * Drives the authentication service against a scripted bridge, checking both directions: the
 * method name and JSON parameters sent out, and the record built from each JSON reply. Most tests
 * are tables: a row scripts one reply, the loop makes the matching call and compares status,
 * failure and optional fields. A missing reply, an unknown text and a JSON value of the wrong type
 * are separate cases with different results, and the tables pin which operation does what. The
 * token tests add a counting observer registered before each test body, so a reply's side effect
 * is checked along with its return value.
 */
#include "Services/Authentication/ClerkJsAuthenticationService.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string_view>
#include <thread>

namespace murmurquill {
namespace {

using nlohmann::json;
using testing::profileJson;
using testing::ScriptedClerkJsBridge;

// GoogleTest builds a new fixture for each test, so recorded calls and scripted replies never
// carry over from one test to the next.
class ClerkJsServiceTest : public ::testing::Test {
 protected:
  ScriptedClerkJsBridge bridge;
  // Declared after the bridge because it is constructed with a reference to it. Members are
  // destroyed in reverse order, so the service is gone before the bridge it refers to.
  ClerkJsAuthenticationService service{bridge};
};

// ---- the call: method names and parameters ------------------------------------------------------

TEST_F(ClerkJsServiceTest, EachOperationSendsItsNamedCallWithItsParameters) {
  (void)service.signInWithBrowser({});
  (void)service.restoreSession({});
  (void)service.signInWithPassword(SignInCredentials{"a@example.com", SensitiveString(std::string_view("pw"))}, {});
  (void)service.signInWithGoogle({});
  (void)service.resolveEmailAuthRoute("b@example.com", {});
  (void)service.signUpWithEmail(SignUpRequest{"c@example.com", SensitiveString(std::string_view("pw2")), "C D"}, {});
  (void)service.beginEmailCodeSignIn("d@example.com", {});
  (void)service.beginPasswordReset("e@example.com", {});
  (void)service.verifyEmailCode(EmailCodePurpose::passwordReset, SensitiveString(std::string_view("123")), {});
  (void)service.resendEmailCode(EmailCodePurpose::signUp, {});
  (void)service.verifySecondFactor(SensitiveString(std::string_view("456")), {});
  (void)service.setNewPassword(SensitiveString(std::string_view("new")), {});
  service.abandonFlow({});
  (void)service.signOut({});
  service.discardSession("sess_9", {});

  // Rows stand in the same order as the calls above and are matched by index, so a new call needs
  // its row at the same position. An operation without arguments must send JSON null, which does
  // not compare equal to an empty object. Enum purposes travel as text, for example
  // EmailCodePurpose::signUp as "signUp".
  const std::vector<std::pair<std::string, json>> expected = {
      {"signInWithBrowser", nullptr},
      {"restoreSession", nullptr},
      {"signInWithPassword", {{"email", "a@example.com"}, {"password", "pw"}}},
      {"signInWithGoogle", nullptr},
      {"resolveEmailAuthRoute", {{"email", "b@example.com"}}},
      {"signUpWithEmail", {{"email", "c@example.com"}, {"password", "pw2"}, {"fullName", "C D"}}},
      {"beginEmailCodeSignIn", {{"email", "d@example.com"}}},
      {"beginPasswordReset", {{"email", "e@example.com"}}},
      {"verifyEmailCode", {{"purpose", "passwordReset"}, {"code", "123"}}},
      {"resendEmailCode", {{"purpose", "signUp"}}},
      {"verifySecondFactor", {{"code", "456"}}},
      {"setNewPassword", {{"password", "new"}}},
      {"abandonFlow", nullptr},
      {"signOut", nullptr},
      {"discardSession", {{"sessionId", "sess_9"}}},
  };
  const auto calls = bridge.calls();
  // Must be fatal: the loop below indexes calls by the size of expected, so a shorter list would
  // be read past its end.
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(calls[i].method, expected[i].first);
    EXPECT_EQ(calls[i].params, expected[i].second);
  }
}

// An enum value can be forced in by a cast, so the mapping to text needs a result for values
// without a name. Both 7 and -1 must come out as "signIn", which covers a value above the named
// range and one below it.
TEST_F(ClerkJsServiceTest, CodePurposeOutsideTheTableIsSentAsSignIn) {
  (void)service.verifyEmailCode(static_cast<EmailCodePurpose>(7), SensitiveString(std::string_view("1")), {});
  (void)service.resendEmailCode(static_cast<EmailCodePurpose>(-1), {});
  const auto calls = bridge.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].params["purpose"], "signIn");
  EXPECT_EQ(calls[1].params["purpose"], "signIn");
}

// Empty names are still sent as empty strings, while a missing image leaves its key out altogether
// instead of sending null. The exact object comparison would fail on an extra key.
TEST_F(ClerkJsServiceTest, ProfileUpdateSendsNamesAlwaysAndTheImageOnlyWhenGiven) {
  (void)service.updateProfile(AccountProfileUpdate{"", "", std::nullopt}, {});
  (void)service.updateProfile(AccountProfileUpdate{"A", "B", AccountProfileImage{"image/png", {'h', 'i', '!', 0xff}}},
                              {});
  const auto calls = bridge.callsOf("updateProfile");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].params, (json{{"firstName", ""}, {"lastName", ""}}));
  // The image bytes go out as padded Base64 in the standard alphabet. The first three bytes, 'h',
  // 'i' and '!', give "aGkh"; the single 0xff left over gives "/w==". The last byte was picked
  // well: it exercises both the padding and the '/' character, which the URL variant of the
  // alphabet would write as '_'.
  EXPECT_EQ(
      calls[1].params,
      (json{{"firstName", "A"}, {"lastName", "B"}, {"image", {{"mimeType", "image/png"}, {"base64", "aGkh/w=="}}}}));
}

TEST_F(ClerkJsServiceTest, TheStopTokenReachesTheBridgeAndEndsTheWaitWithoutReply) {
  // Keeps the call waiting in the bridge, so that only the stop request can end it.
  bridge.hold("signInWithPassword");
  std::stop_source stop;
  std::optional<SignInResult> result;
  // The thread writes to result and reads stop by reference. Both are declared before it, so they
  // are still alive when the thread object is destroyed and joins.
  std::jthread caller([&] {
    result = service.signInWithPassword(SignInCredentials{"a@example.com", SensitiveString(std::string_view("pw"))},
                                        stop.get_token());
  });
  // Waits until the call has reached the bridge. Without this the stop could be requested before
  // the call begins, and the test would no longer cover the end of a wait in progress.
  ASSERT_TRUE(bridge.waitForCalls("signInWithPassword", 1));
  stop.request_stop();
  // The join must come before result is read: it orders the caller's write before the checks
  // below, and result has no lock of its own.
  caller.join();
  ASSERT_TRUE(result);
  // A stopped call has no status of its own here; it ends like any call without a reply, as a
  // network result.
  EXPECT_EQ(result->status, SignInStatus::network);
  EXPECT_TRUE(bridge.calls()[0].stopped);
}

// ---- sign-in replies ---------------------------------------------------------------------------

struct SignInCase {
  std::string_view name;
  // An empty optional means that the bridge returns no reply at all, which differs from a reply
  // holding JSON null.
  std::optional<json> reply;
  SignInStatus status;
  std::optional<std::string> userId;
  // Whether a challenge must be present in the result. The default lets rows without one leave the
  // field out.
  bool secondFactor = false;
};

TEST_F(ClerkJsServiceTest, SignInRepliesMapToTheirStatus) {
  // An empty user id counts as absent: it turns "signedIn" into failed, and after "missingSession"
  // it leaves userId unset while the status stays. "invalidEmail" and "invalidCredentials" fold
  // into one status. Failure texts are matched by exact case, so "Network" becomes failed and not
  // network. A second-factor strategy that is not recognised, such as "sms", is reported as
  // unsupportedRequirements with no challenge.
  const SignInCase cases[] = {
      {"no reply", std::nullopt, SignInStatus::network, std::nullopt},
      {"signed in", testing::signedInReply("u1"), SignInStatus::signedIn, "u1"},
      {"signed in with an empty user id", json{{"status", "signedIn"}, {"profile", profileJson("")}},
       SignInStatus::failed, std::nullopt},
      {"signed in without profile", json{{"status", "signedIn"}}, SignInStatus::failed, std::nullopt},
      {"profile not an object", json{{"status", "signedIn"}, {"profile", "u1"}}, SignInStatus::failed, std::nullopt},
      {"missing session with user", json{{"status", "failed"}, {"failure", "missingSession"}, {"userId", "u7"}},
       SignInStatus::missingSession, "u7"},
      {"missing session, empty user", json{{"status", "failed"}, {"failure", "missingSession"}, {"userId", ""}},
       SignInStatus::missingSession, std::nullopt},
      {"second factor", json{{"status", "needsSecondFactor"}, {"strategy", "totp"}}, SignInStatus::needsSecondFactor,
       std::nullopt, true},
      {"unknown second factor", json{{"status", "needsSecondFactor"}, {"strategy", "sms"}},
       SignInStatus::unsupportedRequirements, std::nullopt},
      {"invalid email", json{{"status", "failed"}, {"failure", "invalidEmail"}}, SignInStatus::invalidCredentials,
       std::nullopt},
      {"invalid credentials", json{{"status", "failed"}, {"failure", "invalidCredentials"}},
       SignInStatus::invalidCredentials, std::nullopt},
      {"unsupported", json{{"status", "failed"}, {"failure", "unsupportedRequirements"}},
       SignInStatus::unsupportedRequirements, std::nullopt},
      {"cancelled", json{{"status", "failed"}, {"failure", "authorizationCancelled"}},
       SignInStatus::authorizationCancelled, std::nullopt},
      {"network", json{{"status", "failed"}, {"failure", "network"}}, SignInStatus::network, std::nullopt},
      {"configuration", json{{"status", "failed"}, {"failure", "configuration"}}, SignInStatus::configuration,
       std::nullopt},
      {"session token", json{{"status", "failed"}, {"failure", "sessionToken"}}, SignInStatus::sessionToken,
       std::nullopt},
      {"failed without failure", json{{"status", "failed"}}, SignInStatus::failed, std::nullopt},
      {"failure text in other case", json{{"status", "failed"}, {"failure", "Network"}}, SignInStatus::failed,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.reply("signInWithGoogle", c.reply);
    const SignInResult result = service.signInWithGoogle({});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.userId, c.userId);
    EXPECT_EQ(result.secondFactor.has_value(), c.secondFactor);
    EXPECT_FALSE(result.desktopCommitted);
    // The user id is present twice in a signed-in result, so the two copies must agree.
    if (result.profile) {
      EXPECT_EQ(result.profile->userId, result.userId);
    }
  }
}

TEST_F(ClerkJsServiceTest, SignedInReplyCarriesProfileAndSessionAndOnlyTheBrowserReadsTheCommit) {
  json reply = testing::signedInReply("u1", "sess_7");
  // The same reply, flag included, is scripted for two operations, so any difference between the
  // results comes from the operation alone.
  reply["desktopCommitted"] = true;
  bridge.reply("signInWithBrowser", reply);
  bridge.reply("signInWithPassword", reply);
  const SignInResult browser = service.signInWithBrowser({});
  EXPECT_TRUE(browser.desktopCommitted);
  EXPECT_EQ(browser.sessionId, "sess_7");
  const SignInResult password =
      service.signInWithPassword(SignInCredentials{"a@example.com", SensitiveString(std::string_view("x"))}, {});
  EXPECT_FALSE(password.desktopCommitted);

  // Even for the browser the flag counts only together with a successful sign-in; a failed reply
  // that carries true must still give false.
  bridge.reply("signInWithBrowser", json{{"status", "failed"}, {"desktopCommitted", true}});
  EXPECT_FALSE(service.signInWithBrowser({}).desktopCommitted);
  // An empty session id is read as no session id, so callers don't have to test for an empty
  // string as well.
  bridge.reply("signInWithBrowser", json{{"status", "signedIn"}, {"profile", profileJson("u1")}, {"sessionId", ""}});
  EXPECT_EQ(service.signInWithBrowser({}).sessionId, std::nullopt);
}

TEST_F(ClerkJsServiceTest, ProfileFieldsAreReadWithTheirRules) {
  // A field with an unusable value falls back on its own and does not spoil the profile around it.
  // The first round mixes usable and unusable values: -5 is kept because negative times are
  // allowed, and "Beta" falls back to "stable" because channel names are case-sensitive.
  json profile = profileJson("u1");
  profile["createdAtUnixMilliseconds"] = -5;
  profile["updateChannel"] = "Beta";
  profile["connectedAccounts"] =
      json::array({json{{"provider", "google"}, {"email", "g@example.com"}, {"isVerified", true}}, "junk",
                   json{{"provider", "x"}}});
  bridge.reply("restoreSession", json{{"status", "signedIn"}, {"profile", profile}});
  RestoreSessionResult result = service.restoreSession({});
  ASSERT_TRUE(result.profile);
  EXPECT_EQ(result.profile->createdAtUnixMilliseconds, -5);
  EXPECT_EQ(result.profile->updateChannel, "stable");
  // Three entries were sent and two remain: the text "junk" is skipped because it is not an
  // object, while the entry with only a provider is kept, with an empty email and isVerified
  // false.
  ASSERT_EQ(result.profile->connectedAccounts.size(), 2u);
  EXPECT_EQ(result.profile->connectedAccounts[0], (ConnectedAccount{"google", "g@example.com", true}));
  EXPECT_EQ(result.profile->connectedAccounts[1], (ConnectedAccount{"x", "", false}));

  // The second round swaps the outcomes: 1.5 is not an integer, so the time is left unset, "beta"
  // is now accepted, and text in place of the account array gives an empty list.
  profile["createdAtUnixMilliseconds"] = 1.5;
  profile["updateChannel"] = "beta";
  profile["connectedAccounts"] = "none";
  bridge.reply("restoreSession", json{{"status", "signedIn"}, {"profile", profile}});
  result = service.restoreSession({});
  ASSERT_TRUE(result.profile);
  EXPECT_EQ(result.profile->createdAtUnixMilliseconds, std::nullopt);
  EXPECT_EQ(result.profile->updateChannel, "beta");
  EXPECT_TRUE(result.profile->connectedAccounts.empty());
}

TEST_F(ClerkJsServiceTest, MaskedDestinationIsKeptUpTo256Bytes) {
  struct Case {
    std::string_view name;
    std::string destination;
    // False when the whole challenge is refused, not merely its destination.
    bool challenge;
    std::optional<std::string> kept;
  };
  // The limit is inclusive: 256 bytes are kept in full and 257 are refused. An overlong text is
  // not cut short; it discards the challenge and the result becomes failed with
  // unsupportedRequirements. An empty text is milder: the challenge stays and only the destination
  // is left unset.
  const Case cases[] = {
      {"256 bytes", std::string(256, 'x'), true, std::string(256, 'x')},
      {"257 bytes", std::string(257, 'x'), false, std::nullopt},
      {"empty", "", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.reply(
        "verifyEmailCode",
        json{{"status", "needsSecondFactor"}, {"strategy", "phone_code"}, {"maskedDestination", c.destination}});
    const auto result = service.verifyEmailCode(EmailCodePurpose::signIn, SensitiveString(std::string_view("1")), {});
    // Fatal on purpose, since the branch below dereferences secondFactor whenever a challenge is
    // expected.
    ASSERT_EQ(result.secondFactor.has_value(), c.challenge);
    if (c.challenge) {
      EXPECT_EQ(result.status, InteractiveAuthenticationStatus::needsSecondFactor);
      EXPECT_EQ(result.secondFactor->strategy, SecondFactorStrategy::phoneCode);
      EXPECT_EQ(result.secondFactor->maskedDestination, c.kept);
    } else {
      EXPECT_EQ(result.status, InteractiveAuthenticationStatus::failed);
      EXPECT_EQ(result.failure, AuthenticationFailure::unsupportedRequirements);
    }
  }
}

// ---- interactive, restore, route, sign-out, profile replies -----------------------------------

TEST_F(ClerkJsServiceTest, InteractiveRepliesMapToTheirStatus) {
  struct Case {
    std::string_view name;
    std::optional<json> reply;
    InteractiveAuthenticationStatus status;
    std::optional<AuthenticationFailure> failure;
    // Expected only from a reply whose status is "failed".
    std::optional<std::string> createdUserId;
  };
  using S = InteractiveAuthenticationStatus;
  using F = AuthenticationFailure;
  // The rows with status "odd" and "failed" carry the same failure and created user. Both give
  // S::failed with accountAlreadyExists, but only the "failed" one passes on "u3". A failure text
  // that is not recognised becomes F::provider, as does a sign-in without a usable user, whereas a
  // missing reply becomes F::network.
  const Case cases[] = {
      {"no reply", std::nullopt, S::failed, F::network, std::nullopt},
      {"code sent", json{{"status", "emailCodeSent"}}, S::emailCodeSent, std::nullopt, std::nullopt},
      {"new password", json{{"status", "needsNewPassword"}}, S::needsNewPassword, std::nullopt, std::nullopt},
      {"signed in", testing::signedInReply("u2"), S::signedIn, std::nullopt, std::nullopt},
      {"signed in, empty user", json{{"status", "signedIn"}, {"profile", profileJson("")}}, S::failed, F::provider,
       std::nullopt},
      {"failed with created user",
       json{{"status", "failed"}, {"failure", "accountAlreadyExists"}, {"createdUserId", "u3"}}, S::failed,
       F::accountAlreadyExists, "u3"},
      {"unknown status keeps no created user",
       json{{"status", "odd"}, {"failure", "accountAlreadyExists"}, {"createdUserId", "u3"}}, S::failed,
       F::accountAlreadyExists, std::nullopt},
      {"unknown failure text", json{{"status", "failed"}, {"failure", "nope"}}, S::failed, F::provider, std::nullopt},
      {"expired code", json{{"status", "failed"}, {"failure", "expiredVerificationCode"}}, S::failed,
       F::expiredVerificationCode, std::nullopt},
      {"session expired", json{{"status", "failed"}, {"failure", "sessionExpired"}}, S::failed, F::sessionExpired,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.reply("beginEmailCodeSignIn", c.reply);
    const auto result = service.beginEmailCodeSignIn("a@example.com", {});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.createdUserId, c.createdUserId);
    // A profile must be present exactly when the status is signedIn, so a caller may rely on the
    // status before reading it.
    EXPECT_EQ(result.profile.has_value(), c.status == S::signedIn);
  }
}

TEST_F(ClerkJsServiceTest, RestoreRouteSignOutAndProfileRepliesMapToTheirResults) {
  struct RestoreCase {
    std::string_view name;
    std::optional<json> reply;
    RestoreSessionStatus status;
  };
  // "rateLimited" ends as plain failed here because the result is judged by status alone; the
  // route table below expects the same text to survive as a failure value.
  const RestoreCase restores[] = {
      {"no reply", std::nullopt, RestoreSessionStatus::network},
      {"no session", json{{"status", "noSession"}}, RestoreSessionStatus::noSession},
      {"signed in", testing::signedInReply("u1"), RestoreSessionStatus::signedIn},
      {"signed in without user", json{{"status", "signedIn"}, {"profile", profileJson("")}},
       RestoreSessionStatus::failed},
      {"configuration", json{{"status", "failed"}, {"failure", "configuration"}}, RestoreSessionStatus::configuration},
      {"network", json{{"status", "failed"}, {"failure", "network"}}, RestoreSessionStatus::network},
      {"rate limited", json{{"status", "failed"}, {"failure", "rateLimited"}}, RestoreSessionStatus::failed},
  };
  for (const auto& c : restores) {
    SCOPED_TRACE(c.name);
    bridge.reply("restoreSession", c.reply);
    EXPECT_EQ(service.restoreSession({}).status, c.status);
  }

  struct RouteCase {
    std::string_view name;
    std::optional<json> reply;
    EmailAuthRoute route;
    std::optional<AuthenticationFailure> failure;
  };
  // The failure is set on the failed rows only. A "signedIn" reply without a profile cannot name a
  // user, so it becomes failed with provider and not signedIn.
  const RouteCase routes[] = {
      {"no reply", std::nullopt, EmailAuthRoute::failed, AuthenticationFailure::network},
      {"existing", json{{"status", "existingAccount"}}, EmailAuthRoute::existingAccount, std::nullopt},
      {"new", json{{"status", "newAccount"}}, EmailAuthRoute::newAccount, std::nullopt},
      {"signed in", testing::signedInReply("u1"), EmailAuthRoute::signedIn, std::nullopt},
      {"signed in without user", json{{"status", "signedIn"}}, EmailAuthRoute::failed, AuthenticationFailure::provider},
      {"rate limited", json{{"status", "failed"}, {"failure", "rateLimited"}}, EmailAuthRoute::failed,
       AuthenticationFailure::rateLimited},
  };
  for (const auto& c : routes) {
    SCOPED_TRACE(c.name);
    bridge.reply("resolveEmailAuthRoute", c.reply);
    const auto result = service.resolveEmailAuthRoute("a@example.com", {});
    EXPECT_EQ(result.route, c.route);
    EXPECT_EQ(result.failure, c.failure);
  }

  struct SignOutCase {
    std::string_view name;
    std::optional<json> reply;
    SignOutStatus status;
    bool blocked;
  };
  // Unlike the other operations in this test, sign-out reports a missing reply as failed and not
  // as a network problem. The blocked flag is ignored once the status is "signedOut", but it is
  // kept for a status that is not recognised, so the caller still learns of the block when the
  // outcome itself is unclear.
  const SignOutCase signOuts[] = {
      {"no reply", std::nullopt, SignOutStatus::failed, false},
      {"signed out ignores blocked", json{{"status", "signedOut"}, {"authorizationBlocked", true}},
       SignOutStatus::signedOut, false},
      {"still active, blocked", json{{"status", "sessionStillActive"}, {"authorizationBlocked", true}},
       SignOutStatus::sessionStillActive, true},
      {"unknown status, blocked", json{{"status", "what"}, {"authorizationBlocked", true}}, SignOutStatus::failed,
       true},
      {"unknown status", json{{"status", "what"}}, SignOutStatus::failed, false},
  };
  for (const auto& c : signOuts) {
    SCOPED_TRACE(c.name);
    bridge.reply("signOut", c.reply);
    const auto result = service.signOut({});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.authorizationBlocked, c.blocked);
  }

  struct ProfileCase {
    std::string_view name;
    std::optional<json> reply;
    AccountProfileUpdateStatus status;
  };
  // "updated" counts only with a profile to hand back; without one the result is failed, so
  // updated always comes with a profile in these rows.
  const ProfileCase profiles[] = {
      {"no reply", std::nullopt, AccountProfileUpdateStatus::network},
      {"updated", json{{"status", "updated"}, {"profile", profileJson("u1")}}, AccountProfileUpdateStatus::updated},
      {"updated without profile", json{{"status", "updated"}}, AccountProfileUpdateStatus::failed},
      {"invalid input", json{{"status", "failed"}, {"failure", "invalidInput"}},
       AccountProfileUpdateStatus::invalidInput},
      {"no session", json{{"status", "failed"}, {"failure", "noActiveSession"}},
       AccountProfileUpdateStatus::noActiveSession},
      {"network", json{{"status", "failed"}, {"failure", "network"}}, AccountProfileUpdateStatus::network},
      {"other", json{{"status", "failed"}}, AccountProfileUpdateStatus::failed},
  };
  for (const auto& c : profiles) {
    SCOPED_TRACE(c.name);
    bridge.reply("updateProfile", c.reply);
    const auto result = service.updateProfile(AccountProfileUpdate{"A", "B", std::nullopt}, {});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.profile.has_value(), c.status == AccountProfileUpdateStatus::updated);
  }
}

TEST_F(ClerkJsServiceTest, MalformedRepliesThrowTheJsonTypeErrorExceptFromAbandonAndDiscard) {
  struct Case {
    std::string_view name;
    json reply;
    bool signOutReadsIt = true;  // sign-out never reads "failure"
  };
  // These replies break the expected JSON types, which is treated differently from an unknown text
  // or a missing key: the JSON library's type_error reaches the caller. The flag row matters to
  // sign-out alone, the one operation here that reads authorizationBlocked.
  const Case cases[] = {
      {"null", nullptr},
      {"array", json::array()},
      {"number status", json{{"status", 3}}},
      {"number failure", json{{"status", "failed"}, {"failure", 1}}, false},
      {"text blocked flag", json{{"status", "sessionStillActive"}, {"authorizationBlocked", "yes"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Standing replies are used because some rows skip some calls; each round simply replaces
    // them, so no unread reply is left over for the next row.
    bridge.always("signOut", c.reply);
    bridge.always("restoreSession", c.reply);
    bridge.always("signInWithGoogle", c.reply);
    bridge.always("beginPasswordReset", c.reply);
    bridge.always("abandonFlow", c.reply);
    bridge.always("discardSession", c.reply);
    if (c.signOutReadsIt) {
      EXPECT_THROW((void)service.signOut({}), json::type_error);
    }
    // The remaining operations don't read the flag, so this reply is not malformed for them and no
    // exception is to be expected.
    if (c.name == "text blocked flag") continue;
    EXPECT_THROW((void)service.restoreSession({}), json::type_error);
    EXPECT_THROW((void)service.signInWithGoogle({}), json::type_error);
    EXPECT_THROW((void)service.beginPasswordReset("a@example.com", {}), json::type_error);
    // These two return nothing, so there is no result that a bad reply could spoil, and callers
    // need no handler around them.
    EXPECT_NO_THROW(service.abandonFlow({}));
    EXPECT_NO_THROW(service.discardSession("sess_1", {}));
  }
  // The type check also reaches nested fields: a numeric userId throws, whereas a profile that is
  // not an object at all, as in the sign-in table, gives failed.
  bridge.always("signInWithGoogle", json{{"status", "signedIn"}, {"profile", {{"userId", 5}}}});
  EXPECT_THROW((void)service.signInWithGoogle({}), json::type_error);
}

// An exception from the bridge itself does not reach the caller, in contrast to a malformed reply.
// Each operation returns what it returns for no reply: network for the password sign-in and failed
// for sign-out.
TEST_F(ClerkJsServiceTest, ABridgeThatThrowsCountsAsNoReply) {
  bridge.throwNext("signInWithPassword");
  bridge.throwNext("signOut");
  bridge.throwNext("abandonFlow");
  EXPECT_EQ(service.signInWithPassword(SignInCredentials{"a", SensitiveString(std::string_view("b"))}, {}).status,
            SignInStatus::network);
  EXPECT_EQ(service.signOut({}).status, SignOutStatus::failed);
  EXPECT_NO_THROW(service.abandonFlow({}));
}

// ---- access tokens and invalidation ---------------------------------------------------------------

class CountingInvalidationObserver final : public IAuthenticationInvalidationObserver {
 public:
  void onAuthenticationInvalidated() override { ++calls; }
  // Atomic because a callback runs on whichever thread made the token call.
  std::atomic<int> calls{0};
};

class ClerkJsTokenTest : public ClerkJsServiceTest {
 protected:
  // The service receives a weak pointer, so the fixture has to hold the observer itself or it
  // would expire at once. The connection is held as well, since resetting it ends the
  // notifications. Both belong to the derived fixture and are therefore destroyed before the
  // service in the base.
  void SetUp() override { connection = service.addInvalidationObserver(observer); }
  std::shared_ptr<CountingInvalidationObserver> observer = std::make_shared<CountingInvalidationObserver>();
  ObserverConnection connection;
};

TEST_F(ClerkJsTokenTest, GetTokenReadsOnlyANonEmptyTokenWithANonNegativeIntegerGeneration) {
  struct Case {
    std::string_view name;
    json reply;
    // Empty when the reply must yield no token at all.
    std::optional<std::uint64_t> generation;
  };
  // Zero is a valid generation, and the largest 64-bit value must pass without loss. 1.0 is
  // refused although it is a whole number, because JSON stores it as floating point. A bad
  // generation gives an empty result and no exception, and a token under another status is
  // ignored.
  const Case cases[] = {
      {"generation 0", json{{"status", "token"}, {"token", "t"}, {"generation", 0}}, 0},
      {"large generation", json{{"status", "token"}, {"token", "t"}, {"generation", 18446744073709551615ull}},
       18446744073709551615ull},
      {"generation 1.0", json{{"status", "token"}, {"token", "t"}, {"generation", 1.0}}, std::nullopt},
      {"negative generation", json{{"status", "token"}, {"token", "t"}, {"generation", -1}}, std::nullopt},
      {"text generation", json{{"status", "token"}, {"token", "t"}, {"generation", "1"}}, std::nullopt},
      {"no generation", json{{"status", "token"}, {"token", "t"}}, std::nullopt},
      {"empty token", json{{"status", "token"}, {"token", ""}, {"generation", 1}}, std::nullopt},
      {"other status", json{{"status", "sessionActive"}, {"token", "t"}, {"generation", 1}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.reply("getToken", c.reply);
    const auto token = service.getToken();
    ASSERT_EQ(token.has_value(), c.generation.has_value());
    if (token) {
      EXPECT_EQ(token->token.view(), "t");
      EXPECT_EQ(token->generation, *c.generation);
    }
  }
  EXPECT_EQ(bridge.callsOf("getToken")[0].params, json(nullptr));
  // An unusable token reply is not a sign-out, so no observer may be told.
  EXPECT_EQ(observer->calls, 0);
}

TEST_F(ClerkJsTokenTest, GetTokenSignedOutNotifiesEveryTimeAndNetworkFailureThrows) {
  bridge.always("getToken", json{{"status", "signedOut"}});
  EXPECT_FALSE(service.getToken());
  EXPECT_EQ(observer->calls, 1);
  // The second call repeats the notification: the service doesn't remember that it has already
  // reported the sign-out, so observers must cope with being told again.
  EXPECT_FALSE(service.getToken());
  EXPECT_EQ(observer->calls, 2);

  bridge.always("getToken", json{{"status", "failed"}, {"failure", "network"}});
  // Written out as a try block because the message text is checked too, which EXPECT_THROW alone
  // cannot do.
  try {
    (void)service.getToken();
    ADD_FAILURE() << "expected AccessTokenNetworkError";
  } catch (const AccessTokenNetworkError& e) {
    EXPECT_STREQ(e.what(), "Access token network failure");
  }
  EXPECT_EQ(observer->calls, 2);

  // No reply at all gives an empty result, while a reply that names a network failure throws.
  // Callers have to handle both.
  bridge.always("getToken", std::nullopt);
  EXPECT_FALSE(service.getToken());
}

// Backend clients expect only the provider's own errors from a token call.
TEST_F(ClerkJsTokenTest, GetTokenReportsAMalformedReplyAsANetworkFailure) {
  // The same kinds of malformed reply make the sign-in operations throw json::type_error; here
  // they must arrive as AccessTokenNetworkError. A token of the wrong type belongs to this group,
  // although a generation of the wrong type only yields no token.
  const std::pair<std::string_view, json> cases[] = {
      {"null", nullptr},
      {"array", json::array({"token"})},
      {"number status", json{{"status", 1}}},
      {"number failure", json{{"status", "failed"}, {"failure", 2}}},
      {"number token", json{{"status", "token"}, {"token", 5}, {"generation", 1}}},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    bridge.reply("getToken", reply);
    EXPECT_THROW((void)service.getToken(), AccessTokenNetworkError);
  }
  EXPECT_EQ(observer->calls, 0);
}

TEST_F(ClerkJsTokenTest, RecoverAndConfirmMapRepliesAndNeverThrow) {
  struct Case {
    std::string_view name;
    std::optional<json> reply;
    RejectedTokenStatus recover;
    RejectedTokenStatus confirm;
    int notifications;  // per operation
  };
  using R = RejectedTokenStatus;
  // Only recovery may hand out a token. The same "token" reply with generation 4 gives refreshed
  // for recover but failed for confirm, which accepts just signedOut and sessionActive as answers.
  // Network failures and malformed replies become failed in both, where getToken would throw.
  const Case cases[] = {
      {"no reply", std::nullopt, R::failed, R::failed, 0},
      {"token", json{{"status", "token"}, {"token", "fresh"}, {"generation", 4}}, R::refreshed, R::failed, 0},
      {"empty token", json{{"status", "token"}, {"token", ""}, {"generation", 4}}, R::failed, R::failed, 0},
      {"signed out", json{{"status", "signedOut"}}, R::signedOut, R::signedOut, 1},
      {"session active", json{{"status", "sessionActive"}}, R::sessionActive, R::sessionActive, 0},
      {"network failure", json{{"status", "failed"}, {"failure", "network"}}, R::failed, R::failed, 0},
      {"null", json(nullptr), R::failed, R::failed, 0},
      {"token of wrong type", json{{"status", "token"}, {"token", 1}, {"generation", 4}}, R::failed, R::failed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The observer is shared by all rows, so the count has to start again from zero for each.
    observer->calls = 0;
    bridge.reply("recoverRejectedToken", c.reply);
    bridge.reply("confirmRejectedToken", c.reply);
    RejectedTokenResult recovered;
    EXPECT_NO_THROW(recovered = service.recoverRejectedToken(3));
    EXPECT_EQ(recovered.status, c.recover);
    EXPECT_EQ(recovered.token.has_value(), c.recover == R::refreshed);
    if (recovered.token) {
      EXPECT_EQ(recovered.token->token.view(), "fresh");
      EXPECT_EQ(recovered.token->generation, 4u);
    }
    RejectedTokenResult confirmed;
    EXPECT_NO_THROW(confirmed = service.confirmRejectedToken(3));
    EXPECT_EQ(confirmed.status, c.confirm);
    EXPECT_FALSE(confirmed.token.has_value());
    // Both operations ran in this round, and each one notifies separately: the signed-out row
    // expects 2 * 1 = 2 callbacks, the others none.
    EXPECT_EQ(observer->calls, 2 * c.notifications);
  }
  EXPECT_EQ(bridge.callsOf("recoverRejectedToken")[0].params, (json{{"generation", 3}}));
  // Needed besides the comparison above, because the JSON library treats a signed 3 and an
  // unsigned 3 as equal. Only this check shows that the generation is sent as an unsigned number.
  EXPECT_TRUE(bridge.callsOf("recoverRejectedToken")[0].params["generation"].is_number_unsigned());
}

TEST_F(ClerkJsTokenTest, AReleasedObserverIsNotToldAndAThrowingOneDoesNotStopTheOthers) {
  class Throwing final : public IAuthenticationInvalidationObserver {
   public:
    void onAuthenticationInvalidated() override { throw std::runtime_error("observer"); }
  };
  auto thrower = std::make_shared<Throwing>();
  auto later = std::make_shared<CountingInvalidationObserver>();
  // Registered before the counting observer, so that with delivery in order of registration the
  // exception is thrown while another observer is still waiting to be told.
  ObserverConnection throwerConnection = service.addInvalidationObserver(thrower);
  ObserverConnection laterConnection = service.addInvalidationObserver(later);
  // The fixture still owns the observer, so its weak pointer has not expired; releasing the
  // connection is the only thing that can keep its count at zero.
  connection.reset();
  bridge.always("confirmRejectedToken", json{{"status", "signedOut"}});
  // The observer's exception must not change the result either: the caller still gets signedOut.
  EXPECT_EQ(service.confirmRejectedToken(1).status, RejectedTokenStatus::signedOut);
  EXPECT_EQ(observer->calls, 0);
  EXPECT_EQ(later->calls, 1);
}

}  // namespace
}  // namespace murmurquill
