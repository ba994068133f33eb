/*
 * Moves a prepared version into the versions folder and deletes version and staging folders that
 * the activation state no longer needs. Activation first retires old versions, then renames the
 * prepared tree, commits the new state to disk, and finally tidies the staging folder. The
 * deletions of whole version and staging trees go through one checked routine that looks for links
 * and compares canonical parents. Activation throws when it cannot go on, while the clean-up
 * functions sort names into removed and deferred.
 */
#include "launcher/Update/VersionDirectories.h"

#include <stdexcept>
#include <system_error>

#include "launcher/Update/UpdateFeed.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;

namespace {

// True for a version the state still refers to, which must not be deleted. Retiring versions
// passes false for the candidate because it has already returned when one is set.
bool isOneOf(const std::string& name, const ActivationState& state, bool withCandidate) {
  return name == state.activeVersion || (state.lastKnownGoodVersion && name == *state.lastKnownGoodVersion) ||
         (state.pendingVersion && name == *state.pendingVersion) ||
         (withCandidate && state.candidateVersion && name == *state.candidateVersion);
}

std::optional<fs::path> canonicalOf(const fs::path& path) {
  std::error_code error;
  auto result = fs::canonical(path, error);
  if (error) return std::nullopt;
  return result;
}

// The walk does not visit the starting directory itself, so the caller checks that one first.
// Links to directories are listed but not entered.
bool treeWithoutLinks(const fs::path& directory) {
  std::error_code error;
  fs::recursive_directory_iterator walk(directory, fs::directory_options::none, error);
  if (error) return false;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error || !existsWithoutReparsePoint(walk->path())) return false;
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so this is
  // where such an error is noticed.
  return !error;
}

bool isRealDirectory(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A missing path is an ordinary false, but a status that cannot be read throws, so it is not
  // mistaken for absence.
  if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", path, error);
  return !error && fs::is_directory(status);
}

}  // namespace

bool existsWithoutReparsePoint(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return !error && fs::exists(status) && !fs::is_symlink(status);
}

std::optional<fs::path> preparedPayloadDirectory(const fs::path& root, const std::string& version) {
  // The text becomes a path component, so it has to parse as a version before a path is built from
  // it.
  if (!parseSemanticVersion(version)) throw std::runtime_error("Invalid prepared version");
  if (const fs::path staged = root / "staging" / version / "extracted"; isRealDirectory(staged)) return staged;
  if (const fs::path installed = root / "versions" / version; isRealDirectory(installed)) return installed;
  return std::nullopt;
}

bool removeCheckedDirectory(const fs::path& root, const fs::path& expectedParent, const fs::path& directory) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(directory, error))) return !error || error == std::errc::no_such_file_or_directory;
  // Every step from the root down to the directory must be a real directory.
  const fs::path relative = directory.lexically_relative(root);
  // A directory outside the root gives a path that starts with "..", or an empty one when the two
  // have no common base.
  if (relative.empty() || *relative.begin() == "..") return false;
  fs::path step = root;
  if (!existsWithoutReparsePoint(root)) return false;
  // For root/staging/2.0.0 this checks staging, then 2.0.0. The canonical comparison below could
  // not replace it: if staging were a link, both parents would resolve through it and still be
  // equal.
  for (const auto& part : relative) {
    step /= part;
    if (!existsWithoutReparsePoint(step)) return false;
  }
  const auto canonicalParent = canonicalOf(directory.parent_path());
  const auto canonicalExpected = canonicalOf(expectedParent);
  if (!canonicalParent || !canonicalExpected || *canonicalParent != *canonicalExpected) return false;
  if (!isRealDirectory(directory) || !treeWithoutLinks(directory)) return false;
  // A deletion that fails part way may already have removed some of the tree; false then means
  // that a later try is needed.
  fs::remove_all(directory, error);
  return !error;
}

