#pragma once
// The online installer's installation service: the status its window shows, the one worker
// thread on which an attempt runs, and the attempt itself (prepare, notice an existing
// installation, download, verify, write the context files, run the setup in a job, judge its
// result, start the installed launcher and watch the first launch until the application of the
// installed version is ready).
//
// 1. Statuses are published only through `setStatus`: failure kinds (Failed, ResultUnknown,
//    LaunchFailed, UpdateFailed) are first written to "last-failure.json", then made visible.
// 2. One worker at a time; `start` refuses while work is under way (kinds 0 to 4) and joins a
//    finished worker first. The destructor stops and joins the worker.
// 3. Every outcome of an attempt is a published status and analytics events; nothing thrown
//    leaves the worker. The attempt directory is always removed.
// 4. A stop request ends the download, the verification, the setup's job (its processes are
//    ended) and the launch observation.
// 5. Maintenance mode (a launcher self-upgrade) waits for the launcher's go signal behind the
//    window, checks the hand-off, the setup program (held shared for reading only from its check
//    to its run) and the staged payload before running the setup with the maintenance switches,
//    and sends no event.
// 6. Events go through `trackEvent`, which adds the flow, attempt, version and web-attribution
//    properties; without an event route nothing is sent.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "Services/Analytics/Metrics/Metrics.h"
#include "installer/Core/InstallationStatus.h"
#include "installer/Core/InstalledState.h"
#include "installer/Core/InstallerCommandLine.h"
#include "installer/Core/SetupDownload.h"
#include "installer/Core/SetupRun.h"
#include "installer/Core/WebAttribution.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/Registry.h"

namespace murmurquill::installer {

inline constexpr std::uint16_t kArchitectureAmd64 = 9;

// 36 upper-case hexadecimal digits and hyphens of a new random identifier; throws
// std::runtime_error "identity_unavailable".
std::string newGuid();

// The launcher started by the shell: its process when the start reports one.
struct LauncherStart {
  bool started = false;
  platform::win32Error error = 0;
  std::unique_ptr<platform::process::ChildProcess> process;  // may be absent
};
using LauncherStarter =
    std::function<LauncherStart(const std::filesystem::path& launcher, const std::string& switchText,
                                const std::filesystem::path& workingDirectory)>;
LauncherStart startLauncherProcess(const std::filesystem::path& launcher, const std::string& switchText,
                                   const std::filesystem::path& workingDirectory);

struct InstallerDependencies {
  std::filesystem::path workDirectory;
  platform::registry::RegistryHive hive = platform::registry::currentUserHive();
  std::string fullSetupUrl;
  std::string webDownloadUrl;
  InstallationTrust trust;
  std::function<std::uint16_t()> nativeArchitecture;
  FileDownload download;
  RetryWait retryWait = waitBeforeRetry;
  SetupJobOptions setupJob;
  // The analytics route (the client's outbox under the anonymous id); empty: no events.
  std::function<void(MetricEvent event)> sendEvent;
  std::string anonymousId;
  WebAttribution webAttribution;
  LauncherStarter startLauncher = startLauncherProcess;
  ApplicationWindowFinder findWindow;
  std::chrono::milliseconds launchTimeout{120000};
  std::chrono::milliseconds probeInterval{100};
  std::function<void(const std::string& url)> openUrl;
  // Called before each readiness probe (tests move their clock here).
  std::function<void()> beforeProbe;
  // Maintenance mode: the whole wait for the launcher's go signal, polled at `maintenancePoll`;
  // `beforeGoPoll` is called before each test of the wait (tests move their clock here).
  std::chrono::milliseconds maintenanceGoTimeout{20000};
  std::chrono::milliseconds maintenancePoll{25};
  std::function<void()> beforeGoPoll;
  // Maintenance mode: called with the setup's path once its checks passed, before it starts
  // (tests put another file at the path here).
  std::function<void(const std::filesystem::path& setup)> beforeSetupStart;
  // Called with every status the service publishes, in order, on the thread that publishes it,
  // after the status can be read (tests see each step, however short, instead of sampling).
  std::function<void(const InstallationStatus&)> statusPublished;
};

class OnlineInstallationService final : public IInstallationService {
 public:
  OnlineInstallationService(InstallerDependencies dependencies, std::optional<MaintenanceArguments> maintenance);
  ~OnlineInstallationService() override;
  OnlineInstallationService(const OnlineInstallationService&) = delete;
  OnlineInstallationService& operator=(const OnlineInstallationService&) = delete;

  void start() override;
  bool cancel() override;
  InstallationStatus status() const override;
  void openInstalledApp() override;
  void openFullInstallerDownload() override;

  void markWindowShown();
  void setStatus(InstallationStatus status);
  void trackEvent(std::string name, MetricProperties properties);

  const std::string& installFlowId() const { return installFlowId_; }
  std::string attemptId() const;
  const std::filesystem::path& workDirectory() const { return d_.workDirectory; }
  std::unique_ptr<IInstallerDownloadCallback> makeDownloadCallback();

 private:
  class DownloadCallback;
  void run(std::stop_token stop);
  // Maintenance mode: the wait for the launcher's go signal (false: `Cancelled` is published) and
  // the installation step of the self-upgrade in its place of the normal run.
  bool awaitMaintenanceGo(std::stop_token stop);
  void runMaintenance(std::stop_token stop);
  void launchInstalledLauncher(std::stop_token stop, bool retry, bool userRequested);
  void presentSavedFailure();
  void joinWorker();

  InstallerDependencies d_;
  std::filesystem::path launcherPath_;
  mutable std::mutex statusMutex_;
  InstallationStatus currentStatus_;
  std::string installFlowId_;
  mutable std::mutex identityMutex_;
  std::string attemptId_, installerVersion_, launcherVersion_;
  bool savedFailurePending_ = false;
  std::optional<MaintenanceArguments> maintenance_;
  std::atomic<bool> windowShown_{false};
  std::string expectedVersion_;
  bool goReceived_ = false;           // worker only
  bool relaunchAfterInstall_ = true;  // from the hand-off
  std::jthread worker_;
};

// Reads `key` from the string table of language 0x0409 of `file`'s version resource; throws
// std::runtime_error "installer_metadata_missing" when there is none.
std::string readInstallerVersionString(const std::filesystem::path& file, std::string_view key);

}  // namespace murmurquill::installer
