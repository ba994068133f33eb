#pragma once
// Per-user folders under the names the system's callers use.
//
// roamingAppData → $XDG_CONFIG_HOME, else $HOME/.config
// localAppData   → $XDG_DATA_HOME, else $HOME/.local/share
// userRuntime    → $XDG_RUNTIME_DIR, else the system temp folder plus "murmurquill-<uid>"
//                  (a folder for lock files and named objects of this user; created 0700)
// An environment value that is empty or not absolute is ignored, as the XDG rules say; tests
// point the folders at temp dirs by setting these variables (see ScopedEnvironmentVariable).
// Resolving creates nothing, except the fallback runtime folder, which must exist to be safe.

#include <filesystem>
#include <optional>

namespace murmurquill::platform {

enum class KnownFolder { roamingAppData, localAppData, userRuntime };

// Empty when the folder cannot be resolved (no usable variable and no home folder).
std::optional<std::filesystem::path> knownFolderPath(KnownFolder folder);

}  // namespace murmurquill::platform
