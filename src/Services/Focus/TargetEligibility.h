#pragma once
// Which windows may receive dictated text: never the lock screen, credential or consent prompts,
// the desktop, the taskbar, the shell's hosts, the application's own tool windows (the widget) or
// an invisible or cloaked window; and which applications are password managers.
//
// Free functions without state; callable on any thread. A failed system read counts against
// eligibility (unknown window: not visible; no image path: ineligible; no Windows directory: the
// lock-screen, credential, consent and shell-host processes are recognised wherever they lie).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Services/Focus/ApplicationIdentity.h"

namespace murmurquill {

struct WindowCandidate {
  std::uint32_t processId = 0;
  WindowHandle window = 0;
  std::string executablePath;  // the owner's normalizedExecutablePath
  bool visible = false;
  bool cloaked = false;
  bool ownOrShell = false;
  bool lockOrCredential = false;
};

class TargetWindowPolicy {
 public:
  explicit TargetWindowPolicy(const std::set<std::string>& excludedExecutables);
  bool allows(const WindowCandidate& candidate) const;

 private:
  std::set<std::string> excluded_;  // lower-cased file names or full paths
};

bool isEligibleTargetWindow(WindowHandle window, const ApplicationIdentity& identity,
                            const std::set<std::string>& excludedExecutables, std::uint32_t extraOwnProcessId);

// A tool or no-activate window owned by this process or by `ownProcessId` (0: this process only).
bool isOwnToolWindow(WindowHandle window, std::uint32_t ownProcessId);
bool isShellSurfaceWindow(WindowHandle window, std::u16string_view executablePath);
bool isShellHostProcess(std::u16string_view executablePath);
bool isLockOrCredentialProcess(std::u16string_view executablePath, std::u16string_view windowsDir);
bool isPathUnderDirectory(std::u16string_view path, std::u16string_view directory);
std::u16string normalizeWindowsPath(std::u16string_view path);
std::u16string lowercaseFileName(std::u16string_view path);
std::u16string windowsDirectory();
bool isPasswordManagerProcess(const ApplicationIdentity& identity);

// The value of `key` in a "key=value;key=value" list with '\' escapes (ARIA properties); nothing
// for a list over 4096 units, a malformed list, a repeated key or a value over 256 units.
std::optional<std::u16string> findPropertyListValue(std::u16string_view list, std::u16string_view key);

}  // namespace murmurquill
