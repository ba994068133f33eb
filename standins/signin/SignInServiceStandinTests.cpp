#include "standins/signin/SignInServiceStandin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

#include "platform/http/HttpClient.h"
#include "standins/signin/SignInTicket.h"

namespace murmurquill::standins {
namespace {

namespace http = platform::http;
using Json = nlohmann::json;

// A status of 0 means that no status could be read, and body is a discarded Json value when the
// answer was not JSON. Neither can be mistaken for a successful answer.
struct SignInReply {
  std::uint32_t status = 0;
  Json body;
  std::string authorization;  // the answer's "Authorization" header
};

// One synchronous request straight through the HTTP layer, with the client token when given.
SignInReply askSignIn(SignInServiceStandin& standin, std::u16string method, std::u16string path,
                      const std::string& clientToken = {}, const std::string& body = {}) {
  SignInReply reply;
  http::Handle session = http::openSession(u"standin-test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", standin.server().port());
  http::Handle request = http::openRequest(connection, method, path);
  std::u16string headers = u"Content-Type: application/json\r\n";
  // An empty token sends no Authorization header at all, which is how the tests ask for a new
  // client or try a request without one. Copying char by char into UTF-16 is right for ASCII
  // tokens only.
  if (!clientToken.empty())
    headers += u"Authorization: Bearer " + std::u16string(clientToken.begin(), clientToken.end()) + u"\r\n";
  const auto length = static_cast<std::uint32_t>(body.size());
  // The ASSERT macros need a function that returns void, so a failure here is recorded with EXPECT
  // and the function still goes on to close its handles and return a reply.
  EXPECT_TRUE(http::sendRequest(request, headers, body.data(), length, length, 0));
  EXPECT_TRUE(http::receiveResponse(request));
  std::uint32_t size = sizeof reply.status;
  http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &reply.status, &size);
  char16_t value[256] = {};
  std::uint32_t valueSize = sizeof value;
  if (http::queryHeaders(request, http::query::custom, u"Authorization", value, &valueSize)) {
    // The size comes back in bytes and a char16_t takes two, so a size of 58 means 29 characters.
    for (std::size_t i = 0; i < valueSize / 2; ++i) reply.authorization.push_back(static_cast<char>(value[i]));
  }
  std::string text;
  char chunk[4096];
  // A successful read of zero bytes marks the end of the answer. Longer answers arrive in chunks
  // of at most 4096 bytes and are joined before they are parsed.
  for (std::uint32_t read = 0; http::readData(request, chunk, sizeof chunk, &read) && read > 0;)
    text.append(chunk, read);
  // With exceptions switched off, text that is not JSON gives a discarded value instead of
  // throwing. is_object() is false for that value, so firstErrorCode answers with an empty string.
  reply.body = Json::parse(text, nullptr, false);
  http::closeHandle(request);
  http::closeHandle(connection);
  http::closeHandle(session);
  return reply;
}

std::string firstErrorCode(const SignInReply& reply) {
  // The reply is const, and operator[] on a const Json requires the key to exist, hence the
  // contains() check first. An answer without errors gives an empty string, which the case tables
  // below use for success.
  return reply.body.is_object() && reply.body.contains("errors") ? reply.body["errors"][0].value("code", "") : "";
}

TEST(SignInServiceStandin, SignUpWaitsForTheEmailedCodeWhichOnlyTheStandinsLogShows) {
  std::vector<std::string> log;
  SignInServiceStandin::Options options;
  options.log = [&](const std::string& line) { log.push_back(line); };
  SignInServiceStandin standin(options);
  standin.addAccount("taken@example.com", "password1");
  const std::string client = askSignIn(standin, u"GET", u"/v1/client").authorization;

  // Asks whether an address has an account, without giving a password. The same question is put
  // again at the end of the test, when the answer for the new address must have changed.
  const auto lookup = [&](const std::string& email) {
    return askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                     Json{{"strategy", "identifier"}, {"identifier", email}}.dump());
  };
  EXPECT_EQ(lookup("TAKEN@example.com").status, 200u);
  EXPECT_EQ(firstErrorCode(lookup("new@example.com")), "form_identifier_not_found");

