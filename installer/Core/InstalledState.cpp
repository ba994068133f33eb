/*
 * Answers from disk, signatures and running processes whether an installation is genuine and
 * whether its application is up. Both questions start from the active version in the activation
 * record, which leads to the application's path. The first then verifies the launcher and the
 * application against a host program. The second picks its evidence by the launcher's protocol
 * number: a window, or the recovery record together with a runtime job. Nothing is cached, so each
 * call reads the files anew.
 */
#include "installer/Core/InstalledState.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/fs/File.h"
#include "installer/Core/InstallerCommandLine.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/process/JobObject.h"
#include "platform/registry/Registry.h"

namespace murmurquill::installer {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kJobListLimit = 1026;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The parser is told not to throw and not to accept comments, so broken JSON and JSON with
// comments come back as discarded. A missing file, an oversized one and a valid array all give
// nullopt as well.
std::optional<nlohmann::json> readJsonObject(const fs::path& file, std::size_t limit) {
  const auto text = platform::fs::readBoundedFile(file, limit);
  if (!text) return std::nullopt;
  auto document = nlohmann::json::parse(*text, nullptr, false, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

// Compares text only: "." and ".." are folded and ASCII case is ignored, but links are not
// resolved and other letters must match exactly.
bool sameImagePath(const fs::path& a, const fs::path& b) {
  const std::string x = a.lexically_normal().string();
  const std::string y = b.lexically_normal().string();
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(p) == lower(q);
  });
}

}  // namespace

// Reads one number per round. "01.2.3" fails on the leading zero, "1.2" ends with two parts, and
// "1.2.3." meets a dot after the third. A lone "0" passes.
bool isSemanticVersion(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    const std::size_t digits = i - start;
    if (digits == 0 || digits > 9 || (digits > 1 && text[start] == '0')) return false;
    ++parts;
    if (i == text.size()) return parts == 3;
    if (text[i] != '.' || parts == 3) return false;
    ++i;
  }
}

// The empty path for a missing or relative location can go straight to isInstalledStateValid,
// which refuses it.
fs::path readInstallLocation(const platform::registry::RegistryHive& hive) {
  std::string location;
  if (hive.getString(kInstallRegistryKey, "InstallLocation", location, 65536) != 0) return {};
  if (!isAbsoluteInstallerPath(location)) return {};
  return fs::path(location) / kLauncherFileName;
}

fs::path applicationExecutableOf(const fs::path& installDirectory, std::string_view version) {
  return installDirectory / "versions" / fs::path(std::string(version)) / "app" / "MurmurQuill.exe";
}

// The version is returned as written, without a check of its form; callers must check or compare
// it before they build a path from it.
std::optional<std::string> readActiveVersion(const fs::path& installDirectory) {
  const auto document = readJsonObject(installDirectory / "state" / "activation.json", kActivationFileLimit);
  if (!document) return std::nullopt;
  const auto schema = document->find("schemaVersion");
  const auto active = document->find("activeVersion");
  if (schema == document->end() || !schema->is_number() || *schema != 2) return std::nullopt;
  if (active == document->end() || !active->is_string()) return std::nullopt;
  return active->get<std::string>();
}

