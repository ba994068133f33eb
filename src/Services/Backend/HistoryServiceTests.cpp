#include "Services/Backend/HistoryService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Services/Backend/BackendTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;
using standins::BackendRestStandin;
using standins::RecordedRequest;
using standins::ScriptedResponse;
using testing::RecordingMetrics;
using testing::ScriptedTokenProvider;
using Next = ScriptedTokenProvider::Next;
using testing::bound;

// Collects mutation results in completion order, with the thread that completed each.
class Results {
 public:
  // The thread is kept so that a test can show that completions arrive on the thread that also
  // fetched the tokens.
  struct Completion {
    HistoryMutationResult result;
    std::thread::id thread;
  };

  std::unique_ptr<IHistoryMutationCallback> callback() {
    struct Callback final : IHistoryMutationCallback {
      explicit Callback(Results& owner) : owner(owner) {}
      void onHistoryMutation(HistoryMutationResult result) override { owner.add(std::move(result)); }
      Results& owner;
    };
    return std::make_unique<Callback>(*this);
  }

  // Fails loudly when `count` completions did not arrive within the bound.
  std::vector<Completion> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is "at least", and the copy returned holds every completion since the test
    // began. After a wait for the fourth, the first is still at index 0.
    EXPECT_TRUE(signal_.wait_for(lock, bound, [&] { return completions_.size() >= count; }))
        << "only " << completions_.size() << " of " << count << " callbacks completed";
    return completions_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return completions_.size();
  }

 private:
  void add(HistoryMutationResult result) {
    {
      std::lock_guard lock(mutex_);
      completions_.push_back({std::move(result), std::this_thread::get_id()});
    }
    // Notified after the lock is released, so the woken test thread does not run straight into a
    // held mutex.
    signal_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable signal_;
  std::vector<Completion> completions_;
};

// Collects support-feedback completions.
class FeedbackResults {
 public:
  std::unique_ptr<ISupportFeedbackCallback> completion() {
    struct Completion final : ISupportFeedbackCallback {
      explicit Completion(FeedbackResults& owner) : owner(owner) {}
      void complete(bool accepted) override { owner.add(accepted); }
      FeedbackResults& owner;
    };
    return std::make_unique<Completion>(*this);
  }
  // Works like `Results::waitFor`: the count is cumulative over the test, and the newest answer is
  // at the back.
  std::vector<bool> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(signal_.wait_for(lock, bound, [&] { return accepted_.size() >= count; }));
    return accepted_;
  }

 private:
  void add(bool accepted) {
    {
      std::lock_guard lock(mutex_);
      accepted_.push_back(accepted);
    }
    signal_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable signal_;
  std::vector<bool> accepted_;
};

class HistoryServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin.putEntry(BackendRestStandin::sampleEntry(1, "one"));
    standin.putEntry(BackendRestStandin::sampleEntry(2, "two words"));
    standin.putEntry(BackendRestStandin::sampleEntry(3, "three"));
  }
  void TearDown() override {
    // The client goes first, since only then can no request of its queue open another HTTP session
    // while the next line waits for the count to reach zero.
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  }

  void start(std::stop_token token) {
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, token);
  }
  // The fixture's stop source makes the exchanges asynchronous and lets a test cancel them. A
  // token without a source selects the synchronous exchange instead.
  void start() { start(stop.get_token()); }

  // Every request submitted before it has been performed once this returns.
  void drain() {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    service->runOnWorker([&] {
      std::lock_guard lock(m);
      ran = true;
      // Notified under the lock on purpose. The condition variable lives on the stack of
      // `drain()`, which cannot return and destroy it before this task has let go of the mutex.
      cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, bound, [&] { return ran; })) << "the worker did not reach the end of the queue";
  }

  std::vector<RecordedRequest> requestsTo(std::string_view method) const {
    std::vector<RecordedRequest> out;
    for (auto& r : standin.requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }

  BackendRestStandin standin;
  ScriptedTokenProvider tokens;
  RecordingMetrics metrics;
  std::stop_source stop;
  Results results;
  FeedbackResults feedbackResults;  // outlives the client, whose worker completes into it
  // Declared last so that it is destroyed before everything its worker may still touch.
  std::unique_ptr<HistoryService> service;
};

TEST_F(HistoryServiceTest, RequestsRunInSubmissionOrderOnTheWorkerWithAFreshTokenEach) {
  start();
  // The first exchange then blocks while it fetches its token, and the two later requests pile up
  // behind it.
  tokens.hold();  // everything is queued before the first exchange starts
  service->deleteEntry(1, results.callback());
  service->sendEntryFeedback(2, u"fine", results.callback());
  service->updateEntryText(3, u"new text", results.callback());
  // Shows that the worker is inside the first exchange, so releasing the tokens afterwards really
  // tests a queue with several requests in it.
  ASSERT_TRUE(tokens.waitForGetCalls(1, bound));
  tokens.release();
  const auto done = results.waitFor(3);

  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "DELETE /api/history-entries/1");
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /api/history-entries/2/feedback");
  EXPECT_EQ(requests[2].method + " " + requests[2].path, "PATCH /api/history-entries/3");
  for (std::size_t i = 0; i < 3; ++i) {
    // The provider numbers its tokens, so the request at index 0 must carry token-1 and the one at
    // index 2 token-3. A reused token would repeat a number.
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer token-" + std::to_string(i + 1));
    EXPECT_EQ(done[i].result.status, HistoryMutationStatus::succeeded);
  }
  EXPECT_EQ(tokens.getCalls(), 3);
  const auto threads = tokens.callThreads();
  EXPECT_NE(threads[0], std::this_thread::get_id());
  for (const auto& completion : done) EXPECT_EQ(completion.thread, threads[0]) << "callbacks complete on the worker";
}

