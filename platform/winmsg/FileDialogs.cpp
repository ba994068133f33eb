/*
 * Plays the file-open dialog from a script: the active script answers each dialog as it is shown,
 * and the outcome is queued to the showing thread's dispatcher. A dialog takes the active script
 * when it is created and shares ownership of its state, so it still works after the script's scope
 * has ended. The script's immediate answer, a later answer and a close by the program all meet in
 * `end`, where the first one wins. One mutex guards the active script, its records and the
 * dialogs' state, and it is not held while the script's answer function runs or an outcome is
 * queued.
 */
#include "platform/winmsg/FileDialogs.h"

#include <deque>
#include <mutex>

#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::winmsg {

class ScriptedFileOpenDialog;

// Shared by the scope object and the dialogs made under it. `answer` is set before the state is
// published and not changed afterwards, so it is called without the lock; the other fields need
// `scriptMutex`.
struct FileDialogScriptState {
  std::function<FileDialogAnswer(const ShownFileDialog&)> answer;
  FileDialogFaults faults;
  std::vector<ShownFileDialog> shown;
  // Weak, because each dialog owns this state: strong pointers here would form a cycle and keep
  // open dialogs alive.
  std::deque<std::weak_ptr<ScriptedFileOpenDialog>> open;
  std::vector<hresult> closedByProgram;
};

namespace {

std::mutex scriptMutex;
std::shared_ptr<FileDialogScriptState> activeScript;

// Returns an owning copy, so the state stays valid even if the script's scope ends right after the
// lock is released.
std::shared_ptr<FileDialogScriptState> currentScript() {
  std::lock_guard lock(scriptMutex);
  return activeScript;
}

}  // namespace

class ScriptedFileOpenDialog final : public FileOpenDialog,
                                     public std::enable_shared_from_this<ScriptedFileOpenDialog> {
 public:
  explicit ScriptedFileOpenDialog(std::shared_ptr<FileDialogScriptState> script) : script_(std::move(script)) {}

  hresult setFileTypes(std::vector<FileTypeFilter> types) override {
    std::lock_guard lock(scriptMutex);
    if (script_->faults.setFileTypes != platform::hr::ok) return script_->faults.setFileTypes;
    types_ = std::move(types);
    return platform::hr::ok;
  }

  hresult setOptions(std::uint32_t options) override {
    std::lock_guard lock(scriptMutex);
    if (script_->faults.setOptions != platform::hr::ok) return script_->faults.setOptions;
    options_ = options;
    return platform::hr::ok;
  }

  // Each failure returns before `shownOnce_` is set, so a failed show leaves no record, queues no
  // outcome and can be tried again.
  hresult show(WindowHandle owner, FileDialogOutcomeHandler outcome) override {
    if (!outcome) return platform::hr::pointer;
    auto queue = winui::DispatcherQueue::getForCurrentThread();
    if (!queue) return platform::hr::wrongThread;
    ShownFileDialog shown;
    {
      std::lock_guard lock(scriptMutex);
      if (shownOnce_) return platform::hr::unexpected;
      if (script_->faults.show != platform::hr::ok) return script_->faults.show;
      shownOnce_ = true;
      queue_ = queue;
      handler_ = std::move(outcome);
      // Numbered under the same lock as the `push_back` below, so no two dialogs share a number:
      // with two already shown, the next is 3.
      shown.number = script_->shown.size() + 1;
      shown.owner = owner;
      shown.types = types_;
      shown.options = options_;
      script_->shown.push_back(shown);
    }
    // The user's part runs outside the lock: a script may look at what was shown.
    FileDialogAnswer answer = FileDialogAnswer::cancel();
    if (script_->answer) answer = script_->answer(shown);
    // The script may have closed the dialog from inside its answer. It has then ended already:
    // `end` does nothing, and an entry added to `open` is dropped by the next `liveOpenDialogs`.
    if (answer.kind == FileDialogAnswer::Kind::keepOpen) {
      std::lock_guard lock(scriptMutex);
      script_->open.push_back(weak_from_this());
    } else {
      end(std::move(answer));
    }
    return platform::hr::ok;
  }

  // The lock is released before `end`, which takes the same non-recursive mutex.
  hresult close(hresult outcome) override {
    {
      std::lock_guard lock(scriptMutex);
      if (!shownOnce_ || ended_) return platform::hr::falseResult;
      script_->closedByProgram.push_back(outcome);
    }
    FileDialogAnswer answer = FileDialogAnswer::fail(outcome);
    if (outcome == platform::hr::cancelled) answer = FileDialogAnswer::cancel();
    end(std::move(answer));
    return platform::hr::ok;
  }

  hresult resultPath(std::u16string& path) const override {
    std::lock_guard lock(scriptMutex);
    // The path can be read as soon as the dialog has ended, even before the handler has run. On
    // failure `path` is left as it was.
    if (!ended_ || outcome_ != platform::hr::ok) return platform::hr::unexpected;
    if (script_->faults.resultPath != platform::hr::ok) return script_->faults.resultPath;
    path = chosen_;
    return platform::hr::ok;
  }

  // The caller must hold `scriptMutex`; locking here would deadlock `liveOpenDialogs`.
  bool endedUnderLock() const { return ended_; }

  // Decides the outcome once and hands it to the showing thread's queue.
  void end(FileDialogAnswer answer) {
    FileDialogOutcomeHandler handler;
    winui::DispatcherQueue queue;
    hresult outcome = platform::hr::ok;
    {
      std::lock_guard lock(scriptMutex);
      // A later answer or close finds the flag set and leaves the first outcome and path in place.
      if (ended_) return;
      ended_ = true;
      switch (answer.kind) {
        case FileDialogAnswer::Kind::choose:
          outcome = platform::hr::ok;
          chosen_ = std::move(answer.path);
          break;
        case FileDialogAnswer::Kind::cancel:
        // `show` and `answerOpen` both keep `keepOpen` away from here; it is handled as a cancel
        // so that every kind gives an outcome.
        case FileDialogAnswer::Kind::keepOpen:
          outcome = platform::hr::cancelled;
          break;
        case FileDialogAnswer::Kind::fail:
          // An ok outcome is kept for a chosen path: `close(ok)` arrives here as a failure with
          // code ok and is reported as `hr::fail`.
          outcome = answer.failure == platform::hr::ok ? platform::hr::fail : answer.failure;
          break;
      }
      outcome_ = outcome;
      handler = std::move(handler_);
      queue = queue_;
    }
    // Queued on the showing thread's dispatcher whichever thread ended the dialog. The lambda
    // carries its own handler and outcome, so the dialog may be destroyed before it runs.
    queue.tryEnqueue([handler = std::move(handler), outcome] { handler(outcome); });
  }

 private:
  std::shared_ptr<FileDialogScriptState> script_;
  std::vector<FileTypeFilter> types_;
  std::uint32_t options_ = 0;
  bool shownOnce_ = false;
  bool ended_ = false;
  hresult outcome_ = platform::hr::unexpected;
  std::u16string chosen_;
  FileDialogOutcomeHandler handler_;
  winui::DispatcherQueue queue_;
};

