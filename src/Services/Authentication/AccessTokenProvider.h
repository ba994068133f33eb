#pragma once
// The signed-in account's bearer token for backend calls, and recovery of a token the backend
// rejected.
//
// Contract
// 1. The provider keeps no token between calls: callers ask `getToken` right before each
//    request and keep the token's generation with that request.
// 2. `getToken` gives no token when no request can be made; it throws `AccessTokenNetworkError`
//    when the token could not be had for network reasons (and may throw other errors, which
//    callers treat the same way).
// 3. After a 401, callers pass the rejected token's generation to `recoverRejectedToken`; only a
//    `refreshed` result carries a token, with which a request may be repeated once. When that
//    repetition is rejected as well, callers pass the renewed token's generation to
//    `confirmRejectedToken`, whose result changes nothing for the request. Neither throws.
// 4. Calls come from backend clients' worker threads, often several at once, never from the UI
//    thread; each blocks its thread until the answer arrives.
// 5. Token text lives in a `SensitiveString`: moving hands the buffer over, destruction zeroes
//    it. Callers zero every further copy they make.
// 6. `readyToken` is the exception to 4: it may be called from any thread, the UI thread
//    included, and never blocks, renews or throws. It gives the token `getToken` would hand out at
//    once, with nothing started by asking (no renewal falls due); otherwise nothing, and the caller
//    asks `getToken` on its worker. A provider that cannot tell gives nothing.

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "Services/Foundation/Text/SensitiveString.h"

namespace murmurquill {

struct AccessToken {
  SensitiveString token;         // never empty when handed out by a provider
  std::uint64_t generation = 0;  // names this token when it is reported as rejected
};

enum class RejectedTokenStatus : std::int32_t {
  refreshed = 0,
  sessionActive = 1,
  signedOut = 2,
  failed = 3,
};

struct RejectedTokenResult {
  RejectedTokenStatus status = RejectedTokenStatus::failed;
  std::optional<AccessToken> token;  // present exactly when `status` is refreshed
};

class AccessTokenNetworkError : public std::runtime_error {
 public:
  AccessTokenNetworkError() : std::runtime_error("Access token network failure") {}
};

class IAccessTokenProvider {
 public:
  virtual ~IAccessTokenProvider() = default;
  virtual std::optional<AccessToken> getToken() = 0;
  virtual std::optional<AccessToken> readyToken() { return std::nullopt; }
  virtual RejectedTokenResult recoverRejectedToken(std::uint64_t generation) = 0;
  virtual RejectedTokenResult confirmRejectedToken(std::uint64_t generation) = 0;
};

}  // namespace murmurquill
