#pragma once
// The host's encrypted credential files: the page's client token, the business token record and
// the desktop sign-in recovery record, one file each per environment, every value sealed with
// AES-256-GCM under one master key that "Local State" keeps protected for the current user.
//
// Files in the credential directory (env = "test" or "production"):
//   "clerk-tokens-<env>.json", "business-jwt-<env>.json", "desktop-auth-recovery-<env>.json":
//       {"__clerk_client_jwt": "enc:" + base64("v10" + 12-byte nonce + ciphertext + 16-byte tag)}
//       written compactly with sorted keys; other members of the client-token and recovery files
//       are kept on save, the business file holds only this member.
//   "Local State": {"os_crypt": {"encrypted_key": base64("DPAPI" + the protected 32-byte key)}},
//       other members kept.
//   "native.lock": held for writing (shared for reading) while the store lives, so a second store
//       on the directory, in any process, fails.
//
// Contract:
// 1. Construction throws on any failure (no half-built store); the single failure text of the
//    store is std::runtime_error "Clerk credential storage unavailable". File-system status errors
//    (std::filesystem::filesystem_error) and JSON syntax and type errors pass through unchanged.
// 2. Where sealed values can never be opened again (a key record that cannot be opened for this
//    user, or a value on disk without any key record), construction moves those files aside
//    ("<name>.unrecoverable-<unix ms>"), creates a new key, starts without values and writes one
//    diagnostic line; passing failures (lock held, read or write errors) still fail.
// 3. Values are 1 to 65,536 bytes; files are read up to 8 MiB. Every write goes through a
//    temporary "<path>.new.<pid>.<tick>", flushed and moved over the file with write-through, and
//    is read back; on a failed write or move the temporary is deleted and the file is unchanged.
//    Construction, once it holds the lock, removes the temporaries of its files a killed save
//    left (names of exactly that shape; anything else in the directory stays).
// 4. One mutex serialises every operation; the store may be used from any thread. The destructor
//    zeroes the key and releases the lock; no operation may run concurrently with it.
// 5. Values never reach a log, a diagnostic or an error text; plaintext and key buffers are
//    overwritten before release.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Foundation/Text/SensitiveString.h"
#include "platform/fs/File.h"

namespace murmurquill {

inline constexpr std::string_view credentialStorageUnavailable = "Clerk credential storage unavailable";

class ClerkCredentialStore {
 public:
  // `instanceLock`: the shell's open "native.lock" of this directory (duplicated, never taken
  // over), or -1 to open the lock file here.
  ClerkCredentialStore(std::filesystem::path directory, std::string environment, int instanceLock = -1);
  ~ClerkCredentialStore();
  ClerkCredentialStore(const ClerkCredentialStore&) = delete;
  ClerkCredentialStore& operator=(const ClerkCredentialStore&) = delete;

  std::optional<SensitiveString> loadClientToken();
  std::optional<SensitiveString> loadBusinessJwt();
  std::optional<SensitiveString> loadRecoveryState();
  void saveClientToken(std::string_view value);
  void saveBusinessJwt(std::string_view value);
  void saveRecoveryState(std::string_view value);
  void clearClientToken();
  void clearRecoveryState();

  const std::filesystem::path& directory() const noexcept { return directory_; }

  // Test control: runs once, right after the next save moved its file into place and before the
  // read-back (another writer between the two).
  void interceptNextWriteForTesting(std::function<void(const std::filesystem::path&)> hook);

 private:
  std::optional<SensitiveString> loadValue(const std::filesystem::path& path);
  void saveValue(const std::filesystem::path& path, std::string_view value);
  void eraseValue(const std::filesystem::path& path);
  void acquireLock(int instanceLock);
  void removeOrphanedTemporaries();
  void loadOrCreateMasterKey();
  void createMasterKey(nlohmann::json& document);
  void moveAside(bool includingLocalState);

  std::filesystem::path directory_;
  std::filesystem::path clientTokenPath_;
  std::filesystem::path businessTokenPath_;
  std::filesystem::path recoveryStatePath_;
  std::filesystem::path localStatePath_;
  platform::fs::FileHandle lock_;
  std::array<std::uint8_t, 32> masterKey_{};
  std::mutex mutex_;
  std::function<void(const std::filesystem::path&)> afterWrite_;
};

// The shell's default credential directory: the roaming application-data folder joined with
// "MurmurQuill" and "UserData", both checked like the store's own paths.
std::filesystem::path roamingUserDataDirectory();

}  // namespace murmurquill
