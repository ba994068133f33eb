#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/BusinessCredentialStore.h"
#include "App/NativeShell/Auth/BusinessTokenClaims.h"
#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/crypto/Base64.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const BusinessTokenProfile& testTokenProfile() {
  static const BusinessTokenProfile profile = *businessTokenProfile("test");
  return profile;
}

// Claims the test profile accepts for "user_1", issued at `iat` for `lifetime` seconds.
json validBusinessClaims(double iat, double lifetime = 7 * 86400.0) {
  return {{"iss", testTokenProfile().issuer},
          {"aud", testTokenProfile().audience},
          {"sub", "user_1"},
          {"jti", "jti_1"},
          {"token_use", "murmurquill_api"},
          {"claims_version", 1},
          {"iat", iat},
          {"nbf", iat},
          {"exp", iat + lifetime}};
}

std::string businessJwt(const json& claims, const json& header = {{"alg", "RS256"}, {"typ", "JWT"}},
                        std::string signature = "c2lnbmF0dXJl") {
  return platform::crypto::encodeBase64Url(header.dump()) + "." + platform::crypto::encodeBase64Url(claims.dump()) +
         "." + signature;
}

TEST(BusinessTokenClaimsTest, TheEdgeTableOfTheCheck) {
  const double iat = 1765872000;
  struct Case {
    const char* name;
    std::string token;
    bool accepted;
  };
  const auto with = [&](const char* key, json value) {
    json claims = validBusinessClaims(iat);
    claims[key] = std::move(value);
    return businessJwt(claims);
  };
  const auto without = [&](const char* key) {
    json claims = validBusinessClaims(iat);
    claims.erase(key);
    return businessJwt(claims);
  };
  const std::string good = businessJwt(validBusinessClaims(iat));
  const std::string base = businessJwt(validBusinessClaims(iat), {{"alg", "RS256"}}, "");
  std::string padded = good;
  padded.insert(padded.find('.', padded.find('.') + 1) - 1, 32769 - padded.size(), 'A');
  const Case cases[] = {
      {"valid", good, true},
      {"32769 characters", padded, false},
      {"two segments", good.substr(0, good.rfind('.')), false},
      {"four segments", good + ".x", false},
      {"empty signature", base, false},
      {"signature not base64url", good + "\n", false},
      {"signature with a space", businessJwt(validBusinessClaims(iat), {{"alg", "RS256"}}, "c2ln bmF0"), false},
      {"alg HS256", businessJwt(validBusinessClaims(iat), {{"alg", "HS256"}}), false},
      {"no alg", businessJwt(validBusinessClaims(iat), {{"typ", "JWT"}}), false},
      {"other audience", with("aud", "murmurquill-api:prod"), false},
      {"other user", with("sub", "user_2"), false},
      {"blank jti", with("jti", "   "), false},
      {"other token use", with("token_use", "session"), false},
      {"claims_version 2", with("claims_version", 2), false},
      {"claims_version text", with("claims_version", "1"), false},
      {"claims_version 1.0", with("claims_version", 1.0), false},
      {"a sid", with("sid", nullptr), false},
      {"iat 0", businessJwt(validBusinessClaims(0)), false},
      {"exp equal to iat", with("exp", iat), false},
      {"one second too long", businessJwt(validBusinessClaims(iat, 604801)), false},
      {"exactly seven days", businessJwt(validBusinessClaims(iat, 604800)), true},
      {"nbf equal to exp", with("nbf", iat + 7 * 86400.0), false},
      {"iat a string", with("iat", "1765872000"), false},
      {"no nbf", without("nbf"), false},
      {"numeric issuer", with("iss", 5), false},
      {"header padded", "eyJhbGciOiJSUzI1NiJ9=" + good.substr(good.find('.')), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto claims = checkBusinessTokenClaims(c.token, testTokenProfile(), "user_1");
    EXPECT_EQ(claims.has_value(), c.accepted);
    if (claims && std::string_view(c.name) == "valid") {
      EXPECT_EQ(claims->issuedAt, iat);
      EXPECT_EQ(claims->expiresAt, iat + 7 * 86400.0);
    }
  }
  EXPECT_FALSE(checkBusinessTokenClaims(good, testTokenProfile(), ""));
  EXPECT_FALSE(businessTokenProfile("Production"));
  EXPECT_EQ(businessTokenProfile("production")->audience, "murmurquill-api:prod");
  EXPECT_EQ(testTokenProfile().templateName, "murmurquill-api-test-v1");
}

TEST(BusinessTokenClaimsTest, TheIssuerIsTheConfiguredSignInFrontendHost) {
  platform::ScopedEnvironmentVariable settingsFile("MURMURQUILL_SERVICE_SETTINGS", std::nullopt);
  struct Case {
    std::optional<std::string> frontendHost;
    std::string environment;
    std::string issuer;
  };
  const Case cases[] = {
      {std::nullopt, "test", "https://clerk.test.murmurquill.com"},
      {std::nullopt, "production", "https://clerk.murmurquill.com"},
      {"signin.example", "test", "https://signin.example"},
      {"signin.example", "production", "https://signin.example"},
      {"signin.example:8443", "test", "https://clerk.test.murmurquill.com"},  // a port is refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frontendHost.value_or("(none)") + " " + c.environment);
    platform::ScopedEnvironmentVariable host("MURMURQUILL_AUTH_FRONTEND_HOST", c.frontendHost);
    const auto profile = businessTokenProfile(c.environment);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->issuer, c.issuer);
    json claims = validBusinessClaims(1.7e9);
    claims["aud"] = profile->audience;
    claims["iss"] = c.issuer;
    EXPECT_TRUE(checkBusinessTokenClaims(businessJwt(claims), *profile, "user_1"));
    claims["iss"] =
        c.issuer == "https://signin.example" ? "https://clerk.test.murmurquill.com" : "https://signin.example";
    EXPECT_FALSE(checkBusinessTokenClaims(businessJwt(claims), *profile, "user_1")) << "another frontend's token";
  }
}

class BusinessStoreTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder temp;
  testing::CredentialTestEnvironment credentials{temp / "user-keys"};
  platform::ManualClock clock{1765872000000};
  platform::ScopedClockOverride clockOverride{clock};
  std::optional<ClerkCredentialStore> files{std::in_place, temp / "UserData", "test"};
  std::optional<BusinessCredentialStore> store{std::in_place, *files, testTokenProfile()};

  double unixNow() const { return static_cast<double>(platform::systemTimeMs()) / 1000.0; }
  // As the host does: a record that cannot be read refuses the session, and nothing more.
  void signIn(const char* session = "sess_1", bool fresh = false) {
    try {
      applySignIn(session, fresh);
    } catch (const std::runtime_error&) {
    }
  }
  void applySignIn(const char* session, bool fresh) {
    store->applySessionResult({{"status", "signedIn"},
                               {"sessionId", session},
                               {"freshlyAuthenticated", fresh},
                               {"profile", {{"userId", "user_1"}}}},
                              store->epoch());
  }
  // Issues and answers with a token of `lifetime` seconds issued now.
  void issue(double lifetime, std::optional<std::uint64_t> rejected = std::nullopt, bool forced = false) {
    auto params = store->prepareIssue(rejected, forced);
    ASSERT_TRUE(params);
    answer(*params, lifetime);
  }
  void answer(const json& params, double lifetime) {
    store->applyIssueReply(params, json{{"status", "token"},
                                        {"token", businessJwt(validBusinessClaims(unixNow(), lifetime))},
                                        {"epoch", params["epoch"]},
                                        {"userId", params["userId"]},
                                        {"sessionId", params["sessionId"]}});
  }
  // Simulates a restart of the application: new stores over the same files.
  void restart() {
    store.reset();
    files.reset();
    files.emplace(temp / "UserData", "test");
    store.emplace(*files, testTokenProfile());
  }
};

