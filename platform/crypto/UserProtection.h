#pragma once
// Protection of small secrets for the current user, in place of the Windows data-protection API
// (CryptProtectData / CryptUnprotectData without entropy or prompt).
//
// What it stands for and its limits:
// 1. A blob made by `protectForUser` opens only with the current user's protection key: a random
//    32-byte key with a 16-byte key id. The blob is "MQUP" + key id + 12-byte nonce + AES-256-GCM
//    ciphertext + 16-byte tag.
// 2. Where the key is kept is chosen once per process (`chooseUserKeyStore`, which the program
//    calls at start and logs; tests keep the file unless a `ScopedUserKeyStore` says otherwise):
//    - the keyring: an item of the desktop's Secret Service (SecretServiceKey.h), which the
//      user's login unlocks, as the Windows API's key follows the logon. Programs that read the
//      user's files but not the keyring, and copies of the home folder, cannot open the blobs.
//    - the file "user.key" of a folder only the user may enter (0700; the file 0600, owned by the
//      user, refused otherwise) when no keyring answers: then, unlike the Windows API, anyone who
//      can read the user's files (root, a backup of the home folder) can open the blobs.
// 3. With the keyring, an existing key file is moved into it on first use: the file is
//    overwritten and removed only once the keyring gives the same key back. A note
//    "user.key.keyring" (no key material) then says the key is in the keyring: while that keyring
//    cannot be reached, protection and unprotection fail as `unavailable` instead of making a new
//    key that would orphan every blob. A key file left beside a different keyring key still
//    opens its blobs.
// 4. A keyring that is locked and not unlocked, that does not answer within the time limit, or
//    went away: `unavailable` (the caller keeps what it has and tries again later). A key the user
//    deleted from the keyring, a lost key file, or a blob of another key: "not for this user"
//    (CryptoStatus::failed); the caller cannot tell these apart, as with the Windows API. A new
//    key is made only by `protectForUser`, and each new key, move and loss is told to the
//    notices (`setUserProtectionNotices`), never the key.
// 5. The key is created on the first protection; concurrent first uses, in one process or
//    several, agree on one key.
// 6. The key folder: `$XDG_DATA_HOME/murmurquill/user-protection` (the local application data
//    folder), or the folder of a `ScopedUserKeyFolder` (tests); in the keyring its path names the
//    item.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/CryptoResult.h"
#include "platform/crypto/SecretBytes.h"

namespace murmurquill::platform::crypto {

CryptoResult<std::vector<std::uint8_t>> protectForUser(std::span<const std::uint8_t> secret);
CryptoResult<SecretBytes> unprotectForUser(std::span<const std::uint8_t> blob);

enum class UserKeyStore { file, keyring };

// Decides where the key is kept for the rest of the process (see 2): the keyring when a Secret
// Service runs on the session bus, or when the note says the key is already there; else the
// file. `reason` says why the file was chosen.
UserKeyStore chooseUserKeyStore(std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                                std::string* reason = nullptr);
UserKeyStore currentUserKeyStore();

// Receives one line for each event of the key's life: a new key, a move into the keyring, a key
// missing from the keyring, a keyring that could not be used. Never holds key material.
void setUserProtectionNotices(std::function<void(const std::string&)> notices);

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

// Test control: the store of the key for the whole process while it lives, and the time limit of
// each call to the keyring (a prompt nobody answers ends the call then).
class ScopedUserKeyStore {
 public:
  explicit ScopedUserKeyStore(UserKeyStore store,
                              std::chrono::milliseconds keyringLimit = std::chrono::milliseconds(30000));
  ~ScopedUserKeyStore();
  ScopedUserKeyStore(const ScopedUserKeyStore&) = delete;
  ScopedUserKeyStore& operator=(const ScopedUserKeyStore&) = delete;

 private:
  UserKeyStore previousStore_;
  std::chrono::milliseconds previousLimit_;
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
