#include "platform/process/ShellOpen.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Utf.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/SystemBrowser.h"

namespace murmurquill::platform::process {

struct ShellOpenScriptState {
  std::function<std::intptr_t(const ShellOpenRequest&)> answer;
  std::vector<ShellOpenRequest> opened;
};

namespace {

std::mutex shellScriptMutex;
std::shared_ptr<ShellOpenScriptState> activeShellScript;

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool isShellHandler(const std::filesystem::path& program) {
  std::error_code error;
  return program.is_absolute() && std::filesystem::is_regular_file(program, error) &&
         ::access(program.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> settingsProgram() {
  const std::optional<std::string> named = environmentVariable("MURMURQUILL_SETTINGS_PROGRAM");
  if (!named || named->empty()) return std::nullopt;
  const std::filesystem::path program(*named);
  return isShellHandler(program) ? std::optional(program) : std::nullopt;
}

std::intptr_t startHandler(const std::filesystem::path& program, std::vector<std::string> arguments) {
  ChildProcessOptions options;
  options.program = program;
  options.arguments = std::move(arguments);
  options.newSession = true;
  int error = 0;
  // The handler is left to run: the shell does not wait for the program it hands a link to.
  auto child = ChildProcess::start(options, &error);
  return child ? shellOpenDone : shellOpenFileNotFound;
}

// The ':'-separated parts of a list (PATH, XDG_CURRENT_DESKTOP).
std::vector<std::string_view> colonParts(std::string_view list) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// `name` in a folder of PATH (absolute folders only: a relative one would run whatever the
// working folder holds).
std::optional<std::filesystem::path> handlerOnPath(std::string_view name) {
  const std::string path = environmentVariable("PATH").value_or("");
  for (const auto part : colonParts(path)) {
    const std::filesystem::path folder(part);
    if (folder.is_absolute() && isShellHandler(folder / name)) return folder / name;
  }
  return std::nullopt;
}

// The start-up applications panels of the desktops, each with the desktop names
// (XDG_CURRENT_DESKTOP) it belongs to. Each edits the same autostart folder, so one of another
// desktop still does the job where the desktop's own is missing.
struct StartupPanel {
  std::string_view desktops;  // ':'-separated
  std::string_view program;
  std::string_view argument;  // empty: none
};
constexpr StartupPanel startupPanels[] = {
    {"KDE", "systemsettings", "kcm_autostart"},
    {"XFCE", "xfce4-session-settings", ""},
    {"MATE", "mate-session-properties", ""},
    {"X-Cinnamon:Cinnamon", "cinnamon-session-properties", ""},
    {"LXQt", "lxqt-config-session", ""},
    {"GNOME:Unity:Budgie", "gnome-session-properties", ""},
};

bool namesDesktop(std::string_view desktops, std::string_view current) {
  const auto own = colonParts(desktops);
  for (const auto one : colonParts(current)) {
    if (!one.empty() && std::find(own.begin(), own.end(), one) != own.end()) return true;
  }
  return false;
}

// The desktop's panel, else any installed one, else the autostart folder in the file manager
// (made when missing), else nothing: 31.
std::intptr_t openStartupApplications() {
  const std::string current = environmentVariable("XDG_CURRENT_DESKTOP").value_or("");
  for (const bool ownDesktop : {true, false}) {
    for (const auto& panel : startupPanels) {
      if (ownDesktop != namesDesktop(panel.desktops, current)) continue;
      const auto program = handlerOnPath(panel.program);
      if (!program) continue;
      std::vector<std::string> arguments;
      if (!panel.argument.empty()) arguments.emplace_back(panel.argument);
      return startHandler(*program, std::move(arguments));
    }
  }
  const std::filesystem::path opener(browserOpenerProgram());
  if (!isShellHandler(opener)) return shellOpenNoAssociation;
  const auto config = knownFolderPath(KnownFolder::roamingAppData);
  if (!config) return shellOpenNoAssociation;
  std::error_code error;
  const std::filesystem::path folder = *config / "autostart";
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) return shellOpenFileNotFound;
  return startHandler(opener, {folder.string()});
}

}  // namespace

std::intptr_t shellOpen(std::uint64_t ownerWindow, std::u16string_view link) {
  std::shared_ptr<ShellOpenScriptState> script;
  {
    std::lock_guard lock(shellScriptMutex);
    script = activeShellScript;
    if (script) script->opened.push_back({ownerWindow, std::u16string(link)});
  }
  if (script) {
    try {
      return script->answer ? script->answer({ownerWindow, std::u16string(link)}) : shellOpenNoAssociation;
    } catch (...) {
      // A script answer that throws stands for a link nothing opens, and the caller is told so.
      return shellOpenNoAssociation;
    }
  }
  const std::optional<std::string> narrow = utf16ToUtf8(link);
  if (!narrow || narrow->empty()) return shellOpenFileNotFound;
  if (startsWith(link, u"https:")) return startHandler(browserOpenerProgram(), {*narrow});
  if (startsWith(link, u"ms-settings:")) {
    if (const auto program = settingsProgram()) return startHandler(*program, {*narrow});
    if (link == u"ms-settings:startupapps") return openStartupApplications();
    return shellOpenNoAssociation;
  }
  return shellOpenNoAssociation;
}

ScopedShellOpenScript::ScopedShellOpenScript(std::function<std::intptr_t(const ShellOpenRequest&)> answer)
    : state_(std::make_shared<ShellOpenScriptState>()) {
  state_->answer = std::move(answer);
  std::lock_guard lock(shellScriptMutex);
  activeShellScript = state_;
}

ScopedShellOpenScript::~ScopedShellOpenScript() {
  std::lock_guard lock(shellScriptMutex);
  if (activeShellScript == state_) activeShellScript.reset();
}

std::vector<ShellOpenRequest> ScopedShellOpenScript::opened() const {
  std::lock_guard lock(shellScriptMutex);
  return state_->opened;
}

}  // namespace murmurquill::platform::process
