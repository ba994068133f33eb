#include "launcher/Update/UpdateChecks.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "launcher/Update/PayloadVerification.h"
#include "launcher/Update/VersionDirectories.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/process/ChildProcess.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const char* kindName(int kind) {
  switch (kind) {
    case 1:
      return "downloading";
    case 2:
      return "readyToInstall";
    case 3:
      return "launcherUpgradeRequired";
    default:
      return "idle";
  }
}

json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

UpdateChecks::UpdateChecks(UpdateCheckSettings settings, std::unique_ptr<UpdateManager> manager)
    : settings_(std::move(settings)), manager_(std::move(manager)) {}

UpdateChecks::~UpdateChecks() { stop(); }

void UpdateChecks::start(IUpdateHost& host) {
  host_ = &host;
  // A version an earlier launcher prepared is ready from the start: the first check may take
  // long (a slow feed runs into its time-outs), and the application offers it from this state.
  try {
    const ActivationState state = host.activationStateCopy();
    if (state.pendingVersion && state.pendingReleaseChannel == "stable" &&
        preparedPayloadDirectory(settings_.root, *state.pendingVersion)) {
      setUpdateState(Kind::readyToInstall, *state.pendingVersion, false);
    }
  } catch (const std::exception&) {
    // A pending version that is no version stays idle; the first check drops it.
  }
  worker_ = platform::startJThread(platform::ThreadRole::worker, [this](std::stop_token stop) { runLoop(stop); });
}

void UpdateChecks::stop() {
  if (!worker_.joinable()) return;
  worker_.request_stop();
  { std::lock_guard lock(requestMutex_); }
  wake_.notify_all();
  worker_.join();
}

void UpdateChecks::runLoop(std::stop_token stop) {
  auto deadline = platform::steadyNow();
  while (!stop.stop_requested()) {
    bool due = false;
    {
      std::unique_lock lock(requestMutex_);
      while (!checkRequested_ && !readyMark_ && !stop.stop_requested() && platform::steadyNow() < deadline) {
        wake_.wait_for(lock, stop, platform::waitSliceUntil(deadline), [&] { return checkRequested_ || readyMark_; });
      }
      if (stop.stop_requested()) return;
      due = checkRequested_ || platform::steadyNow() >= deadline;
      checkRequested_ = false;
      readyMark_ = false;
    }
    if (due) {
      checkForUpdates(stop);
      deadline = platform::steadyNow() + updateCheckPeriod;
    }
    if (!stop.stop_requested()) cleanupOldVersions();
  }
}

void UpdateChecks::requestCheck() {
  {
    std::lock_guard lock(requestMutex_);
    checkRequested_ = true;
  }
  wake_.notify_one();
}

void UpdateChecks::notifyApplicationReady() {
  {
    std::lock_guard lock(requestMutex_);
    readyMark_ = true;
  }
  wake_.notify_all();
}

bool UpdateChecks::setChannel(const std::string& channel) {
  if (!manager_->setChannel(channel)) return false;
  // What was found for the old channel goes at once; a pending version stays only when the new
  // channel offers its release channel too.
  const ActivationState state = host_->activationStateCopy();
  std::string kept;
  if (state.pendingVersion && state.pendingReleaseChannel &&
      releaseChannelAccepted(*state.pendingReleaseChannel, channel)) {
    kept = *state.pendingVersion;
  }
  {
    std::lock_guard lock(stateMutex_);
    latest_.reset();
    preparedUpgrade_.reset();
  }
  if (kept.empty()) {
    setUpdateState(Kind::idle, {}, true);
  } else {
    setUpdateState(Kind::readyToInstall, kept, true);
  }
  requestCheck();
  return true;
}

LinkUpdateState UpdateChecks::state() const {
  std::lock_guard lock(stateMutex_);
  LinkUpdateState s;
  s.kind = kindName(static_cast<int>(kind_));
  s.version = version_;
  s.activationRequested = installing_;
  s.downloadingAgain = downloadingAgain_;
  if (latest_) {
    s.latestVersion = latest_->first;
    s.minimumLauncherVersion = latest_->second;
    s.installerUrl = "https://" + settings_.downloadHost + "/windows-launcher-prod-x64/MurmurQuill-Setup.exe";
  }
  return s;
}

