/*
 * Reads the launcher's hand-off and makes the checks before and after one run of the setup. The
 * release and environment from readMaintenanceHandoff are what the two verify functions compare
 * against, one for the setup's bytes and one for the staged payload. maintenanceSetupArguments
 * then names a record file on the command line, and isMaintenanceInstallConfirmed reads that
 * record once the setup has exited. Nothing is kept between calls. A failed verification throws,
 * while an unconfirmed installation is normally a false result.
 */
#include "installer/Core/MaintenanceRun.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "installer/Core/ContextFiles.h"
#include "installer/Core/InstallerEvents.h"
#include "installer/Core/OnlineInstallationService.h"
#include "launcher/Update/PayloadVerification.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/fs/ProfileStrings.h"

namespace murmurquill::installer {
namespace fs = std::filesystem;

namespace {

// One error for a wrong size or shape. Text that isn't JSON and a refused feed throw their own
// exceptions instead.
[[noreturn]] void invalidHandoff() { throw std::runtime_error("maintenance_handoff_invalid"); }

fs::path handoffPath(const fs::path& installRoot) {
  const fs::path plain = installRoot / "state" / "launcher-maintenance.json";
  std::error_code ec;
  // Looks at the link itself and not its target, so a dangling link still counts as the plain
  // hand-off and fails later, without a silent switch to the consumed one. Errors other than a
  // missing file throw for the same reason.
  const auto status = fs::symlink_status(plain, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", plain, ec);
  if (fs::exists(status)) return plain;
  return fs::path(plain.string() + ".consumed");
}

}  // namespace

MaintenanceHandoff readMaintenanceHandoff(const fs::path& installRoot) {
  const fs::path file = handoffPath(installRoot);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) throw fs::filesystem_error("file_size", file, ec);
  if (size > kMaintenanceHandoffLimit) invalidHandoff();
  // Read within the limit once more: the file may have grown since its size was taken.
  const auto text = platform::fs::readProfileFile(file, kMaintenanceHandoffLimit);
  if (!text) invalidHandoff();
  // The last two arguments make malformed text throw and comments count as malformed.
  const auto document = nlohmann::json::parse(*text, nullptr, true, false);
  if (!document.is_object()) invalidHandoff();
  const auto environment = document.find("environment");
  if (environment == document.end() || !environment->is_string()) invalidHandoff();

  MaintenanceHandoff handoff;
  handoff.environment = environment->get<std::string>();
  // The environment comes from the document itself, so this doesn't decide whether it is the right
  // one; verifyMaintenanceInstaller compares it with the setup's.
  auto feed = launcher::parseUpdateFeed(document.dump(), handoff.environment, kMaintenanceArchitecture);
  if (feed.releases.size() != 1) invalidHandoff();
  handoff.release = std::move(feed.releases.front());
  // An absent field keeps the struct's default, but a present one must be a boolean: the text
  // "false" is refused, not converted.
  if (const auto relaunch = document.find("relaunch"); relaunch != document.end()) {
    if (!relaunch->is_boolean()) invalidHandoff();
    handoff.relaunch = relaunch->get<bool>();
  }
  return handoff;
}

void verifyMaintenanceInstaller(std::span<const std::uint8_t> setupBytes, const launcher::UpdateDescriptor& release,
                                std::string_view environment, const InstallationTrust& trust) {
  const fs::path host =
      trust.hostExecutable.empty() ? platform::crypto::resolveNativeHostExecutable() : trust.hostExecutable;
  // Comes first, so version details are taken only from bytes whose signature has passed.
  platform::crypto::verifyLauncherSignature(setupBytes, host);
  const auto note = platform::crypto::findVersionNote(setupBytes);
  const auto block = note ? platform::crypto::parseVersionBlock(*note) : std::nullopt;
  // Gives the first non-empty value for the key or throws, so a missing entry can't be taken for
  // an empty version or environment.
  const auto versionString = [&](std::string_view key) {
    if (block) {
      for (const auto& table : block->stringTables) {
        if (table.language != 0x0409) continue;
        for (const auto& [k, v] : table.entries) {
          if (k == key && !v.empty()) return v;
        }
      }
    }
    throw std::runtime_error("installer_metadata_missing");
  };
  const auto embedded = launcher::parseSemanticVersion(versionString("MurmurQuillLauncherVersion"));
  const auto minimum = launcher::parseSemanticVersion(release.minimumLauncherVersion);
  // With a minimum of 1.4.1, an embedded 1.4.0 is refused and 1.4.1 passes. A version that doesn't
  // parse is refused as well.
  if (!embedded || !minimum || *embedded < *minimum || versionString("MurmurQuillLauncherEnvironment") != environment) {
    throw std::runtime_error("Maintenance installer has the wrong environment or an older Launcher");
  }
}

void verifyCachedPayload(const fs::path& installRoot, const launcher::UpdateDescriptor& release) {
  // The version becomes a folder name on the next line, so text such as "../x" must be refused
  // before the path is built.
  if (!launcher::parseSemanticVersion(release.version)) throw std::runtime_error("Invalid cached update version");
  const fs::path payload = installRoot / "staging" / release.version / "payload.zip";
  std::error_code ec;
  const auto size = fs::file_size(payload, ec);
  if (ec) throw fs::filesystem_error("file_size", payload, ec);
  // The hash is computed only when the sizes agree.
  if (size != release.payloadSize || launcher::sha256File(payload, {}) != release.payloadSha256) {
    throw std::runtime_error("Cached update payload has changed");
  }
}

std::vector<std::string> maintenanceSetupArguments(const fs::path& record, std::uint32_t applicationPid,
                                                   std::uint32_t launcherPid, const fs::path& installRoot) {
  return {"/S",
          "/murmurquillBootstrapper=1",
          "/murmurquillLauncherMaintenance=1",
          "/murmurquillInstallRecord=" + record.string(),
          "/murmurquillWaitForAppPid=" + std::to_string(applicationPid),
          "/murmurquillWaitForLauncherPid=" + std::to_string(launcherPid),
          "/D=" + installRoot.string()};
}

bool isMaintenanceInstallConfirmed(std::uint32_t exitCode, const fs::path& record, const fs::path& installRoot,
                                   const fs::path& launcherPath, const InstallationTrust& trust) {
  const auto text = platform::fs::readProfileFile(record, kResultFileLimit);
  const std::string result = text ? platform::fs::profileString(*text, "installation", "result", "", 32) : "";
  const std::string directory = text ? platform::fs::profileString(*text, "installation", "directory", "", 32768) : "";
  // Decided before any path is compared, so a missing record, which leaves both texts empty, ends
  // here.
  if (exitCode != 0 || result != "success" || directory.empty()) return false;
  std::error_code ec;
  // Compares the folders themselves, so another spelling of the same path is accepted. A folder
  // that doesn't exist means not confirmed; other errors throw.
  const bool same = fs::equivalent(directory, installRoot, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw std::system_error(ec, "equivalent");
  return same && isInstalledStateValid(launcherPath, "", trust);
}

}  // namespace murmurquill::installer
