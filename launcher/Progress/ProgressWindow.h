#pragma once
// The update progress window: while the launcher installs an update, a copy of the launcher
// started with "--update-progress" shows the installation window in update mode. The two share
// one 16-byte record of four words (schema 1, stage, finished, foreground process id) that the
// launcher writes and the child polls at each tick; the child also sees the launcher's end
// through an inherited process handle and then closes its window.
//
// `ProgressWindow` is the launcher's side (its main thread only); `UpdateProgressService` and
// `runProgressProcess` are the child's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "launcher/Core/LauncherUpdates.h"
#include "launcher/InstallationView/InstallationService.h"
#include "launcher/InstallationView/InstallationTexts.h"

namespace murmurquill::platform::process {
class ChildProcess;
class InheritableProcessHandle;
}  // namespace murmurquill::platform::process
namespace murmurquill::platform::sync {
class SharedWordRecord;
class InheritableEvent;
}  // namespace murmurquill::platform::sync

namespace murmurquill::launcher {

namespace progressRecord {
inline constexpr std::size_t schema = 0;
inline constexpr std::size_t stage = 1;
inline constexpr std::size_t finished = 2;
inline constexpr std::size_t foregroundProcessId = 3;
inline constexpr std::size_t words = 4;
inline constexpr std::uint32_t currentSchema = 1;
}  // namespace progressRecord

inline constexpr char updateProgressSwitch[] = "--update-progress";
inline constexpr char updateProgressExecutable[] = "MurmurQuill.UpdateProgress.exe";
inline constexpr char updateProgressFolder[] = "MurmurQuillUpdateUi";
// The title by which the launcher finds its child's window (the brand text, the same in every
// language).
inline constexpr std::u16string_view updateProgressWindowTitle = u"Murmur Quill";

struct ProgressWindowSettings {
  std::filesystem::path executable;     // the launcher's own program; the running one when empty
  std::filesystem::path temporaryRoot;  // the private run base; the default when empty
  std::chrono::milliseconds shownWait{3000};
};

class ProgressWindow final : public IUpdateProgress {
 public:
  explicit ProgressWindow(ProgressWindowSettings settings = {});
  ~ProgressWindow() override;
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Brings a running child's window forward, or starts a child; true when its window shows.
  // Never throws; a failure leaves nothing behind.
  bool open() override;
  // 3: installing, 4: opening the application.
  void setState(std::uint32_t stage) override;
  // Ends the child and frees everything; `foregroundProcessId` (0: none) is the process whose
  // window takes the foreground as the progress window closes. Safe when nothing is open.
  void close(std::uint32_t foregroundProcessId) override;

  bool isOpen() const noexcept;
  std::optional<std::uint32_t> childProcessId() const;
  const std::filesystem::path& temporaryDirectory() const noexcept { return temporaryDirectory_; }

 private:
  bool start();
  ProgressWindowSettings settings_;
  std::unique_ptr<platform::process::ChildProcess> process_;
  std::unique_ptr<platform::sync::SharedWordRecord> record_;
  std::filesystem::path temporaryDirectory_;
};

// The child's service over the inherited record, shown event and launcher handle; it owns the
// three descriptors. Throws std::runtime_error "update_progress_channel_invalid" (not a record)
// or "update_progress_schema_invalid" (another schema).
class UpdateProgressService final : public IInstallationService {
 public:
  UpdateProgressService(int mapping, int shownEvent, int launcherProcess);
  ~UpdateProgressService() override;
  void start() override {}
  void cancel() override {}
  InstallationSnapshot snapshot() override;
  void openApplication() override {}
  void openFullInstallerDownload() override {}
  // Sets the shown event (the window is visible).
  void signalShown();

 private:
  std::unique_ptr<platform::sync::SharedWordRecord> record_;
  std::unique_ptr<platform::sync::InheritableEvent> shown_;
  std::unique_ptr<platform::process::InheritableProcessHandle> launcher_;
};

// The texts of a shipped interface language: exactly "zh-Hans" or "pt-BR", English otherwise.
const InstallationTexts& progressTextsFor(std::string_view language);
// The texts of the user's preferred interface language (`preferredUiLanguage`): "zh-CN" reads as
// simplified Chinese, a first language that is not shipped gives way to the next one.
const InstallationTexts& progressTexts();

// The body of the "--update-progress <mapping> <shown event> <launcher process>" mode: 0 once
// the window is gone, 1 when the record is unusable (no window is shown then).
int runProgressProcess(int mapping, int shownEvent, int launcherProcess);

}  // namespace murmurquill::launcher