TEST_F(HistoryServiceTest, MutationStatusesFollowTheReply) {
  struct Case {
    std::string_view name;
    std::optional<ScriptedResponse> reply;  // none: the stand-in's own answer
    std::optional<Next> token;
    HistoryMutationStatus expected;
    bool sent;
    std::size_t recoveries;
  };
  // 4 MiB is 4 * 1024 * 1024 = 4194304 bytes, so this body is one byte over the limit.
  const std::string oversize(4194305, ' ');
  // 401 and 403 end in the same status, but only 401 reports the token as rejected. An answer that
  // is too large counts as a network failure although its status was 200.
  const Case cases[] = {
      {"204", ScriptedResponse::text(204, ""), {}, HistoryMutationStatus::succeeded, true, 0},
      {"200", ScriptedResponse::json(200, "{}"), {}, HistoryMutationStatus::succeeded, true, 0},
      {"404 counts as deleted", ScriptedResponse::json(404, "{}"), {}, HistoryMutationStatus::succeeded, true, 0},
      {"401 reports the token", ScriptedResponse::json(401, "{}"), {}, HistoryMutationStatus::unauthorized, true, 1},
      {"403", ScriptedResponse::json(403, "{}"), {}, HistoryMutationStatus::unauthorized, true, 0},
      {"429", ScriptedResponse::json(429, "{}"), {}, HistoryMutationStatus::requestFailed, true, 0},
      {"500", ScriptedResponse::json(500, "{}"), {}, HistoryMutationStatus::requestFailed, true, 0},
      {"dropped connection", ScriptedResponse::dropConnection(), {}, HistoryMutationStatus::networkFailure, true, 0},
      {"reply over 4 MiB", ScriptedResponse::json(200, oversize), {}, HistoryMutationStatus::networkFailure, true, 0},
      {"no token", {}, Next::none, HistoryMutationStatus::unauthorized, false, 0},
      {"empty token", {}, Next::empty, HistoryMutationStatus::unauthorized, false, 0},
      {"token provider fails", {}, Next::networkError, HistoryMutationStatus::requestFailed, false, 0},
  };
  start();
  std::size_t expectedRequests = 0;
  std::size_t expectedRecoveries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Used up by the next request. Rows that fail at the token script no reply, which would
    // otherwise be left over for the row after them.
    if (c.reply) standin.answerNextWith(*c.reply);
    if (c.token) tokens.script({*c.token});
    const std::size_t before = results.count();
    service->deleteEntry(1, results.callback());
    const auto done = results.waitFor(before + 1);
    // An exact count, since `waitFor` would also be content with a callback that was called twice.
    ASSERT_EQ(done.size(), before + 1);
    EXPECT_EQ(done.back().result.status, c.expected);
    EXPECT_FALSE(done.back().result.entry);
    expectedRequests += c.sent ? 1 : 0;
    expectedRecoveries += c.recoveries;
    EXPECT_EQ(standin.requests().size(), expectedRequests);
    EXPECT_EQ(tokens.recovered().size(), expectedRecoveries);
  }
  // Deletes track no event, not even for the dropped connection.
  EXPECT_TRUE(metrics.events().empty());
}

