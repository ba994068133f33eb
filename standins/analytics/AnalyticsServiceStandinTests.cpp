#include <gtest/gtest.h>

#include "Services/Analytics/Client/AnalyticsTransport.h"
#include "Services/Analytics/Client/BatchBody.h"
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
    standin_.acceptApiKey("project-key");
  }
  ~AnalyticsTransportTest() override {
    // Each request closes its handles; the session's transfer thread ends shortly after.
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(10s));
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
      item.uuid = "u" + std::to_string(events.size());
      events.push_back(std::move(item));
    }
    return buildBatchBody(key, events);
  }

  TestCertificateAuthority authority_;
  AnalyticsServiceStandin standin_;
};

TEST_F(AnalyticsTransportTest, BatchArrivesAtTheBatchPathInOrder) {
  ASSERT_TRUE(endpoint("/ingest/").valid);
  EXPECT_EQ(postBatch(endpoint("/ingest/"), body("project-key", {"app_opened", "history"})),
            BatchSendResult::accepted);
  const auto batches = standin_.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].path, "/ingest/batch/");
  EXPECT_EQ(batches[0].eventNames, (std::vector<std::string>{"app_opened", "history"}));
  const auto requests = standin_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
  EXPECT_TRUE(requests[0].secure);
}

TEST_F(AnalyticsTransportTest, StatusesClassAsAcceptedRetryOrRejected) {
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

}  // namespace
}  // namespace murmurquill::standins
