#pragma once
// The one place the application learns whether a feature is on.
//
// For every registered flag the service computes a boolean from, in rising priority, the
// registry default, the value the analytics service evaluated for the flag's scope (fetched or
// loaded from the cache) and a local override with the same compatibility version. It publishes
// the result as an immutable snapshot with a revision and tells observers on change.
//
//  1. All state changes on the owner executor; every operation but `snapshot` and the
//     destructor throws std::logic_error "Feature flag control requires owner executor"
//     elsewhere. Observers and the preparation callback run on the owner executor.
//  2. Completions of the provider, the store and the scheduler reach the owner only through a
//     gate that `stop` closes: once `stop` returned, nothing of this service is posted any more.
//  3. Remote values never show before the overrides load has completed, nor while remote
//     evaluation is off; the account fingerprint lets readers check whose values they see.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/FeatureFlags/FeatureFlagRegistry.h"
#include "Services/FeatureFlags/FeatureFlagScheduler.h"
#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

enum class FeatureFlagSource : std::uint32_t { override = 0, remote = 1, registryDefault = 2 };

struct FeatureFlagValue {
  bool enabled = false;
  FeatureFlagSource source = FeatureFlagSource::registryDefault;
  friend bool operator==(const FeatureFlagValue&, const FeatureFlagValue&) = default;
};

struct FeatureFlagSnapshot {
  std::uint64_t revision = 0;
  std::map<std::string, FeatureFlagValue> flags;
  std::string accountFingerprint;  // SHA-256 hex of the bound account key, or empty
  friend bool operator==(const FeatureFlagSnapshot&, const FeatureFlagSnapshot&) = default;
};

// Whether the flag `key` is on for `accountId` in `snapshot`: only when the snapshot was evaluated
// for that account (its fingerprint is the SHA-256 hex of the id). Between a sign-in and the flags
// binding the new account the snapshot still holds the previous account's values, which must not
// decide for the new one. Throws std::invalid_argument "Unregistered feature flag" when the
// snapshot does not know `key`.
bool featureEnabledForAccount(const FeatureFlagSnapshot& snapshot, std::string_view key,
                              const std::optional<std::string>& accountId);

enum class FeatureFlagPreparationOutcome : std::uint32_t { ready = 0, degraded = 1, timedOut = 2 };

struct FeatureFlagPreparation {
  FeatureFlagPreparationOutcome outcome = FeatureFlagPreparationOutcome::ready;
  FeatureFlagSnapshot snapshot;
};

struct FeatureFlagStartContext {
  std::string environmentId;
  std::string projectFingerprint;
  std::string appVersion;
  std::string writerBuild;
  bool remoteEnabled = false;
};

struct FeatureFlagAccountContext {
  std::string accountKey;     // 1 to 256 bytes
  std::string updateChannel;  // "stable" or "beta"
  bool loadCachedValues = false;
};

class IFeatureFlagObserver {
 public:
  virtual ~IFeatureFlagObserver() = default;
  virtual void onFeatureFlagsChanged(const FeatureFlagSnapshot& snapshot) = 0;
};

class IFeatureFlagSource {
 public:
  virtual ~IFeatureFlagSource() = default;
  virtual FeatureFlagSnapshot snapshot() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IFeatureFlagObserver> observer) = 0;
};

class IFeatureFlagPreparationCallback {
 public:
  virtual ~IFeatureFlagPreparationCallback() = default;
  virtual void onFeatureFlagsPrepared(FeatureFlagPreparation preparation) = 0;
};

// The control operations the lifecycle adapter drives; owner executor only.
class IFeatureFlagAccountControl {
 public:
  virtual ~IFeatureFlagAccountControl() = default;
  virtual void setAccount(FeatureFlagAccountContext context) = 0;
  virtual void clearAccount() = 0;
  virtual void refreshNow(std::uint32_t reason, bool force) = 0;
};

class FeatureFlagService final : public IFeatureFlagSource, public IFeatureFlagAccountControl {
 public:
  // Throws std::invalid_argument "Feature flag store required". No provider: nothing is ever
  // fetched. No scheduler: a steady-clock scheduler. No seed: one from std::random_device.
  FeatureFlagService(ISerialExecutor& owner, FeatureFlagRegistry registry, std::unique_ptr<IFeatureFlagStore> store,
                     std::unique_ptr<IRemoteFlagProvider> provider, std::unique_ptr<IFeatureFlagScheduler> scheduler,
                     std::optional<std::uint32_t> seed = std::nullopt);
  ~FeatureFlagService() override;
  FeatureFlagService(const FeatureFlagService&) = delete;
  FeatureFlagService& operator=(const FeatureFlagService&) = delete;

  // Any thread.
  FeatureFlagSnapshot snapshot() const override;
  ObserverConnection addObserver(std::weak_ptr<IFeatureFlagObserver> observer) override;

  // Throws std::invalid_argument "Invalid feature flag start context" (also for a second start,
  // a start after stop or a null callback); the callback is then destroyed uncalled.
  void start(FeatureFlagStartContext context, std::unique_ptr<IFeatureFlagPreparationCallback> callback);
  // A malformed context clears the account instead.
  void setAccount(FeatureFlagAccountContext context) override;
  void clearAccount() override;
  void setRefreshEnabled(bool enabled);
  void refreshNow(std::uint32_t reason, bool force) override;
  // Idempotent.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
