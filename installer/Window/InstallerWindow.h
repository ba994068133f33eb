#pragma once
// The online installer's progress as the installation window shows it: the installer's status
// becomes the window's snapshot (the stages share their numbers), and the window's buttons call
// the installer's operations.

#include <cstdint>

#include "installer/Core/InstallationStatus.h"
#include "launcher/InstallationView/InstallationService.h"

namespace murmurquill::installer {

launcher::InstallationSnapshot installationSnapshotOf(const InstallationStatus& status);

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

}  // namespace murmurquill::installer