  const auto signUp = [&](const std::string& email, const std::string& password) {
    return askSignIn(standin, u"POST", u"/v1/client/sign_ups", client,
                     Json{{"email_address", email}, {"password", password}, {"first_name", "Ada"}}.dump());
  };
  EXPECT_EQ(firstErrorCode(signUp("taken@example.com", "password1")), "form_identifier_exists");
  // "short" has five characters and is refused here, while addAccount takes even "pw" in other
  // tests: the length rule belongs to the HTTP routes, not to accounts added on the object.
  EXPECT_EQ(firstErrorCode(signUp("new@example.com", "short")), "form_password_length_too_short");
  const auto started = signUp("new@example.com", "password1");
  ASSERT_EQ(started.status, 200u);
  const std::string id = started.body["response"].value("id", "");
  const auto code = standin.lastEmailedCode("new@example.com");
  ASSERT_TRUE(code);
  ASSERT_EQ(code->size(), 6u);
  // Exactly one line also proves that the lookups and the two refused sign-ups before it logged
  // nothing.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(*code), std::string::npos);
  EXPECT_NE(log[0].find("new@example.com"), std::string::npos);

  const std::u16string verify =
      u"/v1/client/sign_ups/" + std::u16string(id.begin(), id.end()) + u"/attempt_verification";
  // The wrong code must differ from the real one, which could by chance be "000000"; in that case
  // "111111" is sent instead.
  const std::string wrong = *code == "000000" ? "111111" : "000000";
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", verify, client, Json{{"code", wrong}}.dump())),
            "form_code_incorrect");
  // Follows a wrong attempt on purpose: a mistyped code must leave the sign-up open for the right
  // one.
  const auto done = askSignIn(standin, u"POST", verify, client, Json{{"code", *code}}.dump());
  ASSERT_EQ(done.status, 200u);
  EXPECT_EQ(done.body["response"].value("status", ""), "complete");
  EXPECT_TRUE(done.body["response"].value("created_session_id", "").starts_with("sess_"));
  EXPECT_EQ(lookup("new@example.com").status, 200u) << "the account exists now";
  const auto password = askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                  Json{{"identifier", "new@example.com"}, {"password", "password1"}}.dump());
  EXPECT_EQ(password.body["response"].value("status", ""), "complete");
  const auto renamed =
      askSignIn(standin, u"PATCH", u"/v1/me", client, Json{{"first_name", "Augusta"}, {"last_name", "King"}}.dump());
  ASSERT_EQ(renamed.status, 200u);
  EXPECT_EQ(renamed.body["response"].value("first_name", ""), "Augusta");
  // A name that is present but empty counts as missing, so a rename cannot blank the first name.
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"PATCH", u"/v1/me", client, Json{{"first_name", ""}}.dump())),
            "form_param_missing");
}

// The right password alone must not finish the sign-in. It moves the attempt to
// needs_second_factor and sends the code in the same step, which is why the code can be read
// without a prepare request in between.
TEST(SignInServiceStandin, AnAccountWithASecondFactorWaitsForItsCode) {
  SignInServiceStandin standin;
  standin.addAccount("guarded@example.com", "password1");
  standin.requireSecondFactor("guarded@example.com");
  const std::string client = askSignIn(standin, u"GET", u"/v1/client").authorization;
  const auto first = askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                               Json{{"identifier", "guarded@example.com"}, {"password", "password1"}}.dump());
  ASSERT_EQ(first.status, 200u);
  const Json attempt = first.body["response"];
  EXPECT_EQ(attempt.value("status", ""), "needs_second_factor");
  EXPECT_EQ(attempt["supported_second_factors"][0].value("strategy", ""), "email_code");
  // The hint keeps the first letter and the domain. "guarded" has six more letters but shows three
  // stars, so the mask does not give away the length of the name.
  EXPECT_EQ(attempt["supported_second_factors"][0].value("safe_identifier", ""), "g***@example.com");
  const std::string id = attempt.value("id", "");
  const auto code = standin.lastEmailedCode("guarded@example.com");
  ASSERT_TRUE(code);
  const std::u16string path =
      u"/v1/client/sign_ins/" + std::u16string(id.begin(), id.end()) + u"/attempt_second_factor";
  // The foreign client sends the correct code before the owner does. The 404 shows that the
  // attempt is bound to its client, and the success that follows shows that the foreign try did
  // not use it up.
  const std::string otherClient = askSignIn(standin, u"GET", u"/v1/client").authorization;
  EXPECT_EQ(askSignIn(standin, u"POST", path, otherClient, Json{{"code", *code}}.dump()).status, 404u)
      << "another client cannot finish it";
  const auto done = askSignIn(standin, u"POST", path, client, Json{{"code", *code}}.dump());
  EXPECT_EQ(done.body["response"].value("status", ""), "complete");
  // A finished attempt is gone, so the repeat is answered with 404 and not with a code error.
  EXPECT_EQ(askSignIn(standin, u"POST", path, client, Json{{"code", *code}}.dump()).status, 404u) << "once only";
}

