#pragma once
// Evaluation of the application's boolean flags by the analytics service.
//
//  1. `fetch` queues a request (one performing, at most two waiting); the callback is called
//     once, on the provider's serial executor (a pool thread), unless the request is cancelled, superseded by
//     `cancelAll` or the provider stops: then it is destroyed uncalled.
//  2. A request that breaks the request rules is answered failed/invalidResponse without any
//     network traffic; every failure of the exchange is reported through the result, never
//     thrown to the callback.
//  3. `fetch`, `cancel` and `cancelAll` may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "Services/FeatureFlags/FeatureFlagRegistry.h"
#include "Services/FeatureFlags/FlagFetchRecords.h"

namespace murmurquill {

class IRemoteFlagCallback {
 public:
  virtual ~IRemoteFlagCallback() = default;
  virtual void onFetchCompleted(FlagFetchResult result) = 0;
};

class IRemoteFlagProvider {
 public:
  virtual ~IRemoteFlagProvider() = default;
  virtual void fetch(FlagFetchRequest request, std::unique_ptr<IRemoteFlagCallback> callback) = 0;
  // Drops waiting requests of the scope and cancels the performing one of that scope.
  virtual void cancel(FlagScope scope) = 0;
  // Drops every waiting request and cancels the performing one.
  virtual void cancelAll() = 0;
};

class PostHogRemoteFlagProvider final : public IRemoteFlagProvider {
 public:
  // The application's form: loopback refused, 10000 ms.
  PostHogRemoteFlagProvider(FlagProjectConfiguration configuration, std::u16string userAgent);
  // Throws std::invalid_argument "Invalid feature flag origin", "Feature flags require HTTPS",
  // "Invalid PostHog flag configuration" or "Feature flag user agent required", in that order of
  // checks. Plain http is accepted only for
  // 127.0.0.1 and only when `allowLoopbackHttp`.
  PostHogRemoteFlagProvider(FlagProjectConfiguration configuration, std::u16string userAgent, bool allowLoopbackHttp,
                            std::uint64_t timeoutMs);
  // Cancels everything and waits for the request in progress; no callback runs once it has begun.
  ~PostHogRemoteFlagProvider() override;
  PostHogRemoteFlagProvider(const PostHogRemoteFlagProvider&) = delete;
  PostHogRemoteFlagProvider& operator=(const PostHogRemoteFlagProvider&) = delete;

  // Throws std::invalid_argument "Feature flag callback required" and std::runtime_error
  // "Feature flag request queue full".
  void fetch(FlagFetchRequest request, std::unique_ptr<IRemoteFlagCallback> callback) override;
  void cancel(FlagScope scope) override;
  void cancelAll() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A provider for a flag service on 127.0.0.1:`port` over plain HTTP. Throws
// std::invalid_argument "Loopback port required" for port 0.
std::unique_ptr<PostHogRemoteFlagProvider> makeLoopbackRemoteFlagProvider(std::uint16_t port, std::string apiKey,
                                                                          std::uint64_t timeoutMs);

}  // namespace murmurquill