TEST_F(HistoryServiceTest, FeedbackSendsCommentOrNullAndReturnsTheServerEntry) {
  start();
  service->sendEntryFeedback(2, u"say \"hi\"\n\u00e9", results.callback());
  service->sendEntryFeedback(2, std::nullopt, results.callback());
  const auto done = results.waitFor(2);
  const auto posts = requestsTo("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, "{\"comment\":\"say \\\"hi\\\"\\n\xC3\xA9\"}");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  // A missing comment is sent as an explicit null; the key is not left out.
  EXPECT_EQ(posts[1].body, R"({"comment":null})");

  ASSERT_EQ(done[0].result.status, HistoryMutationStatus::succeeded);
  ASSERT_TRUE(done[0].result.entry);
  // The server's number 2 comes back with a "server:" prefix.
  EXPECT_EQ(done[0].result.entry->id, "server:2");
  EXPECT_EQ(done[0].result.entry->text, u"two words");
  EXPECT_EQ(done[0].result.entry->metadata.at("feedback_text"), "say \"hi\"\n\xC3\xA9");
  ASSERT_TRUE(done[1].result.entry);
  EXPECT_FALSE(done[1].result.entry->metadata.contains("feedback_text")) << "a null comment is no string value";
}

TEST_F(HistoryServiceTest, TextUpdateReturnsTheEntryAndRefusesWhatItCannotRead) {
  start();
  service->updateEntryText(3, u"brand new text", results.callback());
  results.waitFor(1);
  Json early = Json::parse(BackendRestStandin::sampleEntry(3, "x"));
  // One second before 1970. Only the timestamp differs from a readable entry, so the refusal can
  // come from nothing else.
  early["created_at"] = "1969-12-31T23:59:59Z";
  // Scripted replies, each used by the next request only.
  for (const std::string& reply : {std::string("not json"), std::string(R"({"id":3})"), early.dump()}) {
    standin.answerNextWith(ScriptedResponse::json(200, reply));
    service->updateEntryText(3, u"x", results.callback());
    results.waitFor(results.count() + 1);
  }
  // A lone low surrogate has no UTF-8 form, so the request fails before anything is sent.
  service->updateEntryText(3, std::u16string(1, char16_t(0xDC00)), results.callback());  // unpaired surrogate
  // One good update, three unreadable replies and one text that cannot be converted make five.
  const auto done = results.waitFor(5);

  ASSERT_EQ(done[0].result.status, HistoryMutationStatus::succeeded);
  ASSERT_TRUE(done[0].result.entry);
  EXPECT_EQ(done[0].result.entry->text, u"brand new text");
  EXPECT_EQ(done[0].result.entry->wordCount, 3);
  // The reply's time in seconds since 1970, times ten million: the entry counts in steps of 100
  // nanoseconds.
  EXPECT_EQ(done[0].result.entry->createdAt, 1714979289LL * 10'000'000);
  for (std::size_t i = 1; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(done[i].result.status, HistoryMutationStatus::requestFailed);
    EXPECT_FALSE(done[i].result.entry);
  }
  const auto patches = requestsTo("PATCH");
  // Five updates but four requests: the good one and the three whose replies could not be read.
  ASSERT_EQ(patches.size(), 4u) << "the text that cannot be converted is never sent";
  EXPECT_EQ(patches[0].body, R"({"text":"brand new text"})");
  EXPECT_TRUE(metrics.events().empty()) << "text updates track nothing";
}

TEST_F(HistoryServiceTest, FeedbackThatCannotConnectTracksANetworkFailure) {
  std::string closedOrigin;
  {
    // The server takes a port and gives it up at the end of the block, which leaves an origin
    // where nothing listens.
    standins::LoopbackHttpServer closed;
    closedOrigin = closed.origin();
  }
  // No stop source: the synchronous exchange, which carries the step's error number.
  service = std::make_unique<HistoryService>(tokens, closedOrigin, metrics, std::stop_token{});
  service->sendEntryFeedback(9, u"hello", results.callback());
  const auto done = results.waitFor(1);
  EXPECT_EQ(done[0].result.status, HistoryMutationStatus::networkFailure);
  const auto events = metrics.events();
  // Exactly one event for the one failed submission. The checks below pin the names and the
  // number, but ask of the error text only that it is not empty.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "network_failure");
  EXPECT_EQ(std::get<std::string>(events[0].properties.at("surface")), "feedback");
  EXPECT_EQ(std::get<std::string>(events[0].properties.at("operation")), "submit_feedback");
  EXPECT_EQ(std::get<std::string>(events[0].properties.at("error_type")), "url_session_cannot_connect_to_host");
  EXPECT_EQ(std::get<std::int64_t>(events[0].properties.at("network_error_code")), 12029);
  EXPECT_FALSE(std::get<std::string>(events[0].properties.at("error")).empty());
}

// An HTTP answer, even a 500, means the network worked: the mutation fails, but no network failure
// is tracked.
TEST_F(HistoryServiceTest, FeedbackAnsweredWith500TracksNothing) {
  start();
  standin.answerNextWith(ScriptedResponse::json(500, "{}"));
  service->sendEntryFeedback(2, u"x", results.callback());
  EXPECT_EQ(results.waitFor(1)[0].result.status, HistoryMutationStatus::requestFailed);
  EXPECT_TRUE(metrics.events().empty());
}

TEST_F(HistoryServiceTest, MetadataWaitsForTheServerIdAndTravelsInOneUpdate) {
  start();
  service->historyMetadataChanged("audio-1", {{"a", "1"}});
  // Merges into the waiting fields: "a" goes from "1" to "latest" and "b" is added, so one update
  // later carries both.
  service->historyMetadataChanged("audio-1", {{"b", "2\n\x01"}, {"a", "latest"}});
  drain();
  EXPECT_TRUE(standin.requests().empty()) << "nothing is sent before the server id is known";

  // The id releases the waiting fields by itself; no further metadata call is needed.
  service->historyEntryCreated("audio-1", 1);
  drain();
  const auto patches = requestsTo("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].path, "/api/history-entries/1");
  EXPECT_EQ(Json::parse(patches[0].body), Json::parse(R"({"metadata":{"a":"latest","b":"2\n\u0001"}})"));
  // The comparison above parses both sides and so cannot see how characters were escaped. This one
  // looks at the raw bytes for the escaped line break and control character.
  EXPECT_NE(patches[0].body.find(R"(\n\u0001)"), std::string::npos);
  EXPECT_EQ(patches[0].header("Content-Type"), "application/json");
  // Still the first token: waiting for the server id did not fetch one.
  EXPECT_EQ(patches[0].header("Authorization"), "Bearer token-1");
  const auto agent = patches[0].header("User-Agent").value_or("");
  EXPECT_TRUE(agent.ends_with(" History")) << agent;
  EXPECT_EQ(Json::parse(*standin.entry(1))["metadata"]["a"], "latest");
}

TEST_F(HistoryServiceTest, FieldsChangedWhileAnUpdateIsInFlightFollowInOneMoreUpdate) {
  start();
  tokens.hold();
  // Nothing is pending yet, so this only records the id; the update starts with the fields of the
  // next call.
  service->historyEntryCreated("audio-2", 2);
  service->historyMetadataChanged("audio-2", {{"a", "1"}});
  ASSERT_TRUE(tokens.waitForGetCalls(1, bound));  // the first update is running
  // Arrives while the first update waits for its token, whose fields are already fixed at
  // {"a":"1"}. These two calls merge to {"a":"2","b":"y"} for the update after it.
  service->historyMetadataChanged("audio-2", {{"a", "2"}, {"b", "x"}});
  service->historyMetadataChanged("audio-2", {{"b", "y"}});
  service->historyEntryCreated("audio-2", 2);  // in flight: schedules nothing
  tokens.release();
  // Needed before `drain()`: the second update is queued only when the first has ended, so the
  // drain task could otherwise run ahead of it.
  ASSERT_TRUE(standin.waitForRequests(2, bound));
  drain();
  const auto patches = requestsTo("PATCH");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(Json::parse(patches[0].body), Json::parse(R"({"metadata":{"a":"1"}})"));
  EXPECT_EQ(Json::parse(patches[1].body), Json::parse(R"({"metadata":{"a":"2","b":"y"}})"));
}

TEST_F(HistoryServiceTest, FailedUpdateKeepsItsFieldsUntilTheNextCallForTheEntry) {
  struct Case {
    std::string_view name;
    std::optional<ScriptedResponse> reply;
    std::optional<Next> token;
    std::size_t recoveries;
  };
  // These are all ways for an update to fail. Unlike a delete, a metadata update takes 204 as a
  // failure.
  const Case cases[] = {
      {"no token", {}, Next::none, 0},
      {"token provider fails", {}, Next::networkError, 0},
      {"rejected token", ScriptedResponse::json(401, "{}"), {}, 1},
      {"forbidden", ScriptedResponse::json(403, "{}"), {}, 0},
      {"204 is no success for this update", ScriptedResponse::text(204, ""), {}, 0},
      {"dropped connection", ScriptedResponse::dropConnection(), {}, 0},
  };
  start();
  std::int64_t entry = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets an entry and key of its own, from 101 up, so fields left pending by one
    // failure cannot show up in the next row's update.
    ++entry;
    standin.putEntry(BackendRestStandin::sampleEntry(entry, "e"));
    const std::string key = "audio-" + std::to_string(entry);
    const std::size_t patchesBefore = requestsTo("PATCH").size();
    const std::size_t recoveriesBefore = tokens.recovered().size();
    if (c.reply) standin.answerNextWith(*c.reply);
    if (c.token) tokens.script({*c.token});
    service->historyMetadataChanged(key, {{"a", "old"}, {"b", "kept"}});
    service->historyEntryCreated(key, entry);
    drain();
    EXPECT_EQ(tokens.recovered().size(), recoveriesBefore + c.recoveries);
    // Rows that script a token outcome fail before anything is sent; the others use one request
    // for the failed try.
    const std::size_t failedSent = c.token ? 0 : 1;
    EXPECT_EQ(requestsTo("PATCH").size(), patchesBefore + failedSent) << "nothing is resent on its own";

    // This call starts the retry. The failed fields come back under the new ones, so "a" is "new"
    // and not "old", while "b" survives from the failed update.
    service->historyMetadataChanged(key, {{"a", "new"}});
    drain();
    const auto patches = requestsTo("PATCH");
    ASSERT_EQ(patches.size(), patchesBefore + failedSent + 1);
    EXPECT_EQ(Json::parse(patches.back().body), Json::parse(R"({"metadata":{"a":"new","b":"kept"}})"));
  }
}

TEST_F(HistoryServiceTest, EntryCreatedWithoutAUsableKeyOrIdChangesNothing) {
  start();
  // Leaves real fields waiting, so an id of 0 or -4 taken as valid would show up as a request.
  service->historyMetadataChanged("audio-3", {{"a", "1"}});
  service->historyEntryCreated("audio-3", 0);
  service->historyEntryCreated("audio-3", -4);
  service->historyEntryCreated("", 3);
  service->historyMetadataChanged("", {{"a", "1"}});
  // An empty change for an entry that has fields waiting must not set them off either.
  service->historyMetadataChanged("audio-3", {});
  drain();
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_EQ(tokens.getCalls(), 0);
}

TEST_F(HistoryServiceTest, SecondServerIdForAnEntryKeepsTheFirst) {
  start();
  service->historyEntryCreated("audio-1", 1);
  // Ignored, because the first id stays: the update below still goes to entry 1.
  service->historyEntryCreated("audio-1", 2);
  service->historyMetadataChanged("audio-1", {{"a", "1"}});
  drain();
  const auto patches = requestsTo("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].path, "/api/history-entries/1");
}

TEST_F(HistoryServiceTest, ServerIdOfZeroOrLessNamesNoEntry) {
  start();
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-7}}) {
    service->deleteEntry(id, results.callback());
    service->sendEntryFeedback(id, u"x", results.callback());
    service->updateEntryText(id, u"x", results.callback());
  }
  // Two ids times three operations. All six callbacks complete, although neither a token is
  // fetched nor a request sent.
  const auto done = results.waitFor(6);
  for (const auto& completion : done) {
    EXPECT_EQ(completion.result.status, HistoryMutationStatus::notFound);
    EXPECT_FALSE(completion.result.entry);
  }
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_EQ(tokens.getCalls(), 0);
}

