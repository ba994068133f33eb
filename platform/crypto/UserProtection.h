#pragma once
// Protection of small secrets for the current user, in place of the Windows data-protection API
// (CryptProtectData / CryptUnprotectData without entropy or prompt).
//
// What it stands for and its limits:
// 1. A blob made by `protectForUser` opens only with the current user's protection key: a random
//    32-byte key with a 16-byte key id, kept in one file "user.key" of a folder that only the user
//    may enter (0700; the file 0600, owned by the user, refused otherwise). The blob is
//    "MQUP" + key id + 12-byte nonce + AES-256-GCM ciphertext + 16-byte tag.
// 2. Unlike the Windows API, the key is not derived from the user's logon secret: anyone who can
//    read the user's files (the user, root, a backup of the home folder) can open the blobs. It
//    keeps secrets out of files that are copied or shared on their own, no more.
// 3. A lost or replaced key file, or a blob of another key, fails as "not for this user"
//    (CryptoStatus::failed); the caller cannot tell these apart, as with the Windows API.
// 4. The key file is created on the first protection; concurrent first uses agree on one key.
// 5. Where the key lives: `$XDG_DATA_HOME/murmurquill/user-protection` (the local application data
//    folder), or the folder of a `ScopedUserKeyFolder` (tests).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/crypto/CryptoResult.h"
#include "platform/crypto/SecretBytes.h"

namespace murmurquill::platform::crypto {

CryptoResult<std::vector<std::uint8_t>> protectForUser(std::span<const std::uint8_t> secret);
CryptoResult<SecretBytes> unprotectForUser(std::span<const std::uint8_t> blob);

// Test control: the folder of the user's protection key for the whole process while it lives.
class ScopedUserKeyFolder {
 public:
  explicit ScopedUserKeyFolder(std::filesystem::path folder);
  ~ScopedUserKeyFolder();
  ScopedUserKeyFolder(const ScopedUserKeyFolder&) = delete;
  ScopedUserKeyFolder& operator=(const ScopedUserKeyFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// Test control: while it lives, every unprotection in the process fails as "not for this user"
// (a blob made by another account, or under a key that is gone).
class ScopedForeignUserBlobs {
 public:
  ScopedForeignUserBlobs();
  ~ScopedForeignUserBlobs();
  ScopedForeignUserBlobs(const ScopedForeignUserBlobs&) = delete;
  ScopedForeignUserBlobs& operator=(const ScopedForeignUserBlobs&) = delete;
};

}  // namespace murmurquill::platform::crypto
