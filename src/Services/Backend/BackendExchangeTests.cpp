/*
 * Checks the backend exchange from the caller's side, mostly by sending real requests to a
 * loopback server that answers from a script and records what reached it. The fixture holds that
 * server and a stop source, and after each test it waits until the HTTP layer has no session left.
 * Where a test needs no server, an override answers in the call and keeps the requests it was
 * given. Started and held exchanges end on another thread, so small helpers carry their outcome,
 * thread id and `receive` function back to the test through promises or a condition variable.
 * Those helpers are captured by pointer or reference and must outlive the exchange.
 */
#include "Services/Backend/BackendExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Services/Backend/AuthorizedGet.h"
#include "Services/Backend/BackendTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using standins::BackendRestStandin;
using standins::ScriptedResponse;
using testing::ScriptedTokenProvider;
using testing::bound;

SensitiveString secret(std::string_view text) { return SensitiveString(text); }

// The values go by position: user agent, overall limit, synchronous step limit, asynchronous step
// limit, the last three in milliseconds. A test that needs tighter limits changes its own copy.
BackendExchangeSettings settings() { return {u"MurmurQuill/test Home", 30000, 10000, 8000}; }

// Leaves `contentType` at its default, so a request with a body is sent as application/json unless
// the test sets another type.
BackendRequest request(const std::string& url, std::u16string method, std::optional<std::string> body = std::nullopt,
                       std::size_t limit = 4194304) {
  BackendRequest r;
  r.url = url;
  r.method = std::move(method);
  r.body = std::move(body);
  r.responseLimit = limit;
  return r;
}

// Sets the response alone; the failure fields keep their defaults, so a test that wants a network
// failure fills in a RequestOutcome itself.
RequestOutcome answer(std::uint32_t status, std::string body) {
  RequestOutcome outcome;
  outcome.response = HttpResponse{status, std::move(body), std::nullopt};
  return outcome;
}

// An override that answers every exchange with one outcome and keeps the requests it was given.
struct AnsweringOverride {
  // The function captures `this`, so the object has to stay where it was built. The scope member
  // can't be copied, which makes the whole struct immovable; tests that need it only sometimes
  // build it in place with optional::emplace.
  explicit AnsweringOverride(RequestOutcome outcome)
      : scope([this, outcome = std::move(outcome)](const BackendRequest& r) {
          seen.push_back(r);
          return outcome;
        }) {}
  // Declared before `scope`, so it exists before the override begins to answer and is destroyed
  // after the override has ended. No lock guards it: exchanges that answer through one override
  // must not run at the same time.
  std::vector<BackendRequest> seen;
  ScopedBackendExchangeOverride scope;
};

class BackendExchangeTest : public ::testing::Test {
 protected:
  // Runs while `standin` and `stop` still exist, so an exchange that is still ending finds its
  // server there. A session that stays open fails the test that left it behind.
  void TearDown() override { EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound)); }
  BackendRestStandin standin;
  // A token from this source can be signalled and so picks the asynchronous path of `execute`.
  // Tests that want the synchronous path pass a default-constructed std::stop_token, which has no
  // source behind it.
  std::stop_source stop;
};

TEST_F(BackendExchangeTest, HeadersCarryTheTokenAndAContentTypeOnlyWithABody) {
  // Scripted answers are used up in the order they were queued: the GET takes the 200 and the POST
  // the 201.
  standin.answerNextWith(ScriptedResponse::json(200, R"({"ok":true})"));
  standin.answerNextWith(ScriptedResponse::json(201, ""));
  const auto get =
      execute(request(standin.restBase() + "/x?a=1", u"GET"), secret("secret-1"), stop.get_token(), settings());
  const auto post = execute(request(standin.restBase() + "/y", u"POST", std::string("{}")), secret("secret-2"),
                            stop.get_token(), settings());
  ASSERT_TRUE(get.response);
  EXPECT_EQ(get.response->status, 200u);
  EXPECT_EQ(get.response->body, R"({"ok":true})");
  ASSERT_TRUE(post.response);
  EXPECT_EQ(post.response->status, 201u);

  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-1");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "MurmurQuill/test Home");
  EXPECT_FALSE(requests[0].header("Content-Type"));
  // rfind with position 0 is a test for a prefix: the caller's own query must come first, followed
  // by the version parameter joined with "&". The value of that parameter is left open.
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
    std::optional<std::uint64_t> expected;
  };
  // The ten digits are one more than the longest text accepted, and the date is a legal form of
  // the header that is still not read. The last row repeats the 30 of the first with another
  // status, so only the status can make the difference.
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
    const auto r = execute(request(standin.restBase() + "/t", u"GET"), secret("t"), stop.get_token(), settings());
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->status, c.status);
    // Compares two optionals, so a row that expects nullopt fails on any number at all, zero
    // included.
    EXPECT_EQ(r.response->retryAfterSeconds, c.expected);
  }
}

// The limit is inclusive: with `responseLimit` 20000 a body of 20000 bytes arrives whole and one
// of 20001 ends in error 122. Both paths read the body in their own way, so each is tried.
TEST_F(BackendExchangeTest, BodyOverTheLimitEndsTheExchangeAsANetworkFailure) {
  for (const bool synchronous : {false, true}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
    const std::stop_token token = synchronous ? std::stop_token{} : stop.get_token();
    // Both answers are queued before either request. `fits` is sent first and takes the 20000
    // bytes, `over` takes the 20001, so the two calls below must keep their order.
    standin.answerNextWith(ScriptedResponse::json(200, std::string(20000, 'x')));
    standin.answerNextWith(ScriptedResponse::json(200, std::string(20001, 'x')));
    const auto fits =
        execute(request(standin.restBase() + "/b", u"GET", std::nullopt, 20000), secret("t"), token, settings());
    const auto over =
        execute(request(standin.restBase() + "/b", u"GET", std::nullopt, 20000), secret("t"), token, settings());
    ASSERT_TRUE(fits.response);
    EXPECT_EQ(fits.response->body.size(), 20000u);
    EXPECT_FALSE(over.response);
    EXPECT_TRUE(over.networkFailure);
    EXPECT_EQ(over.systemError, platform::win32::insufficientBuffer);
  }
}

