#include "platform/process/ShellOpen.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/core/Environment.h"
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

std::optional<std::filesystem::path> settingsProgram() {
  const std::optional<std::string> named = environmentVariable("MURMURQUILL_SETTINGS_PROGRAM");
  if (!named || named->empty()) return std::nullopt;
  const std::filesystem::path program(*named);
  std::error_code error;
  if (!program.is_absolute() || !std::filesystem::is_regular_file(program, error) ||
      ::access(program.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return program;
}

std::intptr_t startHandler(const std::filesystem::path& program, const std::string& link) {
  ChildProcessOptions options;
  options.program = program;
  options.arguments = {link};
  options.newSession = true;
  int error = 0;
  // The handler is left to run: the shell does not wait for the program it hands a link to.
  auto child = ChildProcess::start(options, &error);
  return child ? shellOpenDone : shellOpenFileNotFound;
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
  if (startsWith(link, u"https:")) return startHandler(browserOpenerProgram(), *narrow);
  if (startsWith(link, u"ms-settings:")) {
    const auto program = settingsProgram();
    return program ? startHandler(*program, *narrow) : shellOpenNoAssociation;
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