TEST_F(BusinessStoreTest, IssuanceFollowsTheRenewalWindowAndItsRetryTimes) {
  EXPECT_FALSE(store->prepareIssue(std::nullopt, false));  // nobody signed in
  signIn();
  auto first = store->prepareIssue(std::nullopt, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (json{{"version", 1},
                          {"epoch", std::to_string(store->epoch())},
                          {"userId", "user_1"},
                          {"sessionId", "sess_1"},
                          {"template", "murmurquill-api-test-v1"}}));
  EXPECT_FALSE(store->prepareIssue(std::nullopt, false));  // one in flight
  store->applyIssueReply(*first, std::nullopt);            // no answer: again after 3 s
  clock.advance(2900ms);
  EXPECT_FALSE(store->prepareIssue(std::nullopt, false));
  clock.advance(100ms);
  issue(25 * 3600.0);
  EXPECT_EQ((*store->tokenReply())["generation"], 1);
  clock.advance(61s);
  EXPECT_FALSE(store->prepareIssue(std::nullopt, false)) << "25 h left: no issuance";
  clock.advance(3600s);  // now within 24 h of expiry
  auto renewal = store->prepareIssue(std::nullopt, false);
  ASSERT_TRUE(renewal);
  store->applyIssueReply(*renewal, json{{"status", "other"}});
  clock.advance(59s);
  EXPECT_FALSE(store->prepareIssue(std::nullopt, false)) << "a usable token: at most one issuance per 60 s";
  clock.advance(1s);
  issue(25 * 3600.0);
  EXPECT_EQ((*store->tokenReply())["generation"], 2);

  // Rejected generations: only the current one forces, at most once per 3 s.
  EXPECT_FALSE(store->prepareIssue(1, true));
  auto forced = store->prepareIssue(2, true);
  ASSERT_TRUE(forced);
  store->applyIssueReply(*forced, std::nullopt);
  clock.advance(2s);
  EXPECT_FALSE(store->prepareIssue(2, true));
  clock.advance(1s);
  issue(25 * 3600.0, 2, true);
  EXPECT_EQ((*store->tokenReply())["generation"], 3);
  EXPECT_TRUE(store->waitForToken({}, 2, true));   // a newer token than the rejected one
  EXPECT_FALSE(store->waitForToken({}, 3, true));  // the rejected one is the newest
}

