#pragma once
// Which application version an installation runs, "state/activation.json", and its version
// grammar.
//
// 1. A version text is MAJOR.MINOR.PATCH, each 1 to 9 digits without a leading zero (0 alone is
//    fine). Valid texts compare equal exactly when they are the same string.
// 2. Reading accepts schema 1 and 2 and keeps schema 2 in memory; a schema-1 file loses its
//    pending update. Every version present must be valid, a candidate must be the active
//    version, and in schema 2 a pending version comes with its release channel ("stable" or
//    "beta") and only with it. Otherwise "Activation state is invalid"; a file that cannot be
//    opened is "Activation state is unavailable"; a missing or empty "activeVersion" is
//    "Missing string field: activeVersion" or "Empty string field: activeVersion"; JSON syntax
//    and type errors are the JSON library's.
// 3. A commit writes "<file>.new" (two-space indent, sorted keys, final line feed), flushes it,
//    reopens it and flushes it to the disk, copies the old file to "<file>.previous" when a
//    backup is kept, and moves the new file over the old one. At any moment the file is the old
//    or the new record, never a mix; a failed step removes the ".new" file where it can. The
//    outcome is what the file holds: once the move happened the commit succeeded, even when the
//    folder sync after it failed (the move may then not survive a power cut, which leaves the
//    old record, as a failed commit does).
// 4. `loadActivationStateWithRecovery`: a file that does not read is replaced by its
//    ".previous" copy, committed without a backup so the damaged file never overwrites the good
//    copy (its bytes are kept as "<file>.damaged"); when that fails too, the first error is
//    thrown.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::launcher {

bool isValidVersionText(std::string_view text);

struct ActivationState {
  std::uint32_t schemaVersion = 2;
  std::string activeVersion;
  std::optional<std::string> lastKnownGoodVersion;
  std::optional<std::string> pendingVersion;
  std::optional<std::string> pendingReleaseChannel;
  std::optional<std::string> candidateVersion;
  std::vector<std::string> badVersions;

  friend bool operator==(const ActivationState&, const ActivationState&) = default;
};

ActivationState parseActivationState(std::string_view text);
std::string serializeActivationState(const ActivationState& state);

ActivationState readActivationState(const std::filesystem::path& path);
void commitActivationState(const std::filesystem::path& path, const ActivationState& state, bool keepBackup);
inline void commitActivationStateWithBackup(const std::filesystem::path& path, const ActivationState& state) {
  commitActivationState(path, state, true);
}
inline void commitActivationStateWithoutBackup(const std::filesystem::path& path, const ActivationState& state) {
  commitActivationState(path, state, false);
}

ActivationState loadActivationStateWithRecovery(const std::filesystem::path& path);

// A failed candidate: it is added to `badVersions` (once), so it is never offered again, and the
// last known good version becomes active again only when it was confirmed healthy: the root,
// "versions", its folder, its "app" folder, its "healthy.marker" and its "app/MurmurQuill.exe"
// exist and none is a link, and the last two are regular files. True when it was restored
// (candidate and pending update cleared), false when the candidate only was marked bad (it stays
// active and candidate). The new state is committed with its backup and replaces `state`. Throws
// "No failed candidate to restore" without a candidate that is the active version, and the
// commit's errors (the caller's state is then unchanged).
bool restoreLastKnownGoodVersion(const std::filesystem::path& root, ActivationState& state);

// Writes "healthy\n" durably into versions/<version>/healthy.marker, up to three attempts (a
// full disk or a busy file may pass); the last attempt's error when none succeeded, else 0.
std::uint32_t writeHealthyMarker(const std::filesystem::path& root, const std::string& version);

}  // namespace murmurquill::launcher
