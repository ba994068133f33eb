#pragma once
// One JSON file per account scope: <directory>/<64 hex>.json, UTF-8 without byte-order mark,
// at most 262,144 bytes, {"entries":{...},"schemaVersion":1} with two-space indentation and sorted
// keys, no duplicate key anywhere, nothing nested deeper than 16 containers.
//
// Durability: a save writes a new sibling "<file>.tmp.<pid>.<n>" (never reusing an existing name),
// flushes it and moves it over the file with write-through, so a crash or a second writer leaves
// either the old or the new document, never a mix. A temporary file orphaned by a crash between
// creation and move is never read; the store's first load removes those another process left
// (names "<64 hex>.json.tmp.<pid>.<n>" with a pid not this process's, and nothing else).
//
// Unreadable files are kept: when a save finds a file in place that does not hold a usable
// document (too large, byte-order mark, not bounded JSON, wrong shape), it first moves that file
// aside to "<file>.unreadable.<unix ms>.<pid>.<n>" and only then writes the new document. A file
// with a newer schema version is never replaced.
//
// Reparse points (symbolic links) as the folder, its parent or the file make the store refuse both
// reading and writing.
//
// Where it lives: the preferences service owns the store and calls it only on its store executor
// (a thread of its own in the application). The store holds no thread, lock or open file; `load`
// and `save` block their caller for the file system's time (a save until the new file is on the
// device). It is destroyed with the service's implementation: on the thread that destroys the
// service, or on the store executor when a load or save was still running there, once it ends.

#include "Services/Preferences/LocalPreferencesStore.h"

#include <filesystem>
#include <optional>
#include <string>

namespace murmurquill {

inline constexpr std::size_t maxLocalPreferencesFileBytes = 262144;

// LocalAppData, "Murmur Quill", "Preferences"; nothing when the folder cannot be resolved.
std::optional<std::filesystem::path> preferencesDirectory();

// SHA-256 of "murmurquill/local-preferences" NUL environment NUL accountId, as lowercase hex.
// Throws std::runtime_error "SHA-256 is unavailable" or "SHA-256 failed".
LocalPreferencesScopeKey localPreferencesFileStem(const AccountPreferenceScope& scope);

class JsonLocalPreferencesStore : public ILocalPreferencesStore {
 public:
  // An empty directory is allowed: every load is Unavailable and every save Failed.
  explicit JsonLocalPreferencesStore(std::filesystem::path directory);

  LocalPreferencesLoadResult load(const LocalPreferencesScopeKey& key) override;
  LocalPreferencesSaveResult save(const LocalPreferencesScopeKey& key,
                                  const StoredLocalPreferencesDocument& document) override;

  // directory / (key + ".json"); throws std::invalid_argument "Invalid local-preference scope key"
  // unless the key is 64 lowercase hexadecimal characters.
  std::filesystem::path filePath(const LocalPreferencesScopeKey& key) const;

 private:
  void removeOrphanedTemporaries();

  std::filesystem::path directory_;
  bool swept_ = false;  // loads and saves run on one executor
};

// Writes the bytes to a fresh sibling, flushes and moves it over the target. Exposed for tests.
LocalPreferencesSaveStatus writeFileAtomically(const std::filesystem::path& target, const std::string& bytes);

}  // namespace murmurquill
