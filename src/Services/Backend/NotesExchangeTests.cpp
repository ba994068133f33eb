#include "Services/Backend/HistoryService.h"

#include <gtest/gtest.h>

#include <future>

#include "Services/Backend/BackendTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using standins::BackendRestStandin;
using standins::ScriptedResponse;
using testing::ScriptedTokenProvider;
using testing::tokenWithClaims;
using testing::bound;

// Hands out one fixed token text, and counts the rejections reported.
class FixedTokenProvider final : public IAccessTokenProvider {
 public:
  explicit FixedTokenProvider(std::string token) : token_(std::move(token)) {}
  // The same text and generation 1 on each call, so a case's outcome depends on the token's
  // content alone.
  std::optional<AccessToken> getToken() override { return AccessToken{SensitiveString(token_), 1}; }
  // Claims a live session but offers no replacement token.
  RejectedTokenResult recoverRejectedToken(std::uint64_t) override {
    return {RejectedTokenStatus::sessionActive, std::nullopt};
  }
  RejectedTokenResult confirmRejectedToken(std::uint64_t) override {
    return {RejectedTokenStatus::signedOut, std::nullopt};
  }

 private:
  std::string token_;
};

struct Reply {
  // Starts at -1 because 0 already has a meaning here, "no reply", and a default must not look
  // like one.
  std::int32_t status = -1;
  std::string body;
};

// Sends one request and blocks until its callback has run. The future is taken before the callback
// moves into the service, since the local pointer is null afterwards.
Reply sync(HistoryService& service, std::u16string method, std::string path, std::optional<std::string> body,
           std::u16string contentType = u"application/json") {
  struct Callback final : INotesResponseCallback {
    std::promise<Reply> done;
    void complete(std::int32_t status, std::string body) override { done.set_value({status, std::move(body)}); }
  };
  auto callback = std::make_unique<Callback>();
  auto future = callback->done.get_future();
  service.syncNotes(std::move(method), std::move(path), std::move(body), std::move(callback), std::move(contentType));
  EXPECT_EQ(future.wait_for(bound), std::future_status::ready) << "the notes request did not complete";
  return future.get();
}

class NotesExchangeTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound)); }

  // The tests declare the provider before the service they start with it, so the service is
  // destroyed first and never outlives its token source.
  std::unique_ptr<HistoryService> start(IAccessTokenProvider& provider, std::string account = "user_1") {
    HistoryServiceOptions options;
    options.accountId = std::move(account);
    return std::make_unique<HistoryService>(provider, standin.restBase(), metrics, stop.get_token(), options);
  }

  BackendRestStandin standin;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
};

TEST_F(NotesExchangeTest, CarriesRequestsWithTheAccountsOwnToken) {
  ScriptedTokenProvider tokens;
  tokens.useSubject("user_1");
  auto service = start(tokens);
  const Reply posted = sync(*service, u"POST", "/n1/organize", std::string(R"({"ids":[1]})"));
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, R"({"ok":true})");
  // A content type is passed although there is no body; the last expectation of this test shows
  // that the header was left out.
  const Reply read = sync(*service, u"GET", "?since=5", std::nullopt, u"application/json");
  EXPECT_EQ(read.status, 200);
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/notes/n1/organize");
  EXPECT_EQ(requests[0].body, R"({"ids":[1]})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(requests[0].header("Authorization")->starts_with("Bearer eyJ"));
  EXPECT_EQ(requests[1].path, "/api/v1/notes");
  // Only the beginning is compared, which leaves room for parameters added after the caller's own.
  EXPECT_TRUE(requests[1].query.starts_with("since=5")) << requests[1].query;
  EXPECT_FALSE(requests[1].header("Content-Type"));
}

