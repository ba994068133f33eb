#include "platform/process/NoteLinkOpener.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/core/Utf.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/SystemBrowser.h"

namespace murmurquill::platform::process {

struct ScopedNoteLinkScript::State {
  std::function<bool(const std::u16string&)> answer;
  std::vector<std::u16string> opened;
};

namespace {

std::mutex scriptMutex;
std::shared_ptr<ScopedNoteLinkScript::State> activeScript;

}  // namespace

bool isOpenableNoteLink(std::u16string_view target) noexcept {
  if (target.size() > maxNoteLinkUnits) return false;
  const bool scheme =
      target.starts_with(u"https://") || target.starts_with(u"http://") || target.starts_with(u"mailto:");
  if (!scheme) return false;
  return std::none_of(target.begin(), target.end(), [](char16_t c) { return c <= 0x20 || c == 0x7f || c == u'"'; });
}

bool openNoteLink(std::u16string_view target) {
  if (!isOpenableNoteLink(target)) return false;
  const std::u16string text(target);
  std::shared_ptr<ScopedNoteLinkScript::State> script;
  {
    std::lock_guard lock(scriptMutex);
    script = activeScript;
    if (script) script->opened.push_back(text);
  }
  if (script) {
    try {
      return script->answer && script->answer(text);
    } catch (...) {
      return false;
    }
  }
  const auto narrow = utf16ToUtf8(text);
  if (!narrow) return false;
  ChildProcessOptions options;
  options.program = browserOpenerProgram();
  options.arguments = {*narrow};
  auto child = ChildProcess::start(options);
  if (!child) return false;
  const std::optional<int> code = child->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(openerPatience));
  return !code || *code == 0;
}

ScopedNoteLinkScript::ScopedNoteLinkScript(std::function<bool(const std::u16string&)> answer)
    : state_(std::make_shared<State>()) {
  state_->answer = std::move(answer);
  std::lock_guard lock(scriptMutex);
  activeScript = state_;
}

ScopedNoteLinkScript::~ScopedNoteLinkScript() {
  std::lock_guard lock(scriptMutex);
  if (activeScript == state_) activeScript.reset();
}

std::vector<std::u16string> ScopedNoteLinkScript::opened() const {
  std::lock_guard lock(scriptMutex);
  return state_->opened;
}

}  // namespace murmurquill::platform::process
