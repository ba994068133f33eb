#include "App/NativeShell/Auth/BusinessCredentialStore.h"

#include <cmath>
#include <stdexcept>

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr double usableMarginSeconds = 5;
constexpr double renewalWindowSeconds = 86400;
constexpr auto ordinaryRetry = 60s;
constexpr auto unusableRetry = 3s;
constexpr auto forcedRetry = 3s;
constexpr auto waitLimit = 10s;
constexpr double sameBootToleranceSeconds = 5;

double unixSecondsNow() { return static_cast<double>(platform::systemTimeMs()) / 1000.0; }
double uptimeSecondsNow() { return static_cast<double>(platform::tickCount64()) / 1000.0; }

std::string stringMember(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

BusinessCredentialStore::BusinessCredentialStore(ClerkCredentialStore& files, BusinessTokenProfile profile)
    : files_(files), profile_(std::move(profile)) {}

// ---- record ----

void BusinessCredentialStore::loadRecord() {
  std::lock_guard lock(mutex_);
  loadRecordLocked();
}

void BusinessCredentialStore::loadRecordLocked() {
  if (const char* refused = readRecordLocked()) throw std::runtime_error(refused);
}

// A record refused on its content is an expected outcome on a damaged or edited file: the callers
// that go on all the same learn it without an exception. The store's own errors still throw.
const char* BusinessCredentialStore::readRecordLocked() {
  if (loaded_) return nullptr;
  auto text = files_.loadBusinessJwt();
  if (!text) {
    record_ = json::object();
    loaded_ = true;
    return nullptr;
  }
  json record = json::parse(text->view(), nullptr, false);
  text->wipe();
  const WipedOnExit wipeRecord(record);  // a refused record may still hold its token
  const auto schema = record.is_object() ? record.find("schema") : record.end();
  if (!record.is_object() || schema == record.end() || !schema->is_number_integer() ||
      schema->get<std::int64_t>() != 1) {
    return "Invalid business credential record";
  }
  for (const char* name : {"blockedSession", "sessionId", "userId", "environment", "template", "token"}) {
    if (auto it = record.find(name); it != record.end() && !it->is_string()) {
      return "Invalid business credential ownership";
    }
  }
  for (const char* name : {"savedAt", "uptime"}) {
    if (auto it = record.find(name); it != record.end() && (!it->is_number() || !std::isfinite(it->get<double>()))) {
      return "Invalid business credential time";
    }
  }
  record_ = std::move(record);
  loaded_ = true;
  return nullptr;
}

void BusinessCredentialStore::persistLocked(const json& record) {
  wipeSecret(record_);  // the record replaced may hold a token (callers never pass record_ itself)
  record_ = record;
  loaded_ = true;
  std::string text = record.dump();
  try {
    files_.saveBusinessJwt(text);
  } catch (...) {
    wipeSecret(text);
    throw;
  }
  wipeSecret(text);
}

// ---- token clock ----

double BusinessCredentialStore::estimatedNowLocked() const {
  return clockBase_ + std::chrono::duration<double>(platform::steadyNow() - adoptedAt_).count();
}

bool BusinessCredentialStore::usableLocked() const {
  return !token_.empty() && expiresAt_ > estimatedNowLocked() + usableMarginSeconds;
}

std::optional<json> BusinessCredentialStore::tokenReplyLocked() const {
  if (!usableLocked()) return std::nullopt;
  return json{{"status", "token"}, {"token", std::string(token_.view())}, {"generation", tokenGeneration_}};
}

std::optional<json> BusinessCredentialStore::tokenReply() {
  std::lock_guard lock(mutex_);
  return tokenReplyLocked();
}

void BusinessCredentialStore::adoptLocked(std::string token, const BusinessTokenClaims& claims, double elapsedSeconds) {
  token_ = SensitiveString(std::move(token));  // copies, then wipes the given string
  expiresAt_ = claims.expiresAt;
  clockBase_ = claims.issuedAt + elapsedSeconds;
  adoptedAt_ = platform::steadyNow();
  ++tokenGeneration_;
}

void BusinessCredentialStore::signOutLocked() {
  ++epoch_;
  token_.wipe();
  userId_.clear();
  sessionId_.clear();
}

std::optional<json> BusinessCredentialStore::readyTokenReply() noexcept {
  try {
    std::lock_guard lock(mutex_);
    // What `prepareIssue` would start for an ordinary request: that request belongs on a worker.
    const bool issuanceDue = !issuing_ && !userId_.empty() && !(platform::steadyNow() < nextIssueAt_) &&
                             !(!token_.empty() && expiresAt_ - estimatedNowLocked() > renewalWindowSeconds);
    if (issuanceDue) return std::nullopt;
    return tokenReplyLocked();
  } catch (...) {
    return std::nullopt;
  }
}

// ---- issuance ----

std::optional<json> BusinessCredentialStore::prepareIssue(std::optional<std::uint64_t> rejected, bool forced) {
  std::lock_guard lock(mutex_);
  if (issuing_ || userId_.empty()) return std::nullopt;
  const auto now = platform::steadyNow();
  if (forced) {
    if (!rejected || *rejected != tokenGeneration_ || *rejected <= accountGeneration_ || now < nextForcedIssueAt_) {
      return std::nullopt;
    }
    nextForcedIssueAt_ = now + forcedRetry;
  } else {
    if (now < nextIssueAt_) return std::nullopt;
    if (!token_.empty() && expiresAt_ - estimatedNowLocked() > renewalWindowSeconds) return std::nullopt;
  }
  issuing_ = true;
  return json{{"version", 1},
              {"epoch", std::to_string(epoch_)},
              {"userId", userId_},
              {"sessionId", sessionId_},
              {"template", profile_.templateName}};
}

void BusinessCredentialStore::applyIssueReply(const json& params, const std::optional<json>& answer) {
  std::lock_guard lock(mutex_);
  issuing_ = false;
  changed_.notify_all();
  try {
    const std::string epochText = std::to_string(epoch_);
    if (stringMember(params, "epoch") != epochText) return;  // the account session changed meanwhile
    const auto now = platform::steadyNow();
    nextIssueAt_ = now + (usableLocked() ? ordinaryRetry : unusableRetry);
    if (!answer || !answer->is_object()) return;
    const std::string status = stringMember(*answer, "status");
    const bool current = stringMember(*answer, "epoch") == epochText && stringMember(*answer, "userId") == userId_ &&
                         stringMember(*answer, "sessionId") == sessionId_;
    if (!current) return;
    if (status == "sessionTerminated") {
      const std::string blocked = sessionId_;
      signOutLocked();
      changed_.notify_all();
      persistLocked(json{{"schema", 1}, {"blockedSession", blocked}});
      return;
    }
    if (status != "token") return;
    std::string token = answer->at("token").get<std::string>();
    const auto claims = checkBusinessTokenClaims(token, profile_, userId_);
    if (!claims || token == token_.view()) {
      wipeSecret(token);
      return;
    }
    json record = {{"schema", 1},
                   {"userId", userId_},
                   {"sessionId", sessionId_},
                   {"environment", profile_.environment},
                   {"template", profile_.templateName},
                   {"token", token},
                   {"savedAt", unixSecondsNow()},
                   {"uptime", uptimeSecondsNow()}};
    try {
      persistLocked(record);
    } catch (...) {
      wipeSecret(record["token"].get_ref<std::string&>());
      wipeSecret(token);
      throw;
    }
    wipeSecret(record["token"].get_ref<std::string&>());
    wipeSecret(record_["token"].get_ref<std::string&>());  // the adopted copy is the one kept
    adoptLocked(std::move(token), *claims, 0);
    nextIssueAt_ = now + ordinaryRetry;
    changed_.notify_all();
  } catch (...) {
    // A missing member or a failed write leaves only the retry time.
  }
}

std::optional<json> BusinessCredentialStore::waitForToken(std::stop_token stop, std::optional<std::uint64_t> rejected,
                                                          bool forced) {
  std::unique_lock lock(mutex_);
  const auto deadline = platform::steadyNow() + waitLimit;
  // Woken by the issue's end, a newer token and the stop token; otherwise asleep until the
  // deadline (in slices only while a test's clock may move it).
  const auto settled = [&] { return !issuing_ || (forced && rejected && tokenGeneration_ != *rejected); };
  while (!settled()) {
    if (stop.stop_requested() || platform::steadyNow() >= deadline) break;
    changed_.wait_for(lock, stop, platform::waitSliceUntil(deadline), settled);
  }
  if (stop.stop_requested()) return std::nullopt;
  if (forced && (!rejected || !(accountGeneration_ < *rejected && *rejected < tokenGeneration_))) return std::nullopt;
  return tokenReplyLocked();
}

// ---- sessions ----

void BusinessCredentialStore::applySessionResult(const json& result, std::uint64_t epochBefore) {
  std::lock_guard lock(mutex_);
  if (epoch_ != epochBefore || !result.is_object()) return;
  const std::string status = stringMember(result, "status");
  if (status == "noSession") {
    try {
      (void)readRecordLocked();
    } catch (...) {
      // Signed out all the same; only the stored session is unknown.
    }
    std::string blocked = sessionId_.empty() ? stringMember(record_, "sessionId") : sessionId_;
    signOutLocked();
    changed_.notify_all();
    if (!blocked.empty()) persistLocked(json{{"schema", 1}, {"blockedSession", blocked}});
    return;
  }
  if (status != "signedIn") return;
  const auto profile = result.find("profile");
  const std::string userId = profile != result.end() && profile->is_object() ? stringMember(*profile, "userId") : "";
  const std::string sessionId = stringMember(result, "sessionId");
  if (userId.empty() || sessionId.empty()) return;
  const auto fresh = result.find("freshlyAuthenticated");
  if (fresh != result.end() && fresh->is_boolean() && fresh->get<bool>()) {
    persistLocked(json{{"schema", 1}});
  } else {
    loadRecordLocked();
  }
  if (stringMember(record_, "blockedSession") == sessionId) return;  // never served again
  if (userId == userId_ && sessionId == sessionId_) return;
  ++epoch_;
  userId_ = userId;
  sessionId_ = sessionId;
  token_.wipe();
  nextIssueAt_ = nextForcedIssueAt_ = Clock::time_point{};
  accountGeneration_ = tokenGeneration_;
  changed_.notify_all();
  // A token stored in this boot for the same account session is reused.
  const json& r = record_;
  if (stringMember(r, "userId") != userId || stringMember(r, "sessionId") != sessionId ||
      stringMember(r, "environment") != profile_.environment || stringMember(r, "template") != profile_.templateName ||
      !r.contains("savedAt") || !r.contains("uptime") || !r.contains("token")) {
    return;
  }
  const double savedAt = r.at("savedAt").get<double>();
  const double uptime = r.at("uptime").get<double>();
  const double unixNow = unixSecondsNow();
  const double uptimeNow = uptimeSecondsNow();
  if (savedAt > unixNow || uptime < 0 || uptime > uptimeNow) return;
  if (std::fabs((unixNow - uptimeNow) - (savedAt - uptime)) > sameBootToleranceSeconds) return;
  std::string token = r.at("token").get<std::string>();
  const auto claims = checkBusinessTokenClaims(token, profile_, userId);
  if (!claims) {
    wipeSecret(token);
    return;
  }
  adoptLocked(std::move(token), *claims, uptimeNow - uptime);
}

void BusinessCredentialStore::blockSession(std::string_view sessionId) {
  std::lock_guard lock(mutex_);
  if (!sessionId.empty() && sessionId != sessionId_) return;
  const std::string remembered = sessionId_;
  signOutLocked();
  nextIssueAt_ = Clock::time_point{};
  changed_.notify_all();
  std::string blocked = remembered;
  try {
    if (!readRecordLocked()) {
      if (blocked.empty()) blocked = stringMember(record_, "blockedSession");
      if (blocked.empty()) blocked = stringMember(record_, "sessionId");
    }
  } catch (...) {
    // An unreadable record is replaced by the block below.
  }
  persistLocked(json{{"schema", 1}, {"blockedSession", blocked}});
}

bool BusinessCredentialStore::hasSignedInUser() {
  std::lock_guard lock(mutex_);
  return !userId_.empty();
}

std::uint64_t BusinessCredentialStore::epoch() {
  std::lock_guard lock(mutex_);
  return epoch_;
}

bool BusinessCredentialStore::hasBlockedSession() {
  std::lock_guard lock(mutex_);
  try {
    return readRecordLocked() != nullptr || record_.contains("blockedSession");
  } catch (...) {
    // A record that cannot be read counts as blocked: no business token is issued on a guess.
    return true;
  }
}

}  // namespace murmurquill