// A token handed out at once, off the workers, only while asking for it starts nothing: each
// point at which an ordinary request would begin an issuance answers nothing, so that the request
// goes to a worker; a token the asking cannot renew (one issuance in flight or held back) is
// handed out as the worker would.
TEST_F(BusinessStoreTest, AReadyTokenIsHandedOutOnlyWhileNoIssuanceWouldBegin) {
  struct Step {
    const char* what;
    std::function<void()> before;
    std::optional<int> generation;  // of the token handed out; none: nothing
  };
  std::optional<json> renewal;
  const std::vector<Step> steps = {
      {"nobody signed in", [] {}, std::nullopt},
      {"signed in without a token", [&] { signIn(); }, std::nullopt},
      {"a token with 25 h left", [&] { issue(25 * 3600.0); }, 1},
      {"an hour later, within the renewal window", [&] { clock.advance(3600s); }, std::nullopt},
      {"its renewal in flight", [&] { renewal = store->prepareIssue(std::nullopt, false); }, 1},
      {"the renewal failed, its retry held back",
       [&] { store->applyIssueReply(*renewal, json{{"status", "other"}}); }, 1},
      {"the retry is due", [&] { clock.advance(60s); }, std::nullopt},
      {"renewed", [&] { issue(25 * 3600.0); }, 2},
      {"expired", [&] { clock.advance(26h); }, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    const std::optional<json> ready = store->readyTokenReply();
    ASSERT_EQ(ready.has_value(), step.generation.has_value());
    if (step.generation) {
      EXPECT_EQ((*ready)["generation"], *step.generation);
      EXPECT_EQ(*ready, *store->tokenReply()) << "the same reply as the worker's";
    }
  }
}

TEST_F(BusinessStoreTest, AnswersOfAnotherEpochOrWithBadClaimsAreNotAdopted) {
  signIn();
  auto params = store->prepareIssue(std::nullopt, false);
  ASSERT_TRUE(params);
  json wrongUser = validBusinessClaims(unixNow());
  wrongUser["sub"] = "user_2";
  store->applyIssueReply(*params, json{{"status", "token"},
                                       {"token", businessJwt(wrongUser)},
                                       {"epoch", (*params)["epoch"]},
                                       {"userId", "user_1"},
                                       {"sessionId", "sess_1"}});
  EXPECT_FALSE(store->tokenReply());
  clock.advance(3s);
  params = store->prepareIssue(std::nullopt, false);
  store->blockSession("");  // signed out while the page was asked
  answer(*params, 3600);
  EXPECT_FALSE(store->tokenReply());
  EXPECT_FALSE(store->hasSignedInUser());
}

TEST_F(BusinessStoreTest, WaitsEndWithTheIssuanceOrAfterTenSeconds) {
  signIn();
  auto params = store->prepareIssue(std::nullopt, false);
  auto waiting = std::async(std::launch::async, [&] { return store->waitForToken({}, std::nullopt, false); });
  // No event marks a wait going on, so a wait that ended early is looked for over a short window.
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "the wait ended before the issuance";
  answer(*params, 3600);
  auto reply = waiting.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "token");

  clock.advance(61s);
  clock.advance(3600s);
  params = store->prepareIssue(std::nullopt, false);  // the token has expired
  ASSERT_TRUE(params);
  auto unanswered = std::async(std::launch::async, [&] { return store->waitForToken({}, std::nullopt, false); });
  for (int i = 0; i < 20 && unanswered.wait_for(50ms) == std::future_status::timeout; ++i) clock.advance(1s);
  EXPECT_EQ(unanswered.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(unanswered.get());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(store->waitForToken(stop.get_token(), std::nullopt, false));
}

TEST_F(BusinessStoreTest, ABlockedSessionIsRefusedUntilAFreshSignIn) {
  EXPECT_FALSE(store->hasBlockedSession());
  signIn();
  EXPECT_TRUE(store->hasSignedInUser());
  store->blockSession("sess_other");  // another session: nothing happens
  EXPECT_TRUE(store->hasSignedInUser());
  store->blockSession("");
  EXPECT_FALSE(store->hasSignedInUser());
  EXPECT_TRUE(store->hasBlockedSession());
  signIn("sess_1");
  EXPECT_FALSE(store->hasSignedInUser()) << "the blocked session is not served again";
  restart();
  signIn("sess_1");
  EXPECT_FALSE(store->hasSignedInUser());
  signIn("sess_1", true);
  EXPECT_TRUE(store->hasSignedInUser());
  EXPECT_FALSE(store->hasBlockedSession());
  // An unreadable record counts as blocked.
  files->saveBusinessJwt(R"({"schema":1,"userId":5})");
  restart();
  EXPECT_TRUE(store->hasBlockedSession());
  signIn("sess_2");
  EXPECT_FALSE(store->hasSignedInUser());
  // "noSession" blocks the stored session.
  files->saveBusinessJwt(R"({"schema":1,"userId":"user_1","sessionId":"sess_9"})");
  restart();
  store->applySessionResult({{"status", "noSession"}}, store->epoch());
  signIn("sess_9");
  EXPECT_FALSE(store->hasSignedInUser());
}

// A record refused on its content: each reader answers as documented, the record is read again
// at the next call (so a mended file is taken), and a block replaces it without its session.
TEST_F(BusinessStoreTest, ARefusedRecordIsAnsweredByEveryReaderAndReadAgainAfterwards) {
  struct Case {
    const char* record;
    const char* refusal;
  };
  const Case cases[] = {
      {R"([1])", "Invalid business credential record"},
      {R"({"schema":2})", "Invalid business credential record"},
      {R"({"schema":1,"sessionId":7})", "Invalid business credential ownership"},
      {R"({"schema":1,"savedAt":"now"})", "Invalid business credential time"},
  };
  const auto refusalOf = [](const std::function<void()>& run) -> std::string {
    try {
      run();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(nothing thrown)";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    files->saveBusinessJwt(c.record);
    restart();
    EXPECT_EQ(refusalOf([&] { store->loadRecord(); }), c.refusal);
    EXPECT_TRUE(store->hasBlockedSession()) << "a record that cannot be read counts as blocked";
    EXPECT_EQ(refusalOf([&] { applySignIn("sess_1", false); }), c.refusal);
    EXPECT_FALSE(store->hasSignedInUser());
    // Mended on disk: the next reader takes it.
    files->saveBusinessJwt(R"({"schema":1,"sessionId":"sess_4"})");
    EXPECT_FALSE(store->hasBlockedSession());
    // Refused again from a fresh start: a block is written without a session of the record's.
    files->saveBusinessJwt(c.record);
    restart();
    store->blockSession("");
    const auto written = files->loadBusinessJwt();
    ASSERT_TRUE(written);
    EXPECT_EQ(json::parse(written->view()), (json{{"schema", 1}, {"blockedSession", ""}}));
    // "noSession" over a refused record signs out and leaves the record as it is.
    files->saveBusinessJwt(c.record);
    restart();
    store->applySessionResult({{"status", "noSession"}}, store->epoch());
    const auto kept = files->loadBusinessJwt();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->view(), c.record);
  }
}

TEST_F(BusinessStoreTest, AStoredTokenIsReusedOnlyInTheSameBoot) {
  clock.advance(3600s);  // an hour since boot
  signIn();
  issue(25 * 3600.0);
  const auto token = (*store->tokenReply())["token"];
  restart();
  clock.advance(600s);
  signIn();
  auto reused = store->tokenReply();
  ASSERT_TRUE(reused);
  EXPECT_EQ((*reused)["token"], token);
  EXPECT_FALSE(store->prepareIssue(std::nullopt, false)) << "no new issuance for the reused token";
  // Another session of the same user does not reuse it.
  signIn("sess_other");
  EXPECT_FALSE(store->tokenReply());

  // A reboot: the uptime restarts while the wall clock goes on.
  signIn();
  EXPECT_TRUE(store->tokenReply());
  restart();
  struct Rebooted final : platform::IClock {
    const platform::IClock& base;
    explicit Rebooted(const platform::IClock& b) : base(b) {}
    std::uint64_t systemTimeAsFileTime() const override { return base.systemTimeAsFileTime(); }
    std::uint64_t tickCount64() const override { return 60000; }
    std::uint64_t unbiasedInterruptTime() const override { return base.unbiasedInterruptTime(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return base.steadyNow(); }
  } rebooted(clock);
  platform::ScopedClockOverride afterReboot(rebooted);
  signIn();
  EXPECT_TRUE(store->hasSignedInUser());
  EXPECT_FALSE(store->tokenReply());
}

// The bridge operations over a page peer that signs in "user_1" and issues business tokens.
class TokenBridgeRig : public testing::HostRig {
 public:
  TokenBridgeRig()
      : testing::HostRig("test", [this](const std::u16string&) {
          AuthPagePeer::Options options;
          options.answer = [this](const std::string& operation, const json& params, std::uint64_t) {
            return answer(operation, params);
          };
          auto peer = std::make_shared<AuthPagePeer>(options);
          peers.push_back(peer);
          return peer;
        }) {}
  std::shared_ptr<AuthPagePeer> peer() const { return peers.back(); }
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& r : peer()->requests()) out.push_back(r.at("request").at("operation"));
    return out;
  }
  json paramsOf(const std::string& operation) const {
    json found;
    for (const auto& r : peer()->requests()) {
      if (r.at("request").at("operation") == operation) found = r.at("request").at("params");
    }
    return found;
  }
  template <class F>
  auto onWorker(F work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(1ms) != std::future_status::ready) settle();
    settle();
    return future.get();
  }
  std::optional<json> call(const std::string& operation, json params = json::object()) {
    return onWorker([&] { return host->call(operation, params, {}); });
  }

  std::string session = "sess_1";
  bool fresh = false;
  bool withholdSignOut = true;
  int issued = 0;
  std::vector<std::shared_ptr<AuthPagePeer>> peers;

 private:
  std::optional<json> answer(const std::string& operation, const json& params) {
    const json signedIn = {{"status", "signedIn"},
                           {"sessionId", session},
                           {"freshlyAuthenticated", fresh},
                           {"profile", {{"userId", "user_1"}}}};
    if (operation == "issueBusinessToken") {
      ++issued;
      const double now = static_cast<double>(platform::systemTimeMs()) / 1000.0;
      json claims = validBusinessClaims(now);
      claims["jti"] = "jti_" + std::to_string(issued);  // every issuance a new token
      return json{{"status", "token"},
                  {"token", businessJwt(claims)},
                  {"epoch", params.at("epoch")},
                  {"userId", params.at("userId")},
                  {"sessionId", params.at("sessionId")}};
    }
    if (operation == "signOut")
      return withholdSignOut ? std::nullopt : std::optional<json>(json{{"status", "signedOut"}});
    if (operation == "restoreSession" || operation.starts_with("signIn")) return signedIn;
    return json{{"status", "ok"}};
  }
};

