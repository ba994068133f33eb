#pragma once
// The installation step of a launcher self-upgrade: the hand-off the launcher left in the
// installation's "state" folder, the checks of the setup program and of the staged payload, the
// setup's maintenance command line and the judgement of the install record it writes.
//
// 1. The hand-off is "state/launcher-maintenance.json", or, when that name does not exist, the
//    same name with ".consumed" (the launcher renames it once it has taken it). It is read whole,
//    at most 1,048,576 bytes, as strict JSON (no comments): an object with a text "environment"
//    that is, as a whole, an update feed of that environment for "x64" with exactly one release.
//    "relaunch" (boolean, absent: true) says whether the launcher starts the application again.
// 2. The setup program must carry our signer, a launcher version not below the release's minimum
//    and the hand-off's environment; the staged "staging/<version>/payload.zip" must still have
//    the release's size and digest. Failures throw std::runtime_error with the checks' messages.
// 3. The install is confirmed only by exit code 0, "result" exactly "success", a "directory" that
//    is the installation root itself and a valid installed state; a comparison the file system
//    cannot make throws std::system_error "equivalent".

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/Core/InstalledState.h"
#include "launcher/Update/UpdateFeed.h"

namespace murmurquill::installer {

inline constexpr std::uintmax_t kMaintenanceHandoffLimit = 1048576;
inline constexpr std::string_view kMaintenanceArchitecture = "x64";

struct MaintenanceHandoff {
  std::string environment;
  launcher::UpdateDescriptor release;
  bool relaunch = true;
};

// Throws std::runtime_error "maintenance_handoff_invalid" for a hand-off of the wrong size or
// content, std::filesystem::filesystem_error "exists" / "file_size" when it cannot be looked at,
// and the JSON reader's or the feed parser's error for malformed text.
MaintenanceHandoff readMaintenanceHandoff(const std::filesystem::path& installRoot);

// `setupBytes`: the setup program as read through the descriptor that then runs it.
void verifyMaintenanceInstaller(std::span<const std::uint8_t> setupBytes, const launcher::UpdateDescriptor& release,
                                std::string_view environment, const InstallationTrust& trust);
void verifyCachedPayload(const std::filesystem::path& installRoot, const launcher::UpdateDescriptor& release);

// The setup's arguments, each one argument: "/S", "/murmurquillBootstrapper=1",
// "/murmurquillLauncherMaintenance=1", "/murmurquillInstallRecord=<record>",
// "/murmurquillWaitForAppPid=<n>", "/murmurquillWaitForLauncherPid=<n>" and "/D=<root>", last.
std::vector<std::string> maintenanceSetupArguments(const std::filesystem::path& record, std::uint32_t applicationPid,
                                                   std::uint32_t launcherPid, const std::filesystem::path& installRoot);

bool isMaintenanceInstallConfirmed(std::uint32_t exitCode, const std::filesystem::path& record,
                                   const std::filesystem::path& installRoot, const std::filesystem::path& launcherPath,
                                   const InstallationTrust& trust);

}  // namespace murmurquill::installer