TEST_F(HistoryServiceTest, FeedbackWhoseStepTimesOutTracksTheTimeout) {
  standin.answerNextWith(ScriptedResponse::stallConnection());
  HistoryServiceOptions options;
  // The limit per step of the asynchronous exchange, which is in use because the client gets a
  // token with a stop source. 200 ms replaces the default 8000 so that the stalled reply fails
  // quickly.
  options.asynchronousStepLimitMs = 200;
  service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  service->sendEntryFeedback(2, u"slow", results.callback());
  EXPECT_EQ(results.waitFor(1)[0].result.status, HistoryMutationStatus::networkFailure);
  const auto events = metrics.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "network_failure");
  EXPECT_EQ(std::get<std::string>(events[0].properties.at("error_type")), "url_session_timeout");
  // Type and number describe the same failure: 12002 goes with the timeout here, as 12029 goes
  // with the refused connection in the closed-port test.
  EXPECT_EQ(std::get<std::int64_t>(events[0].properties.at("network_error_code")), 12002);
  standin.server().releaseStalled();
}

TEST_F(HistoryServiceTest, SupportFeedbackBodyIsItsPartsInOrderAndTheClosingLine) {
  start();
  FeedbackResults& done = feedbackResults;
  // The second message line begins with two hyphens, as a boundary line does. It must pass
  // unchanged, since only the full "--MurmurQuill-f-1" separates parts.
  service->submitFeedback("f-1", {"line one\r\n-- two hyphens", "", std::nullopt}, done.completion());
  ASSERT_EQ(done.waitFor(1), std::vector<bool>{true});
  const auto posts = requestsTo("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/api/support-feedback");
  EXPECT_EQ(posts[0].header("Content-Type"), "multipart/form-data; boundary=MurmurQuill-f-1");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer token-1");
  // The boundary is built from the feedback id. An empty reply address still gets its part, with
  // an empty value, and no screenshot means no part for it. The app version is spelled out here
  // and in the production host test, so a version change touches both.
  const std::string expected =
      "--MurmurQuill-f-1\r\nContent-Disposition: form-data; name=\"feedback_id\"\r\n\r\nf-1\r\n"
      "--MurmurQuill-f-1\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\n"
      "line one\r\n-- two hyphens\r\n"
      "--MurmurQuill-f-1\r\nContent-Disposition: form-data; name=\"reply_email\"\r\n\r\n\r\n"
      "--MurmurQuill-f-1\r\nContent-Disposition: form-data; name=\"platform\"\r\n\r\nwindows\r\n"
      "--MurmurQuill-f-1\r\nContent-Disposition: form-data; name=\"app_version\"\r\n\r\n1.0.15\r\n"
      "--MurmurQuill-f-1--\r\n";
  EXPECT_EQ(posts[0].body, expected);
}

