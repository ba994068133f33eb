#pragma once
// The launcher's background update checks and its update state, as the application sees them.
//
// 1. The worker checks once at start, then 1,800 s after each check or at once on request (a
//    request restarts the period); it sleeps on a condition variable in between. After every
//    wake-up (the application becoming ready included) it removes old version and staging
//    directories, once the application is ready and no installation runs.
// 2. A check fetches the feed, drops a staged version the feed no longer offers on the channel,
//    stages the newest installable release and records it as the pending version. The state
//    ("idle", "downloading", "readyToInstall", "launcherUpgradeRequired") is sent to the
//    application as "launcher.updateStateChanged" on every change. A stable version pending at
//    start with its prepared files on disk is "readyToInstall" before the first check. A failed
//    check keeps "readyToInstall" while a verified pending version is still on disk and offered.
// 3. Activation: a check that is running is asked to stop (a version prepared before it is
//    offered from the start, and the first check may take long: a slow feed, or the prepared
//    tree verified again), and the activation waits up to 20 s for it to end; then the feed is
//    asked again; a pending version that is still offered is accepted; once the application has
//    ended its staged tree is verified against its signed manifest once more and the version
//    becomes active as a candidate (see VersionDirectories.h). A tree that fails the check is not
//    activated: the pending version is dropped, the state is "downloading" that version with
//    "downloadingAgain" (kept through the "readyToInstall" that follows, until an installation is
//    accepted or nothing is offered) and a check stages the release again.
// 4. A release that needs a newer launcher, once its payload and setup program are staged, is
//    "readyToInstall" as well; activating it starts the setup program (LauncherMaintenance.h)
//    while the application still runs, after which no check runs and the launcher ends with the
//    application. A failed check of what was staged sets "idle" and asks for a new check.
// Locks: the check lock is held for a whole check (activation waits for it only after asking
// the check to stop); the state lock guards the update state only and is never held across the
// network, the disk or the host.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "launcher/Core/LauncherUpdates.h"
#include "launcher/Update/UpdateManager.h"

namespace murmurquill::launcher {

inline constexpr std::chrono::seconds updateCheckPeriod{1800};
// How long an installation waits for a running check it asked to stop.
inline constexpr std::chrono::seconds checkStopWait{20};

struct UpdateCheckSettings {
  std::filesystem::path root;
  std::string downloadHost = "downloads.murmurquill.com";  // of the setup program's address
  std::filesystem::path hostExecutable = {};               // the running launcher
  std::filesystem::path temporaryRoot = {};                // the private run base; empty: the default
};

class UpdateChecks final : public ILauncherUpdates {
 public:
  UpdateChecks(UpdateCheckSettings settings, std::unique_ptr<UpdateManager> manager);
  ~UpdateChecks() override;

  void start(IUpdateHost& host) override;
  void stop() override;
  LinkUpdateState state() const override;
  void requestCheck() override;
  bool setChannel(const std::string& channel) override;
  void requestActivation(bool relaunch) override;
  bool installing() const override { return installing_; }
  bool relaunchAfterInstall() const override { return relaunch_; }
  bool activatePending() override;
  void notifyApplicationReady() override;
  void forgetFoundUpdates() override { setUpdateState(Kind::idle, {}); }
  bool installerStarted() const override { return installerStarted_; }

  // One check, as the worker runs it (tests call it directly).
  void checkForUpdates(std::stop_token stop);
  void cleanupOldVersions();
  UpdateManager& manager() { return *manager_; }

 private:
  enum class Kind { idle, downloading, readyToInstall, launcherUpgradeRequired };
  void runLoop(std::stop_token stop);
  // The body of a check: `stop` is its own (an installation's or the worker's stop), `workerStop`
  // the worker's alone.
  void runCheck(std::stop_token stop, std::stop_token workerStop);
  void setUpdateState(Kind kind, std::string version, bool publish = true);
  void publishUpdateState();
  bool revalidateStagedUpdate(const UpdateFeed& feed);
  // What is still ready to install once a check could not finish: the prepared launcher upgrade,
  // else a pending version still offered with its files on disk; "idle" without either.
  void settleUnfinishedCheck();
  // Takes the check lock for an installation: a running check is asked to stop first. False when
  // it did not end within `checkStopWait`.
  bool takeCheckForInstallation(std::unique_lock<std::mutex>& check);
  std::string eventLine() const;

  const UpdateCheckSettings settings_;
  std::unique_ptr<UpdateManager> manager_;
  IUpdateHost* host_ = nullptr;

  mutable std::mutex stateMutex_;
  Kind kind_ = Kind::idle;
  std::string version_;
  std::optional<std::pair<std::string, std::string>> latest_;
  std::optional<UpdateDescriptor> preparedUpgrade_;
  bool downloadingAgain_ = false;
  // The feed's release of the pending version when its installation was accepted.
  std::optional<UpdateDescriptor> acceptedRelease_;

  mutable std::mutex checkMutex_;
  // The running check's own stop, which an installation requests; told when a check ends.
  std::mutex runningCheckMutex_;
  std::condition_variable checkEnded_;
  std::optional<std::stop_source> runningCheck_;
  std::atomic<bool> installing_{false};
  std::atomic<bool> relaunch_{true};
  std::atomic<bool> installerStarted_{false};

  std::mutex requestMutex_;
  std::condition_variable_any wake_;
  bool checkRequested_ = false;
  bool readyMark_ = false;
  std::jthread worker_;
};

// The factory the launcher program hands to `LauncherApplication`: checks against the feed on
// `restHost` with payloads checked against `trust`.
LauncherUpdatesFactory makeUpdateChecksFactory(std::string restHost, std::string downloadHost,
                                               std::string launcherVersion, std::function<PayloadTrust()> trust);

}  // namespace murmurquill::launcher