TEST(SignInServiceStandin, EmailedSignInCodesAndPasswordResetsWithResentCodes) {
  SignInServiceStandin standin;
  standin.addAccount("ada@example.com", "old-password");
  const std::string client = askSignIn(standin, u"GET", u"/v1/client").authorization;
  // Starts an attempt with the given strategy and returns its path, to which the callers append
  // the step they want. Starting also emails a code, which the dereferences of lastEmailedCode
  // below depend on.
  const auto begin = [&](const std::string& strategy) {
    const auto reply = askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                 Json{{"strategy", strategy}, {"identifier", "ada@example.com"}}.dump());
    EXPECT_EQ(reply.body["response"].value("status", ""), "needs_first_factor");
    const std::string id = reply.body["response"].value("id", "");
    return u"/v1/client/sign_ins/" + std::u16string(id.begin(), id.end());
  };
  const auto attempt = [&](const std::u16string& path, const std::string& strategy, const std::string& code) {
    return askSignIn(standin, u"POST", path + u"/attempt_first_factor", client,
                     Json{{"strategy", strategy}, {"code", code}}.dump());
  };

  const auto signIn = begin("email_code");
  const std::string first = *standin.lastEmailedCode("ada@example.com");
  ASSERT_EQ(askSignIn(standin, u"POST", signIn + u"/prepare_first_factor", client, "{}").status, 200u);
  const std::string resent = *standin.lastEmailedCode("ada@example.com");
  // A resent code may by chance equal the first one. The old code can be expected to fail only
  // when the two differ, so the check is skipped otherwise.
  if (resent != first) {
    EXPECT_EQ(firstErrorCode(attempt(signIn, "email_code", first)), "form_code_incorrect") << "the old code is gone";
  }
  // The attempt is still open after a refused code, as the old code was tried on this same path
  // just before.
  EXPECT_EQ(attempt(signIn, "email_code", resent).body["response"].value("status", ""), "complete");

  const auto reset = begin("reset_password_email_code");
  // The code is the right one and only the strategy differs from the one the attempt began with.
  // The refusal must not spend the code, since it is used again below with the matching strategy.
  EXPECT_EQ(firstErrorCode(attempt(reset, "email_code", *standin.lastEmailedCode("ada@example.com"))),
            "strategy_not_allowed");
  // The new password is good here, so the 404 can come only from the step being out of order:
  // reset_password opens once the emailed code has been accepted.
  EXPECT_EQ(
      askSignIn(standin, u"POST", reset + u"/reset_password", client, Json{{"password", "new-password"}}.dump()).status,
      404u)
      << "not before the code";
  // In a reset the accepted code does not complete the sign-in. The attempt waits in
  // needs_new_password until a password has been set.
  EXPECT_EQ(attempt(reset, "reset_password_email_code", *standin.lastEmailedCode("ada@example.com"))
                .body["response"]
                .value("status", ""),
            "needs_new_password");
  EXPECT_EQ(firstErrorCode(
                askSignIn(standin, u"POST", reset + u"/reset_password", client, Json{{"password", "short"}}.dump())),
            "form_password_length_too_short");
  // The refused short password left the reset open, so a second try on the same attempt completes
  // it.
  const auto done =
      askSignIn(standin, u"POST", reset + u"/reset_password", client, Json{{"password", "new-password"}}.dump());
  EXPECT_EQ(done.body["response"].value("status", ""), "complete");
  const auto withNew = askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                 Json{{"identifier", "ada@example.com"}, {"password", "new-password"}}.dump());
  EXPECT_EQ(withNew.body["response"].value("status", ""), "complete");
  // Signing in with the new password does not prove that the old one was dropped, hence this
  // separate check.
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                     Json{{"identifier", "ada@example.com"}, {"password", "old-password"}}.dump())),
            "form_password_incorrect");
}

