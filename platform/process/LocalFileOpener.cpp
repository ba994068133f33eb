/*
 * Checks a path, then takes the answer either from the active script or from the exit code of the
 * desktop's opener. One process-wide pointer holds the active script, and a mutex guards both that
 * pointer and the list of paths the script has seen. openLocalFile copies the pointer under the
 * lock and answers after releasing it, so the state stays alive even if the scope object ends
 * meanwhile.
 */
#include "platform/process/LocalFileOpener.h"

#include <mutex>

#include "platform/process/ChildProcess.h"
#include "platform/process/SystemBrowser.h"

namespace murmurquill::platform::process {

struct LocalFileOpenScriptState {
  std::function<LocalFileOpenResult(const std::filesystem::path&)> answer;
  std::vector<std::filesystem::path> opened;
};

namespace {

// xdg-open's code for "no tool to open this type".
constexpr int fileOpenerFoundNoTool = 3;

std::mutex fileOpenScriptMutex;
std::shared_ptr<LocalFileOpenScriptState> activeFileOpenScript;

LocalFileOpenResult runFileOpener(const std::filesystem::path& file) {
  ChildProcessOptions options;
  options.program = browserOpenerProgram();
  std::error_code error;
  if (!std::filesystem::is_regular_file(options.program, error)) return LocalFileOpenResult::noAssociation;
  options.arguments = {file.string()};
  auto child = ChildProcess::start(options);
  if (!child) return LocalFileOpenResult::failed;
  const std::optional<int> code = child->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(openerPatience));
  // No code means that the opener outlasted the wait, which counts as success just as exit 0 does.
  if (!code || *code == 0) return LocalFileOpenResult::opened;
  return *code == fileOpenerFoundNoTool ? LocalFileOpenResult::noAssociation : LocalFileOpenResult::failed;
}

}  // namespace

LocalFileOpenResult openLocalFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!file.is_absolute() || !std::filesystem::is_regular_file(file, error)) return LocalFileOpenResult::failed;
  std::shared_ptr<LocalFileOpenScriptState> script;
  {
    std::lock_guard lock(fileOpenScriptMutex);
    script = activeFileOpenScript;
    // Recorded before the answer is asked for, so a path whose answer throws is listed too.
    if (script) script->opened.push_back(file);
  }
  if (script) {
    try {
      // The lock is free here, so an answer may itself call openLocalFile or opened() without
      // deadlock. An empty function counts as failed.
      return script->answer ? script->answer(file) : LocalFileOpenResult::failed;
    } catch (...) {
      // A script answer that throws stands for an opener that failed, and the caller is told so.
      return LocalFileOpenResult::failed;
    }
  }
  return runFileOpener(file);
}

ScopedLocalFileOpenScript::ScopedLocalFileOpenScript(
    std::function<LocalFileOpenResult(const std::filesystem::path&)> answer)
    : state_(std::make_shared<LocalFileOpenScriptState>()) {
  state_->answer = std::move(answer);
  std::lock_guard lock(fileOpenScriptMutex);
  activeFileOpenScript = state_;
}

ScopedLocalFileOpenScript::~ScopedLocalFileOpenScript() {
  std::lock_guard lock(fileOpenScriptMutex);
  // A script created later may have taken the place, and it must stay active when this one ends.
  if (activeFileOpenScript == state_) activeFileOpenScript.reset();
}

std::vector<std::filesystem::path> ScopedLocalFileOpenScript::opened() const {
  std::lock_guard lock(fileOpenScriptMutex);
  return state_->opened;
}

}  // namespace murmurquill::platform::process
