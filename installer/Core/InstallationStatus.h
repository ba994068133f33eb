/*
 * Defines the state that an installation run reports and the interface through which it is
 * started, cancelled and observed.
 */
#pragma once
// The installer's progress record and the operations its window calls. The window polls `status`
// every 100 ms; kinds 5 to 11 are final.

#include <cstdint>
#include <string>
#include <string_view>

namespace murmurquill::installer {

// The numbers carry meaning: isFinalKind compares them with 5, so a new kind that is not final
// must stay below that.
enum class InstallationKind : std::int32_t {
  idle = 0,
  downloading = 1,
  verifying = 2,
  installing = 3,
  opening = 4,
  ready = 5,
  failed = 6,
  cancelled = 7,
  resultUnknown = 8,
  alreadyInstalled = 9,
  launchFailed = 10,
  updateFailed = 11,
};

// Equality covers all fields, so two records that differ only in `receivedBytes` are unequal.
struct InstallationStatus {
  InstallationKind kind = InstallationKind::idle;
  std::uint64_t receivedBytes = 0;
  std::uint64_t totalBytes = 0;
  std::string reason;
  bool finished = false;
  bool updateMode = false;
  std::uint32_t processId = 0;
  friend bool operator==(const InstallationStatus&, const InstallationStatus&) = default;
};

// `opening` (4) is not final, `ready` (5) is.
inline bool isFinalKind(InstallationKind kind) { return static_cast<std::int32_t>(kind) >= 5; }
std::string_view installationKindName(InstallationKind kind);

class IInstallationService {
 public:
  virtual ~IInstallationService() = default;
  virtual void start() = 0;
  virtual bool cancel() = 0;
  virtual InstallationStatus status() const = 0;
  virtual void openInstalledApp() = 0;
  virtual void openFullInstallerDownload() = 0;
};

}  // namespace murmurquill::installer
