#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "Services/Analytics/Client/AnalyticsTransport.h"
#include "Services/Analytics/Client/BatchBody.h"
#include "Services/Analytics/Client/PostHogMetrics.h"
#include "platform/http/HttpClient.h"
#include "platform/core/Clock.h"
#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill {
namespace {

using standins::AnalyticsServiceStandin;
using standins::LoopbackHttpServer;
using standins::RecordedRequest;
using standins::ScriptedResponse;
using standins::TestCertificateAuthority;

using namespace std::chrono_literals;

// The client only speaks https: the stand-in serves TLS under the test authority, which the HTTP
// layer trusts for the length of each test. The transfers' time-outs count on a manual clock, so a
// slow handshake on a loaded machine is never mistaken for a service that did not answer; the test
// of an answer that never comes moves the clock itself.
class AnalyticsTransportTest : public ::testing::Test {
 protected:
  platform::ManualClock clock_;
  // Declared after clock_, so it is destroyed first and the override never outlives the clock it
  // points at.
  platform::ScopedClockOverride pin_{clock_};

  AnalyticsTransportTest() : standin_(options()) {
    platform::http::NetworkOverrides overrides;
    overrides.extraTrustedCaPem.push_back(authority_.certificatePem());
    platform::http::setNetworkOverrides(overrides);
    // An accepted key is registered for every test; body() must be given the same text unless a
    // refusal is wanted.
    standin_.acceptApiKey("project-key");
  }
  ~AnalyticsTransportTest() override {
    // Each request closes its handles; the session's transfer thread ends shortly after.
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(10s));
    // Reset only after the sessions have ended, so no transfer loses the test authority halfway
    // and no later test inherits it.
    platform::http::setNetworkOverrides({});
  }

  LoopbackHttpServer::Options options() {
    LoopbackHttpServer::Options o;
    o.authority = &authority_;
    return o;
  }
  AnalyticsEndpoint endpoint(std::string_view path = "") {
    return parseAnalyticsEndpoint(standin_.server().origin() + std::string(path));
  }
  static std::string body(std::string key, std::vector<std::string> names) {
    std::vector<QueuedMetricEvent> events;
    for (auto& name : names) {
      QueuedMetricEvent item;
      item.event.name = std::move(name);
      item.distinctId = "anon_x";
      // The size is read before the push, so the events of one body are numbered u0, u1 and so on.
      item.uuid = "u" + std::to_string(events.size());
      events.push_back(std::move(item));
    }
    return buildBatchBody(key, events);
  }

  TestCertificateAuthority authority_;
  AnalyticsServiceStandin standin_;
};

TEST_F(AnalyticsTransportTest, BatchArrivesAtTheBatchPathInOrder) {
  // Checked first because postBatch answers retry for an invalid endpoint without sending
  // anything, which would hide the real cause.
  ASSERT_TRUE(endpoint("/ingest/").valid);
  EXPECT_EQ(postBatch(endpoint("/ingest/"), body("project-key", {"app_opened", "history"})), BatchSendResult::accepted);
  const auto batches = standin_.batches();
  ASSERT_EQ(batches.size(), 1u);
  // The prefix "/ingest/" loses its trailing slash and gains "/batch/".
  EXPECT_EQ(batches[0].path, "/ingest/batch/");
  EXPECT_EQ(batches[0].eventNames, (std::vector<std::string>{"app_opened", "history"}));
  const auto requests = standin_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
  EXPECT_TRUE(requests[0].secure);
}

TEST_F(AnalyticsTransportTest, StatusesClassAsAcceptedRetryOrRejected) {
  // One status is used up by each request, in this order, so the list and the expected results
  // below must stay aligned.
  standin_.scriptStatuses({201, 408, 429, 503, 400, 404});
  const BatchSendResult expected[] = {BatchSendResult::accepted, BatchSendResult::retry,    BatchSendResult::retry,
                                      BatchSendResult::retry,    BatchSendResult::rejected, BatchSendResult::rejected};
  for (const auto want : expected) {
    EXPECT_EQ(postBatch(endpoint(), body("project-key", {"history"})), want);
  }
  EXPECT_EQ(standin_.deliveredEventNames(), std::vector<std::string>{"history"});
}

TEST_F(AnalyticsTransportTest, WrongKeyIsRejectedAndNotKept) {
  EXPECT_EQ(postBatch(endpoint(), body("other-key", {"history"})), BatchSendResult::rejected);
  EXPECT_TRUE(standin_.deliveredEventNames().empty());
}

