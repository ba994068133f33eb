#pragma once
// The page's storage calls ("cache." and "desktop.storage." methods) over the credential store.
//
// `runCredentialStorageCall` performs one call and returns its result (null, a token text, the
// recovery sessions or the milliseconds left of the recovery window), or throws; the host answers a
// throw as a failed call without its text. It runs on the host's worker executor, never on the UI
// thread (file access and encryption).
//
// Calls:
//   "cache.get" / "cache.save" / "cache.clear" {"key": "__clerk_client_jwt"[, "value"]}: the
//       page's client token. Any other key: "Unknown credential key" (checked before the method);
//       another "cache." method: "Unknown credential operation". A saved value is taken out of the
//       params (replaced by null) into a buffer that is wiped.
//   "desktop.storage.begin" {"sessions": up to 100 "sess_" ids}: writes the recovery record
//       {"sessions", "notBefore": Unix ms + 60000, "startedUptimeMs": uptime ms} ("Invalid recovery
//       state", "Invalid recovery session").
//   "desktop.storage.recover" [{"browserRequestId"}]: null without a record; the sessions once the
//       60 s window is over (counted on the uptime clock when the record has it; a stored uptime
//       above the current one means a reboot and counts from boot); before that the milliseconds
//       left when "browserRequestId" is present, else "Desktop recovery pending". A record whose
//       times are not whole numbers of milliseconds fails with "Invalid recovery state".
//   "desktop.storage.rollback": removes the record. Other "desktop.storage." methods: "Unknown
//       recovery operation".

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string_view>

namespace murmurquill {

class ClerkCredentialStore;

inline constexpr std::string_view clientTokenKey = "__clerk_client_jwt";
inline constexpr std::size_t maxRecoverySessions = 100;
inline constexpr std::int64_t recoveryWindowMs = 60000;

nlohmann::json runCredentialStorageCall(ClerkCredentialStore& store, std::string_view method, nlohmann::json& params,
                                        std::chrono::steady_clock::time_point hostConstructed);

}  // namespace murmurquill
