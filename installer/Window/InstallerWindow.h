#pragma once
// The online installer's progress as the installation window shows it: the installer's status
// becomes the window's snapshot (the stages share their numbers), and the window's buttons call
// the installer's operations.

#include <cstdint>
#include <functional>

#include "installer/Core/InstallationStatus.h"
#include "launcher/InstallationView/InstallationService.h"
#include "launcher/InstallationView/InstallationTexts.h"

namespace murmurquill::launcher {
class InstallationView;
}

namespace murmurquill::installer {

launcher::InstallationSnapshot installationSnapshotOf(const InstallationStatus& status);

// The window's texts in the user's preferred interface language, chosen as the launcher chooses
// its own (`launcher::preferredUiLanguage`): the first of the user's languages that is shipped
// (a Taiwanese Chinese first, then Brazilian Portuguese, reads Portuguese), English without one.
const launcher::InstallationTexts& installerTexts();

class InstallerViewService final : public launcher::IInstallationService {
 public:
  explicit InstallerViewService(installer::IInstallationService& installer) : installer_(installer) {}
  void start() override { installer_.start(); }
  void cancel() override { (void)installer_.cancel(); }
  launcher::InstallationSnapshot snapshot() override { return installationSnapshotOf(installer_.status()); }
  void openApplication() override { installer_.openInstalledApp(); }
  void openFullInstallerDownload() override { installer_.openFullInstallerDownload(); }

 private:
  installer::IInstallationService& installer_;
};

// How long the installer runs. With its window on a display the run lasts as long as the window:
// at a final status the window stays with its actions (Open, Try again, Close) until the user
// closes it, or it closes itself (Ready, or a status that asks it to close); the exit code is the
// status's at that moment, 0 only for Ready. Where no display shows the window, nobody can press
// its buttons or close it, so the run ends at the first final status; a status already final when
// the run began (a saved failure) is first offered to `ask`, whose yes does what the window's
// first button does.
class InstallerRun {
 public:
  using StatusShown = std::function<void(const InstallationStatus&)>;
  using Ask = std::function<bool(const InstallationStatus&)>;

  // `windowReachable`: the window is open on a display a user sees. `shown` hears the first status
  // and every change after it.
  InstallerRun(launcher::InstallationView& view, IInstallationService& installer, bool windowReachable,
               StatusShown shown = nullptr, Ask ask = nullptr);

  // After the messages just dispatched: true while the run goes on.
  bool goesOn();
  int exitCode() const noexcept { return shown_.kind == InstallationKind::ready ? 0 : 1; }
  const InstallationStatus& status() const noexcept { return shown_; }

 private:
  launcher::InstallationView& view_;
  IInstallationService& installer_;
  bool reachable_;
  StatusShown statusShown_;
  Ask ask_;
  InstallationStatus shown_;
  bool presented_;
};

}  // namespace murmurquill::installer
