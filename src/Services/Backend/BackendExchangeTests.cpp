#include "Services/Backend/BackendExchange.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "Services/Backend/AuthorizedGet.h"
#include "Services/Backend/BackendTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using standins::BackendRestStandin;
using standins::ScriptedResponse;
using testing::ScriptedTokenProvider;
constexpr std::chrono::seconds bound{20};

SensitiveString secret(std::string_view text) { return SensitiveString(text); }

BackendExchangeSettings settings() { return {u"MurmurQuill/test Home", 30000, 10000}; }

BackendRequest request(const std::string& url, std::u16string method, std::optional<std::string> body = std::nullopt,
                       std::size_t limit = 4194304) {
  BackendRequest r;
  r.url = url;
  r.method = std::move(method);
  r.body = std::move(body);
  r.responseLimit = limit;
  return r;
}

class BackendExchangeTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound)); }
  BackendRestStandin standin;
  std::stop_source stop;
};

TEST_F(BackendExchangeTest, HeadersCarryTheTokenAndAContentTypeOnlyWithABody) {
  standin.answerNextWith(ScriptedResponse::json(200, R"({"ok":true})"));
  standin.answerNextWith(ScriptedResponse::json(201, ""));
  const auto get = performBackendRequest(request(standin.restBase() + "/x?a=1", u"GET"), secret("secret-1"),
                                         stop.get_token(), settings());
  const auto post = performBackendRequest(request(standin.restBase() + "/y", u"POST", std::string("{}")),
                                          secret("secret-2"), stop.get_token(), settings());
  ASSERT_TRUE(get.completed);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, R"({"ok":true})");
  ASSERT_TRUE(post.completed);
  EXPECT_EQ(post.status, 201);

  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-1");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "MurmurQuill/test Home");
  EXPECT_FALSE(requests[0].header("Content-Type"));
  EXPECT_EQ(requests[0].query.rfind("a=1&client-app-version=", 0), 0u) << requests[0].query;
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret-2");
  EXPECT_EQ(requests[1].body, "{}");
}

TEST_F(BackendExchangeTest, RetryAfterIsReadOnlyOn429AndOnlyAsOneToNineDigits) {
  struct Case {
    std::string_view name;
    unsigned status;
    std::string header;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"429 with 30", 429, "30", 30},
      {"429 with ten digits", 429, "1234567890", std::nullopt},
      {"429 with a date", 429, "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"503 with 30 is not read", 503, "30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scripted = ScriptedResponse::json(c.status, "{}");
    scripted.headers.emplace_back("Retry-After", c.header);
    standin.answerNextWith(scripted);
    const auto r = performBackendRequest(request(standin.restBase() + "/t", u"GET"), secret("t"),
                                         stop.get_token(), settings());
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.status, static_cast<std::int32_t>(c.status));
    EXPECT_EQ(r.retryAfterSeconds, c.expected);
  }
}

TEST_F(BackendExchangeTest, BodyOverTheLimitEndsTheExchangeAsNotCompleted) {
  for (const bool synchronous : {false, true}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
    const std::stop_token token = synchronous ? std::stop_token{} : stop.get_token();
    standin.answerNextWith(ScriptedResponse::json(200, std::string(20000, 'x')));
    standin.answerNextWith(ScriptedResponse::json(200, std::string(20001, 'x')));
    const auto fits = performBackendRequest(request(standin.restBase() + "/b", u"GET", std::nullopt, 20000),
                                            secret("t"), token, settings());
    const auto over = performBackendRequest(request(standin.restBase() + "/b", u"GET", std::nullopt, 20000),
                                            secret("t"), token, settings());
    EXPECT_TRUE(fits.completed);
    EXPECT_EQ(fits.body.size(), 20000u);
    EXPECT_FALSE(over.completed);
    EXPECT_TRUE(over.body.empty());
  }
}