TEST_F(AnalyticsTransportTest, UnreachableServiceIsARetry) {
  // Taken before the stop because it needs the server's origin; the port then has no listener and
  // the connect fails.
  auto gone = endpoint();
  standin_.server().stop();
  EXPECT_EQ(postBatch(gone, body("project-key", {"history"})), BatchSendResult::retry);
}

TEST_F(AnalyticsTransportTest, AnswerThatNeverComesIsARetryWithinTheReceiveTimeout) {
  standin_.server().setFallback([](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  // A second thread is needed because postBatch blocks this one. A failed assertion leaves just
  // the lambda, so the clock then stays where it is.
  std::jthread mover([&] {
    // Only once the service holds the request does time pass: nothing but the receive time-out
    // can end the wait.
    ASSERT_TRUE(standin_.server().waitForRequests(1, 20s));
    // One millisecond past the 5000 ms receive time-out that postBatch sets.
    clock_.advance(5001ms);
  });
  EXPECT_EQ(postBatch(endpoint(), body("project-key", {"history"})), BatchSendResult::retry);
  mover.join();
  standin_.server().releaseStalled();
}

class AnalyticsClientAgainstStandinTest : public AnalyticsTransportTest {
 protected:
  // Removes the whole directory, so files written next to outbox.db go too. The tests hold their
  // client in a local variable, which is gone before this runs.
  ~AnalyticsClientAgainstStandinTest() override { std::filesystem::remove_all(outbox_.parent_path()); }
  // Builds a client whose identity callbacks touch no real storage: the distinct id is fixed,
  // storing it does nothing and the installation id is empty.
  std::unique_ptr<PostHogMetrics> client(std::function<std::optional<bool>()> privacyMode = nullptr) {
    PostHogMetricsOptions options;
    options.privacyMode = std::move(privacyMode);
    options.loadDistinctId = [] { return std::string("anon_standin"); };
    options.storeDistinctId = [](const std::string&) {};
    options.loadInstallationId = [] { return std::string(); };
    options.outboxPath = outbox_;
    // Far longer than a test runs, so no test should count on the idle wait to send a batch.
    options.idleWait = std::chrono::hours(1);
    // Keeps the pauses between attempts tiny, so retries finish well inside flushAndWait.
    options.backoffUnit = std::chrono::milliseconds(1);
    return std::make_unique<PostHogMetrics>(
        PostHogMetricsConfiguration{"project-key", standin_.server().origin() + "/", "dev", "test", true, ""},
        std::move(options));
  }
  // The process id keeps test processes that run side by side apart. Tests within one process
  // share the path and rely on the destructor to leave no outbox behind.
  std::filesystem::path outbox_ =
      std::filesystem::temp_directory_path() / ("mq-analytics-e2e-" + std::to_string(::getpid())) / "outbox.db";
};

TEST_F(AnalyticsClientAgainstStandinTest, QueuedEventsAndDurableEventsReachTheService) {
  auto metrics = client();
  ASSERT_TRUE(metrics->isEnabled());
  metrics->track(MetricEvent{"history", {{"days", std::int64_t{3}}}});
  metrics->track(MetricEvent{"app_ready", {}});
  metrics->track(MetricEvent{"app_opened", {}});
  metrics->flushAndWait(20'000);
  auto names = standin_.deliveredEventNames();
  // The order of arrival is not part of the claim, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app_opened", "app_ready", "history"}));
}

TEST_F(AnalyticsClientAgainstStandinTest, OverloadedServiceIsRetriedUntilItAccepts) {
  standin_.scriptStatuses({503, 429});
  auto metrics = client();
  metrics->track(MetricEvent{"history", {{"days", std::int64_t{1}}}});
  metrics->flushAndWait(20'000);
  const auto batches = standin_.batches();
  // The 503 and the 429 each cost one attempt, and the third is accepted once the script is used
  // up.
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].uuids, batches[2].uuids) << "the retried batch is the same event";
  EXPECT_EQ(standin_.deliveredEventNames(), std::vector<std::string>{"history"});
}

TEST_F(AnalyticsClientAgainstStandinTest, RejectedBatchIsDroppedAtOnce) {
  standin_.scriptStatuses({400});
  auto metrics = client();
  metrics->track(MetricEvent{"history", {{"days", std::int64_t{1}}}});
  metrics->flushAndWait(20'000);
  // A single batch after the flush shows that a 400 is not tried again, unlike the 503 above.
  EXPECT_EQ(standin_.batches().size(), 1u);
  EXPECT_TRUE(standin_.deliveredEventNames().empty());
}

TEST_F(AnalyticsClientAgainstStandinTest, OneBrokenStringDoesNotCostTheBatch) {
  auto metrics = client();
  // These 19 events and the broken one make 20, which must all travel in one batch.
  for (int i = 0; i < 19; ++i) metrics->track(MetricEvent{"history", {{"days", std::int64_t{i}}}});
  // The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that "(" cannot complete.
  // Each becomes one U+FFFD, while "(b" survives.
  metrics->track(MetricEvent{"network_failure", {{"operation", std::string("a\xff\xc3(b")}}});
  metrics->flushAndWait(20'000);
  const auto batches = standin_.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].status, 200u);
  ASSERT_EQ(batches[0].eventNames.size(), 20u);
  const auto body = nlohmann::json::parse(batches[0].body);
  // Index 19 is the broken event, as it was tracked last.
  EXPECT_EQ(body["batch"][19]["properties"]["operation"], "a\xef\xbf\xbd\xef\xbf\xbd(b");
  for (int i = 0; i < 19; ++i) EXPECT_EQ(body["batch"][i]["properties"]["days"], i);
}

TEST_F(AnalyticsClientAgainstStandinTest, UserContentReachesTheServiceOnlyWithPrivacyModeOff) {
  for (const bool privacyKnownOff : {false, true}) {
    SCOPED_TRACE(privacyKnownOff);
    const std::size_t before = standin_.batches().size();
    // Local to the round, so the first client is gone before the second one uses the same outbox
    // path. The first round answers with an empty optional: an unknown privacy mode has to
    // withhold content just as an enabled one does.
    auto metrics =
        client([privacyKnownOff] { return privacyKnownOff ? std::optional<bool>(false) : std::optional<bool>(); });
    metrics->track(MetricEvent{"onboarding_voiceedit_completed", {{"transcript", std::string("make it shorter")}}});
    metrics->track(MetricEvent{"dictation", {{"audio_input_device_name", std::string("Desk mic")}}});
    metrics->flushAndWait(20'000);
    const auto batches = standin_.batches();
    ASSERT_EQ(batches.size(), before + 1);
    const auto body = nlohmann::json::parse(batches.back().body);
    EXPECT_EQ(body["batch"][0]["properties"].contains("transcript"), privacyKnownOff);
    EXPECT_EQ(body["batch"][1]["properties"].contains("audio_input_device_name"), privacyKnownOff);
  }
}

TEST_F(AnalyticsClientAgainstStandinTest, GrowthDeliveryOutcomesByAnswer) {
  auto metrics = client();
  GrowthEvent event;
  event.account = "user_1";
  event.environment = "production";
  event.name = "mq_first_real_dictation";
  event.eventId = "0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e";
  event.appVersion = "1.0.15";
  // Encoded once and delivered repeatedly, so the outcomes below differ by the answer alone.
  const auto body = metrics->encode(event);
  ASSERT_TRUE(body.has_value());
  struct Case {
    unsigned status;
    GrowthDeliveryOutcome outcome;
  };
  const Case cases[] = {{200, GrowthDeliveryOutcome::accepted}, {202, GrowthDeliveryOutcome::accepted},
                        {408, GrowthDeliveryOutcome::retry},    {429, GrowthDeliveryOutcome::retry},
                        {500, GrowthDeliveryOutcome::retry},    {503, GrowthDeliveryOutcome::retry},
                        {403, GrowthDeliveryOutcome::rejected}, {404, GrowthDeliveryOutcome::rejected},
                        {302, GrowthDeliveryOutcome::rejected}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Scripts exactly one status for the one delivery of this round.
    standin_.scriptStatuses({c.status});
    EXPECT_EQ(metrics->deliver(*body), c.outcome);
  }
  // The event reaches the service without the "mq_" prefix it was given.
  EXPECT_EQ(standin_.batches().back().eventNames, std::vector<std::string>{"first_real_dictation"});
  // With the connection dropped there is no status to class, which has to count as retry and not
  // as rejected.
  standin_.server().setFallback([](const RecordedRequest&) { return ScriptedResponse::dropConnection(); });
  EXPECT_EQ(metrics->deliver(*body), GrowthDeliveryOutcome::retry) << "no answer";
}

}  // namespace
}  // namespace murmurquill