TEST_F(HistoryServiceTest, SupportFeedbackScreenshotIsNamedByItsExactType) {
  start();
  struct Case {
    std::string_view name;
    std::string contentType;
    std::string fileName;
  };
  // Only the exact string "image/png" gives the .png name. Any other type, including the same one
  // in upper case, falls back to .jpg, while the content type itself is sent as given.
  const Case cases[] = {
      {"png", "image/png", "screenshot.png"},
      {"jpeg", "image/jpeg", "screenshot.jpg"},
      {"png in upper case", "IMAGE/PNG", "screenshot.jpg"},
      {"no type", "", "screenshot.jpg"},
  };
  FeedbackResults& done = feedbackResults;
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The explicit length keeps the zero byte and the byte after it. Without it the string would
    // end at the zero, after 8 of the 10 bytes.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    service->submitFeedback("id-" + std::to_string(sent), {"m", "a@b.c", FeedbackAttachment{c.contentType, bytes}},
                            done.completion());
    ++sent;
    done.waitFor(sent);
    const auto received = standin.feedback();
    if (c.contentType.empty()) {
      // The stand-in refuses a part without its Content-Type value; the request shows the header.
      const auto posts = requestsTo("POST");
      EXPECT_NE(posts.back().body.find("filename=\"screenshot.jpg\"\r\nContent-Type: \r\n\r\n"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(received.empty());
    ASSERT_TRUE(received.back().screenshot);
    EXPECT_EQ(received.back().screenshot->fileName, c.fileName);
    EXPECT_EQ(received.back().screenshot->contentType, c.contentType);
    EXPECT_EQ(received.back().screenshot->bytes, bytes);
  }
}

TEST_F(HistoryServiceTest, SupportFeedbackIsAcceptedOnlyOn202WithTheSameId) {
  start();
  struct Case {
    std::string_view name;
    ScriptedResponse reply;
    bool accepted;
  };
  // Acceptance needs both the status 202 and a string equal to the submitted id "f". A different
  // success status fails even with the right id.
  const Case cases[] = {
      {"202 with the id", ScriptedResponse::json(202, R"({"feedback_id":"f"})"), true},
      {"202 with another id", ScriptedResponse::json(202, R"({"feedback_id":"g"})"), false},
      {"202 without an id", ScriptedResponse::json(202, R"({})"), false},
      {"202 with a number", ScriptedResponse::json(202, R"({"feedback_id":1})"), false},
      {"202 not json", ScriptedResponse::json(202, "f"), false},
      {"200 with the id", ScriptedResponse::json(200, R"({"feedback_id":"f"})"), false},
      {"201 with the id", ScriptedResponse::json(201, R"({"feedback_id":"f"})"), false},
      {"401", ScriptedResponse::json(401, "{}"), false},
  };
  FeedbackResults& done = feedbackResults;
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answerNextWith(c.reply);
    service->submitFeedback("f", {"m", "", std::nullopt}, done.completion());
    // `sent` counts the completions of all rows so far, so the newest answer is this row's.
    EXPECT_EQ(done.waitFor(++sent).back(), c.accepted);
  }
  EXPECT_EQ(tokens.recovered().size(), 1u) << "only the 401 reports the rejected token";
  EXPECT_EQ(standin.requests().size(), sent) << "nothing is repeated";
}