std::string UpdateChecks::eventLine() const {
  const LinkUpdateState s = state();
  return json{{"event", "launcher.updateStateChanged"},
              {"params",
               {{"downloadingAgain", s.downloadingAgain},
                {"installerUrl", textOrNull(s.installerUrl)},
                {"kind", s.kind},
                {"latestVersion", textOrNull(s.latestVersion)},
                {"minimumLauncherVersion", textOrNull(s.minimumLauncherVersion)},
                {"version", textOrNull(s.version)}}}}
      .dump();
}

void UpdateChecks::publishUpdateState() {
  if (host_) host_->publishEvent(eventLine());
}

void UpdateChecks::setUpdateState(Kind kind, std::string version, bool publish) {
  {
    std::lock_guard lock(stateMutex_);
    kind_ = kind;
    version_ = std::move(version);
    if (kind == Kind::idle) {
      latest_.reset();
      preparedUpgrade_.reset();
    }
    if (kind == Kind::idle || kind == Kind::launcherUpgradeRequired) downloadingAgain_ = false;
  }
  if (publish) publishUpdateState();
}

bool UpdateChecks::revalidateStagedUpdate(const UpdateFeed& feed) {
  const std::string channel = manager_->channel();
  bool changed = false;
  {
    const ActivationState state = host_->activationStateCopy();
    std::lock_guard lock(stateMutex_);
    if (preparedUpgrade_ && !feed.isInstallableRelease(state, preparedUpgrade_->version, channel)) {
      preparedUpgrade_.reset();
      changed = true;
    }
  }
  host_->updateActivationState([&](ActivationState& state) {
    if (!state.pendingVersion || feed.isInstallableRelease(state, *state.pendingVersion, channel)) return;
    ActivationState next = state;
    next.pendingVersion.reset();
    next.pendingReleaseChannel.reset();
    commitActivationStateWithBackup(settings_.root / "state" / "activation.json", next);
    state = next;
    changed = true;
  });
  if (changed) {
    setUpdateState(Kind::idle, {});
    requestCheck();
  }
  return changed;
}

void UpdateChecks::checkForUpdates(std::stop_token workerStop) {
  std::unique_lock check(checkMutex_, std::try_to_lock);
  if (!check.owns_lock() || installing_ || installerStarted_) return;
  // An installation may stop this check without stopping the worker.
  std::stop_source own;
  {
    std::lock_guard lock(runningCheckMutex_);
    runningCheck_ = own;
  }
  checkEnded_.notify_all();  // an installation already waiting stops it now
  {
    std::stop_callback forward(workerStop, [&own] { own.request_stop(); });
    runCheck(own.get_token(), workerStop);
  }
  {
    // Released under the running-check lock: an installation looking for the end sees either the
    // check still held or the notification that follows.
    std::lock_guard lock(runningCheckMutex_);
    runningCheck_.reset();
    check.unlock();
  }
  checkEnded_.notify_all();
}

bool UpdateChecks::takeCheckForInstallation(std::unique_lock<std::mutex>& check) {
  check = std::unique_lock(checkMutex_, std::try_to_lock);
  if (check.owns_lock()) return true;
  const auto deadline = platform::steadyNow() + checkStopWait;
  host_->writeLog("Update check in progress; stopping it for the installation");
  std::unique_lock lock(runningCheckMutex_);
  for (;;) {
    if (runningCheck_) runningCheck_->request_stop();
    if (check.try_lock()) return true;
    if (platform::steadyNow() >= deadline) return false;
    checkEnded_.wait_for(lock, platform::waitSliceUntil(deadline));
  }
}