TEST(SignInServiceStandin, PasswordSignInTokensAndSessionEnd) {
  SignInServiceStandin standin;
  // The address is stored in mixed case on purpose. The requests below write it as "dev@" and
  // "DEV@" and must reach this same account.
  const std::string userId = standin.addAccount("Dev@Example.com", "correct horse", "Dev", "Eloper");
  EXPECT_TRUE(userId.starts_with("user_"));
  // Five characters for the "user_" prefix and 24 after it make 29 in all.
  EXPECT_EQ(userId.size(), 5u + 24u);

  EXPECT_EQ(askSignIn(standin, u"GET", u"/v1/environment").status, 200u);
  const auto fresh = askSignIn(standin, u"GET", u"/v1/client?_is_native=1");
  ASSERT_EQ(fresh.status, 200u);
  ASSERT_TRUE(fresh.authorization.starts_with("ctok_"));
  const std::string client = fresh.authorization;
  EXPECT_TRUE(fresh.body["response"]["sessions"].empty());

  struct Case {
    std::string_view name;
    std::string token, body;
    std::uint32_t status;
    std::string code;
  };
  // Each case has one thing wrong. The first carries the correct password, so its 401 comes from
  // the missing token alone; "correct horsE" differs in one letter's case, so passwords, unlike
  // addresses, are compared exactly; "[1]" is valid JSON but an array, which gives 400 and not
  // 422.
  const Case refusals[] = {
      {"no client token", "", R"({"identifier":"dev@example.com","password":"correct horse"})", 401,
       "client_token_invalid"},
      {"unknown account", client, R"({"identifier":"nobody@example.com","password":"x"})", 422,
       "form_identifier_not_found"},
      {"wrong password", client, R"({"identifier":"dev@example.com","password":"correct horsE"})", 422,
       "form_password_incorrect"},
      {"body not an object", client, "[1]", 400, "invalid_body"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto reply = askSignIn(standin, u"POST", u"/v1/client/sign_ins", c.token, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(firstErrorCode(reply), c.code);
  }

  const auto signedIn = askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                  R"({"identifier":"DEV@example.com","password":"correct horse"})");
  ASSERT_EQ(signedIn.status, 200u);
  const std::string sessionId = signedIn.body["response"]["created_session_id"];
  EXPECT_TRUE(sessionId.starts_with("sess_"));
  EXPECT_EQ(signedIn.body["client"]["sessions"][0]["user"]["id"], userId);
  // Reads the client again with its token: the session must be kept with the client and not just
  // reported in the sign-in answer.
  EXPECT_EQ(askSignIn(standin, u"GET", u"/v1/client", client).body["response"]["last_active_session_id"], sessionId);

  const std::u16string tokens =
      u"/v1/client/sessions/" + std::u16string(sessionId.begin(), sessionId.end()) + u"/tokens";
  // Two tokens are taken from one session to show that the generation counts up, 1 and then 2. The
  // signed "gen" claim of the second must agree with the number in the answer around it.
  const auto first = askSignIn(standin, u"POST", tokens, client);
  const auto second = askSignIn(standin, u"POST", tokens, client);
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.body["generation"], 1);
  EXPECT_EQ(second.body["generation"], 2);
  const auto payload = standin.verifyToken(second.body["jwt"].get<std::string>());
  ASSERT_TRUE(payload);
  const Json claims = Json::parse(*payload);
  EXPECT_EQ(claims["sub"], userId);
  EXPECT_EQ(claims["sid"], sessionId);
  EXPECT_EQ(claims["gen"], 2);
  std::string forged = second.body["jwt"];
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(standin.verifyToken(forged));
  EXPECT_EQ(askSignIn(standin, u"POST", tokens, "ctok_other").status, 401u) << "another client's session";

  const std::u16string end = u"/v1/client/sessions/" + std::u16string(sessionId.begin(), sessionId.end()) + u"/end";
  EXPECT_EQ(askSignIn(standin, u"POST", end, client).status, 200u);
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", tokens, client)), "session_ended");
  EXPECT_TRUE(askSignIn(standin, u"GET", u"/v1/client", client).body["response"]["last_active_session_id"].is_null());
  EXPECT_TRUE(standin.activeSessions().empty());
}

