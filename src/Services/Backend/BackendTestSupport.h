#pragma once
// Test doubles of the backend client's collaborators: a scripted token provider and a recording
// analytics sink; the bound on the tests' waits and clip ids that pass the client's checks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"

namespace murmurquill::testing {

// How long a backend test waits for an exchange with the stand-in.
inline constexpr std::chrono::seconds bound{20};

// Clip ids that pass the id check: the last group carries the number.
inline std::string clipId(int n) {
  return "0123abcd-89ab-4def-8123-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
}

inline std::string base64Url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;  // unpadded, as tokens carry it
}

// A token shaped like the sign-in service's: header, payload with the claims, signature.
inline std::string tokenWithClaims(std::string_view claimsJson, std::string_view signature = "sig") {
  return "eyJhbGciOiJSUzI1NiJ9." + base64Url(claimsJson) + "." + std::string(signature);
}

// Hands out "token-1", "token-2", ... with generations 1, 2, ... unless scripted otherwise.
class ScriptedTokenProvider final : public IAccessTokenProvider {
 public:
  enum class Next { token, none, empty, networkError };

  std::optional<AccessToken> getToken() override {
    std::unique_lock lock(mutex_);
    ++getCalls_;
    callThreads_.push_back(std::this_thread::get_id());
    entered_.notify_all();
    entered_.wait(lock, [&] { return !held_; });
    Next next = Next::token;
    if (!script_.empty()) {
      next = script_.front();
      script_.pop_front();
    }
    switch (next) {
      case Next::none:
        return std::nullopt;
      case Next::empty:
        return AccessToken{SensitiveString(std::string()), ++generation_};
      case Next::networkError:
        throw AccessTokenNetworkError();
      case Next::token:
        break;
    }
    ++generation_;
    return AccessToken{SensitiveString(textOf(generation_)), generation_};
  }

  // While ready tokens are on: the last token handed out, again (none before the first). Never
  // blocks, not even while getToken is held.
  std::optional<AccessToken> readyToken() override {
    std::lock_guard lock(mutex_);
    ++readyCalls_;
    if (!ready_ || generation_ == 0) return std::nullopt;
    return AccessToken{SensitiveString(textOf(generation_)), generation_};
  }

  RejectedTokenResult recoverRejectedToken(std::uint64_t generation) override {
    std::lock_guard lock(mutex_);
    recovered_.push_back(generation);
    if (!renewOnRecovery_) return {RejectedTokenStatus::sessionActive, std::nullopt};
    ++generation_;
    return {RejectedTokenStatus::refreshed, AccessToken{SensitiveString(textOf(generation_)), generation_}};
  }

  RejectedTokenResult confirmRejectedToken(std::uint64_t generation) override {
    std::lock_guard lock(mutex_);
    confirmed_.push_back(generation);
    return {RejectedTokenStatus::signedOut, std::nullopt};
  }

  void script(std::initializer_list<Next> next) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), next);
  }
  // Tokens become JWT-shaped with this "sub" claim (and "token-N" as their signature).
  void useSubject(std::string subject) {
    std::lock_guard lock(mutex_);
    subject_ = std::move(subject);
  }
  void handOutReadyTokens(bool ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
  }
  int readyCalls() const {
    std::lock_guard lock(mutex_);
    return readyCalls_;
  }
  void renewOnRecovery(bool renew) {
    std::lock_guard lock(mutex_);
    renewOnRecovery_ = renew;
  }
  // While held, getToken blocks after counting its call.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    entered_.notify_all();
  }
  // True once getToken was entered `count` times; false when `bound` passes first.
  bool waitForGetCalls(int count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return entered_.wait_for(lock, bound, [&] { return getCalls_ >= count; });
  }
  int getCalls() const {
    std::lock_guard lock(mutex_);
    return getCalls_;
  }
  std::vector<std::thread::id> callThreads() const {
    std::lock_guard lock(mutex_);
    return callThreads_;
  }
  std::vector<std::uint64_t> recovered() const {
    std::lock_guard lock(mutex_);
    return recovered_;
  }
  std::vector<std::uint64_t> confirmed() const {
    std::lock_guard lock(mutex_);
    return confirmed_;
  }

 private:
  std::string textOf(std::uint64_t generation) const {
    const std::string plain = "token-" + std::to_string(generation);
    if (!subject_) return plain;
    return tokenWithClaims(R"({"sub":")" + *subject_ + R"("})", plain);
  }

  mutable std::mutex mutex_;
  std::optional<std::string> subject_;
  std::condition_variable entered_;
  std::deque<Next> script_;
  std::uint64_t generation_ = 0;
  int getCalls_ = 0;
  int readyCalls_ = 0;
  bool ready_ = false;
  bool held_ = false;
  bool renewOnRecovery_ = true;
  std::vector<std::thread::id> callThreads_;
  std::vector<std::uint64_t> recovered_;
  std::vector<std::uint64_t> confirmed_;
};

}  // namespace murmurquill::testing
