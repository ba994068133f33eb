#pragma once
// What the installation window shows and the operations its buttons call. The window knows
// nothing of the work: it polls `snapshot` every 100 ms on its own thread and derives all it
// shows from the latest one. A service whose work runs on other threads makes `snapshot` safe
// against them.

#include <cstdint>
#include <string>

namespace murmurquill::launcher {

namespace installationStage {
inline constexpr std::int32_t preparing = 0;
inline constexpr std::int32_t downloading = 1;
inline constexpr std::int32_t verifying = 2;
inline constexpr std::int32_t installing = 3;
inline constexpr std::int32_t opening = 4;
inline constexpr std::int32_t succeeded = 5;
inline constexpr std::int32_t failed = 6;
inline constexpr std::int32_t cancelled = 7;
inline constexpr std::int32_t error = 8;
inline constexpr std::int32_t alreadyInstalled = 9;
inline constexpr std::int32_t installed = 10;
inline constexpr std::int32_t updateFailed = 11;
}  // namespace installationStage

// Stages above "opening", compared as unsigned numbers (so negative ones too), are final.
inline bool isFinalInstallationStage(std::int32_t stage) { return static_cast<std::uint32_t>(stage) > 4u; }

struct InstallationSnapshot {
  std::int32_t stage = installationStage::preparing;
  std::uint64_t completedBytes = 0;
  std::uint64_t totalBytes = 0;  // 0: unknown
  std::string failureKind;       // "manifest_failed", "download_failed", "verification_failed", ...
  bool finished = false;
  bool updateMode = false;
  std::uint32_t foregroundProcessId = 0;  // when finished: whose window takes the foreground
  friend bool operator==(const InstallationSnapshot&, const InstallationSnapshot&) = default;
};

class IInstallationService {
 public:
  virtual ~IInstallationService() = default;
  virtual void start() = 0;
  virtual void cancel() = 0;
  virtual InstallationSnapshot snapshot() = 0;
  virtual void openApplication() = 0;
  virtual void openFullInstallerDownload() = 0;
};

}  // namespace murmurquill::launcher
