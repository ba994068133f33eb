#include "launcher/Update/LauncherMaintenance.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "launcher/Core/LauncherNames.h"
#include "launcher/Core/PrivateRunFolder.h"
#include "launcher/Update/LauncherHandoff.h"
#include "launcher/Update/PayloadVerification.h"
#include "launcher/Update/UpdateTransfer.h"
#include "platform/core/Utf.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/process/ChildProcess.h"
#include "platform/sync/NamedSignalEvent.h"

namespace murmurquill::launcher {

namespace {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;

std::string registryGuid() {
  std::string hex = randomHexToken();
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12) + "}";
}

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

fs::path weaklyCanonical(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::weakly_canonical(path, error);
  if (error) throw fs::filesystem_error("weakly_canonical", path, error);
  return out;
}

}  // namespace

std::string maintenanceInstallerUrl(std::string_view environment, const MaintenanceDownloadHosts& hosts) {
  if (environment == "prod") return "https://" + hosts.production + "/windows-launcher-prod-x64/MurmurQuill-Setup.exe";
  if (environment == "dev") return "https://" + hosts.development + "/windows-launcher-dev-x64/MurmurQuill-Setup.exe";
  throw std::runtime_error("Invalid installer environment");
}

namespace {

std::string versionStringOf(const std::optional<crypto::VersionBlock>& block, std::string_view key) {
  if (!block) throw std::runtime_error("Installer maintenance metadata is missing");
  for (const auto& table : block->stringTables) {
    if (table.language != 0x0409) continue;
    for (const auto& [name, value] : table.entries) {
      if (name == key && !value.empty()) return value;
    }
  }
  throw std::runtime_error("Installer maintenance metadata is invalid");
}

std::optional<crypto::VersionBlock> versionBlockOf(std::span<const std::uint8_t> bytes) {
  const auto note = crypto::findVersionNote(bytes);
  if (!note) return std::nullopt;
  return crypto::parseVersionBlock(*note);
}

bool declaresMaintenanceUi(std::span<const std::uint8_t> bytes) {
  try {
    return versionStringOf(versionBlockOf(bytes), "MurmurQuillMaintenanceUiVersion") == "1";
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

std::string readInstallerVersionString(const fs::path& file, std::string_view key) {
  return versionStringOf(crypto::readVersionBlock(file), key);
}

void verifyMaintenanceInstallerBytes(std::span<const std::uint8_t> bytes, const UpdateDescriptor& release,
                                     std::string_view environment, const fs::path& hostExecutable) {
  crypto::verifyLauncherSignature(bytes, hostExecutable);
  const auto block = versionBlockOf(bytes);
  const auto installs = parseSemanticVersion(versionStringOf(block, "MurmurQuillLauncherVersion"));
  const auto minimum = parseSemanticVersion(release.minimumLauncherVersion);
  const std::string installerEnvironment = versionStringOf(block, "MurmurQuillLauncherEnvironment");
  if (!installs || !minimum || *installs < *minimum || installerEnvironment != environment) {
    throw std::runtime_error("Maintenance installer has the wrong environment or an older Launcher");
  }
}

void verifyMaintenanceInstaller(const fs::path& file, const UpdateDescriptor& release, std::string_view environment,
                                const fs::path& hostExecutable) {
  const auto bytes = crypto::readArtifactBytes(file);
  if (!bytes) crypto::verifyAuthenticodeTrust(file);  // throws the trust check's "unreadable"
  verifyMaintenanceInstallerBytes(bytes.value_or(std::vector<std::uint8_t>()), release, environment, hostExecutable);
}

void verifyStagedInstaller(const fs::path& installationRoot, const UpdateDescriptor& release,
                           std::string_view environment, const fs::path& hostExecutable) {
  verifyMaintenanceInstaller(installationRoot / "staging" / release.version / maintenanceInstallerName, release,
                             environment, hostExecutable);
}

void prepareInstaller(const fs::path& installationRoot, const UpdateDescriptor& release, std::string_view environment,
                      const MaintenanceDownloadHosts& hosts, const fs::path& hostExecutable, std::stop_token stop) {
  if (!parseSemanticVersion(release.version)) throw std::runtime_error("Invalid cached update version");
  const fs::path target = installationRoot / "staging" / release.version / maintenanceInstallerName;
  const std::string url = maintenanceInstallerUrl(environment, hosts);
  downloadUpdateFile(
      platform::utf8ToUtf16OrThrow(url), target, maintenanceInstallerLimit, [](std::uint64_t, std::uint64_t) {}, stop,
      false, 5000, nullptr, 5000);
  if (stop.stop_requested()) throw std::runtime_error("Update cancelled");
  verifyStagedInstaller(installationRoot, release, environment, hostExecutable);
}

bool supportsMaintenanceUi(const fs::path& file) {
  const auto bytes = crypto::readArtifactBytes(file);
  return bytes && declaresMaintenanceUi(*bytes);
}

ExecutionCopy prepareExecutionCopy(const fs::path& installationRoot, const fs::path& stagedInstaller,
                                   const fs::path& temporaryRoot, const UpdateDescriptor& release,
                                   std::string_view environment, const fs::path& hostExecutable) {
  if (!parseSemanticVersion(release.version)) throw std::runtime_error("Invalid cached update version");
  const fs::path base = privateRunBase(temporaryRoot);
  // The copy that runs replaces the installation's files: it must not live among them.
  const std::string root = lowerAscii((weaklyCanonical(installationRoot) / "").string());
  const std::string copy = lowerAscii((weaklyCanonical(base) / maintenanceFolderName).string());
  if (copy.size() >= root.size() && copy.compare(0, root.size(), root) == 0) {
    throw std::runtime_error("Installer execution directory must be outside the installation");
  }
  const fs::path directory = createPrivateRunFolder(base, maintenanceFolderName);
  const fs::path target = directory / maintenanceInstallerName;
  try {
    std::error_code error;
    if (!fs::copy_file(stagedInstaller, target, fs::copy_options::none, error) || error) {
      throw fs::filesystem_error("copy_file", stagedInstaller, target, error);
    }
    // A downloaded file is not yet a program here: the copy becomes one, for this user only.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                    fs::perm_options::replace, error);
    if (error) throw fs::filesystem_error("permissions", target, error);
    // The file is opened once: its bytes are checked through that descriptor and the same
    // descriptor is what starts, so nothing put at the path afterwards can run.
    int openError = 0;
    auto opened = platform::process::OpenedExecutable::open(target, &openError);
    if (!opened) {
      throw fs::filesystem_error("open", target, std::error_code(openError, std::generic_category()));
    }
    const auto bytes = opened->readAll();
    if (!bytes) throw std::runtime_error("Unable to read the setup program copy");
    verifyMaintenanceInstallerBytes(*bytes, release, environment, hostExecutable);
    return ExecutionCopy{target, std::move(*opened), declaresMaintenanceUi(*bytes)};
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    throw;
  }
}

std::vector<std::string> maintenanceInstallerArguments(std::uint32_t applicationPid, std::uint32_t launcherPid,
                                                       const std::optional<std::string>& progressReadyEvent,
                                                       const fs::path& installationRoot) {
  std::vector<std::string> arguments = {"/S", "--force-run", "/murmurquillLauncherMaintenance=1",
                                        "/murmurquillWaitForAppPid=" + std::to_string(applicationPid),
                                        "/murmurquillWaitForLauncherPid=" + std::to_string(launcherPid)};
  if (progressReadyEvent) arguments.push_back("/murmurquillProgressReadyEvent=\"" + *progressReadyEvent + "\"");
  arguments.push_back("/D=" + installationRoot.string());
  return arguments;
}

std::vector<std::string> maintenanceEnvironmentRemovals(const std::vector<std::string>& environment) {
  std::vector<std::string> removals;
  for (const auto& entry : environment) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = entry.substr(0, equals);
    // The run's hand-off and an adoption's identity are this launcher's; a successor that found
    // them would take them for its own.
    if (name.starts_with("MURMURQUILL_ADOPT_") || name.starts_with("MURMURQUILL_LAUNCHER_") ||
        name == "MURMURQUILL_RUNTIME_JOB" || name == "MURMURQUILL_RECOVERY_LAUNCH") {
      removals.push_back(name);
    }
  }
  return removals;
}

std::vector<std::string> maintenanceEnvironmentRemovals() {
  const auto block = platform::process::currentEnvironmentBlock();
  if (!block) throw std::runtime_error("Unable to read installer environment");
  return maintenanceEnvironmentRemovals(*block);
}

void verifyCachedPayload(const fs::path& installationRoot, const UpdateDescriptor& release) {
  if (!parseSemanticVersion(release.version)) throw std::runtime_error("Invalid cached update version");
  const fs::path payload = installationRoot / "staging" / release.version / "payload.zip";
  std::error_code error;
  const auto size = fs::file_size(payload, error);
  if (error) throw fs::filesystem_error("file_size", payload, error);
  if (size != release.payloadSize || sha256File(payload, std::stop_token()) != release.payloadSha256) {
    throw std::runtime_error("Cached update payload has changed");
  }
}

std::uint32_t runMaintenanceInstaller(const MaintenanceRun& run) {
  const fs::path state = run.installationRoot / "state";
  writeLauncherHandoff(state, {run.release, run.environment, run.restartArguments, run.relaunch});
  try {
    const fs::path staged = run.installationRoot / "staging" / run.release.version / maintenanceInstallerName;
    std::optional<ExecutionCopy> copy;
    try {
      verifyCachedPayload(run.installationRoot, run.release);
      copy.emplace(prepareExecutionCopy(run.installationRoot, staged, run.temporaryRoot, run.release, run.environment,
                                        run.hostExecutable));
    } catch (const std::exception& e) {
      throw CachedUpdateError(e.what());
    }
    const fs::path copyFolder = copy->path.parent_path();
    // A setup program that shows its own progress tells the launcher once it is on screen.
    std::optional<std::string> eventName;
    platform::sync::NamedSignalEvent ready, go, cancel;
    if (copy->maintenanceUi) {
      eventName = maintenanceUiEventPrefix + registryGuid();
      std::vector<platform::sync::NamedSignalEventOpen> opened;
      for (const char* suffix : {"", ".go", ".cancel"}) {
        opened.push_back(platform::sync::NamedSignalEvent::create(*eventName + suffix));
        // A name someone else already holds could be set by them: only fresh events are ours.
        if (!opened.back().event.valid() || opened.back().alreadyExisted) {
          throw std::runtime_error("Unable to create maintenance UI events");
        }
      }
      ready = std::move(opened[0].event);
      go = std::move(opened[1].event);
      cancel = std::move(opened[2].event);
    }
    platform::process::ChildProcessOptions options;
    options.program = copy->path;
    options.executable = &copy->file;
    options.workingDirectory = copyFolder;
    options.arguments =
        maintenanceInstallerArguments(run.applicationPid, run.launcherPid, eventName, run.installationRoot);
    options.environmentRemovals = maintenanceEnvironmentRemovals();
    options.newSession = true;
    int error = 0;
    if (run.beforeStart) run.beforeStart(copy->path);
    auto child = platform::process::ChildProcess::start(options, &error);
    if (!child) {
      std::error_code ignored;
      fs::remove_all(copyFolder, ignored);
      throw std::runtime_error("Could not start maintenance installer; download setup manually and retry");
    }
    if (eventName) {
      const auto deadline = platform::steadyNow() + run.progressWindowWait;
      bool shown = ready.isSignalled();
      while (!shown && !child->waitFor(std::chrono::milliseconds(0)) && platform::steadyNow() < deadline) {
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(std::chrono::milliseconds(25), platform::waitSliceUntil(deadline)));
        shown = ready.isSignalled();
      }
      if (!shown) {
        cancel.set();
        throw std::runtime_error("Maintenance progress window did not become visible");
      }
      go.set();
    }
    return static_cast<std::uint32_t>(child->id());
  } catch (...) {
    // The setup program did not start: without the note the next start is an ordinary one, not
    // a wait for an upgrade that never comes.
    removeLauncherHandoff(state);
    throw;
  }
}

}  // namespace murmurquill::launcher
