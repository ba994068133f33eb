#pragma once
// The backend client's privacy state and its worker routine: the last known settings and the
// pending change (guarded by the client's queue lock), the settings last written to
// "privacy.json" (worker only), and the clipboard policy a turned-off data sync pauses.
//
// Contract
// 1. Construction reads "privacy.json"; a file that does not read gives no settings.
// 2. `acceptLocked` runs under the queue lock at submission: the change becomes the pending one
//    and, when it turns data sync off, the policy's generation rises by one and syncActive is
//    cleared before anything is sent.
// 3. `exchange` runs on the worker and never throws: only 200 with both booleans is a result; a
//    result with data sync off clears syncActive; "privacy.json" is rewritten only when the
//    result differs from what was last written, and a failed write is ignored (the next result
//    tries again); the pending change is cleared whatever the outcome; then the callback runs.
// 4. No setting value, token or body reaches a log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Services/Backend/BackendExchange.h"
#include "Services/Backend/ClipboardRuntimePolicy.h"
#include "Services/Backend/PrivacySettings.h"

namespace murmurquill {

class IAccessTokenProvider;

struct PrivacySessionLinks {
  IAccessTokenProvider& tokens;
  const std::string& restBase;
  std::stop_token stop;
  const BackendExchangeSettings& exchange;
  std::filesystem::path directory;                 // empty: nothing read or written
  std::shared_ptr<ClipboardRuntimePolicy> policy;  // may be empty
  std::mutex& queueLock;
  std::function<void(std::uint64_t)> rejectToken;  // never throws
};

class PrivacySession {
 public:
  explicit PrivacySession(PrivacySessionLinks links);
  PrivacySession(const PrivacySession&) = delete;
  PrivacySession& operator=(const PrivacySession&) = delete;

  PrivacySettingsSnapshot snapshot() const;
  void acceptLocked(const std::optional<PrivacySettingChange>& change);
  void exchange(const std::optional<PrivacySettingChange>& change, std::unique_ptr<PrivacySettingsCallback> callback);

 private:
  std::optional<AccountPrivacySettings> request(const std::optional<PrivacySettingChange>& change);
  void remember(const AccountPrivacySettings& settings);

  PrivacySessionLinks links_;
  // Guarded by links_.queueLock.
  std::optional<AccountPrivacySettings> lastKnown_;
  std::optional<PrivacySettingChange> pending_;
  // Worker only.
  std::optional<AccountPrivacySettings> lastWritten_;
};

}  // namespace murmurquill
