#include "App/NativeShell/Launcher/LauncherHandOff.h"

#include <cctype>
#include <limits>
#include <stdexcept>

#include "platform/core/Environment.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace fs = std::filesystem;

namespace {

std::string variable(std::string_view name) {
  auto read = platform::readEnvironmentVariable(name, launcherVariableBuffer);
  if (read.error == platform::win32::insufficientBuffer) throw std::invalid_argument("Invalid Launcher environment");
  return read.error == platform::win32::success ? read.value : std::string();
}

// A hand-off value that is not UTF-8 makes the connection unusable, as any other malformed value.
std::u16string handOffText(const std::string& text) {
  std::optional<std::u16string> converted = platform::utf8ToUtf16(text);
  if (!converted) throw std::invalid_argument("Invalid native Launcher connection");
  return std::move(*converted);
}

}  // namespace

std::optional<fs::path> installationRootOf(const fs::path& image) {
  if (!image.is_absolute()) return std::nullopt;
  const fs::path app = image.parent_path();
  const fs::path version = app.parent_path();
  const fs::path versions = version.parent_path();
  if (app.filename() != "app" || version.filename().empty() || version.filename() == "." ||
      version.filename() == ".." || versions.filename() != "versions") {
    return std::nullopt;
  }
  const fs::path root = versions.parent_path();
  // A drive's or the file system's root holds no installation.
  if (!root.has_relative_path()) return std::nullopt;
  return root;
}

std::optional<LauncherHandOff> readLauncherHandOff(const fs::path& image) {
  LauncherHandOff h;
  h.pipeName = variable("MURMURQUILL_LAUNCHER_PIPE");
  if (h.pipeName.empty()) return std::nullopt;
  auto root = installationRootOf(image);
  if (!root) return std::nullopt;
  h.installationRoot = *root;
  h.recoveryLaunch = variable("MURMURQUILL_RECOVERY_LAUNCH") == "1";
  h.runtimeJobName = variable("MURMURQUILL_RUNTIME_JOB");
  h.nonce = variable("MURMURQUILL_LAUNCHER_NONCE");
  h.launcherProcessId = variable("MURMURQUILL_LAUNCHER_PID");
  h.launcherCreationTime = variable("MURMURQUILL_LAUNCHER_CREATED");
  return h;
}

std::uint32_t parseLauncherProcessId(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
    throw std::invalid_argument("invalid stoul argument");
  }
  std::uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("stoul argument out of range");
  }
  return static_cast<std::uint32_t>(value);
}

LauncherEnvironment launcherEnvironmentOf(const LauncherHandOff& h, std::string backendEnvironment) {
  LauncherEnvironment e;
  e.pipeName = handOffText(h.pipeName);
  e.nonce = handOffText(h.nonce);
  e.runtimeJobName = handOffText(h.runtimeJobName);
  e.launcherExecutable = h.launcherExecutable();
  e.launcherProcessId = parseLauncherProcessId(h.launcherProcessId);
  e.backendEnvironment = std::move(backendEnvironment);
  e.launcherCreationTime = h.launcherCreationTime;
  return e;
}

}  // namespace murmurquill
