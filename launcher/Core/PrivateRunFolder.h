#pragma once
// Folders of this user's alone for the program copies the launcher starts (the self-upgrade's
// setup program, the update progress window): nobody else can swap a copy between its check and
// its start, and a temporary folder mounted without execution rights is not used.
//
// 1. `privateRunBase` is the given folder when set (tests), else "MurmurQuill/Temp" in the user's
//    local data folder (beside the installation, never inside it).
// 2. `createPrivateRunFolder` makes `base/<area>` (each new folder 0700), refuses it when it is a
//    link or another user's ("Program copy folder is not private"), tightens it to 0700 when it is
//    ours, then creates `base/<area>/<32 random hex digits>` with mode 0700 in the one call that
//    makes it (a name that already exists is never reused). Throws std::runtime_error or a
//    filesystem error naming the step.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace murmurquill::launcher {

// 3. `removeStalePrivateRunFolders` removes the folders of `base/<area>` that were last changed
//    more than `age` ago (of a launcher killed while its copy ran, or a setup program that has
//    ended); a younger one may belong to a start in progress and stays. Links are removed, never
//    followed; an area left empty goes too. Nothing is reported: a folder that cannot go now is
//    tried again at the next start.
std::filesystem::path privateRunBase(const std::filesystem::path& configured);
std::filesystem::path createPrivateRunFolder(const std::filesystem::path& base, std::string_view area);
void removeStalePrivateRunFolders(const std::filesystem::path& base, std::string_view area,
                                  std::chrono::seconds age) noexcept;

}  // namespace murmurquill::launcher
