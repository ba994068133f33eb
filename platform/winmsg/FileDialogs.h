#pragma once
// The shell's file-open dialog, as its callers use it: one dialog object per question, file-type
// filters and options set before it is shown over an owner window, the chosen item's file-system
// path afterwards, and `close` to end a shown dialog from the program's side.
//
// Contract:
// 1. `createFileOpenDialog` answers a dialog or the HRESULT of the failure. A dialog is used on
//    the thread that created it, which must have a dispatcher queue (the UI thread).
// 2. `show` is asynchronous here: it returns S_OK once the dialog is up (or the failure), and the
//    outcome comes later as a handler on the showing thread's dispatcher queue: S_OK with a chosen
//    item, HRESULT_FROM_WIN32(ERROR_CANCELLED) (`hr::cancelled`) when the user cancels, another
//    failure otherwise. The system's modal show keeps the thread's messages flowing while it
//    waits, so callers already expect their other work (a cancel, a shut-down) to run meanwhile;
//    they write the rest of their question as the outcome handler. The handler runs exactly once
//    unless the queue has shut down.
// 3. `close` (HRESULT) ends a shown dialog with that outcome; the handler still runs once, later,
//    with it. Closing a dialog that is not shown, or no longer, does nothing (S_FALSE).
// 4. A dialog is shown once; `show` again fails with E_UNEXPECTED.
// 5. `resultPath` after an S_OK outcome: the chosen file's path, or the HRESULT of the failure to
//    name it.
// 6. The user's part is scripted: `ScopedFileDialogScript` answers every dialog shown while it
//    lives (choose a path, cancel, fail, or keep it open until the test answers). Without one no
//    dialog can be made: `createFileOpenDialog` answers REGDB_E_CLASSNOTREG, as a system without
//    the shell's dialog class does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill::platform::winmsg {

namespace hr {
inline constexpr hresult classNotRegistered = static_cast<hresult>(0x80040154u);  // REGDB_E_CLASSNOTREG
}  // namespace hr

// FILEOPENDIALOGOPTIONS bits the application sets.
namespace fileDialogOption {
inline constexpr std::uint32_t forceFileSystem = 0x40;
inline constexpr std::uint32_t pathMustExist = 0x800;
inline constexpr std::uint32_t fileMustExist = 0x1000;
}  // namespace fileDialogOption

struct FileTypeFilter {
  std::u16string name;     // shown to the user
  std::u16string pattern;  // "*.jpg;*.png"
  friend bool operator==(const FileTypeFilter&, const FileTypeFilter&) = default;
};

using FileDialogOutcomeHandler = std::function<void(hresult outcome)>;

class FileOpenDialog {
 public:
  virtual ~FileOpenDialog() = default;
  virtual hresult setFileTypes(std::vector<FileTypeFilter> types) = 0;
  virtual hresult setOptions(std::uint32_t options) = 0;
  virtual hresult show(WindowHandle owner, FileDialogOutcomeHandler outcome) = 0;
  virtual hresult close(hresult outcome) = 0;
  virtual hresult resultPath(std::u16string& path) const = 0;
};

struct FileOpenDialogResult {
  std::shared_ptr<FileOpenDialog> dialog;
  hresult error = platform::hr::ok;
};
FileOpenDialogResult createFileOpenDialog();

// ---------------------------------------------------------------------------------------------
// The user's side, for tests and scripted desktops.

// What the script sees of a dialog when it is shown.
struct ShownFileDialog {
  std::uint64_t number = 0;  // 1 for the first dialog shown while the script lives
  WindowHandle owner = 0;
  std::vector<FileTypeFilter> types;
  std::uint32_t options = 0;
};

struct FileDialogAnswer {
  enum class Kind { choose, cancel, fail, keepOpen };
  Kind kind = Kind::cancel;
  std::u16string path;                   // for choose
  hresult failure = platform::hr::fail;  // for fail
  static FileDialogAnswer choose(std::u16string path) { return {Kind::choose, std::move(path), platform::hr::ok}; }
  static FileDialogAnswer cancel() { return {Kind::cancel, {}, platform::hr::ok}; }
  static FileDialogAnswer fail(hresult failure) { return {Kind::fail, {}, failure}; }
  static FileDialogAnswer keepOpen() { return {Kind::keepOpen, {}, platform::hr::ok}; }
};

// Failures of the dialog's own calls, each answered instead of the call's work.
struct FileDialogFaults {
  hresult create = platform::hr::ok;
  hresult setFileTypes = platform::hr::ok;
  hresult setOptions = platform::hr::ok;
  hresult show = platform::hr::ok;        // show itself fails; no outcome follows
  hresult resultPath = platform::hr::ok;  // the chosen item cannot be named
};

struct FileDialogScriptState;

class ScopedFileDialogScript {
 public:
  // `answer` is asked, on the showing thread, as each dialog is shown.
  explicit ScopedFileDialogScript(std::function<FileDialogAnswer(const ShownFileDialog&)> answer,
                                  FileDialogFaults faults = {});
  ~ScopedFileDialogScript();
  ScopedFileDialogScript(const ScopedFileDialogScript&) = delete;
  ScopedFileDialogScript& operator=(const ScopedFileDialogScript&) = delete;

  void setFaults(FileDialogFaults faults);
  // Every dialog shown so far, in order.
  std::vector<ShownFileDialog> shown() const;
  // Dialogs kept open (by `keepOpen`) that neither the user nor the program has ended.
  std::size_t openCount() const;
  // The user answers the oldest open dialog (not `keepOpen`); false when none is open.
  bool answerOpen(FileDialogAnswer answer);
  // How the program ended dialogs through `close`, in order.
  std::vector<hresult> closedByProgram() const;

 private:
  std::shared_ptr<FileDialogScriptState> state_;
};

}  // namespace murmurquill::platform::winmsg