TEST_F(HistoryServiceTest, SupportFeedbackWithoutTokenOrAfterStopSendsNothing) {
  // The missing completion is refused on the calling thread, before anything is queued. `start()`
  // has run by then, so the client made here serves the rest of the test.
  EXPECT_THROW(
      {
        start();
        service->submitFeedback("f", {}, nullptr);
      },
      std::invalid_argument);
  try {
    service->submitFeedback("f", {}, nullptr);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Feedback completion is required");
  }
  FeedbackResults& done = feedbackResults;
  // Used one per submission, in this order. The first two end without a token; the third yields an
  // empty one.
  tokens.script({Next::none, Next::networkError, Next::empty});
  service->submitFeedback("f", {}, done.completion());
  service->submitFeedback("f", {}, done.completion());
  EXPECT_EQ(done.waitFor(2), (std::vector<bool>{false, false}));
  EXPECT_TRUE(standin.requests().empty());

  // A present but empty token goes out (the stand-in refuses it).
  service->submitFeedback("f", {}, done.completion());
  EXPECT_EQ(done.waitFor(3).back(), false);
  ASSERT_EQ(standin.requests().size(), 1u);
  // Only the scheme is compared, since an empty token leaves nothing after it. Entry mutations
  // differ here: with an empty token they send nothing and complete as unauthorized.
  EXPECT_TRUE(standin.requests()[0].header("Authorization").value_or("x").starts_with("Bearer"));

  stop.request_stop();
  service->submitFeedback("f", {}, done.completion());
  EXPECT_EQ(done.waitFor(4).back(), false);
  // The count is still the one request from before the stop, yet the callback was completed with
  // false.
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(HistoryServiceTest, DestructionPerformsEveryQueuedRequestAndCancelsThemOnceStopped) {
  start();
  standin.answerNextWith(ScriptedResponse::stallConnection());
  service->deleteEntry(1, results.callback());
  service->deleteEntry(2, results.callback());
  service->sendEntryFeedback(3, u"late", results.callback());
  // Makes sure that the first delete is in flight when the stop comes; the other two are still
  // queued.
  ASSERT_TRUE(standin.waitForRequests(1, bound));
  // Must come before the reset. Without it, destruction would sit out the time limit of the
  // stalled exchange and then really send the other two.
  stop.request_stop();
  service.reset();  // joins the worker
  // Read right after the reset and without waiting, so a callback that came later would be missed
  // and fail the test.
  EXPECT_EQ(results.count(), 3u) << "every queued callback completes before destruction returns";
  for (const auto& completion : results.waitFor(3)) {
    EXPECT_EQ(completion.result.status, HistoryMutationStatus::networkFailure);
  }
  EXPECT_EQ(standin.requests().size(), 1u) << "requests after the stop never reach the backend";
  standin.server().releaseStalled();
}

TEST_F(HistoryServiceTest, DestructionWithoutStopStillPerformsTheQueue) {
  start();
  tokens.hold();
  service->deleteEntry(1, results.callback());
  service->deleteEntry(2, results.callback());
  ASSERT_TRUE(tokens.waitForGetCalls(1, bound));
  // `reset()` blocks this thread until the queue is done, and the queue is stuck on the held
  // token, so another thread has to release it.
  std::thread releaser([&] { tokens.release(); });
  service.reset();
  releaser.join();
  const auto done = results.waitFor(2);
  EXPECT_EQ(done[0].result.status, HistoryMutationStatus::succeeded);
  EXPECT_EQ(done[1].result.status, HistoryMutationStatus::succeeded);
  EXPECT_FALSE(standin.entry(1));
  EXPECT_FALSE(standin.entry(2));
}

// A task on a client's worker that holds it until let go, and notes where and whether it ran.
class HeldTask {
 public:
  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mutex_);
      thread_ = std::this_thread::get_id();
      started_ = true;
      signal_.notify_all();
      // Waiting gives up the mutex, so the test can still query or release the task. A release
      // that came first is remembered in `released_` and lets the task pass straight through. The
      // bound keeps a failed test from blocking the worker for good.
      EXPECT_TRUE(signal_.wait_for(lock, bound, [&] { return released_; })) << "the task was never let go";
    };
  }
  bool waitUntilStarted() {
    std::unique_lock lock(mutex_);
    return signal_.wait_for(lock, bound, [&] { return started_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    signal_.notify_all();
  }
  bool started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // Equals the default id, which belongs to no thread, until the task has started.
  std::thread::id thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable signal_;
  bool started_ = false;
  bool released_ = false;
  std::thread::id thread_;
};

// Workers outlive their clients and serve the next ones: a client made while another's worker is
// busy, or after another is gone, still runs its queue at once and on a worker of its own, and
// destruction still returns only after the last queued request.
TEST_F(HistoryServiceTest, EveryLiveClientHasAWorkerOfItsOwnAndDestructionWaitsForItsQueue) {
  const auto makeClient = [&] {
    return std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token());
  };
  auto busy = makeClient();
  HeldTask holding;
  busy->runOnWorker(holding.task());
  ASSERT_TRUE(holding.waitUntilStarted());
  HeldTask queuedBehind;
  busy->runOnWorker(queuedBehind.task());
  // Released in advance: it should not hold the worker, only record whether and where it ran.
  queuedBehind.release();

  // The first pass makes a client while another's worker is occupied. The second follows the
  // destruction of that client, whose worker is then free to be taken over.
  for (const char* made : {"while the other's worker is busy", "after a client was destroyed"}) {
    SCOPED_TRACE(made);
    auto other = makeClient();
    HeldTask task;
    other->runOnWorker(task.task());
    ASSERT_TRUE(task.waitUntilStarted()) << "the client's queue waited for another client's worker";
    EXPECT_NE(task.thread(), holding.thread());
    task.release();
    other.reset();
  }

  // Its predecessor still holds the worker, so this task cannot have run on another thread in the
  // meantime.
  EXPECT_FALSE(queuedBehind.started());
  // Destroying `busy` waits for the held task, so the release must come from a second thread.
  std::thread releaser([&] { holding.release(); });
  busy.reset();
  releaser.join();
  EXPECT_TRUE(queuedBehind.started()) << "destruction returned before the client's queue had run";
  EXPECT_EQ(queuedBehind.thread(), holding.thread()) << "one client's requests run on one thread";
}

