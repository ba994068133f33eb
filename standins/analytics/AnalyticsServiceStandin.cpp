/*
 * Plays the analytics batch endpoint over a loopback HTTP server and records what it is sent. The
 * server's fallback handler filters by method and path, then passes the request to Impl::answer,
 * which checks its shape and key, picks a status and stores the batch. Tests set the key and
 * statuses and read results through the public methods; both sides share Impl under its mutex.
 */
#include "standins/analytics/AnalyticsServiceStandin.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

namespace murmurquill::standins {

struct AnalyticsServiceStandin::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string apiKey;
  std::deque<unsigned> statuses;
  std::vector<ReceivedAnalyticsBatch> batches;

  ScriptedResponse answer(const RecordedRequest& request) {
    // With exceptions turned off, malformed JSON parses to a discarded value, which fails
    // is_object() and ends in the 400 below.
    const auto json = nlohmann::json::parse(request.body, nullptr, false);
    if (!json.is_object() || !json.contains("api_key") || !json["api_key"].is_string() || !json.contains("batch") ||
        !json["batch"].is_array()) {
      return ScriptedResponse::json(400, R"({"error":"invalid batch"})");
    }
    std::lock_guard lock(mutex);
    if (!apiKey.empty() && json["api_key"].get<std::string>() != apiKey) {
      return ScriptedResponse::json(401, R"({"error":"invalid api key"})");
    }
    ReceivedAnalyticsBatch batch{request.path, request.body, 200, {}, {}};
    // A scripted status is spent only by a batch that passed the checks above: with {503} queued,
    // a wrong key gets 401 and the 503 waits.
    if (!statuses.empty()) {
      batch.status = statuses.front();
      statuses.pop_front();
    }
    for (const auto& event : json["batch"]) {
      batch.eventNames.push_back(event.value("event", std::string()));
      batch.uuids.push_back(event.value("uuid", std::string()));
    }
    // Copied out because batch is moved from on the next line.
    const unsigned status = batch.status;
    batches.push_back(std::move(batch));
    changed.notify_all();
    return ScriptedResponse::json(status, status < 300 ? R"({"status":1})" : R"({"status":0})");
  }
};

AnalyticsServiceStandin::AnalyticsServiceStandin() : AnalyticsServiceStandin(LoopbackHttpServer::Options{}) {}

AnalyticsServiceStandin::AnalyticsServiceStandin(LoopbackHttpServer::Options options)
    : impl_(std::make_shared<Impl>()), server_(std::make_unique<LoopbackHttpServer>(std::move(options))) {
  // The handler holds a weak pointer, so it does not keep Impl alive; once Impl is gone a request
  // gets 404.
  std::weak_ptr<Impl> weak = impl_;
  server_->setFallback([weak](const RecordedRequest& request) {
    const auto impl = weak.lock();
    if (!impl || request.method != "POST" || !request.path.ends_with("/batch/")) return ScriptedResponse::text(404, "");
    return impl->answer(request);
  });
}

AnalyticsServiceStandin::~AnalyticsServiceStandin() { server_->stop(); }

void AnalyticsServiceStandin::acceptApiKey(std::string key) {
  std::lock_guard lock(impl_->mutex);
  impl_->apiKey = std::move(key);
}

// Replaces any statuses still unspent instead of adding to them.
void AnalyticsServiceStandin::scriptStatuses(std::vector<unsigned> statuses) {
  std::lock_guard lock(impl_->mutex);
  impl_->statuses.assign(statuses.begin(), statuses.end());
}

std::vector<ReceivedAnalyticsBatch> AnalyticsServiceStandin::batches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->batches;
}

std::vector<std::string> AnalyticsServiceStandin::deliveredEventNames() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> names;
  for (const auto& batch : impl_->batches) {
    if (batch.status >= 200 && batch.status < 300)
      names.insert(names.end(), batch.eventNames.begin(), batch.eventNames.end());
  }
  return names;
}

bool AnalyticsServiceStandin::waitForBatches(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate counts batches since construction, not since this call, so it returns at once
  // when enough have arrived; false means the bound ran out.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->batches.size() >= count; });
}

LoopbackHttpServer& AnalyticsServiceStandin::server() { return *server_; }

}  // namespace murmurquill::standins