bool isInstalledStateValid(const fs::path& launcherPath, std::string_view expectedVersion,
                           const InstallationTrust& trust) {
  try {
    if (launcherPath.empty() || !isAbsoluteInstallerPath(launcherPath.string())) return false;
    const fs::path directory = launcherPath.parent_path();
    const auto active = readActiveVersion(directory);
    // Must come before the version is used as a folder name: only digits and dots get through, so
    // the path stays below "versions".
    if (!active || !isSemanticVersion(*active)) return false;
    if (!expectedVersion.empty() && *active != expectedVersion) return false;
    const fs::path application = applicationExecutableOf(directory, *active);
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a genuine application is refused here.
    const auto status = fs::symlink_status(application, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const fs::path host =
        trust.hostExecutable.empty() ? platform::crypto::resolveNativeHostExecutable() : trust.hostExecutable;
    const auto launcherBytes = platform::crypto::readArtifactBytes(launcherPath);
    if (!launcherBytes) return false;
    // Both verifications report a refusal by throwing, and the catch below turns that into false.
    // They come last, after the cheaper checks of text and paths. The application is also checked
    // against the active version, so a genuine file of another version does not pass.
    platform::crypto::verifyLauncherSignature(*launcherBytes, host);
    platform::crypto::verifyInstallerArtifact(application, *active, host);
    return true;
  } catch (...) {
    // Whatever stops the check, the installation counts as not verified.
    return false;
  }
}

// A number alone proves little, as the system can give the id of an ended process to another
// program; hence the comparison of the image.
bool isRunningImage(platform::process::ProcessId pid, const fs::path& executable) {
  if (pid == 0) return false;
  const auto image = platform::process::processImagePath(pid);
  return image && sameImagePath(*image, executable);
}

bool probeLaunchReadiness(const fs::path& installDirectory, std::string_view expectedVersion, std::uint32_t* processId,
                          const ApplicationWindowFinder& findWindow) {
  if (processId) *processId = 0;
  try {
    const auto active = readActiveVersion(installDirectory);
    // Unlike in isInstalledStateValid, an empty expected version does not mean "any" here.
    if (!active || *active != expectedVersion) return false;
    const auto launcherVersion = readJsonObject(installDirectory / "launcher-version.json", kLauncherVersionFileLimit);
    if (!launcherVersion) return false;
    // A missing field leaves 0 and so leads to the window check. A negative, fractional or text
    // value is refused instead of being read as an old protocol.
    std::uint64_t protocol = 0;
    if (const auto p = launcherVersion->find("protocolVersion"); p != launcherVersion->end()) {
      if (!p->is_number_unsigned()) return false;
      protocol = p->get<std::uint64_t>();
    }
    const fs::path application = applicationExecutableOf(installDirectory, expectedVersion);
    if (protocol < 3) {
      if (!findWindow) return false;
      const auto pid = findWindow(application);
      // The finder's answer is not taken on its word: the process must run the expected
      // application.
      if (!pid || *pid == 0 || !isRunningImage(*pid, application)) return false;
      if (processId) *processId = *pid;
      return true;
    }
    const auto recovery = readJsonObject(installDirectory / "state" / "recovery.json", kRecoveryFileLimit);
    if (!recovery) return false;
    // value() uses the default only for a missing key. A field of the wrong type throws, which the
    // catch below turns into "not ready".
    const auto ready = recovery->value("applicationReady", false);
    const auto intent = recovery->value("intent", std::string());
    if (!ready || intent != "running") return false;
    const auto run = recovery->find("runId");
    if (run == recovery->end() || !run->is_string()) return false;
    const std::string runId = run->get<std::string>();
    if (runId.size() < kRuntimeJobPrefix.size() || !runId.starts_with(kRuntimeJobPrefix)) return false;
    std::u16string jobName;
    for (const unsigned char c : runId) jobName.push_back(static_cast<char16_t>(c));
    auto job = platform::process::JobObject::openForQuery(jobName);
    if (!job) return false;
    if (const auto pidField = recovery->find("applicationPid"); pidField != recovery->end()) {
      if (!pidField->is_number()) return false;
      // The range is tested on the double, because converting one that does not fit the integer
      // type is undefined. The fraction is then dropped: 1234.75 becomes 1234.
      const double raw = pidField->get<double>();
      if (!(raw >= 0 && raw <= 4294967295.0)) return false;
      const auto pid = static_cast<platform::process::ProcessId>(std::trunc(raw));
      // Both are required: a process in the job may be another program, and the same program may
      // run outside the job.
      if (!job->contains(pid) || !isRunningImage(pid, application)) return false;
      if (processId) *processId = pid;
      return true;
    }
    // Without a recorded pid one job member running the application is enough. `processId` then
    // stays 0 although the answer is true.
    const auto members = job->members(kJobListLimit);
    if (!members) return false;
    return std::any_of(members->begin(), members->end(),
                       [&](platform::process::ProcessId pid) { return isRunningImage(pid, application); });
  } catch (...) {
    // A state that cannot be read is "not ready yet": the caller probes again.
    return false;
  }
}

}  // namespace murmurquill::installer
