#pragma once
// The launcher's update engine between the release feed and the version directories: the chosen
// channel, the feed with its ETag cache, and the staging of one release.
//
// 1. `setChannel` takes exactly "stable" or "beta"; a change raises the selection generation,
//    which every staging run compares at its check points ("Update selection changed").
// 2. `fetchFeed`: a 304 answers with the cached feed (a 304 without one asks again without the
//    tag); a 200 must be JSON and is parsed, cached and its ETag kept (or cleared).
// 3. `stageUpdate` stages the newest release this launcher may install into
//    "staging/<v>/extracted": download in exact-size mode, SHA-256 equal to the feed's, safe
//    extraction, signed-manifest verification, and only then is it reported prepared. An existing
//    staged or installed copy is re-verified instead of downloading. Directories are deleted only
//    through the checks of VersionDirectories.h; a leftover that cannot be deleted safely stops the
//    staging ("Update staging directory is unsafe") rather than being written into.
// 4. When the newest release needs a newer launcher, the result names that release's versions
//    (`launcherUpgrade`). With the launcher's own upgrade enabled (`enableLauncherUpgrade`), its
//    payload is kept as "staging/<v>/payload.zip" (downloaded unless the cached one still has the
//    release's size and digest) while the setup program is prepared beside it on another thread;
//    both done, the result also carries the release (`launcherUpgradeRelease`). A failed payload
//    is reported before a failed setup program; a channel change during the payload download
//    ends it with "Update audience changed", one after it with "Update selection changed".
//
// The mutex guards the channel, generation and caches only, never network, disk or callbacks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "launcher/Core/ActivationState.h"
#include "launcher/Update/LauncherMaintenance.h"
#include "launcher/Update/PayloadVerification.h"
#include "launcher/Update/UpdateFeed.h"

namespace murmurquill::launcher {

struct StageUpdateResult {
  std::optional<std::string> preparedVersion;
  std::optional<std::string> preparedReleaseChannel;
  std::optional<std::pair<std::string, std::string>> launcherUpgrade;
  std::optional<UpdateDescriptor> launcherUpgradeRelease;
};

// "https://" + host + "/api/releases/windows/x64/latest.json".
std::u16string updateFeedUrl(std::string_view restHost);

class UpdateManager {
 public:
  UpdateManager(std::filesystem::path rootDirectory, std::u16string feedUrl, std::string launcherVersion,
                std::string environment, std::string architecture, PayloadTrust trust);

  std::string channel() const;
  bool setChannel(const std::string& channel);
  std::uint64_t selectionGeneration() const;
  UpdateFeed fetchFeed(std::stop_token stop);
  StageUpdateResult stageUpdate(const ActivationState& state, const UpdateFeed& feed,
                                const std::function<void(const std::string&)>& onStagingStarted, std::stop_token stop);
  const PayloadTrust& trust() const { return trust_; }

  // Where the setup program of a launcher's upgrade comes from, and the running launcher whose
  // signer it must share. Without it a release that needs a newer launcher is only announced.
  struct LauncherUpgradeSetup {
    MaintenanceDownloadHosts hosts;
    std::filesystem::path hostExecutable;
  };
  void enableLauncherUpgrade(LauncherUpgradeSetup setup) { upgrade_ = std::move(setup); }

 private:
  StageUpdateResult installBranch(const UpdateDescriptor& release, std::uint64_t generation, std::stop_token stop,
                                  const std::function<void(const std::string&)>& onStagingStarted);
  StageUpdateResult launcherUpgradeBranch(const UpdateDescriptor& release, StageUpdateResult result,
                                          std::uint64_t generation, std::stop_token stop,
                                          const std::function<void(const std::string&)>& onStagingStarted);
  void ensureCurrent(std::uint64_t generation) const;

  const std::filesystem::path root_;
  const std::u16string feedUrl_;
  const std::string launcherVersion_, environment_, architecture_;
  const PayloadTrust trust_;
  mutable std::mutex mutex_;
  std::string channel_ = "stable";
  std::uint64_t generation_ = 0;
  std::optional<std::string> cachedETag_;
  std::optional<UpdateFeed> cachedFeed_;
  std::optional<LauncherUpgradeSetup> upgrade_;
};

}  // namespace murmurquill::launcher
