#pragma once
// Records shared by the preferences service, its store, its account binding and their callers.
// Plain values, copied or moved.

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace murmurquill {

// The account whose preferences are in use: the service environment ("production" or "test") and
// the account's identifier.
struct AccountPreferenceScope {
  std::string environment;
  std::string accountId;
  friend bool operator==(const AccountPreferenceScope&, const AccountPreferenceScope&) = default;
};

// 64 lowercase hexadecimal characters derived from an AccountPreferenceScope
// (localPreferencesFileStem). Names the preference file and the account's own folders.
struct LocalPreferencesScopeKey {
  std::string value;
  friend bool operator==(const LocalPreferencesScopeKey&, const LocalPreferencesScopeKey&) = default;
};

enum class LocalPreferencesState : std::int32_t { unbound = 0, loading = 1, ready = 2 };

struct LocalPreferencesStatus {
  LocalPreferencesState state = LocalPreferencesState::unbound;
  std::uint64_t revision = 0;
  friend bool operator==(const LocalPreferencesStatus&, const LocalPreferencesStatus&) = default;
};

// When everyKey is set, changedKeys is empty and any key may have changed.
struct LocalPreferencesChange {
  LocalPreferencesStatus status;
  std::unordered_set<std::string> changedKeys;
  bool everyKey = false;
};

struct PendingMutation {
  std::string key;
  std::any value;
};

enum class LocalPreferenceWriteResult : std::int32_t {
  written = 0,   // stored, or the key already had that value
  rejected = 1,  // not ready, revision moved on, unbound or shut down
  failed = 2,    // unknown key, refused value, unreadable file or failed save
};

// One scope's stored content: version 1 and, per key, the value's compact JSON text.
struct StoredLocalPreferencesDocument {
  std::uint32_t schemaVersion = 1;
  std::unordered_map<std::string, std::string> entries;
  friend bool operator==(const StoredLocalPreferencesDocument&, const StoredLocalPreferencesDocument&) = default;
};

enum class LocalPreferencesLoadStatus : std::int32_t {
  Loaded = 0,       // the document is valid and attached
  Missing = 1,      // no usable document; start from defaults, a new file may be written
  Unavailable = 2,  // could not be read or must not be replaced; start from defaults, do not write
};

// Why a load was Unavailable. A transient failure (the file could not be examined, opened or read
// this time) is worth trying again; a refusal (reparse point on the way, newer schema, invalid key,
// no directory) will answer the same until something outside the application changes.
enum class LocalPreferencesUnavailableReason : std::int32_t { none = 0, transient = 1, refused = 2 };

struct LocalPreferencesLoadResult {
  LocalPreferencesLoadStatus status = LocalPreferencesLoadStatus::Missing;
  std::optional<StoredLocalPreferencesDocument> document;  // present exactly when Loaded
  LocalPreferencesUnavailableReason unavailableReason = LocalPreferencesUnavailableReason::none;
};

enum class LocalPreferencesSaveStatus : std::int32_t { Saved = 0, Failed = 1 };

struct LocalPreferencesSaveResult {
  LocalPreferencesSaveStatus status = LocalPreferencesSaveStatus::Failed;
};

}  // namespace murmurquill
