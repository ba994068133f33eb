#pragma once
// Records of the authentication service that the published authentication state carries: the
// signed-in account's profile, the e-mail flow's code purpose and route, the second-factor
// challenge and the desktop-browser sign-in stage. Plain copyable values; enumerations are 32-bit
// with fixed numbers, because callers compare and log them as numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill {

struct ConnectedAccount {
  std::string provider;
  std::string email;
  bool isVerified = false;
  friend bool operator==(const ConnectedAccount&, const ConnectedAccount&) = default;
};

// The signed-in account as the authentication page reports it. Texts are UTF-8.
struct AccountProfile {
  std::string userId;
  std::string displayName;
  std::string email;
  std::string firstName;
  std::string lastName;
  std::string imageUrl;
  std::optional<std::int64_t> createdAtUnixMilliseconds;
  std::vector<ConnectedAccount> connectedAccounts;  // in reply order
  std::string updateChannel = "stable";             // "stable" or "beta"
  friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};

enum class EmailCodePurpose : std::int32_t { signUp = 0, signIn = 1, passwordReset = 2 };

// Only existingAccount and newAccount are ever stored in a snapshot.
enum class EmailAuthRoute : std::int32_t { existingAccount = 0, newAccount = 1, signedIn = 2, failed = 3 };

enum class SecondFactorStrategy : std::int32_t { emailCode = 0, phoneCode = 1, totp = 2, backupCode = 3 };

struct SecondFactorChallenge {
  SecondFactorStrategy strategy = SecondFactorStrategy::emailCode;
  std::optional<std::string> maskedDestination;  // at most 256 bytes: where the code went
  friend bool operator==(const SecondFactorChallenge&, const SecondFactorChallenge&) = default;
};

enum class BrowserAuthenticationStage : std::int32_t { none = 0, waiting = 1, exchanging = 2, recovering = 3 };

}  // namespace murmurquill
