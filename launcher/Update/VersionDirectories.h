#pragma once
// The version and staging directories under the installation root, and the only ways they are
// moved or deleted: after proving the directory is a real one inside the root, with no link on
// the way or anywhere in its tree. A failed check defers the work and never raises.
//
// Layout: "versions/<v>/app/MurmurQuill.exe", "versions/<v>/healthy.marker",
// "staging/<v>/payload.zip" and "staging/<v>/extracted". Names that are not version texts are
// never touched.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/Core/ActivationState.h"

namespace murmurquill::launcher {

struct CleanupResult {
  std::vector<std::string> removed;
  std::vector<std::string> deferred;
};

// The path's own status is readable and it is not a link.
bool existsWithoutReparsePoint(const std::filesystem::path& path);
// staging/<v>/extracted, else versions/<v>, when that is a real directory. Throws "Invalid
// prepared version" for a bad version text.
std::optional<std::filesystem::path> preparedPayloadDirectory(const std::filesystem::path& root,
                                                              const std::string& version);
// Deletes `directory` recursively when it is a real directory whose canonical parent is
// `expectedParent` under `root`, with no link on the way from the root or in its tree. True when
// it is gone afterwards (also when it never existed); false when a check failed or the deletion
// did (the directory is left for a later try).
bool removeCheckedDirectory(const std::filesystem::path& root, const std::filesystem::path& expectedParent,
                            const std::filesystem::path& directory);
// Makes the pending version active as a candidate; see the activation rules in the .cpp.
void activatePreparedUpdate(const std::filesystem::path& root, ActivationState& state);
CleanupResult removeRetiredAppVersions(const std::filesystem::path& root, const ActivationState& state);
CleanupResult removeSupersededStagedUpdates(const std::filesystem::path& root, const ActivationState& state,
                                            const std::string& keepVersion);
bool removeStagedUpdate(const std::filesystem::path& root, const ActivationState& state, const std::string& version);

}  // namespace murmurquill::launcher
