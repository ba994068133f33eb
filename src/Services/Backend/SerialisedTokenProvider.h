#pragma once
// The backend client's access to the token provider: one call at a time. The client calls the
// provider from its worker and from the pinned-list read that runs on its own task; the
// provider's contract only promises calls from the client's worker, so the client never overlaps
// two calls of its own.

#include <cstdint>
#include <mutex>
#include <optional>

#include "Services/Authentication/AccessTokenProvider.h"

namespace murmurquill {

class SerialisedTokenProvider final : public IAccessTokenProvider {
 public:
  explicit SerialisedTokenProvider(IAccessTokenProvider& provider) : provider_(provider) {}

  std::optional<AccessToken> getToken() override {
    std::lock_guard guard(lock_);
    return provider_.getToken();
  }
  // Never waits behind a call in progress: that call may block for as long as the provider does.
  std::optional<AccessToken> readyToken() override {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    return provider_.readyToken();
  }
  RejectedTokenResult recoverRejectedToken(std::uint64_t generation) override {
    std::lock_guard guard(lock_);
    return provider_.recoverRejectedToken(generation);
  }
  RejectedTokenResult confirmRejectedToken(std::uint64_t generation) override {
    std::lock_guard guard(lock_);
    return provider_.confirmRejectedToken(generation);
  }

 private:
  IAccessTokenProvider& provider_;
  std::mutex lock_;
};

}  // namespace murmurquill
