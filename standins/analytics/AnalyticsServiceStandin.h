#pragma once
// A loopback stand-in of the product-analytics batch endpoint: it takes POSTs of
// {"api_key":…,"batch":[…]} on a path ending in "/batch/", keeps every event of every accepted
// batch, and answers with scripted statuses so that clients can be tested for batching, retry
// and drop rules.
//
// Contract
// 1. A body that is not a JSON object with a string "api_key" and an array "batch" gets 400; an
//    api key other than the accepted one (when one is set) gets 401. Neither is kept.
// 2. Each batch takes the next scripted status, if any, else 200; only batches answered 2xx are
//    kept as delivered. Every batch received, delivered or not, is recorded in arrival order.
// 3. All members are thread-safe.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

struct ReceivedAnalyticsBatch {
  std::string path;
  std::string body;
  unsigned status = 0;
  std::vector<std::string> eventNames;
  std::vector<std::string> uuids;
};

class AnalyticsServiceStandin {
 public:
  AnalyticsServiceStandin();
  explicit AnalyticsServiceStandin(LoopbackHttpServer::Options options);
  ~AnalyticsServiceStandin();
  AnalyticsServiceStandin(const AnalyticsServiceStandin&) = delete;
  AnalyticsServiceStandin& operator=(const AnalyticsServiceStandin&) = delete;

  void acceptApiKey(std::string key);
  // Statuses for the next batches, in order.
  void scriptStatuses(std::vector<unsigned> statuses);
  std::vector<ReceivedAnalyticsBatch> batches() const;
  // Events of the batches that were answered 2xx, in arrival order.
  std::vector<std::string> deliveredEventNames() const;
  bool waitForBatches(std::size_t count, std::chrono::milliseconds bound) const;

  LoopbackHttpServer& server();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace murmurquill::standins