TEST_F(HistoryServiceTest, CallbackIsCalledOnceAndDestroyedRightAfter) {
  start();
  struct Counting final : IHistoryMutationCallback {
    Counting(int& calls, int& destroyed) : calls(calls), destroyed(destroyed) {}
    ~Counting() override { ++destroyed; }
    void onHistoryMutation(HistoryMutationResult) override { ++calls; }
    int& calls;
    int& destroyed;
  };
  int calls = 0;
  int destroyed = 0;
  service->deleteEntry(1, std::make_unique<Counting>(calls, destroyed));
  // The drain task runs only after the delete's callback was called and destroyed. Its mutex also
  // makes the worker's writes to the two plain counters visible here.
  drain();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

// Collects the answers of language requests and hands them out one at a time, in completion order.
class Languages {
 public:
  struct Completion {
    std::optional<std::vector<LearnedDictationLanguage>> languages;
    std::chrono::steady_clock::time_point sentAt;
  };
  std::unique_ptr<ILearnedLanguagesResponseCallback> callback() {
    struct Callback final : ILearnedLanguagesResponseCallback {
      explicit Callback(Languages& owner) : owner(owner) {}
      void complete(std::optional<std::vector<LearnedDictationLanguage>> languages,
                    std::chrono::steady_clock::time_point sentAt) override {
        {
          std::lock_guard lock(owner.mutex);
          owner.completions.push_back({std::move(languages), sentAt});
        }
        owner.signal.notify_all();
      }
      Languages& owner;
    };
    return std::make_unique<Callback>(*this);
  }
  Completion next() {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(signal.wait_for(lock, bound, [&] { return completions.size() > taken; })) << "no completion";
    // `taken` moves on with each call, so every completion is handed out once. After a timeout an
    // empty completion is returned, which looks like a failed request, but the check above has
    // already failed the test.
    return taken < completions.size() ? completions[taken++] : Completion{};
  }

 private:
  std::mutex mutex;
  std::condition_variable signal;
  std::vector<Completion> completions;
  std::size_t taken = 0;
};

class LearnedLanguagesServiceTest : public HistoryServiceTest {
 protected:
  void SetUp() override {
    HistoryServiceTest::SetUp();
    // The second language has no "learned_by" on purpose; the read test expects an empty string in
    // its place.
    standin.setLearnedLanguages(R"([{"code":"en","learned_by":"dictation"},{"code":"de"}])");
    tokens.useSubject("user_1");
    HistoryServiceOptions options;
    // Matches the subject of the scripted tokens. The client compares the two before it sends, so
    // the other tests depend on this pair.
    options.accountId = "user_1";
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  }
  // As a member of the derived class it is destroyed before the client in the base class. That is
  // harmless because `TearDown()` has already reset the client, and with it every callback that
  // refers to this object.
  Languages languages;
};

TEST_F(LearnedLanguagesServiceTest, EmptyListReadsAndCodesAreRemovedWithAPatch) {
  const auto before = platform::steadyNow();
  service->syncLearnedLanguages({}, languages.callback());
  const auto read = languages.next();
  ASSERT_TRUE(read.languages);
  EXPECT_EQ(*read.languages, (std::vector<LearnedDictationLanguage>{{"en", "dictation"}, {"de", ""}}));
  // The time of sending is reported with the answer and cannot lie before the call was made.
  EXPECT_GE(read.sentAt, before);

  service->syncLearnedLanguages({"de"}, languages.callback());
  const auto removed = languages.next();
  ASSERT_TRUE(removed.languages);
  EXPECT_EQ(*removed.languages, (std::vector<LearnedDictationLanguage>{{"en", "dictation"}}));

  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /api/user-settings");
  EXPECT_TRUE(requests[0].body.empty());
  // The read is a plain GET without a body, so it carries no content type either.
  EXPECT_FALSE(requests[0].header("Content-Type"));
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "PATCH /api/user-settings");
  EXPECT_EQ(requests[1].body, R"({"dictation":{"remove_learned_languages":["de"]}})");
}

