#include "installer/Window/InstallerWindow.h"

namespace murmurquill::installer {

launcher::InstallationSnapshot installationSnapshotOf(const InstallationStatus& status) {
  launcher::InstallationSnapshot s;
  s.stage = static_cast<std::int32_t>(status.kind);
  s.completedBytes = status.receivedBytes;
  s.totalBytes = status.totalBytes;
  s.failureKind = status.reason;
  s.finished = status.finished;
  s.updateMode = status.updateMode;
  s.foregroundProcessId = status.processId;
  return s;
}

}  // namespace murmurquill::installer