void UpdateChecks::settleUnfinishedCheck() {
  std::string ready;
  {
    std::lock_guard lock(stateMutex_);
    if (preparedUpgrade_ && releaseChannelAccepted(preparedUpgrade_->releaseChannel, manager_->channel())) {
      ready = preparedUpgrade_->version;
    }
  }
  if (!ready.empty()) {
    // The prepared upgrade stays; only the kind is told again.
    {
      std::lock_guard lock(stateMutex_);
      kind_ = Kind::readyToInstall;
      version_ = ready;
    }
    publishUpdateState();
    return;
  }
  try {
    const ActivationState state = host_->activationStateCopy();
    if (state.pendingVersion && state.pendingReleaseChannel &&
        releaseChannelAccepted(*state.pendingReleaseChannel, manager_->channel()) &&
        preparedPayloadDirectory(settings_.root, *state.pendingVersion)) {
      ready = *state.pendingVersion;
    }
  } catch (const std::exception&) {
  }
  setUpdateState(ready.empty() ? Kind::idle : Kind::readyToInstall, ready);
}

void UpdateChecks::runCheck(std::stop_token stop, std::stop_token workerStop) {
  // Stopped for an installation (the worker goes on): the state says again what is ready, which
  // a staging begun meanwhile had turned to "downloading".
  const auto stopped = [&] {
    if (!stop.stop_requested()) return false;
    if (!workerStop.stop_requested()) settleUnfinishedCheck();
    return true;
  };
  const fs::path activation = settings_.root / "state" / "activation.json";
  try {
    const UpdateFeed feed = manager_->fetchFeed(stop);
    revalidateStagedUpdate(feed);
    if (installing_) return;
    const ActivationState state = host_->activationStateCopy();
    const StageUpdateResult result = manager_->stageUpdate(
        state, feed, [this](const std::string& version) { setUpdateState(Kind::downloading, version); }, stop);
    if (stopped()) return;
    // Nothing staged is waiting to be activated any more.
    const auto forgetPendingRelease = [&] {
      host_->updateActivationState([&](ActivationState& current) {
        if (!current.pendingVersion && !current.pendingReleaseChannel) return;
        ActivationState next = current;
        next.pendingVersion.reset();
        next.pendingReleaseChannel.reset();
        commitActivationStateWithBackup(activation, next);
        current = next;
      });
    };
    if (result.launcherUpgradeRelease) {
      const UpdateDescriptor& release = *result.launcherUpgradeRelease;
      if (!releaseChannelAccepted(release.releaseChannel, manager_->channel())) {
        throw std::runtime_error("Update audience changed");
      }
      forgetPendingRelease();
      {
        std::lock_guard lock(stateMutex_);
        preparedUpgrade_ = release;
        latest_ = result.launcherUpgrade;
      }
      setUpdateState(Kind::readyToInstall, release.version);
      host_->writeLog("Update check done: " + release.version + " needs a newer launcher, whose setup is ready");
      return;
    }
    if (result.preparedVersion) {
      if (!releaseChannelAccepted(*result.preparedReleaseChannel, manager_->channel())) {
        throw std::runtime_error("Update audience changed");
      }
      host_->updateActivationState([&](ActivationState& current) {
        ActivationState next = current;
        next.pendingVersion = result.preparedVersion;
        next.pendingReleaseChannel = result.preparedReleaseChannel;
        commitActivationStateWithBackup(activation, next);
        current = next;
        for (const auto& name : removeSupersededStagedUpdates(settings_.root, next, *result.preparedVersion).deferred) {
          host_->writeLog("Superseded update cleanup deferred: " + name);
        }
      });
      {
        std::lock_guard lock(stateMutex_);
        latest_.reset();
        preparedUpgrade_.reset();
      }
      setUpdateState(Kind::readyToInstall, *result.preparedVersion);
      host_->writeLog("Update check done: " + *result.preparedVersion + " ready to install");
      return;
    }
    forgetPendingRelease();
    {
      std::lock_guard lock(stateMutex_);
      latest_ = result.launcherUpgrade;
      preparedUpgrade_.reset();
    }
    // Every check that finishes says so in the log, as a failed one does: a reader of the log tells
    // a check that found nothing from one that never ran or still runs.
    if (result.launcherUpgrade) {
      setUpdateState(Kind::launcherUpgradeRequired, result.launcherUpgrade->first);
      host_->writeLog("Update check done: " + result.launcherUpgrade->first + " needs launcher " +
                      result.launcherUpgrade->second);
    } else {
      setUpdateState(Kind::idle, {});
      host_->writeLog("Update check done: no update offered");
    }
  } catch (const std::exception& error) {
    if (stopped()) return;
    host_->writeLog(std::string("Update check failed: ") + error.what());
    settleUnfinishedCheck();
  }
}