TEST(SignInServiceStandin, RevocationScriptsAndRecordsAndServiceHeaders) {
  SignInServiceStandin standin;
  standin.addAccount("a@example.com", "pw");
  const std::string client = askSignIn(standin, u"GET", u"/v1/client").authorization;
  const auto signedIn =
      askSignIn(standin, u"POST", u"/v1/client/sign_ins", client, R"({"identifier":"a@example.com","password":"pw"})");
  const std::string sessionId = signedIn.body["response"]["created_session_id"];
  // Revoked on the object and not through a request, as if the service had ended the session by
  // itself. The client learns of it at its next token request.
  standin.revokeSession(sessionId);
  const std::u16string tokens =
      u"/v1/client/sessions/" + std::u16string(sessionId.begin(), sessionId.end()) + u"/tokens";
  EXPECT_EQ(askSignIn(standin, u"POST", tokens, client).status, 401u);

  auto scripted = ScriptedResponse::json(429, R"({"errors":[{"code":"too_many_requests"}]})");
  scripted.headers.emplace_back("Retry-After", "3");
  // The scripted answer replaces the normal one for the next request with this method and path.
  // The second GET below must reach the ordinary route again.
  standin.answerNextOn("GET", "/v1/environment", scripted);
  EXPECT_EQ(askSignIn(standin, u"GET", u"/v1/environment").status, 429u);
  EXPECT_EQ(askSignIn(standin, u"GET", u"/v1/environment").status, 200u) << "scripted answers are used once";

  const auto recorded = standin.requests();
  // The five are GET client, POST sign_ins, POST tokens and two GETs of environment. Calls on the
  // object are not counted, while a request answered from a script is. Adding a request above
  // shifts this number and the indexes below.
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[1].body, R"({"identifier":"a@example.com","password":"pw"})");
  // The header was sent as "Authorization" and is looked up in lower case, so recorded names must
  // match without regard to case.
  EXPECT_EQ(recorded[1].header("authorization"), "Bearer " + client);
}