TEST_F(BackendExchangeTest, StopSignalEndsAStalledExchange) {
  standin.answerNextWith(ScriptedResponse::stallConnection());
  auto pending = std::async(std::launch::async, [&] {
    return performBackendRequest(request(standin.restBase() + "/slow", u"GET"), secret("t"),
                                 stop.get_token(), settings());
  });
  ASSERT_TRUE(standin.waitForRequests(1, bound));
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(bound), std::future_status::ready) << "the stop signal did not end the exchange";
  EXPECT_FALSE(pending.get().completed);
  standin.server().releaseStalled();
}

TEST_F(BackendExchangeTest, UnusableUrlIsANetworkFailureAsynchronouslyAndAnErrorSynchronously) {
  const auto async = performBackendRequest(request("no-scheme/api/x", u"GET"), secret("t"), stop.get_token(),
                                           settings());
  EXPECT_FALSE(async.completed);
  EXPECT_THROW(performBackendRequest(request("no-scheme/api/x", u"GET"), secret("t"), {}, settings()),
               std::runtime_error);
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(BackendExchangeTest, RefusedConnectionCarriesItsErrorNumberSynchronously) {
  std::string closedOrigin;
  {
    standins::LoopbackHttpServer closed;
    closedOrigin = closed.origin();
  }
  const auto r = performBackendRequest(request(closedOrigin + "/api/x", u"GET"), secret("t"), {}, settings());
  EXPECT_FALSE(r.completed);
  EXPECT_TRUE(r.hasSystemError);
  EXPECT_EQ(r.systemError, platform::win32::winhttpCannotConnect);
}

TEST_F(BackendExchangeTest, AuthorizedReadRetriesOnceWithARecoveredToken) {
  ScriptedTokenProvider tokens;
  standin.answerNextWith(ScriptedResponse::json(401, "{}"));
  standin.answerNextWith(ScriptedResponse::json(200, R"({"second":true})"));
  const auto r = performAuthorizedGet(tokens, standin.restBase() + "/read", 4096, stop.get_token(), settings());
  ASSERT_TRUE(r.completed);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"second":true})");
  EXPECT_EQ(tokens.recovered(), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(tokens.confirmed().empty());
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-2");
}

TEST_F(BackendExchangeTest, AuthorizedReadRejectedTwiceConfirmsTheRenewedTokenOnce) {
  ScriptedTokenProvider tokens;
  standin.acceptToken("nobody-has-this");
  const auto r = performAuthorizedGet(tokens, standin.restBase() + "/read", 4096, stop.get_token(), settings());
  ASSERT_TRUE(r.completed);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(tokens.recovered(), std::vector<std::uint64_t>{1});
  EXPECT_EQ(tokens.confirmed(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(standin.requests().size(), 2u);
}

TEST_F(BackendExchangeTest, AuthorizedReadWithoutRecoveryReturnsTheFirst401) {
  ScriptedTokenProvider tokens;
  tokens.renewOnRecovery(false);
  standin.acceptToken("nobody-has-this");
  const auto r = performAuthorizedGet(tokens, standin.restBase() + "/read", 4096, stop.get_token(), settings());
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(standin.requests().size(), 1u);
  EXPECT_TRUE(tokens.confirmed().empty());
}

TEST_F(BackendExchangeTest, AuthorizedReadWithoutAUsableTokenSendsNothing) {
  struct Case {
    std::string_view name;
    ScriptedTokenProvider::Next next;
    bool missingToken;
  };
  const Case cases[] = {
      {"no token", ScriptedTokenProvider::Next::none, true},
      {"empty token", ScriptedTokenProvider::Next::empty, true},
      {"network error while fetching", ScriptedTokenProvider::Next::networkError, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTokenProvider tokens;
    tokens.script({c.next});
    const auto r = performAuthorizedGet(tokens, standin.restBase() + "/read", 4096, stop.get_token(), settings());
    EXPECT_FALSE(r.completed);
    EXPECT_FALSE(r.hasSystemError);
    EXPECT_EQ(r.missingToken, c.missingToken);
  }
  EXPECT_TRUE(standin.requests().empty());
}

}  // namespace
}  // namespace murmurquill