TEST(BusinessTokenBridgeTest, TokensAreAnsweredNativelyAndIssuedThroughThePage) {
  TokenBridgeRig rig;
  rig.attach();
  EXPECT_EQ(*rig.call("getToken"), (json{{"status", "signedOut"}}));
  EXPECT_EQ((*rig.call("restoreSession"))["status"], "signedIn");
  const auto token = rig.call("getToken");
  ASSERT_TRUE(token);
  EXPECT_EQ((*token)["status"], "token");
  EXPECT_EQ((*token)["generation"], 1);
  EXPECT_EQ(rig.paramsOf("issueBusinessToken"), (json{{"version", 1},
                                                      {"epoch", "1"},
                                                      {"userId", "user_1"},
                                                      {"sessionId", "sess_1"},
                                                      {"template", "murmurquill-api-test-v1"}}));
  EXPECT_EQ(*rig.call("getToken"), *token);  // cached: no second issuance
  EXPECT_EQ(*rig.call("confirmRejectedToken"), (json{{"status", "sessionActive"}}));
  EXPECT_EQ(rig.issued, 1);
  const auto renewed = rig.call("recoverRejectedToken", {{"generation", 1}});
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->value("generation", 0), 2);
  EXPECT_EQ(rig.operations(), (std::vector<std::string>{"restoreSession", "issueBusinessToken", "issueBusinessToken"}));
  EXPECT_THROW(rig.call("recoverRejectedToken", json::object()), nlohmann::json::exception);
}