TEST_F(BackendExchangeTest, StopSignalEndsAStalledExchange) {
  standin.answerNextWith(ScriptedResponse::stallConnection());
  // `execute` blocks until the exchange ends, so it needs a thread of its own while this one
  // signals the stop.
  auto pending = std::async(std::launch::async, [&] {
    return execute(request(standin.restBase() + "/slow", u"GET"), secret("t"), stop.get_token(), settings());
  });
  // Once the server has the request, the exchange is known to be under way. Without this wait the
  // stop could come before the send and test the early exit instead.
  ASSERT_TRUE(standin.waitForRequests(1, bound));
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(bound), std::future_status::ready) << "the stop signal did not end the exchange";
  EXPECT_FALSE(pending.get().response);
  // Released only after the outcome was looked at, so that the stop signal, not the server letting
  // go, is what ended the exchange.
  standin.server().releaseStalled();
}

TEST_F(BackendExchangeTest, UnusableUrlOrTextIsTheCallersErrorOnBothPaths) {
  struct Case {
    std::string_view name;
    std::string url;
    std::string token;
    std::string_view message;
  };
  // 0xC3 opens a two-byte sequence, but "(" is no continuation byte; 0xFF occurs nowhere in UTF-8.
  // The token with 0xFF holds no byte below 0x20 and no 0x7F, so it passes the control character
  // check and must be caught by the UTF-8 check.
  const Case cases[] = {
      {"URL without a scheme", "no-scheme/api/x", "t", "Invalid history endpoint"},
      {"URL that is not UTF-8", standin.restBase() + "/\xC3(", "t", "Invalid UTF-8"},
      {"token that is not UTF-8", standin.restBase() + "/x", "t\xFF", "Invalid UTF-8"},
  };
  for (const bool overridden : {false, true}) {
    // Lives for one pass of the outer loop. With it in place the same errors must still be thrown,
    // which shows that the checks run before the override is asked.
    std::optional<AnsweringOverride> answering;
    if (overridden) answering.emplace(answer(200, "{}"));
    for (const auto& c : cases) {
      for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (synchronous ? ", synchronous" : ", asynchronous") +
                     (overridden ? ", overridden" : ""));
        const std::stop_token token = synchronous ? std::stop_token{} : stop.get_token();
        try {
          const auto r = execute(request(c.url, u"GET"), secret(c.token), token, settings());
          // A returned outcome is as wrong here as a wrong message: these inputs are the caller's
          // mistake and must not look like a failed network.
          ADD_FAILURE() << "returned an outcome; network failure " << r.networkFailure;
        } catch (const std::runtime_error& error) {
          EXPECT_EQ(std::string_view(error.what()), c.message);
        }
      }
    }
    if (answering) {
      EXPECT_TRUE(answering->seen.empty()) << "the override answered a request that cannot be sent";
    }
  }
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(BackendExchangeTest, RefusedConnectionCarriesItsErrorNumberSynchronously) {
  std::string closedOrigin;
  {
    // This server lives just long enough to give its address. Once the block ends nobody listens
    // there, so the connection attempt is refused.
    standins::LoopbackHttpServer closed;
    closedOrigin = closed.origin();
  }
  // The `{}` is a stop token that can never be signalled, which selects the synchronous path.
  const auto r = execute(request(closedOrigin + "/api/x", u"GET"), secret("t"), {}, settings());
  EXPECT_FALSE(r.response);
  EXPECT_TRUE(r.networkFailure);
  EXPECT_EQ(r.systemError, platform::win32::winhttpCannotConnect);
}

TEST_F(BackendExchangeTest, AuthorizedReadRetriesOnceWithARecoveredToken) {
  ScriptedTokenProvider tokens;
  standin.answerNextWith(ScriptedResponse::json(401, "{}"));
  standin.answerNextWith(ScriptedResponse::json(200, R"({"second":true})"));
  const auto r = authorizedGet(tokens, standin.restBase() + "/read", 4096, stop.get_token(), settings());
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status, 200u);
  EXPECT_EQ(r.response->body, R"({"second":true})");
  // The braces make a list with the one element 1, not a vector of that size. Recovery was asked
  // for once, for the first token, and the retry below carries "token-2".
  EXPECT_EQ(tokens.recovered(), std::vector<std::uint64_t>{1});
  // The renewed token was accepted with a 200, so there was no second rejection to confirm.
  EXPECT_TRUE(tokens.confirmed().empty());
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-2");
}