namespace {
constexpr std::chrono::milliseconds progressAnswerWait{5000};
}  // namespace

void UpdateChecks::requestActivation(bool relaunch) {
  std::unique_lock<std::mutex> check;
  if (!takeCheckForInstallation(check)) throw std::runtime_error("Update check is in progress; retry installation");
  if (installing_) throw std::runtime_error("Update installation is already in progress");
  const UpdateFeed feed = manager_->fetchFeed({});
  revalidateStagedUpdate(feed);
  const std::optional<std::string> pending = host_->activationStateCopy().pendingVersion;
  std::optional<UpdateDescriptor> upgrade;
  {
    std::lock_guard lock(stateMutex_);
    upgrade = preparedUpgrade_;
    if (kind_ != Kind::readyToInstall || (!pending && !upgrade)) {
      throw std::runtime_error("No update is ready to install");
    }
    // The release as the feed offers it now: what the staged tree is checked against before it
    // becomes active.
    acceptedRelease_.reset();
    const std::string channel = manager_->channel();
    for (const auto& release : feed.releases) {
      if (pending && release.version == *pending && releaseChannelAccepted(release.releaseChannel, channel)) {
        acceptedRelease_ = release;
      }
    }
  }
  relaunch_ = relaunch;
  installing_ = true;
  // The user sees the installation begin before the application ends for it.
  const auto opened = host_->showInstallationProgress(progressAnswerWait);
  if (!opened) {
    installing_ = false;
    host_->wakeSupervisor();
    throw std::runtime_error("Update progress window did not open");
  }
  if (!*opened) {
    installing_ = false;
    throw std::runtime_error("Update progress window could not be created");
  }
  {
    // Accepted: what is installed now is what was fetched again.
    std::lock_guard lock(stateMutex_);
    downloadingAgain_ = false;
  }
  if (!upgrade) {
    host_->writeLog("Update activation accepted; the application ends for the installation");
    return;
  }
  // The launcher's own upgrade: the setup program starts now and waits for the application and
  // this launcher to end; the next launcher activates the release.
  MaintenanceRun run;
  run.installationRoot = settings_.root;
  run.temporaryRoot = settings_.temporaryRoot;
  run.hostExecutable = settings_.hostExecutable;
  run.release = *upgrade;
  run.applicationPid = host_->applicationProcessId();
  run.launcherPid = platform::currentProcessId();
  run.restartArguments = platform::utf16ToUtf8OrThrow(host_->applicationRestartArguments());
  run.relaunch = relaunch;
  try {
    const std::uint32_t setup = runMaintenanceInstaller(run);
    installerStarted_ = true;
    host_->wakeSupervisor();
    host_->writeLog("Launcher upgrade started: the setup program (process " + std::to_string(setup) +
                    ") installs the new launcher once the application has ended");
  } catch (const CachedUpdateError& error) {
    installing_ = false;
    host_->wakeSupervisor();
    host_->writeLog(std::string("Launcher upgrade failed: ") + error.what());
    setUpdateState(Kind::idle, {});
    requestCheck();
    throw;
  } catch (const std::exception& error) {
    installing_ = false;
    host_->wakeSupervisor();
    host_->writeLog(std::string("Launcher upgrade failed: ") + error.what());
    throw;
  }
}