TEST(BusinessTokenBridgeTest, ASignOutRevokesFirstAndTheBlockedSessionIsRefused) {
  TokenBridgeRig rig;
  rig.attach();
  rig.call("restoreSession");
  ASSERT_EQ((*rig.call("getToken"))["status"], "token");
  auto signOut = std::async(std::launch::async, [&] { return rig.host->call("signOut", json::object(), {}); });
  for (int i = 0; i < 5000 && rig.operations().size() < 3; ++i) {
    rig.settle();
    signOut.wait_for(1ms);
  }
  EXPECT_EQ(*rig.call("getToken"), (json{{"status", "signedOut"}})) << "revoked before the page answered";
  rig.advance(35000ms);
  while (signOut.wait_for(1ms) != std::future_status::ready) rig.settle();
  EXPECT_EQ(signOut.get(), (json{{"status", "outcomeUnknown"}, {"authorizationBlocked", true}}));

  EXPECT_EQ(*rig.call("restoreSession"), (json{{"status", "noSession"}}));
  EXPECT_EQ(*rig.call("signInWithPassword", {{"requireFreshSession", false}}),
            (json{{"status", "failed"}, {"failure", "sessionExpired"}}));
  EXPECT_EQ(rig.paramsOf("signInWithPassword")["requireFreshSession"], true);
  EXPECT_FALSE(rig.paramsOf("restoreSession").contains("requireFreshSession"));
  rig.fresh = true;
  rig.session = "sess_2";
  EXPECT_EQ((*rig.call("signInWithPassword"))["status"], "signedIn");
  EXPECT_EQ(rig.paramsOf("signInWithPassword")["requireFreshSession"], true);
  EXPECT_EQ((*rig.call("getToken"))["status"], "token");
  rig.withholdSignOut = false;
  EXPECT_EQ(*rig.call("signOut"), (json{{"status", "signedOut"}, {"authorizationBlocked", true}}));
  rig.call("beginPasswordReset", {{"email", "a@b.c"}});
  EXPECT_EQ(rig.paramsOf("beginPasswordReset"), (json{{"email", "a@b.c"}, {"requireFreshSession", true}}));
}

}  // namespace
}  // namespace murmurquill
