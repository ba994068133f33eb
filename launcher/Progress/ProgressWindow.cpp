/*
 * Runs both ends of the update progress window. On the launcher's side a private copy of the
 * program is started with three inherited descriptors, whose numbers travel on the command line,
 * and opening succeeds only once the child has signalled that its window shows. From then on the
 * launcher only writes words into the shared record, and closing is the one cleanup path for
 * normal ends, failed starts and destruction. On the child's side the same descriptors become a
 * service whose snapshots drive the installation view until the record says finished or the
 * launcher is gone.
 */
#include "launcher/Progress/ProgressWindow.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "launcher/Core/LauncherNames.h"
#include "launcher/Core/LauncherTexts.h"
#include "launcher/Core/PrivateRunFolder.h"
#include "launcher/InstallationView/InstallationView.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/DetachedStart.h"
#include "platform/process/InheritableProcessHandle.h"
#include "platform/sync/InheritableHandles.h"
#include "platform/winmsg/Window.h"

namespace murmurquill::launcher {

namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
namespace sync = platform::sync;
namespace winmsg = platform::winmsg;

// Waits for the first of the two descriptors to become readable; which one, or -1 on time-out.
int waitForEither(int first, int second, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  int rc = 0;
  do {
    rc = ::poll(fds, 2, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  // Zero is a time-out and a negative value a poll error other than EINTR; the caller treats both
  // as "not shown".
  if (rc <= 0) return -1;
  // The first descriptor wins when both are ready, so a result of 0 does not say that the second
  // is still quiet.
  return (fds[0].revents & POLLIN) != 0 ? 0 : 1;
}

}  // namespace

ProgressWindow::ProgressWindow(ProgressWindowSettings settings) : settings_(std::move(settings)) {}

ProgressWindow::~ProgressWindow() {
  try {
    close(0);
  } catch (...) {
    // Nothing may leave the destructor; what could not be removed stays in the temporary folder.
  }
}

// Tells whether a child is held, not whether it still runs: one that ended by itself counts as
// open until the next open() or close().
bool ProgressWindow::isOpen() const noexcept { return process_ != nullptr; }

std::optional<std::uint32_t> ProgressWindow::childProcessId() const {
  if (!process_) return std::nullopt;
  return static_cast<std::uint32_t>(process_->id());
}

bool ProgressWindow::open() {
  try {
    // A zero wait only asks whether the child has ended; an empty result means it still runs.
    if (process_ && !process_->waitFor(std::chrono::milliseconds(0))) {
      const auto window = winmsg::findWindow(installationWindowClass, updateProgressWindowTitle);
      // Class and title are the same for every progress window, so the process id decides whether
      // this one belongs to our child. Returning false here leaves the child running and the
      // record in place.
      if (!window || winmsg::windowProcessId(*window) != process_->id()) return false;
      const auto sent = winmsg::sendMessageTimeout(*window, installationBringForwardMessage, 0, 0, nullptr,
                                                   std::chrono::milliseconds(1000));
      return sent.ok();
    }
    // The ended child's folder has to go first, because start() overwrites temporaryDirectory_ and
    // the old path would be lost.
    if (process_) close(0);
    if (!start()) {
      close(0);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    // start() fills the members step by step, so close() frees whatever had been reached when it
    // threw.
    close(0);
    return false;
  }
}

bool ProgressWindow::start() {
  // The copy lives in a folder of this user's alone and what starts is the copy as opened here,
  // so no one can put another program in its place between the copy and the start.
  temporaryDirectory_ = createPrivateRunFolder(privateRunBase(settings_.temporaryRoot), updateProgressFolder);
  std::error_code error;
  const fs::path source = settings_.executable.empty() ? process::currentExecutablePath() : settings_.executable;
  if (source.empty()) throw std::runtime_error("update_progress_source");
  const fs::path copy = temporaryDirectory_ / updateProgressExecutable;
  // With copy_options::none an existing target is an error, so a file already in the folder is
  // never overwritten or run.
  if (!fs::copy_file(source, copy, fs::copy_options::none, error) || error) throw std::runtime_error("copy_file");
  auto opened = process::OpenedExecutable::open(copy);
  if (!opened) throw std::runtime_error("update_progress_copy");

  auto record = sync::SharedWordRecord::create(progressRecord::words);
  if (!record) throw std::runtime_error("update_progress_mapping");
  record_ = std::make_unique<sync::SharedWordRecord>(std::move(*record));
  // The record must be complete before the child starts: its service checks the schema word at
  // once and refuses any other value.
  record_->exchange(progressRecord::schema, progressRecord::currentSchema);
  record_->exchange(progressRecord::stage, 0);
  record_->exchange(progressRecord::finished, 0);
  record_->exchange(progressRecord::foregroundProcessId, 0);

  auto shown = sync::InheritableEvent::create();
  auto own = process::InheritableProcessHandle::openOwn();
  if (!shown || !own) throw std::runtime_error("update_progress_handles");

  process::ChildProcessOptions options;
  options.program = copy;
  options.executable = &*opened;
  options.workingDirectory = temporaryDirectory_;
  // The order matches the parameters of runProgressProcess: record, shown event, launcher handle.
  // The same three descriptors must also be in inheritedDescriptors, or the numbers would mean
  // nothing in the child.
  options.arguments = {updateProgressSwitch, std::to_string(record_->descriptor()), std::to_string(shown->descriptor()),
                       std::to_string(own->descriptor())};
  options.inheritedDescriptors = {record_->descriptor(), shown->descriptor(), own->descriptor()};
  process_ = process::ChildProcess::start(options);
  if (!process_) throw std::runtime_error("update_progress_process");

  // The window counts as open only when it showed before the child ended. The launcher's copies
  // of the shown event and of its own handle close on return; the child keeps the ones it
  // inherited.
  const auto child = process::InheritableProcessHandle::open(static_cast<int>(process_->id()));
  if (!child) return false;
  const int first = waitForEither(shown->descriptor(), child->descriptor(), settings_.shownWait);
  // A child that signals and then dies at once makes both descriptors ready: the wait gives 0,
  // hasEnded() is true, and the start counts as failed.
  return first == 0 && !child->hasEnded();
}

void ProgressWindow::setState(std::uint32_t stage) {
  if (record_) record_->exchange(progressRecord::stage, stage);
}

void ProgressWindow::close(std::uint32_t foregroundProcessId) {
  if (record_) {
    // The child reads `finished` before the process id, so the id goes first.
    record_->exchange(progressRecord::foregroundProcessId, foregroundProcessId);
    record_->exchange(progressRecord::finished, 1);
  }
  if (process_) {
    // The child gets 500 ms to see `finished` and leave by itself before it is killed, so this
    // call can block for about 1.5 seconds.
    if (!process_->waitFor(std::chrono::milliseconds(500))) {
      process_->kill();
      process_->waitFor(std::chrono::milliseconds(1000));
    }
    process_.reset();
  }
  record_.reset();
  if (!temporaryDirectory_.empty()) {
    std::error_code ignored;
    fs::remove_all(temporaryDirectory_, ignored);
    // The area's folder goes too once no other copy is in it.
    fs::remove(temporaryDirectory_.parent_path(), ignored);
    // An empty path makes a repeated close() skip the removal.
    temporaryDirectory_.clear();
  }
}

UpdateProgressService::UpdateProgressService(int mapping, int shownEvent, int launcherProcess) {
  // All three are adopted into locals before any check, so a throw destroys those already taken;
  // the members are set only when everything has passed.
  auto record = sync::SharedWordRecord::adopt(mapping, progressRecord::words);
  auto shown = sync::InheritableEvent::adopt(shownEvent);
  auto launcher = process::InheritableProcessHandle::adopt(launcherProcess);
  if (!record || !shown || !launcher) throw std::runtime_error("update_progress_channel_invalid");
  if (record->read(progressRecord::schema) != progressRecord::currentSchema) {
    throw std::runtime_error("update_progress_schema_invalid");
  }
  record_ = std::make_unique<sync::SharedWordRecord>(std::move(*record));
  shown_ = std::make_unique<sync::InheritableEvent>(std::move(*shown));
  launcher_ = std::make_unique<process::InheritableProcessHandle>(std::move(*launcher));
}

// Defined here because the header only forward-declares the types that the unique_ptr members must
// delete.
UpdateProgressService::~UpdateProgressService() = default;

InstallationSnapshot UpdateProgressService::snapshot() {
  const std::uint32_t stage = record_->read(progressRecord::stage);
  // The launcher's end counts as finished too, so a launcher that dies without close() does not
  // leave the window standing.
  const bool finished = record_->read(progressRecord::finished) != 0 || launcher_->hasEnded();
  InstallationSnapshot s;
  // Only 3 and 4 pass through; any other word, such as 7 or 0xFFFFFFFF, shows as preparing.
  s.stage = stage == 3 || stage == 4 ? static_cast<std::int32_t>(stage) : installationStage::preparing;
  s.finished = finished;
  s.updateMode = true;
  // Read after `finished`, the reverse of the order in which close() writes, so a set flag comes
  // with its id. If the launcher ended without close(), this is still the initial 0.
  s.foregroundProcessId = finished ? record_->read(progressRecord::foregroundProcessId) : 0;
  return s;
}

// Wakes the launcher's wait in start().
void UpdateProgressService::signalShown() { shown_->set(); }

// Compares exactly: "zh-CN" passed here would give English, so tags have to be resolved to a
// shipped language beforehand.
const InstallationTexts& progressTextsFor(std::string_view language) {
  if (language == "zh-Hans") return installationTexts("zh-Hans");
  if (language == "pt-BR") return installationTexts("pt-BR");
  return englishInstallationTexts();
}

const InstallationTexts& progressTexts() { return progressTextsFor(preferredUiLanguage()); }

int runProgressProcess(int mapping, int shownEvent, int launcherProcess) {
  std::unique_ptr<UpdateProgressService> service;
  try {
    service = std::make_unique<UpdateProgressService>(mapping, shownEvent, launcherProcess);
  } catch (const std::exception&) {
    // No window was shown; the launcher's start() sees the process end before the event and
    // reports failure.
    return 1;
  }
  const InstallationTexts& texts = progressTexts();
  InstallationViewOptions options;
  // Must be the title that ProgressWindow::open() searches for, or a second open() could not find
  // this window.
  options.presenceTitle = std::u16string(updateProgressWindowTitle);
  InstallationView view(*service, texts, std::move(options));
  // What the view returns is no concern of the launcher: the window is gone either way.
  (void)view.run([&service](platform::winmsg::WindowHandle) { service->signalShown(); });
  return 0;
}

}  // namespace murmurquill::launcher