FileOpenDialogResult createFileOpenDialog() {
  auto script = currentScript();
  // Inside this namespace plain `hr` is the one from the dialog header and hides the shared codes,
  // which are therefore written `platform::hr`.
  if (!script) return {nullptr, hr::classNotRegistered};
  {
    std::lock_guard lock(scriptMutex);
    if (script->faults.create != platform::hr::ok) return {nullptr, script->faults.create};
  }
  return {std::make_shared<ScriptedFileOpenDialog>(std::move(script)), platform::hr::ok};
}

ScopedFileDialogScript::ScopedFileDialogScript(std::function<FileDialogAnswer(const ShownFileDialog&)> answer,
                                               FileDialogFaults faults)
    : state_(std::make_shared<FileDialogScriptState>()) {
  state_->answer = std::move(answer);
  state_->faults = faults;
  std::lock_guard lock(scriptMutex);
  activeScript = state_;
}

ScopedFileDialogScript::~ScopedFileDialogScript() {
  std::lock_guard lock(scriptMutex);
  // Cleared only if this script is still the active one; one that a newer script has replaced
  // leaves the newer in place.
  if (activeScript == state_) activeScript.reset();
}

void ScopedFileDialogScript::setFaults(FileDialogFaults faults) {
  std::lock_guard lock(scriptMutex);
  state_->faults = faults;
}

std::vector<ShownFileDialog> ScopedFileDialogScript::shown() const {
  std::lock_guard lock(scriptMutex);
  return state_->shown;
}

namespace {

// Open dialogs still waiting for their user, oldest first; ended or destroyed ones are dropped.
std::vector<std::shared_ptr<ScriptedFileOpenDialog>> liveOpenDialogs(FileDialogScriptState& state);

}  // namespace

std::size_t ScopedFileDialogScript::openCount() const { return liveOpenDialogs(*state_).size(); }

bool ScopedFileDialogScript::answerOpen(FileDialogAnswer answer) {
  if (answer.kind == FileDialogAnswer::Kind::keepOpen) return false;
  const auto open = liveOpenDialogs(*state_);
  if (open.empty()) return false;
  // The vector's strong pointer keeps the dialog alive through the call, and the lock is already
  // free for `end` to take.
  open.front()->end(std::move(answer));
  return true;
}

std::vector<hresult> ScopedFileDialogScript::closedByProgram() const {
  std::lock_guard lock(scriptMutex);
  return state_->closedByProgram;
}

namespace {

std::vector<std::shared_ptr<ScriptedFileOpenDialog>> liveOpenDialogs(FileDialogScriptState& state) {
  std::lock_guard lock(scriptMutex);
  std::vector<std::shared_ptr<ScriptedFileOpenDialog>> open;
  std::deque<std::weak_ptr<ScriptedFileOpenDialog>> kept;
  for (auto& weak : state.open) {
    if (auto dialog = weak.lock(); dialog && !dialog->endedUnderLock()) {
      open.push_back(dialog);
      kept.push_back(weak);
    }
  }
  // Storing the pruned list keeps the order, so the front stays the oldest dialog still waiting.
  state.open = std::move(kept);
  return open;
}

}  // namespace

}  // namespace murmurquill::platform::winmsg
