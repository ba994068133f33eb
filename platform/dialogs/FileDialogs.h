#pragma once
// The desktop's file-open and file-save dialogs: modal on the calling thread, answering the chosen
// file's path, or nothing when the person cancelled.
//
// Contract:
//  1. `showFileDialog` blocks until the dialog closes. The person's cancel answers nothing; any
//     other failure throws `FileDialogError` with its HRESULT (never `fileDialogCancelled`).
//  2. One dialog at a time per process: a second request while one is showing answers nothing at
//     once, and `closeShowingFileDialog` (from any thread) makes the showing one answer nothing.
//  3. The dialog is the desktop's file chooser: MURMURQUILL_FILE_CHOOSER_PROGRAM when it is set
//     (a scripted person for local runs; a value that is not an absolute path to an executable
//     regular file means no chooser), else "/usr/bin/zenity" when installed. It is started
//     directly (no shell) with its options as arguments and answers on its standard output:
//     exit 0 with the path, exit 1 for cancel, anything else a failure. Without a chooser every
//     request fails with `fileDialogUnavailable`, so the caller can say why nothing opens.
//  4. A save dialog's answer without an extension gets the request's default extension.
//  5. A `ScopedFileDialogScript` plays the person in this process while it lives: it sees every
//     request that reaches a dialog and gives the answer.
//  6. `startFileDialog` is the form for a UI thread, which must go on drawing and answering while
//     the person chooses: it returns at once, the chooser is waited for on a thread of its own
//     (which ends with the chooser; `closeShowingFileDialog` ends both), and the outcome goes to
//     `post`, which hands `done` to the caller's thread. A script's person answers on the calling
//     thread, the outcome still through `post`. A request while another dialog shows answers
//     nothing, through `post` too. It returns the ticket of the dialog it showed (0 when another
//     was showing): `closeFileDialog` with it makes that dialog answer nothing while it still
//     shows, and leaves any other alone, where `closeShowingFileDialog` ends whichever shows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmurquill::platform::dialogs {

// HRESULT_FROM_WIN32(ERROR_CANCELLED).
inline constexpr std::int32_t fileDialogCancelled = static_cast<std::int32_t>(0x800704C7u);
// E_FAIL: the chooser could not be run or ended in an unexpected way.
inline constexpr std::int32_t fileDialogFailed = static_cast<std::int32_t>(0x80004005u);
// REGDB_E_CLASSNOTREG, as creating the dialog fails where the system has none: this desktop has
// no file chooser program.
inline constexpr std::int32_t fileDialogUnavailable = static_cast<std::int32_t>(0x80040154u);

struct FileType {
  std::u16string name;     // "PNG, JPEG"
  std::u16string pattern;  // "*.png;*.jpg;*.jpeg"
  friend bool operator==(const FileType&, const FileType&) = default;
};

enum class FileDialogKind { open, save };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::open;
  std::uint64_t ownerWindow = 0;
  std::vector<FileType> types;
  std::u16string defaultExtension;  // save only, without the dot
  std::u16string proposedName;      // save only
  friend bool operator==(const FileDialogRequest&, const FileDialogRequest&) = default;
};

class FileDialogError : public std::runtime_error {
 public:
  explicit FileDialogError(std::int32_t hresult);
  std::int32_t hresult() const noexcept { return hresult_; }

 private:
  std::int32_t hresult_;
};

std::optional<std::filesystem::path> showFileDialog(const FileDialogRequest& request);
void closeShowingFileDialog();

// How a dialog of rule 6 ended: a chosen path, nothing (cancelled), or the failure's HRESULT.
struct FileDialogOutcome {
  std::optional<std::filesystem::path> path;
  std::int32_t hresult = 0;  // negative: failed
};
using FileDialogPost = std::function<void(std::function<void()>)>;
// Names one dialog of rule 6; 0 names none.
using FileDialogTicket = std::uint64_t;
FileDialogTicket startFileDialog(const FileDialogRequest& request, FileDialogPost post,
                                 std::function<void(const FileDialogOutcome&)> done);
void closeFileDialog(FileDialogTicket ticket);

// The chooser program of rule 3, empty when there is none.
std::string fileChooserProgram();

// The person's answer in a script: a path, the cancel HRESULT, or another failing HRESULT.
struct FileDialogAnswer {
  std::int32_t hresult = 0;
  std::filesystem::path path;
  static FileDialogAnswer chosen(std::filesystem::path path) { return {0, std::move(path)}; }
  static FileDialogAnswer cancelled() { return {fileDialogCancelled, {}}; }
  static FileDialogAnswer failed(std::int32_t hresult) { return {hresult, {}}; }
};

struct FileDialogScriptState;

class ScopedFileDialogScript {
 public:
  explicit ScopedFileDialogScript(std::function<FileDialogAnswer(const FileDialogRequest&)> person);
  ~ScopedFileDialogScript();
  ScopedFileDialogScript(const ScopedFileDialogScript&) = delete;
  ScopedFileDialogScript& operator=(const ScopedFileDialogScript&) = delete;

  std::vector<FileDialogRequest> requests() const;

 private:
  std::shared_ptr<FileDialogScriptState> state_;
};

}  // namespace murmurquill::platform::dialogs
