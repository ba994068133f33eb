/*
 * Answers and records an attribution client's requests on a loopback server. The fallback handler
 * hands a request to Impl::answer, which works out its path kind, signature verdict and body
 * verdict before taking the mutex, then picks a status and appends the record. Tests queue answers
 * with script() and read the records with requests() or waitForRequests().
 */
#include "standins/attribution/AttributionServiceStandin.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/crypto/HmacSha256.h"

namespace murmurquill::standins {
namespace {

using Ordered = nlohmann::ordered_json;

// Walks objects and arrays to any depth. It needs ordered_json, which keeps members as they came
// in the text; plain json sorts them, so the order sent would be lost. Array elements themselves
// may be in any order.
bool membersAscending(const Ordered& value) {
  if (value.is_object()) {
    const std::string* previous = nullptr;
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The order is strict and by byte: "Z" comes before "a", and equal names fail.
      if (previous != nullptr && !(*previous < it.key())) return false;
      previous = &it.key();
      if (!membersAscending(it.value())) return false;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!membersAscending(element)) return false;
    }
  }
  return true;
}

}  // namespace

struct AttributionServiceStandin::Impl {
  std::string appId;
  std::string developerKey;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<AttributionPathKind, std::deque<unsigned>> answers;
  std::vector<ReceivedAttributionRequest> received;

  // Whole paths are compared, so a trailing slash or another app id gives other, which is answered
  // 404.
  AttributionPathKind kindOf(const std::string& path) const {
    if (path == "/v1.0/c2s/first_open/app/nativepc/" + appId) return AttributionPathKind::firstOpen;
    if (path == "/v1.0/c2s/session/app/nativepc/" + appId) return AttributionPathKind::session;
    if (path == "/v1.0/c2s/inapp/app/nativepc/" + appId) return AttributionPathKind::inApp;
    return AttributionPathKind::other;
  }

  ScriptedResponse answer(const RecordedRequest& request) {
    ReceivedAttributionRequest record;
    record.kind = kindOf(request.path);
    record.path = request.path;
    record.body = request.body;
    // The HMAC covers the raw body bytes, not the parsed JSON. If it cannot be computed, the
    // signature counts as invalid.
    const auto expected = platform::crypto::hmacSha256Hex(developerKey, request.body);
    record.signatureValid = expected && request.header("Authorization").value_or("") == expected.value();
    record.bodyCanonical = isCanonicalBody(request.body);
    std::lock_guard lock(mutex);
    // A scripted answer is taken only after the three checks pass: with {503} queued for session,
    // a badly signed session request gets 401 and the 503 stays queued.
    unsigned status = 202;
    if (request.method != "POST" || record.kind == AttributionPathKind::other) {
      status = 404;
    } else if (!record.signatureValid) {
      status = 401;
    } else if (!record.bodyCanonical) {
      status = 400;
    } else if (auto& queue = answers[record.kind]; !queue.empty()) {
      status = queue.front();
      queue.pop_front();
    }
    record.status = status;
    // Recorded before the answer is returned, so a request that ends in a reset can still be
    // waited for and read.
    received.push_back(record);
    changed.notify_all();
    if (status == reset) return ScriptedResponse::dropConnection();
    return ScriptedResponse::text(status, "");
  }
};

AttributionServiceStandin::AttributionServiceStandin(std::string appId, std::string developerKey,
                                                     LoopbackHttpServer::Options options)
    : impl_(std::make_shared<Impl>()), server_(std::make_unique<LoopbackHttpServer>(std::move(options))) {
  // Both are set before the handler is installed and not changed later, so answer() can read them
  // without the mutex.
  impl_->appId = std::move(appId);
  impl_->developerKey = std::move(developerKey);
  std::weak_ptr<Impl> weak = impl_;
  server_->setFallback([weak](const RecordedRequest& request) {
    const auto impl = weak.lock();
    if (!impl) return ScriptedResponse::text(404, "");
    return impl->answer(request);
  });
}

AttributionServiceStandin::~AttributionServiceStandin() { server_->stop(); }

// Replaces what is left of this kind's queue and leaves the other kinds alone.
void AttributionServiceStandin::script(AttributionPathKind kind, std::vector<unsigned> answers) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[kind].assign(answers.begin(), answers.end());
}

std::vector<ReceivedAttributionRequest> AttributionServiceStandin::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

bool AttributionServiceStandin::waitForRequests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->received.size() >= count; });
}

std::string AttributionServiceStandin::hostAndPort() { return "127.0.0.1:" + std::to_string(server_->port()); }

LoopbackHttpServer& AttributionServiceStandin::server() { return *server_; }

bool AttributionServiceStandin::isCanonicalBody(const std::string& body) {
  const Ordered parsed = Ordered::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  // dump() writes the compact form, so {"a": 1} fails because it dumps as {"a":1}, and 1.50 fails
  // because it dumps as 1.5.
  return membersAscending(parsed) && parsed.dump() == body;
}

}  // namespace murmurquill::standins
