#pragma once
// The attribution client's registrations: one row per account holding the complete signed-later
// request body, its delivery state and its back-off. Rows are never deleted, so each account's
// sign-up is sent at most once per installation.
//
// Not locked here: the attribution service holds its lock around every call. Failures throw
// runtime errors with fixed texts that name no row values.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;

namespace murmurquill {

struct ClaimedRegistration {
  std::string userId;
  std::string body;
  std::int64_t attempts = 0;  // as read before the claim
};

class RegistrationStore {
 public:
  // Throws "AppsFlyer storage path unavailable" for an empty path, "AppsFlyer event storage
  // unavailable" when the file cannot be opened, and the folder's file-system error.
  explicit RegistrationStore(const std::filesystem::path& path);
  ~RegistrationStore();
  RegistrationStore(const RegistrationStore&) = delete;
  RegistrationStore& operator=(const RegistrationStore&) = delete;

  // beta: "skipped_beta"; not beta: "pending"; unknown: "awaiting_account". An existing row stays.
  bool insertRegistration(const std::string& userId, const std::string& body, std::optional<bool> beta);
  bool classifyAwaitingRegistration(const std::string& userId, bool beta);
  // The first due "pending" row, claimed as "unknown" with one more attempt.
  std::optional<ClaimedRegistration> claimNextRegistration(std::int64_t nowMs);
  bool updateRegistrationState(const std::string& userId, const std::string& state, std::int64_t nextAttemptMs);
  std::optional<std::string> readRegistrationBody(const std::string& userId);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace murmurquill