void activatePreparedUpdate(const fs::path& root, ActivationState& state) {
  if (!state.pendingVersion || *state.pendingVersion == state.activeVersion) {
    throw std::runtime_error("No prepared update is available");
  }
  const std::string pending = *state.pendingVersion;
  const auto prepared = preparedPayloadDirectory(root, pending);
  if (!prepared) throw std::runtime_error("Prepared update files are missing");
  // Climbs from the prepared folder to the root, for example extracted, 2.0.0, staging. A step
  // that is its own parent is the top of the file system, and stopping there prevents an endless
  // loop.
  for (fs::path step = *prepared;; step = step.parent_path()) {
    if (step == root) break;
    if (!existsWithoutReparsePoint(step) || step == step.parent_path()) {
      throw std::runtime_error("Prepared update directory is unsafe");
    }
  }
  if (!existsWithoutReparsePoint(root) || !existsWithoutReparsePoint(root / "versions")) {
    throw std::runtime_error("Installation directory is unsafe");
  }
  // A copy without the rollback makes the clean-up treat that version as retired too. With 2.0.0
  // active, 1.0.0 as rollback and 3.0.0 pending, 1.0.0 goes and the caller's state stays
  // unchanged.
  ActivationState withoutRollback = state;
  withoutRollback.lastKnownGoodVersion.reset();
  if (!removeRetiredAppVersions(root, withoutRollback).deferred.empty()) {
    throw std::runtime_error("Old version cleanup must be retried");
  }
  // The clean-up returns an empty result while a candidate is set or the active version has no
  // healthy marker, so a third version still present here means that the active one is
  // unconfirmed.
  for (const auto& entry : fs::directory_iterator(root / "versions")) {
    const std::string name = entry.path().filename().string();
    if (parseSemanticVersion(name) && name != state.activeVersion && name != pending) {
      throw std::runtime_error("Current App health must be confirmed before retiring its rollback");
    }
  }
  ActivationState next = state;
  next.lastKnownGoodVersion = state.activeVersion;
  next.activeVersion = pending;
  next.candidateVersion = pending;
  next.pendingVersion.reset();
  next.pendingReleaseChannel.reset();
  const fs::path target = root / "versions" / pending;
  // False when the payload was found under versions already; then there is nothing to rename or
  // undo.
  const bool moved = *prepared != target;
  if (moved) {
    std::error_code error;
    fs::rename(*prepared, target, error);
    if (error) throw fs::filesystem_error("rename", *prepared, target, error);
  }
  try {
    // Committed after the rename, so the state on disk does not name a folder that is not there
    // yet. If this fails the tree moves back, which needs its staging folder, so that is tidied
    // only afterwards.
    commitActivationStateWithBackup(root / "state" / "activation.json", next);
  } catch (...) {
    if (moved) {
      std::error_code ignored;
      fs::rename(target, *prepared, ignored);
    }
    throw;
  }
  state = next;
  // What staging held for this version (an emptied folder, a kept payload or setup program) has
  // served its purpose; an empty staging folder goes with it. A leftover that cannot be removed
  // safely stays for the clean-up of superseded updates.
  if (moved && prepared->parent_path().parent_path() == root / "staging") {
    (void)removeCheckedDirectory(root, root / "staging", prepared->parent_path());
    std::error_code ignored;
    if (isRealDirectory(root / "staging") && fs::is_empty(root / "staging", ignored)) {
      fs::remove(root / "staging", ignored);
    }
  }
}

CleanupResult removeRetiredAppVersions(const fs::path& root, const ActivationState& state) {
  CleanupResult result;
  // An empty result therefore does not prove that no old versions are left.
  if (state.candidateVersion || !parseSemanticVersion(state.activeVersion) || !existsWithoutReparsePoint(root) ||
      !existsWithoutReparsePoint(root / "versions") ||
      !existsWithoutReparsePoint(root / "versions" / state.activeVersion) ||
      !existsWithoutReparsePoint(root / "versions" / state.activeVersion / "healthy.marker")) {
    return result;
  }
  const auto canonicalRoot = canonicalOf(root);
  if (!canonicalRoot) return result;
  const auto versions = canonicalOf(root / "versions");
  if (!versions || versions->parent_path() != *canonicalRoot) {
    result.deferred.push_back("versions");
    return result;
  }
  std::error_code error;
  fs::directory_iterator list(*versions, error);
  if (error) return result;
  for (const auto& entry : list) {
    const std::string name = entry.path().filename().string();
    if (!parseSemanticVersion(name) || isOneOf(name, state, false)) continue;
    try {
      if (removeCheckedDirectory(*canonicalRoot, *versions, entry.path()) && !fs::exists(entry.path())) {
        result.removed.push_back(name);
      } else {
        result.deferred.push_back(name);
      }
    } catch (const std::exception&) {
      // One folder that fails is deferred, and the loop goes on with the rest.
      result.deferred.push_back(name);
    }
  }
  return result;
}

CleanupResult removeSupersededStagedUpdates(const fs::path& root, const ActivationState& state,
                                            const std::string& keepVersion) {
  CleanupResult result;
  const auto keep = parseSemanticVersion(keepVersion);
  if (!keep || !existsWithoutReparsePoint(root) || !existsWithoutReparsePoint(root / "staging")) return result;
  std::error_code error;
  fs::directory_iterator list(root / "staging", error);
  if (error) return result;
  for (const auto& entry : list) {
    const std::string name = entry.path().filename().string();
    const auto version = parseSemanticVersion(name);
    // Strictly older only. With 2.0.0 kept and 1.5.0 pending, 1.9.0 goes while 1.5.0, 2.0.0 and
    // 2.1.0 stay.
    if (!version || !(*version < *keep) || isOneOf(name, state, true)) continue;
    (removeStagedUpdate(root, state, name) ? result.removed : result.deferred).push_back(name);
  }
  return result;
}

bool removeStagedUpdate(const fs::path& root, const ActivationState& state, const std::string& version) {
  // Checked before the folder is looked up, so a version still in use gives false even without a
  // staging folder, while an unused one without a folder gives true.
  if (!parseSemanticVersion(version) || isOneOf(version, state, true)) return false;
  try {
    const fs::path directory = root / "staging" / version;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(directory, error))) return true;
    const auto canonicalRoot = canonicalOf(root);
    const auto staging = canonicalOf(root / "staging");
    if (!canonicalRoot || !staging || staging->parent_path() != *canonicalRoot) return false;
    return removeCheckedDirectory(root, root / "staging", directory);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace murmurquill::launcher
