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
#include <vector>

namespace murmurquill::platform {

enum class KnownFolder { roamingAppData, localAppData, userRuntime };

// Empty when the folder cannot be resolved (no usable variable and no home folder).
std::optional<std::filesystem::path> knownFolderPath(KnownFolder folder);

// The application's folders (config, data, state, cache) are the user's alone, as a profile's
// AppData is: the roots it keeps them under, in the resolved known folders ("MurmurQuill" under
// roamingAppData and localAppData, "Murmur Quill" under localAppData).
std::vector<std::filesystem::path> applicationFolderRoots();

// Tightens an existing folder to 0700: only a real folder (not a link) this user owns. False
// when it is not one or could not be changed; a missing folder is left missing (true).
bool tightenPrivateFolder(const std::filesystem::path& folder) noexcept;

// At a process's start: from now on every file it creates is 0600 and every folder 0700 at most,
// whatever the umask it was started with (a library creating files by itself included), and the
// existing application folder roots are tightened.
void makeApplicationFilesPrivate();

}  // namespace murmurquill::platform
