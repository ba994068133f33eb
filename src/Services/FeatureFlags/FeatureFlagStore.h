#pragma once
// What the flag service persists and how it asks for it: the store's records and interfaces.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Services/FeatureFlags/FeatureFlagRegistry.h"
#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

enum class FlagStoreOperation : std::uint32_t {
  loadInstallation = 0,
  loadOverrides = 1,
  loadRemote = 2,
  saveRemote = 3,
  clearRemote = 4,
};

struct StoredFlagValue {
  std::uint32_t compatibilityVersion = 1;
  bool value = false;
  friend bool operator==(const StoredFlagValue&, const StoredFlagValue&) = default;
};

struct StoredFlagSnapshot {
  std::int32_t schemaVersion = 1;
  std::int32_t registryCompatibility = 1;
  FlagCacheIdentity identity;
  std::string writerBuild;  // at most 128 bytes
  std::string fetchedAt;    // at most 64 bytes
  std::map<std::string, StoredFlagValue> entries;
  friend bool operator==(const StoredFlagSnapshot&, const StoredFlagSnapshot&) = default;
};

struct FlagStoreRequest {
  FlagStoreOperation operation = FlagStoreOperation::loadInstallation;
  FlagCacheIdentity identity;
  std::optional<StoredFlagSnapshot> snapshot;
};

enum class FlagStoreStatus : std::uint32_t { ok = 0, missing = 1, invalid = 2, unsupportedSchema = 3, failed = 4 };

struct FlagStoreResult {
  FlagStoreStatus status = FlagStoreStatus::failed;
  std::optional<StoredFlagSnapshot> snapshot;
  std::string installationId;
};

class IFeatureFlagStoreCallback {
 public:
  virtual ~IFeatureFlagStoreCallback() = default;
  virtual void onStoreCompleted(FlagStoreResult result) = 0;
};

class IFeatureFlagStore {
 public:
  virtual ~IFeatureFlagStore() = default;
  // Answers once, on the store's thread, unless cancelled or destroyed first.
  virtual void submit(FlagStoreRequest request, std::unique_ptr<IFeatureFlagStoreCallback> callback) = 0;
  // Requests submitted before this call are never answered.
  virtual void cancelPending() = 0;
};

// One small JSON file per purpose in one cache directory, all file work on `executor` in
// submission order:
//  - "installation-<env>.json": created once (the first writer wins), never replaced;
//  - "overrides-<env>.json": only read;
//  - "remote-<scopeKey>.json": the last fetched values of one scope subject, replaced through a
//    temporary ".tmp.<uuid>" file and a rename, returned only when every fingerprint matches.
// Nothing it refuses (oversized, malformed, foreign, newer schema) is deleted or repaired.
// Paths through symbolic links are refused.
//
// Where it lives: the flag service owns the store; the application creates both on the UI thread
// and destroys them there at shutdown, before the flags executor they run on. `submit` and
// `cancelPending` only post or count and return at once, from any thread. The file work and the
// callbacks run on `executor`, one request at a time, and block it for the file system's time.
// Destruction does not wait for the executor: a request already running there finishes its file
// work (its callback is skipped unless it was already being called), and queued ones do nothing.
class JsonFeatureFlagStore final : public IFeatureFlagStore {
 public:
  // Touches no file; `executor` must outlive the store.
  JsonFeatureFlagStore(std::filesystem::path directory, ISerialExecutor& executor);
  // Does not wait: no answer follows once destruction began.
  ~JsonFeatureFlagStore() override;
  JsonFeatureFlagStore(const JsonFeatureFlagStore&) = delete;
  JsonFeatureFlagStore& operator=(const JsonFeatureFlagStore&) = delete;

  // Throws std::invalid_argument "Flag store callback required" for a null callback.
  void submit(FlagStoreRequest request, std::unique_ptr<IFeatureFlagStoreCallback> callback) override;
  void cancelPending() override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

inline constexpr std::size_t maxFlagDocumentBytes = 262144;

}  // namespace murmurquill
