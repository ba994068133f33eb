#pragma once
// The launcher's one long-lived object in its normal role: the identity of this instance (its
// installation, nonce and pipes), the single-instance guard of the installation, the two pipe
// servers, and the main flow that starts the active version of the application and supervises
// it until the launcher has a reason to end.
//
// 1. The installation root is the folder of the launcher program; the application is
//    "versions/<active version>/app/MurmurQuill.exe" below it, the active version comes from
//    "state/activation.json" (its ".previous" copy when the file is damaged).
// 2. One launcher per installation and session: a second one hands its command line to the
//    first over the activation pipe and ends with 0 when it was taken, 1 otherwise; exactly
//    "--launch-at-login" ends it with 0 at once.
// 3. Each supervised run gets a run id, a job of that name holding the application, and a
//    recovery record entry; the application gets the hand-off variables in its own environment
//    block (the launcher's environment never changes).
// 4. A forwarded command line starts one more application process of the active version with
//    the same hand-off, outside the run's job, with only the launcher switches and one link.
//
// Exit codes of `run`: 0, 1, or the application's own exit code (see Supervisor.h).

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "App/Startup/StartFailure.h"
#include "App/Startup/StartupMilestones.h"
#include "launcher/Core/ActivationState.h"
#include "launcher/Core/ForwardedStarts.h"
#include "launcher/Core/LauncherLog.h"
#include "launcher/Core/LauncherUpdates.h"
#include "launcher/Core/LinkProtocol.h"
#include "launcher/Core/LinkServers.h"
#include "launcher/Core/Supervisor.h"
#include "launcher/Evidence/EvidenceSpool.h"
#include "launcher/Evidence/StartupMilestoneView.h"
#include "launcher/Evidence/StartupSampling.h"

namespace murmurquill::platform::process {
class JobObject;
}
namespace murmurquill::platform::sync {
class NamedMutex;
}

namespace murmurquill::launcher {

class ApplicationLinkServer;
class ActivationPipeServer;
class LaunchAnalytics;
// Made at the first supervised start (the launcher's analytics client and the installation
// context claim); empty: no launch analytics.
using LaunchAnalyticsFactory = std::function<std::unique_ptr<LaunchAnalytics>(const std::filesystem::path& root)>;

// What began this launcher's first start, for the launch events: the entry's "user" or
// "installer" as given; else "installer" in installation mode, "update" for a command line of
// exactly "--updated", "user" for none at all and "unknown" for any other.
std::string chooseLaunchTrigger(const std::string& given, bool installationMode, std::u16string_view commandLine);

struct LauncherSettings {
  std::filesystem::path installationRoot;          // empty: the folder of this program
  std::filesystem::path logFolder;                 // empty: the application's log folder
  LauncherUpdatesFactory updates;                  // empty: no update checks
  UpdateProgressFactory updateProgress;            // empty: no progress window
  LaunchAnalyticsFactory launchAnalytics;          // empty: no launch events
  MaintenanceHandoffStep maintenanceHandoff = {};  // empty: no self-upgrade hand-off at start
};

class LauncherApplication final : public ILinkHost, public ISupervisorHost, public IUpdateHost {
 public:
  explicit LauncherApplication(LauncherSettings settings = {});
  ~LauncherApplication() override;
  LauncherApplication(const LauncherApplication&) = delete;
  LauncherApplication& operator=(const LauncherApplication&) = delete;

  int run(const std::u16string& commandLine, bool installationMode, bool retry, const std::string& trigger);
  // Asks a running `run` to end once the application has ended, without restarting it.
  void requestStop();