TEST_F(NotesExchangeTest, SendsNothingWithATokenOfAnotherAccount) {
  struct Case {
    const char* name;
    std::string token;
    std::string account;
  };
  const std::string own = tokenWithClaims(R"({"sub":"user_1"})");
  // The rows fail at different steps of the token check. The numeric subject is the one that
  // throws there, and the exchange has to turn that into status 0 as well. The last row pairs a
  // well-formed token with an empty account.
  const Case cases[] = {
      {"another subject", tokenWithClaims(R"({"sub":"user_2"})"), "user_1"},
      {"one dot", "header.payload", "user_1"},
      {"payload not base64url JSON", "header.!!!.sig", "user_1"},
      {"payload not an object", tokenWithClaims("[1]"), "user_1"},
      {"subject not a string", tokenWithClaims(R"({"sub":1})"), "user_1"},
      {"empty account", own, ""},
  };
  for (const Case& c : cases) {
    FixedTokenProvider provider(c.token);
    auto service = start(provider, c.account);
    const Reply reply = sync(*service, u"GET", "", std::nullopt);
    EXPECT_EQ(reply.status, 0) << c.name;
    EXPECT_EQ(reply.body, "") << c.name;
  }
  // Status 0 alone could also mean a lost reply; the empty request list shows that the exchange
  // stopped before sending.
  EXPECT_TRUE(standin.requests().empty());

  // Payloads whose length needs one or two "=" of padding still decode.
  for (const char* claims : {R"({"sub":"user_1"})", R"({"sub":"user_1","a":1})", R"({"sub":"user_1","ab":1})"}) {
    // The claims are 16, 22 and 23 bytes long: the first two need two "=" and the third needs one.
    FixedTokenProvider provider(tokenWithClaims(claims));
    auto service = start(provider);
    EXPECT_EQ(sync(*service, u"GET", "", std::nullopt).status, 200) << claims;
  }
}

TEST_F(NotesExchangeTest, PassesStatusesThroughAndAnswersZeroWithoutAReply) {
  ScriptedTokenProvider tokens;
  tokens.useSubject("user_1");
  auto service = start(tokens);
  // A conflict is an ordinary reply to this channel, so status and body reach the caller unread.
  standin.answerNextOn("/api/v1/notes", ScriptedResponse::json(409, R"({"conflict":"n1"})"));
  const Reply conflict = sync(*service, u"PATCH", "", std::string("{}"));
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, R"({"conflict":"n1"})");

  standin.answerNextOn("/api/v1/notes", ScriptedResponse::json(401, R"({"error":"expired"})"));
  const Reply rejected = sync(*service, u"GET", "", std::nullopt);
  EXPECT_EQ(rejected.status, 401);
  EXPECT_EQ(rejected.body, R"({"error":"expired"})");
  // The rejection is reported once, for the token that was refused, while the caller sees the 401
  // itself.
  EXPECT_EQ(tokens.recovered().size(), 1u);
  EXPECT_EQ(standin.requests().size(), 2u);  // the 401 is not repeated

  // One byte over the response limit. The reply is dropped whole, status included, rather than cut
  // to size.
  standin.answerNextOn("/api/v1/notes", ScriptedResponse::json(200, std::string(16777216 + 1, 'x')));
  const Reply oversized = sync(*service, u"GET", "", std::nullopt);
  EXPECT_EQ(oversized.status, 0);
  EXPECT_EQ(oversized.body, "");

  standin.answerNextOn("/api/v1/notes", ScriptedResponse::dropConnection());
  EXPECT_EQ(sync(*service, u"GET", "", std::nullopt).status, 0);

  tokens.script({ScriptedTokenProvider::Next::none});
  const std::size_t before = standin.requests().size();
  EXPECT_EQ(sync(*service, u"GET", "", std::nullopt).status, 0);
  // Comes last because a stop source cannot be reset: each later exchange on this service would
  // answer 0.
  stop.request_stop();
  EXPECT_EQ(sync(*service, u"GET", "", std::nullopt).status, 0);
  EXPECT_EQ(standin.requests().size(), before);
}

}  // namespace
}  // namespace murmurquill
