#pragma once
// The checks and the start of the full setup program that upgrades the launcher itself: where it
// is downloaded from, what its version resource must say, the signer it must share with the
// running launcher, the execution copy outside the installation, and the exact command line and
// environment it is started with.
//
// Contract:
// 1. `maintenanceInstallerUrl` is https on the environment's download host with the fixed path;
//    any environment but "prod" and "dev" throws "Invalid installer environment".
// 2. `readInstallerVersionString` reads only en-US (0x0409) string tables; a file without a
//    version resource throws "Installer maintenance metadata is missing", one whose en-US tables
//    lack a non-empty value throws "Installer maintenance metadata is invalid".
// 3. `verifyMaintenanceInstaller`: the signer rule of the running launcher first (its errors as
//    they are), then a launcher version not below the release's minimum and the same environment,
//    else "Maintenance installer has the wrong environment or an older Launcher".
// 4. `prepareExecutionCopy` copies into a private folder (`createPrivateRunFolder` under
//    "MurmurQuillMaintenance" of the private run base) only when that lies outside the
//    installation root (compared without regard to case), opens the copy once and checks the bytes
//    read through that descriptor; the copy that starts is that descriptor, in its folder. On a
//    failure the folder is removed again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/Update/UpdateFeed.h"
#include "platform/process/DetachedStart.h"

namespace murmurquill::launcher {

inline constexpr std::uint64_t maintenanceInstallerLimit = 512ull * 1024 * 1024;
inline constexpr char maintenanceInstallerName[] = "MurmurQuill-Setup.exe";
inline constexpr char maintenanceFolderName[] = "MurmurQuillMaintenance";
// The maintenance progress events: this name + a fresh {GUID} (the setup program sets it once its
// window shows), + ".go" (the launcher lets it go on) and + ".cancel" (the launcher gave up).
inline constexpr char maintenanceUiEventPrefix[] = "Local\\MurmurQuill.MaintenanceUi.";

struct MaintenanceDownloadHosts {
  std::string production;
  std::string development;
};

std::string maintenanceInstallerUrl(std::string_view environment, const MaintenanceDownloadHosts& hosts);

std::string readInstallerVersionString(const std::filesystem::path& file, std::string_view key);

// `hostExecutable`: the running launcher, whose signer the setup program must share.
void verifyMaintenanceInstaller(const std::filesystem::path& file, const UpdateDescriptor& release,
                                std::string_view environment, const std::filesystem::path& hostExecutable);

void verifyMaintenanceInstallerBytes(std::span<const std::uint8_t> bytes, const UpdateDescriptor& release,
                                     std::string_view environment, const std::filesystem::path& hostExecutable);

// "staging/<version>/MurmurQuill-Setup.exe" passes `verifyMaintenanceInstaller` (throws otherwise,
// also when it is missing).
void verifyStagedInstaller(const std::filesystem::path& installationRoot, const UpdateDescriptor& release,
                           std::string_view environment, const std::filesystem::path& hostExecutable);
// Downloads the environment's setup program (at most 512 MiB) into the release's staging folder
// and checks it; "Update cancelled" when `stop` ended the download.
void prepareInstaller(const std::filesystem::path& installationRoot, const UpdateDescriptor& release,
                      std::string_view environment, const MaintenanceDownloadHosts& hosts,
                      const std::filesystem::path& hostExecutable, std::stop_token stop);

// Whether the setup program drives the maintenance progress events ("MurmurQuillMaintenanceUiVersion" 1).
bool supportsMaintenanceUi(const std::filesystem::path& file);

struct ExecutionCopy {
  std::filesystem::path path;
  platform::process::OpenedExecutable file;  // the checked bytes' descriptor: what starts
  bool maintenanceUi = false;                // it drives the maintenance progress events
};
// `temporaryRoot`: the private run base (empty: the default, see PrivateRunFolder.h).
ExecutionCopy prepareExecutionCopy(const std::filesystem::path& installationRoot,
                                   const std::filesystem::path& stagedInstaller,
                                   const std::filesystem::path& temporaryRoot, const UpdateDescriptor& release,
                                   std::string_view environment, const std::filesystem::path& hostExecutable);

// The setup program's arguments after its path: silent, forced, in maintenance mode, waiting for
// both processes, with the progress event's name when it shows its own window, into `root`.
std::vector<std::string> maintenanceInstallerArguments(std::uint32_t applicationPid, std::uint32_t launcherPid,
                                                       const std::optional<std::string>& progressReadyEvent,
                                                       const std::filesystem::path& installationRoot);
// The launcher's own variables that must not reach the setup program (nor the launcher it
// starts): every "MURMURQUILL_ADOPT_*" and "MURMURQUILL_LAUNCHER_*", "MURMURQUILL_RUNTIME_JOB" and
// "MURMURQUILL_RECOVERY_LAUNCH" of the environment ("NAME=value" entries; names compared with
// their case). The other form reads this process's environment ("Unable to read installer
// environment" when it cannot).
std::vector<std::string> maintenanceEnvironmentRemovals(const std::vector<std::string>& environment);
std::vector<std::string> maintenanceEnvironmentRemovals();

// A check of what was staged before the upgrade failed; the message is the check's own.
class CachedUpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws "Cached update payload has changed" unless "staging/<version>/payload.zip" has the
// release's size and SHA-256.
void verifyCachedPayload(const std::filesystem::path& installationRoot, const UpdateDescriptor& release);

struct MaintenanceRun {
  std::filesystem::path installationRoot;
  std::filesystem::path temporaryRoot;
  std::filesystem::path hostExecutable;  // the running launcher
  std::string environment = "prod";
  UpdateDescriptor release;
  std::uint32_t applicationPid = 0;
  std::uint32_t launcherPid = 0;
  std::string restartArguments;
  bool relaunch = true;
  // How long a setup program with its own progress window may take to show it (platform clock).
  std::chrono::milliseconds progressWindowWait{15000};
  // Tests: runs between the copy's check and its start (with the copy's path).
  std::function<void(const std::filesystem::path&)> beforeStart;
};

// Leaves the handoff note for the successor, checks the staged payload and setup program, and
// starts the execution copy; returns the started process's id. A setup program that declares
// maintenance UI version "1" gets the name of three fresh events: once it sets the first, the
// launcher sets ".go"; when it ends first or the wait runs out, ".cancel" ("Maintenance progress
// window did not become visible"). When a step after the note fails
// the note is removed again, so the next start is an ordinary one (CachedUpdateError for a
// failed check of what was staged).
std::uint32_t runMaintenanceInstaller(const MaintenanceRun& run);

}  // namespace murmurquill::launcher
