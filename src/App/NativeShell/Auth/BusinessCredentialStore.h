#pragma once
// The business token of one environment: the JWT minted through the sign-in service's token
// template for the signed-in account, which every backend request carries as its bearer.
//
// The store keeps the token natively, checks its claims before adopting it, knows when to renew it
// (from 24 h before expiry; at most one ordinary issuance per 60 s while a token is usable, 3 s
// while none is; a backend-rejected generation forces at most one issuance per 3 s), persists it
// in the credential store's business slot so a restart in the same boot can reuse it, and
// remembers a session that must not be served again (the blocked session) until a freshly
// authenticated sign-in.
//
// Record ("business-jwt-<env>.json" through `ClerkCredentialStore`): {"schema":1, "userId",
// "sessionId", "environment", "template", "token", "savedAt" (Unix s), "uptime" (s since boot)},
// {"schema":1,"blockedSession":id} or {"schema":1}.
//
// Threads: every member runs under the store's mutex; callers are bridge workers and the
// issuance thread. Times: the steady clock for token ages (from the token's own "iat"), the wall
// clock and the uptime clock only when a record is written or reused. Tokens and record texts are
// wiped after use and never logged.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "App/NativeShell/Auth/BusinessTokenClaims.h"
#include "Services/Foundation/Text/SensitiveString.h"

namespace murmurquill {

class ClerkCredentialStore;

class BusinessCredentialStore {
 public:
  BusinessCredentialStore(ClerkCredentialStore& files, BusinessTokenProfile profile);
  BusinessCredentialStore(const BusinessCredentialStore&) = delete;
  BusinessCredentialStore& operator=(const BusinessCredentialStore&) = delete;

  // Reads and validates the record once (again after a failure). Throws std::runtime_error
  // "Invalid business credential record" / "... ownership" / "... time", or the store's errors.
  void loadRecord();
  // {"status":"token","token","generation"} while the token is usable (expiry more than 5 s ahead).
  std::optional<nlohmann::json> tokenReply();
  // The same, only while asking for it starts nothing: no issuance would begin now (one in flight
  // or held back counts as none). Never throws.
  std::optional<nlohmann::json> readyTokenReply() noexcept;
  // The "issueBusinessToken" params when an issuance may start now (it is then in flight), else
  // nothing. Forced: for the rejected token generation `rejected`.
  std::optional<nlohmann::json> prepareIssue(std::optional<std::uint64_t> rejected, bool forced);
  // Ends the issuance in flight with the page's answer (none: it gave no answer). Never throws.
  void applyIssueReply(const nlohmann::json& params, const std::optional<nlohmann::json>& answer);
  // Waits (at most 10 s, in 50 ms slices) while an issuance is in flight; then the token reply, or
  // nothing when stopped or, forced, unless a token newer than `rejected` was adopted.
  std::optional<nlohmann::json> waitForToken(std::stop_token stop, std::optional<std::uint64_t> rejected, bool forced);
  // Follows a sign-in, restore or session answer of the page ("signedIn", "noSession") given the
  // epoch read before the call; an answer of an older epoch changes nothing.
  void applySessionResult(const nlohmann::json& result, std::uint64_t epochBefore);
  // Signs the store out of `sessionId` (empty: the current one) and persists it as blocked.
  void blockSession(std::string_view sessionId);
  bool hasSignedInUser();
  std::uint64_t epoch();
  // Whether the record blocks a session; also true when the record cannot be read.
  bool hasBlockedSession();

 private:
  using Clock = std::chrono::steady_clock;
  void loadRecordLocked();
  // Nothing once the record is loaded; else why it was refused.
  const char* readRecordLocked();
  void persistLocked(const nlohmann::json& record);
  bool usableLocked() const;
  double estimatedNowLocked() const;
  std::optional<nlohmann::json> tokenReplyLocked() const;
  void adoptLocked(std::string token, const BusinessTokenClaims& claims, double elapsedSeconds);
  void signOutLocked();

  ClerkCredentialStore& files_;
  const BusinessTokenProfile profile_;
  std::mutex mutex_;
  std::condition_variable_any changed_;  // waited on with the caller's stop token
  bool issuing_ = false;
  std::uint64_t epoch_ = 0;
  nlohmann::json record_ = nlohmann::json::object();
  bool loaded_ = false;
  SensitiveString token_;
  std::string userId_;
  std::string sessionId_;
  std::uint64_t tokenGeneration_ = 0;
  std::uint64_t accountGeneration_ = 0;
  double expiresAt_ = 0;
  double clockBase_ = 0;
  Clock::time_point adoptedAt_{};
  Clock::time_point nextIssueAt_{};
  Clock::time_point nextForcedIssueAt_{};
};

}  // namespace murmurquill