// The header and claims of a JWT, decoded without any check.
std::pair<Json, Json> jwtParts(const std::string& token) {
  const auto decode = [](std::string segment) {
    // JWT segments are base64url without padding, while EVP_DecodeBlock reads the standard
    // alphabet in groups of four. Hence '-' becomes '+', '_' becomes '/', and '=' fills up the
    // last group.
    for (char& c : segment) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (segment.size() % 4 != 0) segment.push_back('=');
    std::string out(segment.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(segment.data()), static_cast<int>(segment.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes. "e30" becomes "e30=", gives three
    // bytes, and the last is a NUL that must go to leave "{}". JSON text does not end in NUL, so
    // nothing real is lost. A decoding error gives empty text, which parses to a discarded value.
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return Json::parse(out, nullptr, false);
  };
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  // The claims lie between the two dots, so their length is second - first - 1. The third segment,
  // the signature, is not looked at.
  return {decode(token.substr(0, first)), decode(token.substr(first + 1, second - first - 1))};
}

TEST(SignInServiceStandin, BusinessTokensFollowTheirTemplateAndCanBeBroken) {
  SignInServiceStandin standin;
  const std::string userId = standin.addAccount("b@example.com", "pw");
  const std::string client = askSignIn(standin, u"GET", u"/v1/client").authorization;
  const std::string sessionId =
      askSignIn(standin, u"POST", u"/v1/client/sign_ins", client, R"({"identifier":"b@example.com","password":"pw"})")
          .body["response"]["created_session_id"];
  const std::u16string session = u"/v1/client/sessions/" + std::u16string(sessionId.begin(), sessionId.end());

  struct Case {
    std::u16string templateName;
    std::string audience;
  };
  // The template name in the path alone decides the audience; the session and the client are the
  // same in both rounds.
  for (const auto& c : {Case{u"murmurquill-api-test-v1", "murmurquill-api:test"},
                        Case{u"murmurquill-api-v1", "murmurquill-api:prod"}}) {
    const auto reply = askSignIn(standin, u"POST", session + u"/tokens/" + c.templateName, client);
    ASSERT_EQ(reply.status, 200u);
    const std::string token = reply.body["jwt"];
    ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    const auto [header, claims] = jwtParts(token);
    EXPECT_EQ(header["alg"], "RS256");
    EXPECT_EQ(claims["aud"], c.audience);
    // The port the request went to is not part of the issuer.
    EXPECT_EQ(claims["iss"], "https://127.0.0.1") << "the host the request was sent to";
    EXPECT_EQ(claims["sub"], userId);
    EXPECT_EQ(claims["token_use"], "murmurquill_api");
    EXPECT_EQ(claims["claims_version"], 1);
    // Unlike the session tokens checked above, a business token does not reveal its session.
    EXPECT_FALSE(claims.contains("sid"));
    EXPECT_FALSE(claims.value("jti", "").empty());
    EXPECT_EQ(claims["nbf"], claims["iat"]);
    // Both claims are in seconds, and 7 * 24 * 3600 = 604800, so a token lasts seven days.
    EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 604800);
  }
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", session + u"/tokens/other-template", client)),
            "template_not_found");
  EXPECT_EQ(askSignIn(standin, u"POST", session + u"/tokens/murmurquill-api-v1", "ctok_other").status, 401u);

  // The first text is laid over the header and the second over the claims: a named member replaces
  // the usual value or is added, as "sid" is, and null removes it, as with "jti".
  standin.adjustBusinessTokens({R"({"alg":"HS256"})", R"({"aud":"elsewhere","sid":"sess_x","jti":null})", false});
  const auto [header, claims] =
      jwtParts(askSignIn(standin, u"POST", session + u"/tokens/murmurquill-api-v1", client).body["jwt"]);
  EXPECT_EQ(header["alg"], "HS256");
  EXPECT_EQ(claims["aud"], "elsewhere");
  EXPECT_EQ(claims["sid"], "sess_x");
  EXPECT_FALSE(claims.contains("jti"));
  EXPECT_EQ(claims["sub"], userId) << "members not named stay";
  standin.adjustBusinessTokens({});

  standin.revokeSession(sessionId);
  // A business token depends on a live session as much as a session token does, and is refused
  // with the same code.
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", session + u"/tokens/murmurquill-api-v1", client)),
            "session_ended");
  EXPECT_NE(standin.businessTokenPublicKeyPem().find("BEGIN PUBLIC KEY"), std::string::npos);
}

// The provider page as the user's browser opens it: no redirect is followed.
struct ProviderAnswer {
  std::uint32_t status = 0;
  std::string location;
};

ProviderAnswer openProviderPage(SignInServiceStandin& standin, const std::string& address) {
  ProviderAnswer answer;
  const auto path = address.substr(address.find('/', std::string_view("https://").size()));
  http::Handle session = http::openSession(u"browser-test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", standin.server().port());
  http::Handle request = http::openRequest(connection, u"GET", std::u16string(path.begin(), path.end()));
  // Must be set before the request is sent. The tests read the 302 and its Location, and the
  // target is an application address that an HTTP client could not open.
  const std::uint32_t disabled = http::disableFeatureFlag::redirects;
  EXPECT_TRUE(http::setOption(request, http::option::disableFeature, &disabled, sizeof disabled));
  EXPECT_TRUE(http::sendRequest(request, u"", nullptr, 0, 0, 0));
  EXPECT_TRUE(http::receiveResponse(request));
  std::uint32_t size = sizeof answer.status;
  http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &answer.status, &size);
  char16_t value[512] = {};
  std::uint32_t valueSize = sizeof value;
  if (http::queryHeaders(request, http::query::custom, u"Location", value, &valueSize)) {
    for (std::size_t i = 0; i < valueSize / 2; ++i) answer.location.push_back(static_cast<char>(value[i]));
  }
  http::closeHandle(request);
  http::closeHandle(connection);
  http::closeHandle(session);
  return answer;
}

