#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Services/Analytics/Client/AnalyticsTransport.h"
#include "Services/Analytics/Client/BatchBody.h"
#include "Services/Analytics/Client/PostHogMetrics.h"
#include "platform/http/HttpClient.h"
#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::standins {
namespace {

using namespace std::chrono_literals;

// The client only speaks https: the stand-in serves TLS under the test authority, which the HTTP
// layer trusts for the length of each test.
class AnalyticsTransportTest : public ::testing::Test {
 protected:
  AnalyticsTransportTest() : standin_(options()) {
    platform::http::NetworkOverrides overrides;
    overrides.extraTrustedCaPem.push_back(authority_.certificatePem());
    platform::http::setNetworkOverrides(overrides);
    // Bodies that should get past the key check have to carry this same key; another one gets 401.
    standin_.acceptApiKey("project-key");
  }
  ~AnalyticsTransportTest() override {
    // Each request closes its handles; the session's transfer thread ends shortly after.
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(10s));
    // Cleared after the wait, so no active transfer sees the settings change; left in place, they
    // would carry over into later tests.
    platform::http::setNetworkOverrides({});
  }

  // Called from the constructor's initializer list, so it may use only members declared before
  // standin_, which here means authority_.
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
      // The size before the push numbers the events: two names get u0 and u1.
      item.uuid = "u" + std::to_string(events.size());
      events.push_back(std::move(item));
    }
    return buildBatchBody(key, events);
  }

  // Declared before standin_, whose options point to it, so it is built first and destroyed last.
  TestCertificateAuthority authority_;
  AnalyticsServiceStandin standin_;
};

TEST_F(AnalyticsTransportTest, BatchArrivesAtTheBatchPathInOrder) {
  ASSERT_TRUE(endpoint("/ingest/").valid);
  EXPECT_EQ(postBatch(endpoint("/ingest/"), body("project-key", {"app_opened", "history"})),
            BatchSendResult::accepted);
  const auto batches = standin_.batches();
  ASSERT_EQ(batches.size(), 1u);
  // The client adds "batch/" to the endpoint's own path, so "/ingest/" becomes "/ingest/batch/".
  EXPECT_EQ(batches[0].path, "/ingest/batch/");
  EXPECT_EQ(batches[0].eventNames, (std::vector<std::string>{"app_opened", "history"}));
  const auto requests = standin_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
  EXPECT_TRUE(requests[0].secure);
}

TEST_F(AnalyticsTransportTest, StatusesClassAsAcceptedRetryOrRejected) {
  // One status for each pass of the loop below, in the order of the expected results. 201 is the
  // only 2xx, so a single event counts as delivered.
  standin_.scriptStatuses({201, 408, 429, 503, 400, 404});
  const BatchSendResult expected[] = {BatchSendResult::accepted, BatchSendResult::retry,
                                      BatchSendResult::retry,    BatchSendResult::retry,
                                      BatchSendResult::rejected, BatchSendResult::rejected};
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
  // Built from the server's origin before the stop, so the post goes to an address that no longer
  // answers.
  auto gone = endpoint();
  standin_.server().stop();
  EXPECT_EQ(postBatch(gone, body("project-key", {"history"})), BatchSendResult::retry);
}

TEST_F(AnalyticsTransportTest, AnswerThatNeverComesIsARetryWithinTheReceiveTimeout) {
  standin_.server().setFallback([](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(postBatch(endpoint(), body("project-key", {"history"})), BatchSendResult::retry);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the request must give up on its own";
  standin_.server().releaseStalled();
}

class AnalyticsClientAgainstStandinTest : public AnalyticsTransportTest {
 protected:
  // Runs after the test body has destroyed its client. The outbox's whole folder goes, since the
  // next test in this process uses the same path.
  ~AnalyticsClientAgainstStandinTest() override { std::filesystem::remove_all(outbox_.parent_path()); }
  std::unique_ptr<PostHogMetrics> client() {
    PostHogMetricsOptions options;
    // A fixed id is loaded and stores are discarded, so no identity carries over between tests.
    options.loadDistinctId = [] { return std::string("anon_standin"); };
    options.storeDistinctId = [](const std::string&) {};
    options.loadInstallationId = [] { return std::string(); };
    options.outboxPath = outbox_;
    options.idleWait = std::chrono::hours(1);
    options.backoffUnit = std::chrono::milliseconds(1);
    return std::make_unique<PostHogMetrics>(
        PostHogMetricsConfiguration{"project-key", standin_.server().origin() + "/", "dev", "test", true, ""},
        std::move(options));
  }
  // The process id keeps test processes running side by side out of each other's outbox.
  std::filesystem::path outbox_ = std::filesystem::temp_directory_path() /
                                  ("mq-analytics-e2e-" + std::to_string(::getpid())) / "outbox.db";
};

TEST_F(AnalyticsClientAgainstStandinTest, QueuedEventsAndDurableEventsReachTheService) {
  auto metrics = client();
  ASSERT_TRUE(metrics->isEnabled());
  metrics->track(MetricEvent{"history", {{"days", std::int64_t{3}}}});
  metrics->track(MetricEvent{"app_ready", {}});
  metrics->track(MetricEvent{"app_opened", {}});
  metrics->flushAndWait(20'000);
  auto names = standin_.deliveredEventNames();
  // Sorted because the test asserts which events arrive, not their order or how they were split
  // into batches.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app_opened", "app_ready", "history"}));
}

TEST_F(AnalyticsClientAgainstStandinTest, OverloadedServiceIsRetriedUntilItAccepts) {
  standin_.scriptStatuses({503, 429});
  auto metrics = client();
  metrics->track(MetricEvent{"history", {{"days", std::int64_t{1}}}});
  metrics->flushAndWait(20'000);
  const auto batches = standin_.batches();
  // The answers are 503, 429 and then the default 200 once the script is used up: one event sent
  // three times and delivered once.
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].uuids, batches[2].uuids) << "the retried batch is the same event";
  EXPECT_EQ(standin_.deliveredEventNames(), std::vector<std::string>{"history"});
}

TEST_F(AnalyticsClientAgainstStandinTest, RejectedBatchIsDroppedAtOnce) {
  standin_.scriptStatuses({400});
  auto metrics = client();
  metrics->track(MetricEvent{"history", {{"days", std::int64_t{1}}}});
  metrics->flushAndWait(20'000);
  // A retry would have found the script used up and got 200, showing up as a second, delivered
  // batch.
  EXPECT_EQ(standin_.batches().size(), 1u);
  EXPECT_TRUE(standin_.deliveredEventNames().empty());
}

}  // namespace
}  // namespace murmurquill::standins
