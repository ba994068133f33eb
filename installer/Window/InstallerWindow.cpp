/*
 * Turns the installer's status into the window's snapshot and decides, pass by pass, whether the
 * program goes on. Each goesOn call first refreshes shown_, so the reported changes, the question
 * and the exit code rest on one value. With a reachable window its closing ends the run; otherwise
 * a final status does.
 */
#include "installer/Window/InstallerWindow.h"

#include <utility>

#include "launcher/Core/LauncherTexts.h"
#include "launcher/InstallationView/InstallationView.h"

namespace murmurquill::installer {

const launcher::InstallationTexts& installerTexts() {
  return launcher::installationTexts(launcher::preferredUiLanguage());
}

launcher::InstallationSnapshot installationSnapshotOf(const InstallationStatus& status) {
  launcher::InstallationSnapshot s;
  // A plain cast: a kind renumbered on one side only would show the wrong stage.
  s.stage = static_cast<std::int32_t>(status.kind);
  s.completedBytes = status.receivedBytes;
  s.totalBytes = status.totalBytes;
  s.failureKind = status.reason;
  s.finished = status.finished;
  s.updateMode = status.updateMode;
  s.foregroundProcessId = status.processId;
  return s;
}

InstallerRun::InstallerRun(launcher::InstallationView& view, IInstallationService& installer, bool windowReachable,
                           StatusShown shown, Ask ask)
    : view_(view),
      installer_(installer),
      reachable_(windowReachable && view.isOpen()),
      statusShown_(std::move(shown)),
      ask_(std::move(ask)),
      shown_(installer.status()),
      presented_(isFinalKind(shown_.kind)) {
  if (statusShown_) statusShown_(shown_);
}

bool InstallerRun::goesOn() {
  const InstallationStatus status = installer_.status();
  if (!(status == shown_)) {
    shown_ = status;
    if (statusShown_) statusShown_(shown_);
  }
  // The window's buttons and its closing decide; the view ends itself at Ready.
  if (reachable_) return view_.isOpen();
  if (!isFinalKind(shown_.kind)) return true;
  // The flag is cleared before asking, so when a retry ends in a final status again, the run ends
  // without a second question.
  if (std::exchange(presented_, false) && ask_ && ask_(shown_)) {
    // As the window's first button: Open where the application is installed, else Try again.
    if (shown_.kind == InstallationKind::alreadyInstalled || shown_.kind == InstallationKind::launchFailed) {
      installer_.openInstalledApp();
    } else {
      installer_.start();
    }
    return true;
  }
  return false;
}

}  // namespace murmurquill::installer
