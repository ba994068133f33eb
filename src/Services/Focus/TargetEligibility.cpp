#include "Services/Focus/TargetEligibility.h"

#include <array>

#include "Services/Focus/ProgramLists.h"
#include "Services/Focus/FieldWindow.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"

namespace murmurquill {
namespace {

constexpr std::size_t maxPropertyList = 4096;
constexpr std::size_t maxPropertyValue = 256;

bool hasToolStyle(WindowHandle window) {
  const std::uint64_t style = platform::uia::windowExtendedStyle(window);
  return (style & (platform::uia::wsExToolWindow | platform::uia::wsExNoActivate)) != 0;
}

}  // namespace

TargetWindowPolicy::TargetWindowPolicy(const std::set<std::string>& excludedExecutables) {
  for (const auto& entry : excludedExecutables) excluded_.insert(asciiLower(entry));
}

bool TargetWindowPolicy::allows(const WindowCandidate& candidate) const {
  if (candidate.processId == 0 || candidate.window == 0 || !candidate.visible || candidate.cloaked ||
      candidate.ownOrShell || candidate.lockOrCredential || candidate.executablePath.empty()) {
    return false;
  }
  const std::string path = asciiLower(candidate.executablePath);
  const auto separator = path.find_last_of("\\/");
  const std::string fileName = separator == std::string::npos ? path : path.substr(separator + 1);
  return excluded_.count(path) == 0 && excluded_.count(fileName) == 0;
}

bool isEligibleTargetWindow(WindowHandle window, const ApplicationIdentity& identity,
                            const std::set<std::string>& excludedExecutables, std::uint32_t extraOwnProcessId) {
  if (window == 0 || !platform::uia::isWindow(window)) return false;
  const bool ownProcess = identity.processId == platform::currentProcessId() ||
                          (extraOwnProcessId != 0 && identity.processId == extraOwnProcessId);
  const bool ownTool = ownProcess && hasToolStyle(window);
  const TargetWindowPolicy policy(excludedExecutables);
  WindowCandidate candidate;
  candidate.processId = identity.processId;
  candidate.window = window;
  candidate.executablePath = identity.normalizedExecutablePath;
  candidate.visible = platform::input::isWindowVisible(window);
  const auto cloaked = platform::uia::isWindowCloaked(window);
  candidate.cloaked = cloaked.value_or(false);
  candidate.ownOrShell = ownTool || isShellSurfaceWindow(window, identity.executablePath);
  candidate.lockOrCredential = isLockOrCredentialProcess(identity.executablePath, windowsDirectory());
  return policy.allows(candidate);
}

bool isOwnToolWindow(WindowHandle window, std::uint32_t ownProcessId) {
  if (!hasToolStyle(window)) return false;
  const std::uint32_t processId = windowOwnerProcess(window);
  const std::uint32_t current = platform::currentProcessId();
  const std::uint32_t own = ownProcessId != 0 ? ownProcessId : current;
  return processId != 0 && (processId == own || processId == current);
}

bool isShellSurfaceWindow(WindowHandle window, std::u16string_view executablePath) {
  if (window != 0 && (window == platform::uia::shellWindow() || window == platform::uia::desktopWindow())) return true;
  static constexpr std::array<std::u16string_view, 4> shellClasses = {u"Progman", u"WorkerW", u"Shell_TrayWnd",
                                                                      u"Shell_SecondaryTrayWnd"};
  const std::u16string className = platform::uia::windowClassName(window, 128);
  for (const auto name : shellClasses) {
    if (className == name) return true;
  }
  if (!executablePath.empty()) return isShellHostProcess(executablePath);
  return isShellHostProcess(imagePathForProcessId(windowOwnerProcess(window)));
}

// Where the Windows directory cannot be read, no path can be placed under it; the system's own
// processes are then recognised by name wherever they lie, so a credential prompt never becomes a
// dictation target for want of a folder name.
bool isShellHostProcess(std::u16string_view executablePath) {
  const std::u16string directory = windowsDirectory();
  if (!directory.empty() && !isPathUnderDirectory(executablePath, directory)) return false;
  const std::u16string name = lowercaseFileName(executablePath);
  return name == u"shellhost.exe" || name == u"shellexperiencehost.exe";
}

bool isLockOrCredentialProcess(std::u16string_view executablePath, std::u16string_view windowsDir) {
  if (!windowsDir.empty() && !isPathUnderDirectory(executablePath, windowsDir)) return false;
  const std::u16string name = lowercaseFileName(executablePath);
  return name == u"logonui.exe" || name == u"lockapp.exe" || name == u"credentialuibroker.exe" ||
         name == u"consent.exe";
}

bool isPathUnderDirectory(std::u16string_view path, std::u16string_view directory) {
  const std::u16string normalizedPath = normalizeWindowsPath(path);
  const std::u16string normalizedDirectory = normalizeWindowsPath(directory);
  if (normalizedDirectory.empty() || normalizedDirectory.size() >= normalizedPath.size()) return false;
  if (normalizedPath.compare(0, normalizedDirectory.size(), normalizedDirectory) != 0) return false;
  return normalizedPath[normalizedDirectory.size()] == u'\\';
}

std::u16string normalizeWindowsPath(std::u16string_view path) {
  std::u16string result;
  result.reserve(path.size());
  for (char16_t c : path) {
    if (c == u'/') {
      result.push_back(u'\\');
    } else if (c >= u'A' && c <= u'Z') {
      result.push_back(static_cast<char16_t>(c - u'A' + u'a'));
    } else {
      result.push_back(c);
    }
  }
  if (result.size() > 3 && result.compare(0, 4, u"\\\\?\\") == 0) result.erase(0, 4);
  while (result.size() > 3 && result.back() == u'\\') result.pop_back();
  return result;
}

std::u16string lowercaseFileName(std::u16string_view path) {
  std::u16string_view name = path;
  if (const auto separator = path.find_last_of(u"\\/"); separator != std::u16string_view::npos) {
    name = path.substr(separator + 1);
  } else if (path.size() >= 2 && path[1] == u':') {
    name = path.substr(2);
  }
  return asciiLower(name);
}

std::u16string windowsDirectory() {
  std::u16string directory = platform::uia::windowsDirectory();
  if (directory.empty() || directory.size() >= 32768) return {};
  return directory;
}

bool isPasswordManagerProcess(const ApplicationIdentity& identity) {
  return isPasswordManagerProgram(appIdentityKey(identity));
}

std::optional<std::u16string> findPropertyListValue(std::u16string_view list, std::u16string_view key) {
  if (list.size() > maxPropertyList) return std::nullopt;
  std::u16string keyBuffer;
  std::u16string valueBuffer;
  bool afterEquals = false;
  bool escaped = false;
  std::optional<std::u16string> found;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const bool virtualEnd = i == list.size();
    const char16_t unit = virtualEnd ? u';' : list[i];
    if (escaped) {
      (afterEquals ? valueBuffer : keyBuffer).push_back(unit);
      escaped = false;
      continue;
    }
    if (unit == u'\\' && !virtualEnd) {
      if (i + 1 == list.size()) return std::nullopt;  // a dangling escape makes the list malformed
      escaped = true;
      continue;
    }
    if (unit == u'=' && !afterEquals) {
      afterEquals = true;
      continue;
    }
    if (unit == u';') {
      if (afterEquals && keyBuffer == key) {
        if (found || valueBuffer.size() > maxPropertyValue) return std::nullopt;
        found = valueBuffer;
      }
      keyBuffer.clear();
      valueBuffer.clear();
      afterEquals = false;
      continue;
    }
    (afterEquals ? valueBuffer : keyBuffer).push_back(unit);
  }
  return found;
}

}  // namespace murmurquill
