#pragma once
// The launcher's hand-off as the application reads it from its environment, and the installation
// layout seen from the running image.
//
// 1. Without MURMURQUILL_LAUNCHER_PIPE there is no hand-off, whatever else is set.
// 2. The installation root is three folders above the image, but only when the image lies in
//    <root>/versions/<version>/app: an image elsewhere would put the launcher and the recovery
//    record outside any installation, so such a start counts as having no hand-off.
// 3. Every variable is read into 32768 UTF-16 units; a longer one throws std::invalid_argument
//    "Invalid Launcher environment". Missing and empty read as empty.
// 4. Only the exact text "1" in MURMURQUILL_RECOVERY_LAUNCH marks a recovery start.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

// The size, in UTF-16 units, every launcher variable is read into (point 3 above); the process
// entry reads the launcher's other variables into the same size.
inline constexpr std::size_t launcherVariableBuffer = 32768;

struct LauncherEnvironment {
  std::u16string pipeName;
  std::u16string nonce;
  std::u16string runtimeJobName;
  std::filesystem::path launcherExecutable;
  std::uint32_t launcherProcessId = 0;
  std::string backendEnvironment;
  std::string launcherCreationTime;
};

struct LauncherHandOff {
  std::filesystem::path installationRoot;
  bool recoveryLaunch = false;
  std::string runtimeJobName;  // also the recovery record's run identity
  std::string pipeName;
  std::string nonce;
  std::string launcherProcessId;  // unparsed
  std::string launcherCreationTime;

  std::filesystem::path recoveryRecordPath() const { return installationRoot / "state" / "main-recovery.json"; }
  std::filesystem::path launcherExecutable() const { return installationRoot / "MurmurQuill.exe"; }
};

// <root> for an image at <root>/versions/<version>/app/<image>; nullopt otherwise.
std::optional<std::filesystem::path> installationRootOf(const std::filesystem::path& image);

std::optional<LauncherHandOff> readLauncherHandOff(const std::filesystem::path& image);

// The standard unsigned conversion: leading blanks and digits up to the first other character
// ("12ab" is 12). Throws std::invalid_argument "invalid stoul argument" when no digit starts the
// text and std::out_of_range "stoul argument out of range" above 32 bits.
std::uint32_t parseLauncherProcessId(std::string_view text);

// The record handed to the launcher link. Throws as `parseLauncherProcessId`.
LauncherEnvironment launcherEnvironmentOf(const LauncherHandOff& handOff, std::string backendEnvironment);

}  // namespace murmurquill