  const std::filesystem::path& installationRoot() const { return root_; }
  // The adoption step: takes over the running application that MURMURQUILL_ADOPT_PID,
  // MURMURQUILL_ADOPT_CREATED and MURMURQUILL_RUNTIME_JOB name, after checking that it is the
  // active version's program, a member of that run's job, and the run both records describe;
  // throws the mismatch otherwise. Needs the activation state loaded (as `run` does first).
  std::unique_ptr<IRunningApplication> adoptApplication();
  // The application a killed launcher left running: the process "recovery.json" names, when it
  // passes the same checks (its creation time is the one its run's job recorded); nullptr when
  // there is none, and then nothing was changed.
  std::unique_ptr<IRunningApplication> adoptLeftApplication();
  // The activation pipe's hand-over: lets go of the application `request` names when this
  // launcher took it over from the records (the application cannot reach such a launcher, so a
  // launcher it started itself must take over); false, and nothing changed, otherwise.
  bool handOverApplication(const HandOverRequest& request);
  // The activation pipe's link request: when this launcher took over from the records exactly the
  // application `request` names, and `peer` (the pipe's peer) is that very process (its creation
  // time the one checked then), the answer that tells it this launcher's link: its process id,
  // creation time and nonce. nullopt, and nothing told, otherwise. An application whose own
  // adoption launcher cannot start asks so, since it cannot know this launcher's pipe.
  std::optional<std::string> linkApplication(const HandOverRequest& request, std::uint32_t peer);
  void loadActivationState();
  LauncherLog& log() { return log_; }

 private:
  std::unique_ptr<IRunningApplication> adoptRecordedApplication(std::uint32_t pid, const std::string& createdText,
                                                                const std::string& run,
                                                                std::uint64_t* createdOut = nullptr);
  // An adoption launcher that finds the installation held: asks the holder to hand the
  // application over and then holds the installation itself; false when either fails.
  bool takeOverInstallation();

 public:

  // ILinkHost
  std::string nonce() const override { return nonce_; }
  std::string runId() const override;
  std::uint32_t launcherPid() const override;
  std::string launcherCreated() const override { return created_; }
  bool smokeRun() const override { return smokeRun_; }
  std::u16string applicationArguments() const override;
  void setApplicationArguments(std::u16string arguments) override;
  void setSpeaksProtocol3(bool speaks) override;
  void applicationReady() override;
  void exitIntent() override;
  void applicationUnavailable() override;
  void restartRequested() override { signals_.exitIntent = false; }
  void runtimeFailed() override {
    signals_.runtimeFailed = true;
    signals_.wake();
  }
  LinkUpdateState updateState() const override;
  void requestUpdateCheck() override;
  bool setUpdateChannel(const std::string& channel) override;
  void activateUpdate(bool relaunch) override;
  std::string activeVersion() const override;
  bool hasCandidate() const override;
  bool isReady() const override { return signals_.ready; }

  // ISupervisorHost
  std::unique_ptr<IRunningApplication> startSupervised(const std::u16string& arguments) override;
  std::int64_t launchStartedAt() const override { return launchStartedAt_; }
  std::int64_t probationStartedAt() const override { return probationStartedAt_; }
  std::u16string restartArguments() override;
  void probationStarted() override;
  void candidateHealthy() override;
  CandidateOutcome candidateFailed(int failures) override;
  void endRunGroup() override;
  bool isApplicationExitFinal() override;
  std::optional<std::chrono::milliseconds> reserveRestartAttempt() override;
  bool askRetry() override;
  bool askRetryAfterRefusedStarts() override;
  void reportNotReady(std::optional<int> exitCode, std::string_view outcome, std::string_view reason) override;
  void readinessConfirmed() override;
  void startupSampleDue() override;
  void watchStartupSample() override;
  void log(std::string_view message) override { log_.write(message); }
  void sleepFor(std::chrono::milliseconds delay) override;
  bool installationRequested() override { return updates_ && updates_->installing(); }
  bool maintenanceInstallerStarted() override { return updates_ && updates_->installerStarted(); }
  bool relaunchAfterInstallation() override { return !updates_ || updates_->relaunchAfterInstall(); }
  bool activatePendingUpdate() override;
  bool activeIsCandidate() override;
  void showUpdateProgress() override;
  void updateProgressOpening() override;
  void closeUpdateProgress(std::uint32_t foregroundProcessId) override;
  void answerUpdateRequests() override;

  // IUpdateHost
  ActivationState activationStateCopy() const override;
  void updateActivationState(const std::function<void(ActivationState&)>& change) override;
  void publishEvent(const std::string& line) override;
  bool applicationIsReady() const override { return signals_.ready; }
  void writeLog(std::string_view message) override { log_.write(message); }
  std::uint32_t applicationProcessId() const override { return applicationPid_; }
  std::u16string applicationRestartArguments() const override { return applicationArguments(); }
  std::optional<bool> showInstallationProgress(std::chrono::milliseconds bound) override;
  void wakeSupervisor() override;