TEST_F(LearnedLanguagesServiceTest, FailuresGiveNoList) {
  struct Case {
    std::string_view name;
    std::optional<ScriptedResponse> reply;
    std::vector<std::string> codes;
    bool sent;
  };
  // The first row is a well-formed 200 that still lists "de" after its removal was asked for,
  // which counts as a failure. 65537 is 64 * 1024 + 1, one byte over the limit for this answer.
  const Case cases[] = {
      {"removed code still listed",
       ScriptedResponse::json(200, R"({"dictation":{"learned_languages":[{"code":"de"}]}})"),
       {"de"},
       true},
      {"401", ScriptedResponse::json(401, "{}"), {}, true},
      {"500", ScriptedResponse::json(500, "{}"), {}, true},
      {"answer over 64 KiB", ScriptedResponse::json(200, std::string(65537, ' ')), {}, true},
      {"malformed answer", ScriptedResponse::json(200, R"({"dictation":{}})"), {}, true},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) standin.answerNextWith(*c.reply);
    service->syncLearnedLanguages(c.codes, languages.callback());
    EXPECT_FALSE(languages.next().languages);
    sent += c.sent ? 1 : 0;
    EXPECT_EQ(standin.requests().size(), sent);
  }
  EXPECT_EQ(tokens.recovered().size(), 1u) << "the 401 reports its token once";
}

TEST_F(LearnedLanguagesServiceTest, TokenOfAnotherAccountIsNeverSent) {
  // From here on the provider's tokens belong to "user_2", while the client was built for
  // "user_1".
  tokens.useSubject("user_2");
  service->syncLearnedLanguages({"de"}, languages.callback());
  const auto done = languages.next();
  EXPECT_FALSE(done.languages);
  // The default time point stands for a request that was never sent.
  EXPECT_EQ(done.sentAt, std::chrono::steady_clock::time_point{});
  EXPECT_TRUE(standin.requests().empty());
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

// The production base URL, served over https by the stand-in through the test authority: the
// client appends "/api" and its identity parameters exactly as it does in production.
TEST(HistoryServiceProductionHost, RequestsReachTheProductionHostWithClientParameters) {
  standins::TestCertificateAuthority authority;
  BackendRestStandin::Options options;
  options.authority = &authority;
  options.hostNames = {"api.murmurquill.com"};
  BackendRestStandin standin(options);
  standin.putEntry(BackendRestStandin::sampleEntry(77, "x"));
  platform::http::NetworkOverrides overrides;
  overrides.remaps.push_back({"api.murmurquill.com", 443, standin.server().port()});
  overrides.extraTrustedCaPem.push_back(authority.certificatePem());
  platform::http::setNetworkOverrides(overrides);

  ScriptedTokenProvider tokens;
  RecordingMetrics metrics;
  std::stop_source stop;
  Results results;
  {
    // The client lives in a block of its own, so its worker has finished with the network before
    // the overrides are lifted.
    HistoryService service(tokens, "https://api.murmurquill.com/", metrics, stop.get_token());
    // The base was given with a trailing slash, which must not turn into a double slash before
    // "api".
    EXPECT_EQ(service.restBase(), "https://api.murmurquill.com/api");
    service.deleteEntry(77, results.callback());
    EXPECT_EQ(results.waitFor(1)[0].result.status, HistoryMutationStatus::succeeded);
  }
  platform::http::setNetworkOverrides({});
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].secure);
  EXPECT_EQ(requests[0].path, "/api/history-entries/77");
  // `rfind` with position 0 can match only at the start, so this tests a prefix. The closing "&"
  // shows that further parameters follow, which are not pinned here.
  EXPECT_EQ(requests[0].query.rfind("client-app-version=1.0.15&client-platform=windows&client-os=windows&", 0), 0u)
      << requests[0].query;
  EXPECT_FALSE(standin.entry(77));
  EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
}

}  // namespace
}  // namespace murmurquill