// Returns the value as it stands in the URL, still percent-encoded. A missing name and an empty
// value both give an empty string.
std::string queryOf(const std::string& url, const std::string& name) {
  const auto query = url.find('?');
  if (query == std::string::npos) return {};
  // With '&' at both ends, the first and last parameters are found like those in the middle, and a
  // name cannot match the tail of a longer one. For "?code=abc&state=s" and "state", the match is
  // at 9, the value starts at 9 + 5 + 2 = 16 and ends at the next '&', giving "s".
  std::string rest = "&" + url.substr(query + 1) + "&";
  const auto at = rest.find("&" + name + "=");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 2;
  return rest.substr(start, rest.find('&', start) - start);
}

TEST(SignInServiceStandin, GoogleSignInSendsTheBrowserBackToTheApplicationWithACodeGoodOnce) {
  SignInServiceStandin standin;
  const std::string userId = standin.addAccount("g@example.com", "pw");
  const std::string client = askSignIn(standin, u"GET", u"/v1/client").authorization;
  // A redirect address outside the application is refused when the attempt starts, before there is
  // a provider page that could send a code there.
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                     R"({"strategy":"oauth_google","redirect_url":"https://evil.example/"})")),
            "redirect_url_invalid");
  const auto started = askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                 R"({"strategy":"oauth_google","redirect_url":"murmurquill://auth/"})");
  ASSERT_EQ(started.status, 200u);
  const std::string attemptId = started.body["response"]["id"];
  const std::string provider =
      started.body["response"]["first_factor_verification"]["external_verification_redirect_url"];
  EXPECT_TRUE(provider.starts_with("https://127.0.0.1/oauth/google/authorize?")) << provider;
  EXPECT_EQ(queryOf(provider, "redirect_uri"), "murmurquill%3A%2F%2Fauth%2F");
  const std::string state = queryOf(provider, "state");

  EXPECT_EQ(openProviderPage(standin, provider).status, 200u) << "no account chosen: the page waits for the user";
  // The attempt is real and only the state is wrong. The host "x" plays no part, as
  // openProviderPage drops it.
  EXPECT_EQ(openProviderPage(standin, "https://x/oauth/google/authorize?attempt=" + attemptId + "&state=other").status,
            400u);
  standin.setGoogleAccount("G@example.com");
  // Opens the same address as before. The earlier visits, one without an account and one with a
  // wrong state, must not have used up the attempt.
  const ProviderAnswer back = openProviderPage(standin, provider);
  ASSERT_EQ(back.status, 302u);
  ASSERT_TRUE(back.location.starts_with("murmurquill://auth/?code=")) << back.location;
  EXPECT_EQ(queryOf(back.location, "state"), state);
  const std::string code = queryOf(back.location, "code");

  const std::u16string finish =
      u"/v1/client/sign_ins/" + std::u16string(attemptId.begin(), attemptId.end()) + u"/attempt_first_factor";
  const auto body = [&](const std::string& c, const std::string& s) {
    return Json{{"strategy", "oauth_google"}, {"code", c}, {"state", s}}.dump();
  };
  // Each of these two requests has one value right and the other wrong, so both are shown to be
  // checked. Neither may spend the code, which has to work further down.
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", finish, client, body(code, "other"))), "oauth_code_invalid");
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", finish, client, body("oac_other", state))),
            "oauth_code_invalid");
  const std::string otherClient = askSignIn(standin, u"GET", u"/v1/client").authorization;
  EXPECT_EQ(askSignIn(standin, u"POST", finish, otherClient, body(code, state)).status, 404u)
      << "another client's attempt";
  const auto signedIn = askSignIn(standin, u"POST", finish, client, body(code, state));
  ASSERT_EQ(signedIn.status, 200u);
  EXPECT_EQ(signedIn.body["response"]["status"], "complete");
  EXPECT_EQ(signedIn.body["client"]["sessions"][0]["user"]["id"], userId);
  // Here the repeat finds its attempt but not a usable code, so it gets an error code where a
  // repeated second factor gets 404.
  EXPECT_EQ(firstErrorCode(askSignIn(standin, u"POST", finish, client, body(code, state))), "oauth_code_invalid")
      << "a code is good once";

  // The Google account chosen above is still set, so the refusal has to win over it. The
  // application gets its state back with the error and no code.
  standin.setGoogleConsentRefused(true);
  const auto refusedStart = askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                      R"({"strategy":"oauth_google","redirect_url":"murmurquill://auth/"})");
  const std::string refusedProvider =
      refusedStart.body["response"]["first_factor_verification"]["external_verification_redirect_url"];
  const ProviderAnswer refused = openProviderPage(standin, refusedProvider);
  EXPECT_EQ(refused.status, 302u);
  EXPECT_EQ(queryOf(refused.location, "error"), "access_denied");
  EXPECT_EQ(queryOf(refused.location, "state"), queryOf(refusedProvider, "state"));
  EXPECT_EQ(queryOf(refused.location, "code"), "");
}

