#pragma once
// The shell's "open" of a link (ShellExecuteW with the verb "open", no parameters, no directory,
// SW_SHOWNORMAL), as the application uses it for the few links it hands to the desktop.
//
// Contract:
// 1. The answer is ShellExecuteW's: greater than 32 when the link was handed to its handler,
//    otherwise an error number (2 file not found, 31 no association for the link's scheme).
// 2. The caller checks the link; this layer only routes it. "https:" links go to the desktop's
//    opener (SystemBrowser.h's program, the scripted browser of a local run included) and
//    "ms-settings:" links to the program named in MURMURQUILL_SETTINGS_PROGRAM (an absolute path
//    to an executable regular file; a desktop's settings tool, or a scripted one), each started
//    directly with the link as its one argument, in a session of its own, not waited for. Without
//    that program, "ms-settings:startupapps" opens the desktop's start-up applications panel (the
//    one of XDG_CURRENT_DESKTOP, else any installed one, found in PATH's absolute folders), else
//    the autostart folder ($XDG_CONFIG_HOME/autostart, made when missing) through the desktop's
//    opener, each started without the link; with none of them the answer is 31, as it is for any
//    other link or scheme.
// 3. A `ScopedShellOpenScript` stands in for the handlers while it lives: it sees each link with
//    its owner window and gives the answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::process {

inline constexpr std::intptr_t shellOpenFileNotFound = 2;
inline constexpr std::intptr_t shellOpenNoAssociation = 31;
inline constexpr std::intptr_t shellOpenDone = 42;

std::intptr_t shellOpen(std::uint64_t ownerWindow, std::u16string_view link);

struct ShellOpenRequest {
  std::uint64_t ownerWindow = 0;
  std::u16string link;
  friend bool operator==(const ShellOpenRequest&, const ShellOpenRequest&) = default;
};

struct ShellOpenScriptState;

class ScopedShellOpenScript {
 public:
  explicit ScopedShellOpenScript(std::function<std::intptr_t(const ShellOpenRequest&)> answer);
  ~ScopedShellOpenScript();
  ScopedShellOpenScript(const ScopedShellOpenScript&) = delete;
  ScopedShellOpenScript& operator=(const ScopedShellOpenScript&) = delete;

  std::vector<ShellOpenRequest> opened() const;

 private:
  std::shared_ptr<ShellOpenScriptState> state_;
};

}  // namespace murmurquill::platform::process