 private:
  void startForwarded(const std::u16string& arguments);
  // A second start's hotkey event that no verified launcher took: the active version's
  // application is started with it alone (not as this launcher's run) and its exit code returned.
  int passHotkeyEventOn(const std::u16string& event);
  // The restore-failure box with Retry and Cancel, once the log and a terminal were told why:
  // true for Retry.
  bool askRetryBox(std::string_view logLine, std::string_view why, std::u16string_view text);
  // Why the application's last start failed, as its own failure result says (see the .cpp).
  StartFailureCause lastStartFailureCause() const;

  struct Started;
  Started startApplication(const std::string& version, const std::u16string& arguments, bool supervised);
  std::filesystem::path recoveryPath() const { return root_ / "state" / "recovery.json"; }
  std::filesystem::path activationPath() const { return root_ / "state" / "activation.json"; }
  void updateRecord(const std::function<void(nlohmann::json&)>& change);

  std::filesystem::path root_;
  LauncherLog log_;
  std::string nonce_, created_, key_;
  std::string applicationPipe_, activationPipe_;
  std::unique_ptr<platform::sync::NamedMutex> instanceMutex_;
  bool anotherLauncherRunning_ = false;
  SupervisorSignals signals_;

  mutable std::mutex startMutex_;
  mutable std::mutex stateMutex_;
  ActivationState activation_;
  std::u16string applicationArguments_;
  // The arguments the version an update replaced ran with, from the candidate's first start until
  // it is confirmed healthy: a rollback starts the restored version with them, whatever the
  // failed candidate announced on its link meanwhile (under stateMutex_).
  std::optional<std::u16string> argumentsBeforeCandidate_;
  std::string runId_;
  std::unique_ptr<platform::process::JobObject> job_;
  std::atomic<std::uint32_t> applicationPid_{0};
  // The creation time of the application taken over from the records after its launcher was
  // lost; nullopt for one that was started here or handed to this launcher (under stateMutex_).
  std::optional<std::uint64_t> leftApplicationCreated_;
  // The running application's start-up table, where the launcher stamps the readiness it received.
  StartupMilestones milestones_;
  // The same table as the launcher reads it for the start-up evidence of a failed start.
  StartupMilestoneView milestoneView_;
  EvidenceSettings evidence_;
  // The current run's snapshot collector, kept (and its job open) until it ends by itself or the
  // launcher ends; the readiness wait's sample outcome.
  std::optional<StartupCollector> collector_;
  std::string sampleStatus_ = "before_sample_deadline";
  std::atomic<std::int64_t> launchStartedAt_{0};
  std::atomic<std::int64_t> probationStartedAt_{0};
  bool keepRecoveryRecord_ = true;
  bool smokeRun_ = false;
  std::atomic<bool> recoveryLaunch_{false};
  // The last start that ended before readiness failed because the system refused it a thread:
  // the restart box says so rather than the general text.
  std::atomic<bool> lastStartRefusedAThread_{false};
  std::string updateChannel_ = "stable";

  std::mutex sleepMutex_;
  std::condition_variable sleepWake_;

  LauncherUpdatesFactory updatesFactory_;
  std::unique_ptr<ILauncherUpdates> updates_;
  UpdateProgressFactory progressFactory_;
  std::unique_ptr<IUpdateProgress> progress_;
  bool progressShown_ = false;
  bool openUpdateProgress();
  // The installation request's hand-over to the supervising thread (which owns the window).
  std::mutex progressRequestMutex_;
  std::condition_variable progressAnswer_;
  bool progressRequested_ = false;
  bool progressAnswered_ = false;
  bool progressOpened_ = false;
  LaunchAnalyticsFactory analyticsFactory_;
  MaintenanceHandoffStep maintenanceHandoff_;
  std::unique_ptr<LaunchAnalytics> analytics_;
  std::string launchTrigger_ = "unknown";
  std::unique_ptr<ApplicationLinkServer> linkServer_;
  ForwardedStarts forwarded_;  // before the activation server, which adds to it
  std::unique_ptr<ActivationPipeServer> activationServer_;
};

}  // namespace murmurquill::launcher