TEST_F(BackendExchangeTest, AuthorizedReadRejectedTwiceConfirmsTheRenewedTokenOnce) {
  ScriptedTokenProvider tokens;
  // The provider hands out "token-1" and then "token-2", neither of which is this text, so the
  // server rejects both the first request and the retry.
  standin.acceptToken("nobody-has-this");
  const auto r = authorizedGet(tokens, standin.restBase() + "/read", 4096, stop.get_token(), settings());
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status, 401u);
  EXPECT_EQ(tokens.recovered(), std::vector<std::uint64_t>{1});
  // The first rejection leads to a recovery for 1, the second to a confirmation for 2. The two
  // requests counted below show that the retry isn't repeated: a third would mean a loop on a
  // token the server refuses.
  EXPECT_EQ(tokens.confirmed(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(standin.requests().size(), 2u);
}

TEST_F(BackendExchangeTest, AuthorizedReadWithoutRecoveryReturnsTheFirst401) {
  ScriptedTokenProvider tokens;
  // With no renewed token there is nothing to retry with, so the first 401 is the result: one
  // request, and no confirmation because no renewed token was rejected.
  tokens.renewOnRecovery(false);
  standin.acceptToken("nobody-has-this");
  const auto r = authorizedGet(tokens, standin.restBase() + "/read", 4096, stop.get_token(), settings());
  EXPECT_EQ(r.response->status, 401u);
  EXPECT_EQ(standin.requests().size(), 1u);
  EXPECT_TRUE(tokens.confirmed().empty());
}

TEST_F(BackendExchangeTest, AuthorizedReadWithoutAUsableTokenSendsNothing) {
  struct Case {
    std::string_view name;
    ScriptedTokenProvider::Next next;
    bool missingToken;
  };
  // The first two rows are reported as a missing token. A network error while the token is fetched
  // sets neither `missingToken` nor `networkFailure`, so a caller that looks only at those two
  // flags sees no reason for the absent response.
  const Case cases[] = {
      {"no token", ScriptedTokenProvider::Next::none, true},
      {"empty token", ScriptedTokenProvider::Next::empty, true},
      {"network error while fetching", ScriptedTokenProvider::Next::networkError, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTokenProvider tokens;
    tokens.script({c.next});
    const auto r = authorizedGet(tokens, standin.restBase() + "/read", 4096, stop.get_token(), settings());
    EXPECT_FALSE(r.response);
    EXPECT_FALSE(r.networkFailure);
    EXPECT_EQ(r.missingToken, c.missingToken);
  }
  EXPECT_TRUE(standin.requests().empty());
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

// A redirect answer must come back as it is: following it would hand the token to whatever host
// the answer names.
TEST_F(BackendExchangeTest, RedirectIsReturnedAndNeverFollowedOnEveryPath) {
  // Answers any request with 200, so a redirect that was followed would show twice: as a 200 in
  // place of the 302, and as a request recorded here.
  standins::LoopbackHttpServer elsewhere;
  elsewhere.setFallback([](const standins::RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
  // Builds a new answer for each exchange, since every one uses up the answer queued for it.
  const auto redirect = [&] {
    auto r = ScriptedResponse::text(302, "");
    r.headers.emplace_back("Location", elsewhere.origin() + "/api/stolen");
    return r;
  };
  struct Case {
    std::string_view name;
    bool synchronous;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"asynchronous read", false, std::nullopt},
      {"asynchronous write", false, std::string("{}")},
      {"synchronous read", true, std::nullopt},
      {"synchronous write", true, std::string("{}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answerNextWith(redirect());
    const auto r = execute(request(standin.restBase() + "/moved", c.body ? u"POST" : u"GET", c.body), secret("t"),
                           c.synchronous ? std::stop_token{} : stop.get_token(), settings());
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->status, 302u);
  }
  // sendSynchronousPatch doesn't go through `execute` as far as its caller can see: it has its own
  // headers and result. It therefore needs its own proof that the 302 comes back as it is.
  standin.answerNextWith(redirect());
  EXPECT_EQ(sendSynchronousPatch(standin.restBase() + "/history-entries/1", "{}", secret("t"), u"MurmurQuill/test"),
            302);
  // Four exchanges from the table and the one PATCH. One request each also shows that none was
  // sent again after the redirect.
  EXPECT_EQ(standin.requests().size(), 5u);
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token followed a redirect";
}

TEST_F(BackendExchangeTest, TokenWithAControlCharacterIsTreatedAsMissing) {
  struct Case {
    std::string_view name;
    std::string token;
  };
  // The token with the zero byte gives its length, 3 + 1 + 3 = 7; without it the string would end
  // at the zero byte and become "abc", a token that can be sent. The 0x7F row covers the one
  // refused value that isn't below 0x20.
  const Case cases[] = {
      {"carriage return", "abc\rdef"},     {"line feed", "abc\ndef"}, {"tab", "abc\tdef"},
      {"nul", std::string("abc\0def", 7)}, {"delete", "abc\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool synchronous : {false, true}) {
      for (const bool overridden : {false, true}) {
        std::optional<AnsweringOverride> answering;
        // The override would answer 200 to anything it is asked, so an empty `seen` proves that
        // the token was refused before the override had its turn.
        if (overridden) answering.emplace(answer(200, "{}"));
        const auto r = execute(request(standin.restBase() + "/x", u"POST", std::string("{}")), secret(c.token),
                               synchronous ? std::stop_token{} : stop.get_token(), settings());
        EXPECT_FALSE(r.response);
        EXPECT_TRUE(r.missingToken);
        EXPECT_FALSE(r.networkFailure);
        if (answering) {
          EXPECT_TRUE(answering->seen.empty()) << "the override answered for an unusable token";
        }
      }
    }
    // The PATCH has no `missingToken` to set, so a refused token shows as nullopt. It takes no
    // stop token either and is therefore tried once per row, outside the loops over the paths.
    EXPECT_EQ(
        sendSynchronousPatch(standin.restBase() + "/history-entries/1", "{}", secret(c.token), u"MurmurQuill/test"),
        std::nullopt);
  }
  EXPECT_TRUE(standin.requests().empty());
}

// What a started exchange hands its completion, and on which thread.
struct StartedExchange {
  // A promise takes one value. A second completion would make set_value throw, and the exchange
  // logs and drops what `done` throws, so a double answer would go unnoticed here. Tests that care
  // about "exactly once" count the calls themselves.
  std::promise<std::pair<RequestOutcome, std::thread::id>> done;
  // Initialised from `done`, so it must stay declared after it.
  std::future<std::pair<RequestOutcome, std::thread::id>> outcome = done.get_future();
  // The returned function keeps a pointer to this object, which has to stay in place until the
  // completion has run.
  std::function<void(RequestOutcome)> completion() {
    return [this](RequestOutcome outcome) { done.set_value({std::move(outcome), std::this_thread::get_id()}); };
  }
};

TEST_F(BackendExchangeTest, StartedExchangeAnswersItsCompletionOnceFromTheTransferThread) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::size_t limit;
    std::optional<std::uint32_t> status;  // none: a network failure with `error`
    platform::win32Error error;
  };
  // The body of 100000 bytes stays below its limit of 200000, so it must arrive whole however many
  // reads it takes. The last row passes its limit by one byte. The 503 shows that an error status
  // is still a response with a body, not a network failure.
  const Case cases[] = {
      {"a body in one read", ScriptedResponse::json(200, R"({"a":1})"), 4096, 200, 0},
      {"a body of many reads", ScriptedResponse::json(200, std::string(100000, 'x')), 200000, 200, 0},
      {"an error status with its body", ScriptedResponse::json(503, "{}"), 4096, 503, 0},
      {"a body past the limit", ScriptedResponse::json(200, std::string(20001, 'x')), 20000, std::nullopt,
       platform::win32::insufficientBuffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answerNextWith(c.response);
    StartedExchange started;
    // Returns while the exchange is still running, so the outcome and the thread it came on are
    // fetched through the future.
    startExchange(request(standin.restBase() + "/s", u"GET", std::nullopt, c.limit), secret("t"), stop.get_token(),
                  settings(), started.completion());
    ASSERT_EQ(started.outcome.wait_for(bound), std::future_status::ready);
    auto [outcome, thread] = started.outcome.get();
    EXPECT_NE(thread, std::this_thread::get_id()) << "the steps ran on the transfer thread";
    if (c.status) {
      ASSERT_TRUE(outcome.response);
      EXPECT_EQ(outcome.response->status, *c.status);
      EXPECT_EQ(outcome.response->body, c.response.body);
    } else {
      EXPECT_FALSE(outcome.response);
      EXPECT_TRUE(outcome.networkFailure);
      EXPECT_EQ(outcome.systemError, c.error);
    }
  }
  EXPECT_EQ(standin.requests().back().header("Authorization"), "Bearer t");
}

TEST_F(BackendExchangeTest, StartedExchangeEndsOnTheStopSignalAndNeverAnswersTwice) {
  standin.answerNextWith(ScriptedResponse::stallConnection());
  StartedExchange started;
  // A plain int is enough: it is raised before the promise is set, and this thread reads it only
  // after taking the value from the future.
  int answers = 0;
  startExchange(request(standin.restBase() + "/slow", u"GET"), secret("t"), stop.get_token(), settings(),
                [&, completion = started.completion()](RequestOutcome outcome) {
                  ++answers;
                  completion(std::move(outcome));
                });
  ASSERT_TRUE(standin.waitForRequests(1, bound));
  stop.request_stop();
  ASSERT_EQ(started.outcome.wait_for(bound), std::future_status::ready) << "the stop signal did not end it";
  const RequestOutcome outcome = started.outcome.get().first;
  EXPECT_TRUE(outcome.networkFailure);
  EXPECT_EQ(outcome.systemError, platform::win32::winhttpOperationCancelled);
  standin.server().releaseStalled();
  // Comes before the count is checked: once no session is left, a late second answer would already
  // have been counted.
  EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  EXPECT_EQ(answers, 1);

  // Stopped before it starts: nothing is sent, and the answer comes in the call.
  const std::size_t sentBefore = standin.requests().size();
  // The stop source was used up above, so its token is already stopped when this exchange starts.
  // The wait of zero seconds succeeds only if the completion ran inside the call.
  StartedExchange late;
  startExchange(request(standin.restBase() + "/late", u"GET"), secret("t"), stop.get_token(), settings(),
                late.completion());
  ASSERT_EQ(late.outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(late.outcome.get().first.systemError, platform::win32::winhttpOperationCancelled);
  EXPECT_EQ(standin.requests().size(), sentBefore);
}

// The stop signal may come from another thread at any point of the start, also while the send is
// still inside the HTTP layer (and the transfer thread may end the exchange in that time too):
// each exchange answers once, and its request handle is closed, so no session is left behind.
TEST_F(BackendExchangeTest, StopSignalledDuringTheStartAnswersOnceAndLeavesNoSession) {
  // The stopping thread yields 0 times in the first round, then 8, 16 and so on up to 184 in the
  // last, which spreads the stop over different points of the start.
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // A stop request can't be taken back, so each round needs a new source.
    std::stop_source local;
    std::atomic<int> answers{0};
    StartedExchange started;
    // Holds the stopping thread until this one is about to start the exchange. Otherwise the time
    // it takes to create a thread would decide where the stop falls.
    std::atomic<bool> go{false};
    std::thread stopper([&] {
      while (!go.load()) std::this_thread::yield();
      // A different moment of the start each round, counted in turns of this thread, not in time.
      for (int turn = 0; turn < round * 8; ++turn) std::this_thread::yield();
      local.request_stop();
    });
    go = true;
    startExchange(request(standin.restBase() + "/raced", u"GET"), secret("t"), local.get_token(), settings(),
                  [&, completion = started.completion()](RequestOutcome outcome) {
                    answers.fetch_add(1);
                    completion(std::move(outcome));
                  });
    // Joined before the first ASSERT, which may leave the function: destroying a thread that was
    // not joined ends the process, and the thread still refers to the variables of this round.
    stopper.join();
    ASSERT_EQ(started.outcome.wait_for(bound), std::future_status::ready) << "the exchange never answered";
    const RequestOutcome outcome = started.outcome.get().first;
    // Either side may win the race, so a response and a cancellation are both right. Any other
    // error would mean that the stop met a step in a state it can't handle.
    EXPECT_TRUE(outcome.response || outcome.systemError == platform::win32::winhttpOperationCancelled)
        << "neither answered nor cancelled, error " << outcome.systemError;
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound)) << "a session outlived its exchange";
    EXPECT_EQ(answers.load(), 1);
  }
}

// The hook for a request having gone out runs once and before the outcome, wherever the exchange
// ends: after a real send on the transfer thread (and an exchange started from it is sent and
// answered), or in the call for one that never went out.
TEST_F(BackendExchangeTest, StartedExchangeRunsItsSentHookOnceBeforeItsOutcome) {
  struct Case {
    const char* name;
    std::string token;
    bool stopped;
    bool overridden;
    bool sentByTheTransferThread;
    std::function<bool(const RequestOutcome&)> expected;
  };
  // The first row goes over the wire and runs its hook on the transfer thread. The other three end
  // before anything is sent, so their hook runs on the thread that made the call.
  const Case cases[] = {
      {"sent", "t", false, false, true, [](const RequestOutcome& o) { return o.response.has_value(); }},
      {"a token holding a control character", "t\n", false, false, false,
       [](const RequestOutcome& o) { return o.missingToken; }},
      {"stopped before it starts", "t", true, false, false,
       [](const RequestOutcome& o) { return o.systemError == platform::win32::winhttpOperationCancelled; }},
      {"answered by an override", "t", false, true, false, [](const RequestOutcome& o) { return o.hasStatus(200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source local;
    if (c.stopped) local.request_stop();
    std::optional<AnsweringOverride> override;
    if (c.overridden) override.emplace(answer(200, "{}"));
    // Guards `events` and `sentOn`, which the transfer thread writes in the first row and this
    // thread reads at the end.
    std::mutex mutex;
    std::vector<std::string> events;
    std::thread::id sentOn;
    const auto note = [&](std::string event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    };
    StartedExchange started;
    StartedExchange second;
    startExchange(
        request(standin.restBase() + "/first", u"GET"), secret(c.token), local.get_token(), settings(),
        [&, completion = started.completion()](RequestOutcome outcome) {
          // Noted before the completion sets the promise, so `events` is complete once the future
          // is ready.
          note("done");
          completion(std::move(outcome));
        },
        [&] {
          {
            // The lock has a block of its own because note() takes the same mutex, which can't be
            // locked twice by one thread.
            std::lock_guard lock(mutex);
            sentOn = std::this_thread::get_id();
          }
          note("sent");
          // Uses a usable token and the fixture's stop source, not `local`, so it gets its answer
          // even in the rows where the first exchange was refused or stopped. No lock is held
          // here: under the override it ends inside this call.
          startExchange(request(standin.restBase() + "/second", u"GET"), secret("t"), stop.get_token(), settings(),
                        second.completion());
        });
    ASSERT_EQ(started.outcome.wait_for(bound), std::future_status::ready);
    // Waited for before the row ends, since its completion writes into `second`, a variable of
    // this loop.
    ASSERT_EQ(second.outcome.wait_for(bound), std::future_status::ready) << "the exchange started from the hook";
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"sent", "done"}));
    EXPECT_EQ(sentOn != std::this_thread::get_id(), c.sentByTheTransferThread);
    EXPECT_TRUE(c.expected(started.outcome.get().first));
    EXPECT_TRUE(second.outcome.get().first.response) << "the second exchange was answered";
  }
}

// The hook of a held exchange and what it was given to ask for the answer with.
struct HeldHook {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> receive;
  std::thread::id ranOn;
  bool ran = false;
  std::function<void(std::function<void()>)> hook(std::function<void(const std::function<void()>&)> also = {}) {
    return [this, also](std::function<void()> given) {
      // Runs before the lock is taken and before `ran` is set. So `also` may call `receive`
      // without holding the mutex, and a test that has come out of awaitReceive knows that `also`
      // has finished.
      if (also) also(given);
      std::lock_guard lock(mutex);
      receive = std::move(given);
      ranOn = std::this_thread::get_id();
      ran = true;
      // Signalled with the lock held: the waiting thread can't return, and perhaps destroy this
      // object, while the condition variable is still in use.
      changed.notify_all();
    };
  }
  // The receive it was given, once it ran (an empty function when it did not within the bound).
  std::function<void()> awaitReceive() {
    std::unique_lock lock(mutex);
    // Tests `ran` and not just the signal, so a hook that ran before the wait began is seen too,
    // and a wake-up without cause isn't taken for one.
    if (!changed.wait_for(lock, bound, [&] { return ran; })) return {};
    return receive;
  }
};

// Waits (bounded) until the transfer thread ran a task due now and the turn after it: what that
// turn had to look at (time-outs included) has been looked at.
bool awaitTransferTurn() {
  // Shared: a task that runs after the bound passed finds it still there.
  auto done = std::make_shared<std::promise<void>>();
  // Taken before the tasks are started, while this thread is the only one that uses the promise.
  auto ended = done->get_future();
  // The first task only starts the second, so the promise is set in a later turn than the one that
  // took up the first. The times come from the platform clock, so this also works while a test has
  // put a manual clock in its place.
  if (!runOnTransferThreadAt(platform::steadyNow(),
                             [done] { runOnTransferThreadAt(platform::steadyNow(), [done] { done->set_value(); }); })) {
    return false;
  }
  return ended.wait_for(bound) == std::future_status::ready;
}

// A held answer comes only once asked for, wherever it is asked: from another thread, in the hook's
// own call, or in a task on the transfer thread; asking again does nothing.
TEST_F(BackendExchangeTest, HeldExchangeIsAnsweredOnlyOnceAskedForWhereverItIsAsked) {
  enum class Ask { fromAnotherThread, inTheHook, fromATimedTask };
  struct Case {
    const char* name;
    Ask ask;
  };
  const Case cases[] = {
      {"asked from another thread", Ask::fromAnotherThread},
      {"asked in the hook's own call", Ask::inTheHook},
      {"asked from a task on the transfer thread", Ask::fromATimedTask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answerNextWith(ScriptedResponse::json(200, R"({"pinned":[1]})"));
    StartedExchange started;
    std::atomic<int> answers{0};
    HeldHook held;
    startHeldExchange(
        request(standin.restBase() + "/pinned-phrases", u"GET"), secret("t"), stop.get_token(), settings(),
        [&, completion = started.completion()](RequestOutcome outcome) {
          answers.fetch_add(1);
          completion(std::move(outcome));
        },
        held.hook([&](const std::function<void()>& receive) {
          // Asks while the hook is still running, that is, before the exchange has come back from
          // handing out `receive`.
          if (c.ask == Ask::inTheHook) receive();
        }));
    const auto receive = held.awaitReceive();
    ASSERT_TRUE(receive) << "the hook never ran";
    EXPECT_NE(held.ranOn, std::this_thread::get_id());
    // Both waits are needed before looking: the server has sent its answer, and the transfer
    // thread has had a turn in which it could have taken it. Only then does an unfinished future
    // mean that the answer is being held, not that it is late. The row that asked in the hook is
    // left out, as it may have its answer by now.
    if (c.ask != Ask::inTheHook) {
      ASSERT_TRUE(standin.server().waitForAnswered(bound));
      ASSERT_TRUE(awaitTransferTurn());
      EXPECT_EQ(started.outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
          << "answered before it was asked for";
    }
    if (c.ask == Ask::fromAnotherThread) receive();
    if (c.ask == Ask::fromATimedTask) {
      // `receive` itself is the task, so the answer is asked for on the transfer thread, outside
      // any callback of this exchange.
      ASSERT_TRUE(runOnTransferThreadAt(platform::steadyNow(), receive));
    }
    ASSERT_EQ(started.outcome.wait_for(bound), std::future_status::ready);
    receive();  // a second ask does nothing
    const auto [outcome, answeredOn] = started.outcome.get();
    ASSERT_TRUE(outcome.response) << "failed with error " << outcome.systemError;
    EXPECT_EQ(outcome.response->status, 200u);
    EXPECT_EQ(outcome.response->body, R"({"pinned":[1]})");
    // Even when this thread asked, the completion runs elsewhere: `receive` only asks and doesn't
    // deliver the outcome itself.
    EXPECT_NE(answeredOn, std::this_thread::get_id());
    // Waits out the session before counting, so that a second answer caused by the second ask
    // would be included.
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
    EXPECT_EQ(answers.load(), 1);
  }
}

TEST_F(BackendExchangeTest, HeldExchangeEndsOnTheStopSignalWhileItsAnswerWaits) {
  standin.answerNextWith(ScriptedResponse::json(200, "{}"));
  StartedExchange started;
  std::atomic<int> answers{0};
  HeldHook held;
  startHeldExchange(
      request(standin.restBase() + "/pinned-phrases", u"GET"), secret("t"), stop.get_token(), settings(),
      [&, completion = started.completion()](RequestOutcome outcome) {
        answers.fetch_add(1);
        completion(std::move(outcome));
      },
      held.hook());
  const auto receive = held.awaitReceive();
  ASSERT_TRUE(receive);
  // Makes sure the answer is already waiting when the stop comes. Without this the test could
  // cancel an exchange whose server had not answered yet.
  ASSERT_TRUE(standin.server().waitForAnswered(bound));
  stop.request_stop();
  ASSERT_EQ(started.outcome.wait_for(bound), std::future_status::ready);
  const RequestOutcome outcome = started.outcome.get().first;
  EXPECT_TRUE(outcome.networkFailure);
  EXPECT_EQ(outcome.systemError, platform::win32::winhttpOperationCancelled);
  // The test's copy of `receive` outlives the exchange, so calling it now must neither reach into
  // state that is gone nor bring a second outcome.
  receive();  // asked after the end: nothing
  EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound)) << "the held exchange's session outlived it";
  EXPECT_EQ(answers.load(), 1);
}

// Ended before it went out (or answered by an override), a held exchange ends in the call: the hook
// first, with a receive that does nothing, then the outcome.
TEST_F(BackendExchangeTest, HeldExchangeThatNeverWentOutRunsItsHookThenItsOutcomeInTheCall) {
  struct Case {
    const char* name;
    std::string token;
    bool stopped;
    bool overridden;
    std::function<bool(const RequestOutcome&)> expected;
  };
  const Case cases[] = {
      {"a token holding a control character", "t\n", false, false,
       [](const RequestOutcome& o) { return o.missingToken; }},
      {"stopped before it starts", "t", true, false,
       [](const RequestOutcome& o) { return o.systemError == platform::win32::winhttpOperationCancelled; }},
      {"answered by an override", "t", false, true, [](const RequestOutcome& o) { return o.hasStatus(200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source local;
    if (c.stopped) local.request_stop();
    std::optional<AnsweringOverride> override;
    if (c.overridden) override.emplace(answer(200, "{}"));
    // No lock and no wait: both callbacks have to run on this thread before startHeldExchange
    // returns. If one came later, the comparison right after the call would find it missing.
    std::vector<std::string> events;
    std::optional<RequestOutcome> outcome;
    std::function<void()> receive;
    startHeldExchange(
        request(standin.restBase() + "/pinned-phrases", u"GET"), secret(c.token), local.get_token(), settings(),
        [&](RequestOutcome o) {
          events.push_back("done");
          outcome = std::move(o);
        },
        [&](std::function<void()> given) {
          events.push_back("sent");
          receive = std::move(given);
        });
    EXPECT_EQ(events, (std::vector<std::string>{"sent", "done"}));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(c.expected(*outcome));
    // The function must do nothing yet still hold a target, because calling an empty std::function
    // throws std::bad_function_call.
    ASSERT_TRUE(receive);
    receive();
    // The call above added no event, so it did not run `done` a second time.
    EXPECT_EQ(events.size(), 2u);
  }
  EXPECT_TRUE(standin.requests().empty());
}

// The wait on the wire is the caller's: neither the step limit nor the overall limit counts it.
// Both start once the answer is asked for.
TEST_F(BackendExchangeTest, HeldWaitCountsTowardsNeitherLimit) {
  platform::ManualClock clock;
  // Declared after `clock`, so the override ends before the clock it points to is destroyed.
  platform::ScopedClockOverride onManualTime(clock);
  BackendExchangeSettings tight = settings();
  // Both limits are one second, so the minute added below is sixty times either of them. Whichever
  // one counted the held wait would end the exchange.
  tight.overallLimitMs = 1000;
  tight.asynchronousStepLimitMs = 1000;
  standin.answerNextWith(ScriptedResponse::json(200, R"({"ok":true})"));
  StartedExchange started;
  HeldHook held;
  startHeldExchange(request(standin.restBase() + "/pinned-phrases", u"GET"), secret("t"), stop.get_token(), tight,
                    started.completion(), held.hook());
  const auto receive = held.awaitReceive();
  ASSERT_TRUE(receive);
  ASSERT_TRUE(standin.server().waitForAnswered(bound));
  clock.advance(std::chrono::minutes(1));
  // Gives the transfer thread a turn at the new time. Without it the check below could pass merely
  // because nobody had looked at the limits yet.
  ASSERT_TRUE(awaitTransferTurn());
  EXPECT_EQ(started.outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the held wait ran into a limit";
  // Both limits start here, and the test doesn't advance the clock again, so neither can run out
  // while the answer is read.
  receive();
  ASSERT_EQ(started.outcome.wait_for(bound), std::future_status::ready);
  const RequestOutcome outcome = started.outcome.get().first;
  ASSERT_TRUE(outcome.response) << "failed with error " << outcome.systemError;
  EXPECT_EQ(outcome.response->body, R"({"ok":true})");
}

// A task for the transfer thread runs there at its time; a stop before then drops it unrun and
// destroys it (so what it holds breaks), and it holds no session after that.
TEST_F(BackendExchangeTest, TransferThreadTaskRunsAtItsTimeOrIsDroppedByTheStop) {
  enum class Stop { never, beforeTheCall, whilePending };
  struct Case {
    const char* name;
    Stop stop;
    bool runs;
  };
  const Case cases[] = {
      {"runs and starts an exchange there", Stop::never, true},
      {"stopped before it was asked for", Stop::beforeTheCall, false},
      {"stopped while it waits for its time", Stop::whilePending, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source local;
    if (c.stop == Stop::beforeTheCall) local.request_stop();
    standin.answerNextWith(ScriptedResponse::json(200, "{}"));
    std::promise<std::thread::id> ranOn;
    auto ran = ranOn.get_future();
    StartedExchange fromTask;
    // The promise breaks when the task is destroyed unrun.
    auto promise = std::make_shared<std::promise<std::thread::id>>(std::move(ranOn));
    // An hour ahead the task can't come due during the test, so in the rows with a stop only the
    // stop can end it.
    const auto at =
        platform::steadyNow() + (c.stop == Stop::never ? std::chrono::milliseconds(0) : std::chrono::hours(1));
    // True also for the row stopped beforehand: the result says that a transfer thread was to be
    // had, not that the task will run.
    ASSERT_TRUE(runOnTransferThreadAt(
        at,
        [this, promise, &fromTask] {
          startExchange(request(standin.restBase() + "/clipboard-sync", u"GET"), secret("t"), stop.get_token(),
                        settings(), fromTask.completion());
          // Set after startExchange returned, so once `ran` has its value the inner exchange is
          // known to have been started.
          promise->set_value(std::this_thread::get_id());
        },
        local.get_token()));
    // Gives up the test's own share. If it were kept, a dropped task would not break the promise
    // and the wait below would run to its bound.
    promise.reset();
    if (c.stop == Stop::whilePending) local.request_stop();
    // Ready in every row, with the thread id when the task ran and with a broken promise when it
    // was dropped; get() tells the two apart below.
    ASSERT_EQ(ran.wait_for(bound), std::future_status::ready);
    if (c.runs) {
      EXPECT_NE(ran.get(), std::this_thread::get_id());
      ASSERT_EQ(fromTask.outcome.wait_for(bound), std::future_status::ready);
      EXPECT_TRUE(fromTask.outcome.get().first.hasStatus(200));
    } else {
      EXPECT_THROW(ran.get(), std::future_error) << "a dropped task ran";
    }
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound)) << "the task's session outlived it";
  }
}

TEST_F(BackendExchangeTest, AsynchronousStepPastItsLimitCarriesTheTimeoutNumber) {
  standin.answerNextWith(ScriptedResponse::stallConnection());
  BackendExchangeSettings quick = settings();
  // Only the step limit is cut, to 200 ms; the overall limit stays at 30000 ms. The time-out can
  // therefore only come from the step that waits for the stalled server.
  quick.asynchronousStepLimitMs = 200;
  const auto r = execute(request(standin.restBase() + "/slow", u"GET"), secret("t"), stop.get_token(), quick);
  EXPECT_FALSE(r.response);
  EXPECT_TRUE(r.networkFailure);
  EXPECT_EQ(r.systemError, platform::win32::winhttpTimeout);
  standin.server().releaseStalled();
}

TEST_F(BackendExchangeTest, OverrideAnswersInsteadOfTheHttpLayerOnBothPaths) {
  for (const bool synchronous : {false, true}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
    const std::stop_token token = synchronous ? std::stop_token{} : stop.get_token();
    // A 409 with a body shows that an error status from the override is passed on as a response
    // and isn't turned into a network failure.
    AnsweringOverride answering(answer(409, R"({"taken":true})"));
    BackendRequest put = request(standin.restBase() + "/clips/1?revision=2", u"PUT", std::string("bytes"));
    put.contentType = u"text/plain";
    const auto r = execute(put, secret("t"), token, settings());
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->status, 409u);
    EXPECT_EQ(r.response->body, R"({"taken":true})");
    EXPECT_FALSE(r.networkFailure);
    // One call to the override for one `execute`: the exchange doesn't retry by itself.
    ASSERT_EQ(answering.seen.size(), 1u);
    // The override sees the caller's URL unchanged, without the version parameter that a request
    // to the server carries in its query.
    EXPECT_EQ(answering.seen[0].url, put.url);
    EXPECT_EQ(answering.seen[0].method, u"PUT");
    EXPECT_EQ(answering.seen[0].body, "bytes");
    EXPECT_EQ(answering.seen[0].contentType, u"text/plain");
  }
  {
    // Built by hand because answer() can only make responses. The flag and the error number must
    // come through as the override gave them.
    RequestOutcome refused;
    refused.networkFailure = true;
    refused.systemError = platform::win32::winhttpTimeout;
    AnsweringOverride failing(refused);
    const auto r = execute(request(standin.restBase() + "/x", u"GET"), secret("t"), stop.get_token(), settings());
    EXPECT_FALSE(r.response);
    EXPECT_TRUE(r.networkFailure);
    EXPECT_EQ(r.systemError, platform::win32::winhttpTimeout);
  }
  EXPECT_TRUE(standin.requests().empty()) << "an overridden exchange reached the server";
}

TEST_F(BackendExchangeTest, OverriddenBodyOverTheLimitIsTheSameNetworkFailure) {
  // The same border as for real answers: 20000 bytes fit the limit of 20000, 20001 do not, even
  // though the override returned the body in one piece.
  for (const std::size_t size : {std::size_t{20000}, std::size_t{20001}}) {
    SCOPED_TRACE(size);
    AnsweringOverride answering(answer(200, std::string(size, 'x')));
    const auto r = execute(request(standin.restBase() + "/b", u"GET", std::nullopt, 20000), secret("t"),
                           stop.get_token(), settings());
    if (size <= 20000) {
      ASSERT_TRUE(r.response);
      EXPECT_EQ(r.response->body.size(), size);
    } else {
      EXPECT_FALSE(r.response);
      EXPECT_TRUE(r.networkFailure);
      EXPECT_EQ(r.systemError, platform::win32::insufficientBuffer);
    }
  }
}

TEST_F(BackendExchangeTest, OverridesNestAndEachEndRestoresTheOneBefore) {
  // Queued first but not used while an override lives. It is still there for the last call, which
  // shows that the overridden exchanges took nothing from the server.
  standin.answerNextWith(ScriptedResponse::json(200, "server"));
  // Sends one exchange and gives back its body, which names whoever answered. The text for a
  // missing response differs from the three names, so a failure can't pass for one of them.
  const auto body = [&] {
    const auto r = execute(request(standin.restBase() + "/x", u"GET"), secret("t"), stop.get_token(), settings());
    return r.response ? r.response->body : std::string("no response");
  };
  {
    AnsweringOverride outer(answer(200, "outer"));
    EXPECT_EQ(body(), "outer");
    {
      AnsweringOverride inner(answer(200, "inner"));
      EXPECT_EQ(body(), "inner");
      // Still the one request from before the inner override began: an outer override isn't asked
      // first or told afterwards.
      EXPECT_EQ(outer.seen.size(), 1u) << "the outer override answered while the inner one lived";
    }
    // The inner override has ended with its block, so the outer one answers again. The blocks also
    // keep the reverse order in which overrides have to end.
    EXPECT_EQ(body(), "outer");
  }
  EXPECT_EQ(body(), "server");
  EXPECT_EQ(standin.requests().size(), 1u);
}

}  // namespace
}  // namespace murmurquill
