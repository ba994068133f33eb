#pragma once
// What lies on disk and what runs after an installation: the registered install location, the
// check that a complete, genuine installation stands behind a launcher path, and one probe of
// whether the application of an expected version runs and is ready.
//
// 1. Nothing here throws; every error is "not valid" or "not ready".
// 2. Every state file is read whole with a limit: "activation.json" and "recovery.json" 65,536
//    bytes, "launcher-version.json" 65,536 bytes (another program writes it; a larger file is
//    not ready).
// 3. Layout: <dir>/MurmurQuill.exe (launcher), <dir>/state/activation.json, <dir>/state/recovery.json,
//    <dir>/launcher-version.json, <dir>/versions/<V>/app/MurmurQuill.exe (application of V).
// 4. The signer checks compare against the running program unless `hostExecutable` names another
//    (tests, and the stand-in setup, sign both with one test authority).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/ProcessInfo.h"

namespace murmurquill::platform::registry {
class RegistryHive;
}

namespace murmurquill::installer {

inline constexpr std::string_view kInstallRegistryKey = "Software\\7a3e51d2-90bf-5c14-a86e-2f0b9c47d315";
inline constexpr std::string_view kLauncherFileName = "MurmurQuill.exe";
inline constexpr std::size_t kActivationFileLimit = 65536;
inline constexpr std::size_t kRecoveryFileLimit = 65536;
inline constexpr std::size_t kLauncherVersionFileLimit = 65536;
inline constexpr std::string_view kRuntimeJobPrefix = "Local\\MurmurQuill.Runtime.";

// Three dot-separated decimal numbers of one to nine digits without leading zeros.
bool isSemanticVersion(std::string_view text);

// The registered launcher ("InstallLocation" joined with the launcher's name), or empty when no
// absolute location is registered.
std::filesystem::path readInstallLocation(const platform::registry::RegistryHive& hive);

std::filesystem::path applicationExecutableOf(const std::filesystem::path& installDirectory, std::string_view version);

struct InstallationTrust {
  std::filesystem::path hostExecutable;  // empty: the running program
};

// A complete, genuinely signed installation behind `launcherPath`, and, when `expectedVersion` is
// not empty, that version active.
bool isInstalledStateValid(const std::filesystem::path& launcherPath, std::string_view expectedVersion,
                           const InstallationTrust& trust = {});

// The active version of "state/activation.json" under `installDirectory`; nullopt when it does
// not read.
std::optional<std::string> readActiveVersion(const std::filesystem::path& installDirectory);

// Finds the first visible, unowned, titled top-level window of a process running `executable`.
// This desktop has no such windows to enumerate: the default answers none, and launchers of
// protocol 3 and later report readiness through the recovery file instead.
using ApplicationWindowFinder =
    std::function<std::optional<platform::process::ProcessId>(const std::filesystem::path&)>;

// One probe: the application of `expectedVersion` runs and is ready. `processId`, when given, is
// set to 0 first and to the application's id when the probe learns it.
bool probeLaunchReadiness(const std::filesystem::path& installDirectory, std::string_view expectedVersion,
                          std::uint32_t* processId, const ApplicationWindowFinder& findWindow = {});

// The process runs (has not ended) and its image is `executable`.
bool isRunningImage(platform::process::ProcessId pid, const std::filesystem::path& executable);

}  // namespace murmurquill::installer
