#include "standins/backend/StandinDesktopAttempts.h"

#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "standins/signin/SignInTicket.h"

namespace murmurquill::standins {
namespace {

using Json = nlohmann::json;

constexpr std::string_view attemptsPath = "/api/auth/desktop/attempts";
constexpr std::string_view browserPagePath = "/auth/desktop/sign-in";

std::string randomText(std::size_t length, std::string_view alphabet) {
  std::vector<unsigned char> bytes(length);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("No randomness");
  std::string out;
  for (unsigned char b : bytes) out.push_back(alphabet[b % alphabet.size()]);
  return out;
}

std::string urlSafeSecret() {
  return randomText(43, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

std::string attemptId() {
  std::string hex = randomText(32, "0123456789abcdef");
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

const std::set<std::string, std::less<>> cancelReasons = {"app_exit", "runtime_reset", "superseded",
                                                          "credential_redeem_failed"};

constexpr std::int64_t ticketLifetimeSeconds = 60;

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct StandinDesktopAttempts::Impl {
  mutable std::mutex mutex;
  std::string ticketKey = newSignInTicketKey();
  std::string browserAccount;
  std::map<std::string, StandinDesktopAttempt> byId;
  std::map<std::string, std::string> idByBrowserKey;
};

StandinDesktopAttempts::StandinDesktopAttempts() : impl_(std::make_unique<Impl>()) {}
StandinDesktopAttempts::~StandinDesktopAttempts() = default;

std::optional<ScriptedResponse> StandinDesktopAttempts::answer(const RecordedRequest& request) {
  std::lock_guard lock(impl_->mutex);
  if (request.path == browserPagePath) {
    if (request.method != "GET" && request.method != "POST") return ScriptedResponse::text(405, "");
    std::string key;
    if (request.query.starts_with("browser_key=")) key = request.query.substr(12);
    const auto id = impl_->idByBrowserKey.find(key);
    if (id == impl_->idByBrowserKey.end()) return ScriptedResponse::text(404, "Unknown sign-in link\n");
    if (request.method == "GET") {
      return ScriptedResponse::text(200, "<!doctype html><title>Sign in to MurmurQuill</title>\n", "text/html");
    }
    StandinDesktopAttempt& attempt = impl_->byId.at(id->second);
    if (impl_->browserAccount.empty() || attempt.status != "pending") {
      return ScriptedResponse::text(409, "Sign in on this page first\n");
    }
    attempt.status = "completed";
    attempt.userId = impl_->browserAccount;
    return ScriptedResponse::text(200, "<!doctype html><title>Return to MurmurQuill</title>\n", "text/html");
  }
  if (request.path != attemptsPath && !request.path.starts_with(std::string(attemptsPath) + "/")) return std::nullopt;
  if (!request.query.empty()) return ScriptedResponse::json(400, R"({"error":"unexpected_query"})");
  if (request.path == attemptsPath) {
    if (request.method != "POST") return ScriptedResponse::json(405, R"({"error":"method_not_allowed"})");
    StandinDesktopAttempt attempt{attemptId(), urlSafeSecret(), urlSafeSecret(), "pending", "", {}};
    const Json body = {{"attempt_id", attempt.id}, {"secret", attempt.secret}, {"browser_key", attempt.browserKey}};
    impl_->idByBrowserKey[attempt.browserKey] = attempt.id;
    impl_->byId[attempt.id] = std::move(attempt);
    return ScriptedResponse::json(201, body.dump());
  }
  std::string rest = request.path.substr(attemptsPath.size() + 1);
  std::string action;
  if (const auto slash = rest.find('/'); slash != std::string::npos) {
    action = rest.substr(slash + 1);
    rest.resize(slash);
  }
  const auto found = impl_->byId.find(rest);
  if (found == impl_->byId.end()) return ScriptedResponse::json(404, R"({"error":"unknown_attempt"})");
  StandinDesktopAttempt& attempt = found->second;
  const auto authorization = request.header("Authorization");
  if (!authorization || *authorization != "Bearer " + attempt.secret) {
    return ScriptedResponse::json(401, R"({"error":"unauthorized"})");
  }
  if (action.empty()) {
    if (request.method != "GET") return ScriptedResponse::json(405, R"({"error":"method_not_allowed"})");
    return ScriptedResponse::json(200, Json{{"status", attempt.status}}.dump());
  }
  if (request.method != "POST") return ScriptedResponse::json(405, R"({"error":"method_not_allowed"})");
  if (action == "exchange") {
    if (attempt.status != "completed") return ScriptedResponse::json(409, R"({"error":"not_completed"})");
    attempt.status = "exchanged";
    const std::string ticket = mintSignInTicket(impl_->ticketKey, {attempt.userId, attempt.id, "tkt_" + urlSafeSecret(),
                                                                   unixSeconds() + ticketLifetimeSeconds});
    return ScriptedResponse::json(
        200,
        Json{{"ticket", ticket}, {"user_id", attempt.userId}, {"expires_in_ms", ticketLifetimeSeconds * 1000}}.dump());
  }
  if (action == "ack") {
    if (attempt.status != "exchanged") return ScriptedResponse::json(409, R"({"error":"not_exchanged"})");
    attempt.status = "acknowledged";
    return ScriptedResponse::json(200, R"({"status":"acknowledged"})");
  }
  if (action == "cancel") {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.size() != 2 || body.value("contract_version", 0) != 2 || !body.contains("reason") ||
        !body["reason"].is_string() || !cancelReasons.contains(body["reason"].get<std::string>())) {
      return ScriptedResponse::json(400, R"({"error":"invalid_cancel"})");
    }
    attempt.cancelReasons.push_back(body["reason"].get<std::string>());
    if (attempt.status != "acknowledged") attempt.status = "cancelled";
    return ScriptedResponse::json(200, R"({"status":"cancelled"})");
  }
  return ScriptedResponse::json(404, R"({"error":"not_found"})");
}

void StandinDesktopAttempts::setSignInTicketKey(std::string key) {
  if (!isSignInTicketKey(key)) throw std::invalid_argument("bad sign-in ticket key");
  std::lock_guard lock(impl_->mutex);
  impl_->ticketKey = std::move(key);
}

void StandinDesktopAttempts::setBrowserAccount(std::string userId) {
  std::lock_guard lock(impl_->mutex);
  impl_->browserAccount = std::move(userId);
}

bool StandinDesktopAttempts::completeInBrowser(const std::string& browserKey, const std::string& userId) {
  std::lock_guard lock(impl_->mutex);
  const auto id = impl_->idByBrowserKey.find(browserKey);
  if (id == impl_->idByBrowserKey.end()) return false;
  StandinDesktopAttempt& attempt = impl_->byId.at(id->second);
  if (attempt.status != "pending" || !userId.starts_with("user_")) return false;
  attempt.status = "completed";
  attempt.userId = userId;
  return true;
}

std::vector<StandinDesktopAttempt> StandinDesktopAttempts::attempts() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<StandinDesktopAttempt> out;
  for (const auto& [id, attempt] : impl_->byId) out.push_back(attempt);
  return out;
}

std::optional<StandinDesktopAttempt> StandinDesktopAttempts::attempt(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->byId.find(id);
  if (found == impl_->byId.end()) return std::nullopt;
  return found->second;
}

}  // namespace murmurquill::standins
