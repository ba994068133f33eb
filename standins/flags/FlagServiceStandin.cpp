/*
 * Answers flag evaluation requests from an in-memory table. The route's handler passes each
 * request to Impl::answer, which uses up a queued response if there is one, and otherwise checks
 * the body and key and reports every flag in the table. The setters change the same state under
 * the same mutex, so a change applies from the next request answered. Request recording and
 * waiting are left to the loopback server.
 */
#include "standins/flags/FlagServiceStandin.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace murmurquill::standins {

struct FlagServiceStandin::Impl {
  LoopbackHttpServer server;
  mutable std::mutex mutex;
  std::string apiKey;
  std::map<std::string, bool> flags;
  bool errors = false;
  std::deque<ScriptedResponse> scripted;

  ScriptedResponse answer(const RecordedRequest& request) {
    // Held for the whole answer, so the key, flags and error mark in one reply belong to the same
    // moment.
    std::lock_guard lock(mutex);
    if (!scripted.empty()) {
      ScriptedResponse next = std::move(scripted.front());
      scripted.pop_front();
      return next;
    }
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // The order matters: body is const, and reading a missing key from a const JSON object is
    // undefined, so each contains() guards the lookups after it. Unparsable text is not an object
    // and also ends in 400.
    if (!body.is_object() || !body.contains("api_key") || !body["api_key"].is_string() ||
        !body.contains("distinct_id") || !body["distinct_id"].is_string() ||
        body["distinct_id"].get_ref<const std::string&>().empty()) {
      return ScriptedResponse::json(400, R"({"type":"validation_error"})");
    }
    const auto& key = body["api_key"].get_ref<const std::string&>();
    // An empty apiKey means none is configured and lets any key through except an empty one, which
    // gets 401 either way.
    if (key.empty() || (!apiKey.empty() && key != apiKey)) {
      return ScriptedResponse::json(401, R"({"type":"authentication_error"})");
    }
    // Starts as an object so that a table without flags is sent as {} and not as null.
    nlohmann::json evaluated = nlohmann::json::object();
    for (const auto& [name, enabled] : flags) {
      evaluated[name] = {{"key", name},
                         {"enabled", enabled},
                         {"variant", nullptr},
                         {"reason", {{"code", enabled ? "condition_match" : "no_condition_match"}}}};
    }
    nlohmann::json reply = {
        {"flags", evaluated}, {"errorsWhileComputingFlags", errors}, {"quotaLimited", nlohmann::json::array()}};
    return ScriptedResponse::json(200, reply.dump());
  }
};

FlagServiceStandin::FlagServiceStandin() : impl_(std::make_shared<Impl>()) {
  // The Impl owns the server, which holds this handler; a shared pointer in it would be a cycle
  // that keeps the Impl from being freed. lock() keeps the Impl alive while it answers.
  std::weak_ptr<Impl> weak = impl_;
  impl_->server.handle("POST", "/flags", [weak](const RecordedRequest& request) {
    if (const auto impl = weak.lock()) return impl->answer(request);
    return ScriptedResponse::json(503, "{}");
  });
}

// The server is Impl's first member and so destroyed last; stopping it here keeps its handler away
// from members already gone.
FlagServiceStandin::~FlagServiceStandin() { impl_->server.stop(); }

std::uint16_t FlagServiceStandin::port() const noexcept { return impl_->server.port(); }
LoopbackHttpServer& FlagServiceStandin::server() noexcept { return impl_->server; }

void FlagServiceStandin::acceptApiKey(std::string apiKey) {
  std::lock_guard lock(impl_->mutex);
  impl_->apiKey = std::move(apiKey);
}

void FlagServiceStandin::setFlag(std::string key, bool enabled) {
  std::lock_guard lock(impl_->mutex);
  impl_->flags[std::move(key)] = enabled;
}

// The flag disappears from later replies, unlike setFlag(key, false), which reports it as
// disabled. An unknown key changes nothing.
void FlagServiceStandin::removeFlag(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  impl_->flags.erase(key);
}

void FlagServiceStandin::setErrorsWhileComputingFlags(bool errors) {
  std::lock_guard lock(impl_->mutex);
  impl_->errors = errors;
}

void FlagServiceStandin::answerNextWith(ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted.push_back(std::move(response));
}

std::vector<RecordedRequest> FlagServiceStandin::requests() const { return impl_->server.requests(); }

bool FlagServiceStandin::waitForRequests(std::size_t count, std::chrono::milliseconds bound) const {
  return impl_->server.waitForRequests(count, bound);
}

}  // namespace murmurquill::standins
