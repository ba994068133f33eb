/*
 * Plays a crash-report service on loopback: one POST route hands each request to Impl::accept,
 * which checks the credential, then the envelope, then picks the scripted answer, and records the
 * envelope only when that answer is 200. The server's handler and the public methods share the
 * script and the recorded list under one mutex. Recording signals a condition variable on which
 * waitForEnvelopes sleeps. The constructor has to store the options before it builds the server
 * and the route from them, and the destructor stops the server before the shared state goes away.
 */
#include "standins/crash_intake/CrashIntake.h"

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/crash/Dsn.h"
#include "platform/crash/Envelope.h"
#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

struct CrashIntake::Impl {
  Options options;
  std::unique_ptr<LoopbackHttpServer> server;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // status and retryAfter are the standing answer, and next holds one-off answers that go ahead of
  // it. The mutex guards these and envelopes; options does not change after the constructor and is
  // read without it.
  unsigned status = 200;
  std::optional<std::string> retryAfter;
  std::vector<std::pair<unsigned, std::string>> next;
  std::vector<ReceivedEnvelope> envelopes;

  bool authorised(const RecordedRequest& request) const {
    const std::string wanted = "sentry_key=" + options.publicKey;
    if (const auto auth = request.header("X-Sentry-Auth")) {
      // "Sentry sentry_version=7, sentry_key=<key>, sentry_client=…": the key must match whole.
      const auto at = auth->find(wanted);
      if (at != std::string::npos) {
        const auto end = at + wanted.size();
        if (end == auth->size() || (*auth)[end] == ',' || (*auth)[end] == ' ') return true;
      }
    }
    // Compares whole parameters, so a longer key that starts with the right one does not match.
    // For "a=1&sentry_key=K" the parts are [0,3) and [4,size); the last part sets start to size +
    // 1, which ends the loop.
    for (std::size_t start = 0; start <= request.query.size();) {
      const auto end = std::min(request.query.find('&', start), request.query.size());
      if (request.query.substr(start, end - start) == wanted) return true;
      start = end + 1;
    }
    return false;
  }

  // The envelope header's DSN, when it names this intake's key and project.
  std::optional<std::string> headerDsn(const std::string& body) const {
    const auto end = body.find('\n');
    if (end == std::string::npos) return std::nullopt;
    // Parsing without exceptions gives a discarded value for bad JSON, which is_object() turns
    // away. contains() has to come before [] because the header is const, and a const lookup of a
    // missing key is undefined.
    const auto header = nlohmann::json::parse(body.substr(0, end), nullptr, false);
    if (!header.is_object() || !header.contains("dsn") || !header["dsn"].is_string()) return std::nullopt;
    const std::string dsn = header["dsn"];
    const auto parsed = platform::crash::parseDsn(dsn);
    if (!parsed || parsed->publicKey != options.publicKey || parsed->projectId != options.projectId) {
      return std::nullopt;
    }
    return dsn;
  }

  ScriptedResponse accept(const RecordedRequest& request) {
    const auto dsn = headerDsn(request.body);
    if (!authorised(request) && !dsn) return ScriptedResponse::json(401, R"({"detail":"bad key"})");
    const auto parsed = platform::crash::parseEnvelope(request.body);
    // The item must be exactly as long as its header says, ended by one line feed at most.
    if (!parsed) return ScriptedResponse::json(400, R"({"detail":"invalid envelope"})");
    // Taken only after the checks, so a request refused with 401 or 400 uses up no entry of next.
    std::lock_guard lock(mutex);
    unsigned answer = status;
    std::optional<std::string> retry = retryAfter;
    if (!next.empty()) {
      answer = next.front().first;
      retry = next.front().second;
      next.erase(next.begin());
    }
    // An entry of next always carries a text, so this default reaches only a standing 429 without
    // a value: answerWith(429) sends "60", while a next entry {429, ""} sends no header and {429,
    // "5"} sends "5".
    if (answer == 429 && !retry) retry = "60";
    if (answer != 200) {
      auto response = ScriptedResponse::json(answer, R"({"detail":"refused"})");
      if (retry && !retry->empty()) response.headers.emplace_back("Retry-After", *retry);
      return response;
    }
    envelopes.push_back({parsed->eventId, parsed->itemType, parsed->payload,
                         request.header("X-Sentry-Auth").value_or(""), dsn.value_or(""),
                         request.header("Content-Type").value_or(""), request.header("User-Agent").value_or("")});
    changed.notify_all();
    const nlohmann::json body = {{"id", parsed->eventId}};
    return ScriptedResponse::json(200, body.dump());
  }
};

CrashIntake::CrashIntake() : CrashIntake(Options{}) {}

CrashIntake::CrashIntake(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  LoopbackHttpServer::Options serverOptions;
  serverOptions.authority = impl_->options.authority;
  serverOptions.hostNames = impl_->options.hostNames;
  impl_->server = std::make_unique<LoopbackHttpServer>(serverOptions);
  // The handler keeps the Impl's address, which stays the same for as long as impl_ owns it.
  Impl* impl = impl_.get();
  impl_->server->handle("POST", "/api/" + impl_->options.projectId + "/envelope/",
                        [impl](const RecordedRequest& request) { return impl->accept(request); });
}

// Members are destroyed in reverse order, so envelopes, changed and mutex would go before the
// server whose handler uses them; stopping it first prevents that.
CrashIntake::~CrashIntake() { impl_->server->stop(); }

std::uint16_t CrashIntake::port() const noexcept { return impl_->server->port(); }

std::string CrashIntake::dsn(const std::string& host) const {
  return std::string(impl_->server->secure() ? "https" : "http") + "://" + impl_->options.publicKey + "@" + host + ":" +
         std::to_string(port()) + "/" + impl_->options.projectId;
}

void CrashIntake::answerWith(unsigned status, std::optional<std::string> retryAfter) {
  std::lock_guard lock(impl_->mutex);
  impl_->status = status;
  impl_->retryAfter = std::move(retryAfter);
}

// Replaces whatever is left of an earlier list instead of adding to it.
void CrashIntake::answerNextWith(std::vector<std::pair<unsigned, std::string>> statusesAndRetryAfter) {
  std::lock_guard lock(impl_->mutex);
  impl_->next = std::move(statusesAndRetryAfter);
}

std::vector<ReceivedEnvelope> CrashIntake::envelopes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->envelopes;
}

// The condition is tested before sleeping, so a count already reached returns true at once.
// Waiting releases the mutex, which lets accept record; false means the bound passed first.
bool CrashIntake::waitForEnvelopes(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->envelopes.size() >= count; });
}

std::size_t CrashIntake::requestCount() const { return impl_->server->requests().size(); }

}  // namespace murmurquill::standins