TEST(SignInServiceStandin, ATicketOfTheRunsKeySignsItsAccountInOnce) {
  SignInServiceStandin::Options options;
  options.signInTicketKey = newSignInTicketKey();
  SignInServiceStandin standin(options);
  EXPECT_EQ(standin.signInTicketKey(), options.signInTicketKey);
  const std::string userId = standin.addAccount("t@example.com", "pw");
  const std::string client = askSignIn(standin, u"GET", u"/v1/client").authorization;
  const std::int64_t later =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      60;
  const std::string good = mintSignInTicket(options.signInTicketKey, {userId, "attempt-1", "tkt_1", later});
  std::string altered = good;
  // Index 6 is the third character of the encoded payload, after the four of "dtk_". The payload
  // begins with {"a, encoded as "eyJh", so 'J' becomes 'A' while the signature stays as it was.
  altered[6] = altered[6] == 'A' ? 'B' : 'A';
  struct Case {
    std::string_view name;
    std::string ticket;
    std::uint32_t status;
    std::string code;
  };
  const Case cases[] = {
      {"another key", mintSignInTicket(newSignInTicketKey(), {userId, "attempt-1", "tkt_2", later}), 422,
       "ticket_invalid"},
      {"altered payload", altered, 422, "ticket_invalid"},
      {"not a ticket", "tkt_plain", 422, "ticket_invalid"},
      {"unknown account", mintSignInTicket(options.signInTicketKey, {"user_nobody", "a", "tkt_3", later}), 422,
       "ticket_invalid"},
      {"expired", mintSignInTicket(options.signInTicketKey, {userId, "a", "tkt_4", later - 61}), 422, "ticket_expired"},
      {"valid", good, 200, ""},
      {"the same again", good, 422, "ticket_used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = askSignIn(standin, u"POST", u"/v1/client/sign_ins", client,
                                 Json{{"strategy", "ticket"}, {"ticket", c.ticket}}.dump());
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(firstErrorCode(reply), c.code);
    if (c.status == 200) {
      EXPECT_EQ(reply.body["client"]["sessions"][0]["user"]["id"], userId);
    }
  }
}

// A profile's stores are the account's: a stand-in started again must sign the same address
// into the same user, or the history put under it is another account's.
TEST(SignInServiceStandin, AnAddressKeepsItsUserIdAcrossStandinsAndCase) {
  const std::string first = SignInServiceStandin().addAccount("Dev@Example.com", "pw");
  const std::string again = SignInServiceStandin().addAccount("dev@example.com", "another password");
  EXPECT_EQ(first, again);
  EXPECT_NE(first, SignInServiceStandin().addAccount("dev2@example.com", "pw"));
}

}  // namespace
}  // namespace murmurquill::standins
