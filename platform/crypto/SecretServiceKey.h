#pragma once
// The user's protection key as an item of the desktop's Secret Service (the keyring on the
// session bus: GNOME Keyring, KWallet, a password manager's integration), through libsecret.
//
// Contract:
// 1. One item per key folder: schema "org.murmurquill.UserProtectionKey", attribute "folder"
//    (the key folder's path, so each profile has its own key), label "MurmurQuill protection
//    key", in the default collection; its secret is the base64 text of the key id and the key.
// 2. Every call ends within its time limit: the keyring's work (an unlock prompt included) runs
//    on a thread of its own, and a call that has not answered in time is cancelled (libsecret
//    dismisses its prompt) and answers `unavailable`. A caller never waits longer than the limit
//    and a short grace for the cancellation.
// 3. A keyring is used only when one owns its name on the session bus now: nothing is started
//    on the bus to find out (`secretServiceRunning`), and no bus is launched when the session
//    names none. Once a key is known to live in the keyring, `lookup` and `store` also reach a
//    keyring the bus starts on demand.
// 4. A locked item that the user does not unlock, a keyring that went away or does not answer,
//    a refused store: `unavailable`, never `missing`. `missing` is only a keyring that answered
//    and holds no item of the folder (or one whose secret is not a key of ours).
// 5. The bus connection does not end the process when the bus goes away.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/crypto/SecretBytes.h"

namespace murmurquill::platform::crypto {

enum class SecretServiceStatus { ok, missing, unavailable };

struct SecretServiceAnswer {
  SecretServiceStatus status = SecretServiceStatus::unavailable;
  SecretBytes key;     // the key id and the key, when ok
  std::string reason;  // for the log; never holds key material
};

inline constexpr std::size_t kSecretServiceKeySize = 48;

// Whether a Secret Service owns its name on the session bus (see 3); `reason` says why not.
bool secretServiceRunning(std::chrono::milliseconds limit, std::string* reason = nullptr);

SecretServiceAnswer lookupSecretServiceKey(const std::string& folder, std::chrono::milliseconds limit);
// Stores `key` (kSecretServiceKeySize bytes) as the folder's item, replacing any; ok or unavailable.
SecretServiceAnswer storeSecretServiceKey(const std::string& folder, std::span<const std::uint8_t> key,
                                          std::chrono::milliseconds limit);
// Deletes the folder's item (what a user does in the keyring's manager); ok or unavailable.
SecretServiceAnswer clearSecretServiceKey(const std::string& folder, std::chrono::milliseconds limit);
// Locks every collection of the keyring (what the user's screen lock or the manager does).
SecretServiceAnswer lockSecretService(std::chrono::milliseconds limit);

}  // namespace murmurquill::platform::crypto