bool UpdateChecks::activatePending() {
  std::optional<UpdateDescriptor> release;
  {
    std::lock_guard lock(stateMutex_);
    release = std::exchange(acceptedRelease_, std::nullopt);
  }
  // The staged tree is checked against its signed manifest once more before it becomes active:
  // files changed on disk since the staging (or since an earlier launcher staged them) never run.
  // The check reads the whole tree, so it runs outside the state lock.
  const std::optional<std::string> staged = host_->activationStateCopy().pendingVersion;
  if (staged) {
    try {
      if (!release || release->version != *staged) throw std::runtime_error("No update was accepted for installation");
      const auto prepared = preparedPayloadDirectory(settings_.root, *staged);
      if (!prepared) throw std::runtime_error("Prepared update files are missing");
      verifyPayload(*prepared, *release, {}, manager_->trust());
    } catch (const std::exception& error) {
      host_->writeLog(std::string("Update activation deferred: ") + error.what());
      // What was staged is not offered again; the next check stages the release anew (a tree that
      // fails its manifest is removed there).
      try {
        host_->updateActivationState([&](ActivationState& state) {
          if (!state.pendingVersion && !state.pendingReleaseChannel) return;
          ActivationState next = state;
          next.pendingVersion.reset();
          next.pendingReleaseChannel.reset();
          commitActivationStateWithBackup(settings_.root / "state" / "activation.json", next);
          state = next;
        });
      } catch (const std::exception& commit) {
        // Still pending on disk: the next check verifies the tree again before offering it.
        host_->writeLog(std::string("Update activation deferred: ") + commit.what());
      }
      // The user asked for this update: it is fetched again at once, and the application, started
      // again in the version it had, says so rather than showing the same offer without a word.
      {
        std::lock_guard lock(stateMutex_);
        downloadingAgain_ = true;
      }
      setUpdateState(Kind::downloading, *staged);
      requestCheck();
      installing_ = false;
      return false;
    }
  }
  bool activated = false;
  std::string version;
  host_->updateActivationState([&](ActivationState& state) {
    if (!state.pendingVersion || state.pendingVersion != staged) return;
    try {
      ActivationState next = state;
      activatePreparedUpdate(settings_.root, next);
      state = next;
      version = state.activeVersion;
      activated = true;
    } catch (const std::exception& error) {
      host_->writeLog(std::string("Update activation deferred: ") + error.what());
    }
  });
  if (activated) {
    setUpdateState(Kind::idle, {}, false);
    host_->writeLog("Activated update " + version + "; starting it as a candidate");
  }
  installing_ = false;
  return activated;
}

void UpdateChecks::cleanupOldVersions() {
  if (installing_ || installerStarted_ || !host_->applicationIsReady()) return;
  {
    // The prepared upgrade's staging folder is what the next launcher activates.
    std::lock_guard lock(stateMutex_);
    if (preparedUpgrade_) return;
  }
  try {
    const ActivationState state = host_->activationStateCopy();
    const auto retired = removeRetiredAppVersions(settings_.root, state);
    for (const auto& name : retired.removed) host_->writeLog("Removed old App version " + name);
    for (const auto& name : retired.deferred) host_->writeLog("Old App version cleanup deferred: " + name);
    for (const auto& name : removeSupersededStagedUpdates(settings_.root, state, state.activeVersion).deferred) {
      host_->writeLog("Superseded update cleanup deferred: " + name);
    }
  } catch (const std::exception& error) {
    host_->writeLog(std::string("Old App version cleanup deferred: ") + error.what());
  }
}

LauncherUpdatesFactory makeUpdateChecksFactory(std::string restHost, std::string downloadHost,
                                               std::string launcherVersion, std::function<PayloadTrust()> trust) {
  return [=](const fs::path& root) -> std::unique_ptr<ILauncherUpdates> {
    auto manager =
        std::make_unique<UpdateManager>(root, updateFeedUrl(restHost), launcherVersion, "prod", "x64", trust());
    const fs::path self = platform::process::currentExecutablePath();
    manager->enableLauncherUpgrade({{downloadHost, downloadHost}, self});
    return std::make_unique<UpdateChecks>(UpdateCheckSettings{root, downloadHost, self, {}}, std::move(manager));
  };
}

}  // namespace murmurquill::launcher
