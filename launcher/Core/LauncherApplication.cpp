#include "launcher/Core/LauncherApplication.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <utility>

#include "launcher/Analytics/LaunchAnalytics.h"
#include "launcher/Core/LauncherNames.h"
#include "launcher/Core/LauncherTexts.h"
#include "launcher/Core/LinkServers.h"
#include "launcher/Core/RecoveryRecord.h"
#include "launcher/Evidence/IncidentEvents.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/fs/FileReplace.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/CommandLine.h"
#include "platform/process/JobObject.h"
#include "platform/process/JobTermination.h"
#include "platform/process/ProcessInfo.h"
#include "platform/winmsg/MessageBoxes.h"
#include "platform/process/DetachedStart.h"
#include "platform/process/InheritableProcessHandle.h"
#include "platform/registry/Registry.h"
#include "platform/sync/NamedMutex.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
namespace proc = platform::process;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// How long an adoption launcher waits for the launcher that handed it the application to end.
// That one only winds down by then, but under a loaded machine's sanitizers it has taken longer
// than 15 s; given up, the application would have no launcher at all.
constexpr auto holderEndWait = 120s;

// An application this launcher did not start, held by a handle bound to the process that passed
// the identity checks: its waits and its end never reach another process that reuses the id.
class AdoptedProcess final : public IRunningApplication {
 public:
  explicit AdoptedProcess(proc::ProcessHandle handle)
      : handle_(std::move(handle)), end_(proc::InheritableProcessHandle::open(static_cast<int>(handle_.id()))) {
    // Opened by its id after the checks: it is of the checked process only when that process
    // still runs now (an id is not given again before its process has ended). An ended one
    // needs no end descriptor.
    if (handle_.hasEnded()) end_.reset();
  }
  std::uint32_t pid() const override { return handle_.id(); }
  int endDescriptor() const override { return end_ ? end_->descriptor() : -1; }
  std::optional<int> waitFor(std::chrono::milliseconds timeout) override {
    // Its exit code is its parent's to read; an unknown code counts as 0.
    if (!handle_.waitForEnd(timeout)) return std::nullopt;
    return 0;
  }
  void terminate() override { handle_.kill(); }

 private:
  proc::ProcessHandle handle_;
  std::optional<proc::InheritableProcessHandle> end_;
};

class RunningChild final : public IRunningApplication {
 public:
  // The child is not reaped before this handle exists (only `waitFor` reaps it), so the handle
  // is of this very process.
  explicit RunningChild(std::unique_ptr<proc::ChildProcess> child)
      : child_(std::move(child)), end_(proc::InheritableProcessHandle::open(static_cast<int>(child_->id()))) {}
  std::uint32_t pid() const override { return child_->id(); }
  int endDescriptor() const override { return end_ ? end_->descriptor() : -1; }
  std::optional<int> waitFor(std::chrono::milliseconds timeout) override {
    if (!exitCode_) exitCode_ = child_->waitFor(timeout);
    return exitCode_;
  }
  void terminate() override {
    if (exitCode_) return;
    child_->kill();
    // A process the launcher ended counts as ended with exit code 1.
    exitCode_ = 1;
  }

 private:
  std::unique_ptr<proc::ChildProcess> child_;
  std::optional<proc::InheritableProcessHandle> end_;
  std::optional<int> exitCode_;
};

std::u16string toWide(const std::string& text) { return platform::utf8ToUtf16OrThrow(text); }

}  // namespace

std::string chooseLaunchTrigger(const std::string& given, bool installationMode, std::u16string_view commandLine) {
  if (given == "user" || given == "installer") return given;
  if (installationMode) return "installer";
  if (commandLine == u"--updated") return "update";
  return commandLine.empty() ? "user" : "unknown";
}

struct LauncherApplication::Started {
  std::unique_ptr<proc::ChildProcess> child;
};

LauncherApplication::LauncherApplication(LauncherSettings settings)
    : root_(settings.installationRoot.empty() ? proc::currentExecutablePath().parent_path()
                                              : settings.installationRoot),
      log_(settings.logFolder.empty() ? applicationLogDirectory() : settings.logFolder),
      updatesFactory_(std::move(settings.updates)),
      progressFactory_(std::move(settings.updateProgress)),
      analyticsFactory_(std::move(settings.launchAnalytics)),
      maintenanceHandoff_(std::move(settings.maintenanceHandoff)) {
  if (root_.empty()) throw std::runtime_error("Unable to resolve the launcher installation");
  nonce_ = randomHexToken();
  if (auto adopt = platform::environmentVariable("MURMURQUILL_ADOPT_PID"); adopt && !adopt->empty()) {
    const auto adoptNonce = platform::environmentVariable("MURMURQUILL_ADOPT_NONCE").value_or("");
    if (adoptNonce.size() != 32) throw std::runtime_error("Invalid adoption nonce");
    nonce_ = adoptNonce;
  }
  created_ = std::to_string(platform::processCreationFileTime().value_or(0));
  if (created_ == "0") throw std::runtime_error("Process identity unavailable");
  key_ = installationKey(root_);
  applicationPipe_ = applicationPipeName(platform::currentProcessId(), nonce_);
  activationPipe_ = activationPipeName(currentSessionId(), key_);
  auto opened = platform::sync::NamedMutex::createOrOpen(instanceMutexName(key_));
  if (!opened.mutex.valid()) throw std::runtime_error("Unable to initialize launcher synchronization");
  anotherLauncherRunning_ = opened.alreadyExisted;
  instanceMutex_ = std::make_unique<platform::sync::NamedMutex>(std::move(opened.mutex));
  evidence_ = evidenceSettingsFor(root_);
}

LauncherApplication::~LauncherApplication() {
  requestStop();
  collector_.reset();
  if (updates_) updates_->stop();
  if (linkServer_) linkServer_->stop();
  if (activationServer_) activationServer_->stop();
  // Last: its client gets up to 2 s to deliver the launch events still queued.
  analytics_.reset();
}

void LauncherApplication::requestStop() {
  {
    std::lock_guard lock(sleepMutex_);
    signals_.stopping = true;
  }
  sleepWake_.notify_all();
  signals_.wake();
  // A launcher asked to stop does not wait for an answer: an open box ends as Cancel.
  platform::winmsg::dismissMessageBoxes();
}

std::string LauncherApplication::runId() const {
  std::lock_guard lock(stateMutex_);
  return runId_;
}

std::uint32_t LauncherApplication::launcherPid() const { return platform::currentProcessId(); }

std::u16string LauncherApplication::applicationArguments() const {
  std::lock_guard lock(stateMutex_);
  return applicationArguments_;
}

void LauncherApplication::setApplicationArguments(std::u16string arguments) {
  std::lock_guard lock(stateMutex_);
  applicationArguments_ = std::move(arguments);
}

void LauncherApplication::updateRecord(const std::function<void(json&)>& change) {
  json record = readRecoveryRecord(recoveryPath());
  change(record);
  writeRecoveryRecord(recoveryPath(), record);
}

void LauncherApplication::applicationReady() {
  {
    std::lock_guard lock(stateMutex_);
    milestones_.record("ready.received", 0, -1);
    if (keepRecoveryRecord_) updateRecord([](json& r) { r["applicationReady"] = true; });
  }
  log_.write("Application ready: app_run_id=" + runId());
  if (analytics_) analytics_->recordLaunchResult("success", "", std::nullopt);
  signals_.signalReady();
  if (updates_) updates_->notifyApplicationReady();
}

void LauncherApplication::setSpeaksProtocol3(bool speaks) {
  signals_.speaksProtocol3 = speaks;
  log_.write(std::string("Application link initialized: app_run_id=") + runId() +
             " protocol=" + (speaks ? "3" : "1-2"));
}

void LauncherApplication::exitIntent() {
  {
    std::lock_guard lock(stateMutex_);
    const std::string run = runId_;
    updateRecord([&](json& r) {
      r["runId"] = run;
      r["intent"] = "exit";
    });
  }
  signals_.exitIntent = true;
}

void LauncherApplication::applicationUnavailable() {
  if (analytics_) analytics_->recordLaunchResult("failure", "application_unavailable", std::nullopt);
  signals_.startupFailureReported = true;
  signals_.runtimeFailed = true;
  signals_.wake();
}

LinkUpdateState LauncherApplication::updateState() const { return updates_ ? updates_->state() : LinkUpdateState{}; }

void LauncherApplication::requestUpdateCheck() {
  if (updates_) updates_->requestCheck();
}

void LauncherApplication::activateUpdate(bool relaunch) {
  try {
    if (!updates_) throw std::runtime_error("No update is ready to install");
    updates_->requestActivation(relaunch);
  } catch (const std::exception& e) {
    log_.write(std::string("Update activation rejected: ") + e.what());
    throw;
  }
}

bool LauncherApplication::activatePendingUpdate() {
  launchTrigger_ = "unknown";
  const bool activated = updates_ && updates_->activatePending();
  if (activated) {
    launchTrigger_ = "update";
    std::lock_guard lock(stateMutex_);
    argumentsBeforeCandidate_ = applicationArguments_;
  }
  return activated;
}

void LauncherApplication::showUpdateProgress() { (void)openUpdateProgress(); }

bool LauncherApplication::openUpdateProgress() {
  if (!progressFactory_) return false;
  if (!progress_) progress_ = progressFactory_();
  if (!progress_) return false;
  const bool opened = progress_->open();
  log_.write(opened ? "Update progress window shown" : "Update progress window could not be created");
  progressShown_ = true;
  return opened;
}

std::optional<bool> LauncherApplication::showInstallationProgress(std::chrono::milliseconds bound) {
  std::unique_lock lock(progressRequestMutex_);
  progressRequested_ = true;
  progressAnswered_ = false;
  progressOpened_ = false;
  signals_.wake();
  // Real time: the answer comes from the supervising thread within one of its slices.
  if (!progressAnswer_.wait_for(lock, bound, [&] { return progressAnswered_ || signals_.stopping.load(); }) ||
      !progressAnswered_) {
    progressRequested_ = false;
    return std::nullopt;
  }
  return progressOpened_;
}

void LauncherApplication::wakeSupervisor() {
  {
    std::lock_guard lock(progressRequestMutex_);
    progressRequested_ = true;
  }
  signals_.wake();
}

void LauncherApplication::answerUpdateRequests() {
  {
    std::lock_guard lock(progressRequestMutex_);
    if (!std::exchange(progressRequested_, false)) return;
  }
  bool opened = false;
  if (maintenanceInstallerStarted() || !installationRequested()) {
    // The setup program shows its own progress; an installation given up shows none.
    closeUpdateProgress(0);
  } else {
    // A launcher made without a progress window has none to wait for.
    opened = !progressFactory_ || openUpdateProgress();
  }
  {
    std::lock_guard lock(progressRequestMutex_);
    progressOpened_ = opened;
    progressAnswered_ = true;
  }
  progressAnswer_.notify_all();
}

void LauncherApplication::updateProgressOpening() {
  if (progress_) progress_->setState(4);
}

void LauncherApplication::closeUpdateProgress(std::uint32_t foregroundProcessId) {
  if (!progress_) return;
  progress_->close(foregroundProcessId);
  if (std::exchange(progressShown_, false)) {
    // Which version runs is what the activation state says: a deferred activation keeps the old.
    log_.write(foregroundProcessId != 0 ? "Update progress window closed; version " + activeVersion() + " is running"
                                        : std::string("Update progress window closed"));
  }
}

bool LauncherApplication::activeIsCandidate() {
  std::lock_guard lock(stateMutex_);
  return activation_.candidateVersion && *activation_.candidateVersion == activation_.activeVersion;
}

ActivationState LauncherApplication::activationStateCopy() const {
  std::lock_guard lock(stateMutex_);
  return activation_;
}

void LauncherApplication::updateActivationState(const std::function<void(ActivationState&)>& change) {
  std::lock_guard lock(stateMutex_);
  change(activation_);
}

void LauncherApplication::publishEvent(const std::string& line) {
  if (linkServer_) linkServer_->sendEvent(line);
}

bool LauncherApplication::setUpdateChannel(const std::string& channel) {
  if (channel != "stable" && channel != "beta") throw std::runtime_error("The update channel is invalid");
  if (updates_) return updates_->setChannel(channel);
  std::lock_guard lock(stateMutex_);
  const bool changed = channel != updateChannel_;
  updateChannel_ = channel;
  return changed;
}

std::string LauncherApplication::activeVersion() const {
  std::lock_guard lock(stateMutex_);
  return activation_.activeVersion;
}

bool LauncherApplication::hasCandidate() const {
  std::lock_guard lock(stateMutex_);
  return activation_.candidateVersion.has_value();
}

LauncherApplication::Started LauncherApplication::startApplication(const std::string& version,
                                                                   const std::u16string& arguments, bool supervised) {
  std::lock_guard start(startMutex_);
  const fs::path directory = root_ / "versions" / version / "app";
  const fs::path executable = directory / "MurmurQuill.exe";
  std::error_code ec;
  const auto status = fs::status(executable, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", executable, ec);
  if (!fs::is_regular_file(status)) throw std::runtime_error("The active Murmur Quill version is missing");

  std::string runId;
  std::unique_ptr<proc::JobObject> job;
  if (supervised) {
    runId = newRunId();
    auto created = proc::JobObject::create(toWide(runId));
    if (!created) throw std::runtime_error("Unable to create application runtime group");
    job = std::make_unique<proc::JobObject>(std::move(*created));
  } else {
    runId = this->runId();
  }

  // The child's environment is built as a block of its own: the launcher's never changes, so no
  // other thread can see it half-set.
  proc::ChildProcessOptions options;
  options.program = executable;
  std::u16string line = proc::quoteCommandLineArgument(executable.u16string());
  if (!arguments.empty()) line += u" " + arguments;
  const auto split = proc::splitCommandLine(line);
  for (std::size_t i = 1; i < split.size(); ++i) options.arguments.push_back(platform::utf16ToUtf8OrThrow(split[i]));
  options.environmentOverrides = {
      {"MURMURQUILL_LAUNCHER_PIPE", applicationPipe_},
      {"MURMURQUILL_LAUNCHER_NONCE", nonce_},
      {"MURMURQUILL_LAUNCHER_ACTIVE_VERSION", version},
      {"MURMURQUILL_RUNTIME_JOB", runId},
      {"MURMURQUILL_LAUNCHER_PID", std::to_string(platform::currentProcessId())},
      {"MURMURQUILL_LAUNCHER_CREATED", created_},
  };
  if (recoveryLaunch_ && supervised) {
    options.environmentOverrides["MURMURQUILL_RECOVERY_LAUNCH"] = "1";
  } else {
    options.environmentRemovals.push_back("MURMURQUILL_RECOVERY_LAUNCH");
  }
  // Only a supervised start gets a launch context, in its own environment block.
  std::optional<std::string> launchContext;
  if (supervised && analyticsFactory_) {
    if (!analytics_) analytics_ = analyticsFactory_(root_);
    if (analytics_) launchContext = analytics_->recordLaunchStarted(runId, version, launchTrigger_);
  }
  if (launchContext) {
    options.environmentOverrides["MURMURQUILL_INSTALL_CONTEXT"] = *launchContext;
  } else {
    options.environmentRemovals.push_back("MURMURQUILL_INSTALL_CONTEXT");
  }
  options.environmentRemovals.push_back("MURMURQUILL_ADOPT_PID");
  options.environmentRemovals.push_back("MURMURQUILL_ADOPT_CREATED");
  options.environmentRemovals.push_back("MURMURQUILL_ADOPT_NONCE");
  options.suspended = true;

  auto child = proc::ChildProcess::start(options);
  if (!child) {
    if (supervised && analytics_) analytics_->recordLaunchResult("failure", "process_create", std::nullopt);
    throw std::runtime_error("Unable to start Murmur Quill");
  }
  if (supervised) {
    if (!job->assign(child->id())) {
      if (analytics_) analytics_->recordLaunchResult("failure", "runtime_group", std::nullopt);
      child->kill();
      throw std::runtime_error("Unable to assign application runtime group");
    }
    const std::int64_t now = unixTimeMilliseconds();
    launchStartedAt_ = now;
    probationStartedAt_ = 0;
    std::lock_guard lock(stateMutex_);
    runId_ = runId;
    job_ = std::move(job);
    applicationPid_ = child->id();
    leftApplicationCreated_.reset();
    pruneStartupEvidence(evidence_);
    milestones_.attach(runId, child->id(), platform::registry::currentUserHive());
    milestoneView_.open(runId, child->id());
    sampleStatus_ = "before_sample_deadline";
    try {
      const bool smoke = smokeRun_;
      const std::uint32_t pid = child->id();
      updateRecord([&](json& r) {
        r["runId"] = runId;
        r["intent"] = "running";
        r["launchStartedAt"] = now;
        r["probationStartedAt"] = 0;
        r["applicationReady"] = false;
        r["applicationPid"] = pid;
        r["nativeValidationSmoke"] = smoke;
      });
    } catch (const std::exception&) {
      keepRecoveryRecord_ = false;
      log_.write("Recovery state unavailable; allowing this explicit launch without automatic restart");
    }
  }
  if (!child->resume()) throw std::runtime_error("Unable to start Murmur Quill");
  return Started{std::move(child)};
}

void LauncherApplication::loadActivationState() {
  std::lock_guard lock(stateMutex_);
  activation_ = loadActivationStateWithRecovery(activationPath());
}

std::unique_ptr<IRunningApplication> LauncherApplication::adoptApplication() {
  const std::string pidText = platform::environmentVariable("MURMURQUILL_ADOPT_PID").value_or("");
  const auto pid = static_cast<std::uint32_t>(std::stoul(pidText));
  return adoptRecordedApplication(pid, platform::environmentVariable("MURMURQUILL_ADOPT_CREATED").value_or(""),
                                  platform::environmentVariable("MURMURQUILL_RUNTIME_JOB").value_or(""));
}

std::unique_ptr<IRunningApplication> LauncherApplication::adoptLeftApplication() {
  std::uint32_t pid = 0;
  std::string run;
  try {
    const json record = readRecoveryRecord(recoveryPath());
    pid = record.value("applicationPid", 0u);
    run = record.value("runId", std::string());
  } catch (const std::exception&) {
    return nullptr;
  }
  if (pid == 0 || run.empty()) return nullptr;
  try {
    // Its creation time is what its run's job recorded of it: the job's membership decides.
    std::uint64_t created = 0;
    auto adopted = adoptRecordedApplication(pid, {}, run, &created);
    std::lock_guard lock(stateMutex_);
    leftApplicationCreated_ = created;
    return adopted;
  } catch (const std::exception&) {
    // Not the application the record describes (or gone): the start goes on as usual.
    return nullptr;
  }
}

bool LauncherApplication::handOverApplication(const HandOverRequest& request) {
  {
    std::lock_guard lock(stateMutex_);
    // Only an application this launcher cannot link with: one it started, or one whose own
    // launcher handed it here, talks to this launcher and stays.
    if (!leftApplicationCreated_ || applicationPid_ != request.pid || runId_ != request.runId ||
        std::to_string(*leftApplicationCreated_) != request.created) {
      return false;
    }
    leftApplicationCreated_.reset();
  }
  log_.write("Handing the application over to the launcher it started: app_run_id=" + request.runId);
  signals_.handedOver = true;
  signals_.wake();
  return true;
}

std::optional<std::string> LauncherApplication::linkApplication(const HandOverRequest& request, std::uint32_t peer) {
  {
    std::lock_guard lock(stateMutex_);
    // The nonce goes only to the application this launcher supervises without a link, and only
    // when that process itself asks: the pipe's peer, of this user, created when the one the
    // records named was.
    if (!leftApplicationCreated_ || applicationPid_ != request.pid || runId_ != request.runId ||
        std::to_string(*leftApplicationCreated_) != request.created || peer != request.pid) {
      return std::nullopt;
    }
    const auto asker = proc::ProcessHandle::open(peer);
    if (!asker || asker->creationFileTime() != *leftApplicationCreated_) return std::nullopt;
  }
  log_.write("Telling the application taken over from the records this launcher's link: app_run_id=" + request.runId);
  return json{{"pid", platform::currentProcessId()}, {"created", created_}, {"nonce", nonce_}}.dump();
}

bool LauncherApplication::takeOverInstallation() {
  HandOverRequest request;
  try {
    request.pid =
        static_cast<std::uint32_t>(std::stoul(platform::environmentVariable("MURMURQUILL_ADOPT_PID").value_or("")));
  } catch (const std::exception&) {
    return false;
  }
  request.created = platform::environmentVariable("MURMURQUILL_ADOPT_CREATED").value_or("");
  request.runId = platform::environmentVariable("MURMURQUILL_RUNTIME_JOB").value_or("");
  const auto holder = requestHandOver(activationPipe_, request);
  if (!holder) {
    log_.write("The launcher that holds the installation did not hand the application over");
    return false;
  }
  // The holder ends once its supervision has let go, which on a busy machine takes a while; the
  // installation is this launcher's when no other handle of its name is left.
  instanceMutex_.reset();
  if (!holder->waitForEnd(holderEndWait)) {
    log_.write("The launcher that handed the application over did not end within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(holderEndWait).count()) + " s");
    return false;
  }
  const auto deadline = platform::realSteadyNow() + 15s;
  for (;;) {
    auto opened = platform::sync::NamedMutex::createOrOpen(instanceMutexName(key_));
    if (!opened.mutex.valid()) return false;
    if (!opened.alreadyExisted) {
      instanceMutex_ = std::make_unique<platform::sync::NamedMutex>(std::move(opened.mutex));
      anotherLauncherRunning_ = false;
      return true;
    }
    opened.mutex.close();
    // Another process's end, which publishes no event here.
    if (platform::realSteadyNow() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::unique_ptr<IRunningApplication> LauncherApplication::adoptRecordedApplication(std::uint32_t pid,
                                                                                   const std::string& createdText,
                                                                                   const std::string& run,
                                                                                   std::uint64_t* createdOut) {
  // The handle first, then the checks through it: what passes them is the process held.
  auto handle = proc::ProcessHandle::open(pid);
  const auto created = handle ? handle->creationFileTime() : std::nullopt;
  if (!created) throw std::runtime_error("Application to adopt is unavailable");
  if (createdOut) *createdOut = *created;
  // The creation time first: a reused id is refused before its image is looked at.
  if (!createdText.empty() && createdText != std::to_string(*created)) {
    throw std::runtime_error("Application adoption identity mismatch");
  }
  const auto image = proc::processImagePath(pid);
  if (!image) throw std::runtime_error("Process image unavailable");
  const fs::path expected = root_ / "versions" / activeVersion() / "app" / "MurmurQuill.exe";
  if (!fs::equivalent(*image, expected)) throw std::runtime_error("Application adoption identity mismatch");
  auto job = run.empty() ? std::nullopt : proc::JobObject::openForQuery(toWide(run));
  if (!job || !job->contains(pid)) throw std::runtime_error("Application adoption group mismatch");
  const json record = readRecoveryRecord(recoveryPath());
  if (record.at("runId").get<std::string>() != run) throw std::runtime_error("Adoption lifecycle mismatch");
  // Every check before anything changes: a refused adoption leaves the launcher as it was.
  const json main = [&] {
    std::ifstream in(root_ / "state" / "main-recovery.json", std::ios::binary);
    return json::parse(in);
  }();
  if (main.at("runId").get<std::string>() != run) throw std::runtime_error("Main lifecycle mismatch");
  const std::int64_t launchStartedAt = record.at("launchStartedAt").get<std::int64_t>();
  applicationPid_ = pid;
  {
    std::lock_guard lock(stateMutex_);
    runId_ = run;
    job_ = std::make_unique<proc::JobObject>(std::move(*job));
    milestones_.attach(run, pid, platform::registry::currentUserHive());
    milestoneView_.open(run, pid);
  }
  launchStartedAt_ = launchStartedAt;
  smokeRun_ = record.value("nativeValidationSmoke", false);
  probationStartedAt_ = record.value("probationStartedAt", std::int64_t{0});
  signals_.exitIntent = record.value("intent", std::string()) == "exit";
  signals_.runtimeFailed = false;
  signals_.startupFailureReported = false;
  if (record.value("applicationReady", false)) signals_.signalReady();
  signals_.runtimeFailed = main.value("runtimeFailed", false);
  if (main.value("intent", std::string()) == "exit") signals_.exitIntent = true;
  return std::make_unique<AdoptedProcess>(std::move(*handle));
}

std::unique_ptr<IRunningApplication> LauncherApplication::startSupervised(const std::u16string& arguments) {
  const std::string version = activeVersion();
  auto started = startApplication(version, arguments, true);
  return std::make_unique<RunningChild>(std::move(started.child));
}

void LauncherApplication::startForwarded(const std::u16string& arguments) {
  std::size_t dropped = 0;
  const std::u16string kept = filterForwardedArguments(arguments, dropped);
  if (dropped > 0) {
    log_.write("Dropped " + std::to_string(dropped) + " forwarded argument(s) the launcher does not pass on");
  }
  if (kept == u"--launch-at-login") return;
  auto started = startApplication(activeVersion(), kept, false);
  // The forwarded process runs on its own; it is reaped as soon as it ends.
  forwarded_.add(std::move(started.child));
}

int LauncherApplication::passHotkeyEventOn(const std::u16string& event) {
  try {
    // Read only: the running launcher keeps the state, this start changes nothing of it.
    const ActivationState state = readActivationState(activationPath());
    proc::ChildProcessOptions options;
    options.program = root_ / "versions" / state.activeVersion / "app" / "MurmurQuill.exe";
    options.arguments = {platform::utf16ToUtf8OrThrow(event)};
    // Not a start of this launcher's: the application looks for its running instance as any
    // second start of it does.
    options.environmentRemovals = {"MURMURQUILL_LAUNCHER_PIPE",     "MURMURQUILL_LAUNCHER_NONCE",
                                   "MURMURQUILL_LAUNCHER_ACTIVE_VERSION", "MURMURQUILL_RUNTIME_JOB",
                                   "MURMURQUILL_LAUNCHER_PID",      "MURMURQUILL_LAUNCHER_CREATED",
                                   "MURMURQUILL_RECOVERY_LAUNCH",   "MURMURQUILL_INSTALL_CONTEXT"};
    auto child = proc::ChildProcess::start(options);
    if (!child) throw std::runtime_error("Unable to start Murmur Quill");
    // The application's own waits bound the hand-over (its start-up gate, the instance's answer).
    const auto code = child->waitFor(30s);
    if (!code) {
      log_.write("The application did not pass the hotkey event on within 30 s");
      return 1;
    }
    if (*code != 0) log_.write("The application passing the hotkey event on ended with " + std::to_string(*code));
    return *code;
  } catch (const std::exception& e) {
    log_.write(std::string("Unable to pass the hotkey event on (the running launcher cannot be looked at from here): ") +
               e.what());
    return 1;
  }
}

std::u16string LauncherApplication::restartArguments() {
  recoveryLaunch_ = true;
  return applicationArguments();
}

void LauncherApplication::probationStarted() {
  // An adopted candidate goes on with the probation it began under the launcher before.
  if (probationStartedAt_ != 0) return;
  const std::int64_t now = unixTimeMilliseconds();
  probationStartedAt_ = now;
  std::lock_guard lock(stateMutex_);
  if (keepRecoveryRecord_) {
    try {
      updateRecord([&](json& r) { r["probationStartedAt"] = now; });
    } catch (const std::exception& e) {
      log_.write(std::string("Recovery state unavailable: ") + e.what());
    }
  }
}

void LauncherApplication::candidateHealthy() {
  std::lock_guard lock(stateMutex_);
  // Without its marker the version could never retire its rollback: it stays the candidate, so
  // the next start runs its probation and writes the marker again.
  if (const auto error = writeHealthyMarker(root_, activation_.activeVersion); error != 0) {
    log_.write("Unable to record that version " + activation_.activeVersion + " is healthy (error " +
               std::to_string(error) + "); it stays on probation until the next start");
    return;
  }
  ActivationState next = activation_;
  next.candidateVersion.reset();
  commitActivationStateWithBackup(activationPath(), next);
  activation_ = next;
  argumentsBeforeCandidate_.reset();
  updateRecord([](json& r) {
    r["candidateFailures"] = 0;
    r["candidateVersion"] = "";
  });
}

CandidateOutcome LauncherApplication::candidateFailed(int failures) {
  recoveryLaunch_ = true;
  launchTrigger_ = "unknown";
  std::unique_lock lock(stateMutex_);
  const std::string candidate = activation_.activeVersion;
  updateRecord([&](json& r) {
    r["candidateVersion"] = candidate;
    r["candidateFailures"] = failures;
  });
  if (failures == 1) {
    log_.write("Updated application failed its first launch or health check; retrying once");
    return CandidateOutcome::retry;
  }
  // Marked bad either way, so it is never offered again; restored only to a version that was
  // confirmed healthy.
  ActivationState next = activation_;
  const bool restored = restoreLastKnownGoodVersion(root_, next);
  activation_ = next;
  if (!restored) {
    throw std::runtime_error("The updated application failed and no healthy native recovery version exists");
  }
  // The failed version's handshake rewrote the arguments (its backend environment among them);
  // the restored version starts as it ran before the update.
  if (argumentsBeforeCandidate_) applicationArguments_ = *std::exchange(argumentsBeforeCandidate_, std::nullopt);
  lock.unlock();
  // What the checks found while the failed version ran is not for the restored one; the update
  // state is told without the state lock held.
  if (updates_) updates_->forgetFoundUpdates();
  log_.write("Updated application failed twice; restored last known good native version " + next.activeVersion);
  return CandidateOutcome::restoredLastKnownGood;
}

void LauncherApplication::endRunGroup() {
  std::unique_ptr<proc::JobObject> job;
  {
    std::lock_guard lock(stateMutex_);
    job = std::move(job_);
    applicationPid_ = 0;
  }
  if (!job) return;
  // Whatever the run left in its job (children of the application) ends with it.
  if (!proc::terminateJobProcesses(*job)) throw std::runtime_error("Unable to stop old runtime group");
  const auto deadline = platform::steadyNow() + 5000ms;
  for (;;) {
    const auto active = proc::activeJobProcesses(*job);
    if (!active) throw std::runtime_error("Unable to verify runtime group exit");
    if (*active == 0) break;
    if (platform::steadyNow() >= deadline) throw std::runtime_error("Old runtime group is still running");
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(25ms, platform::waitSliceUntil(deadline)));
  }
  job->close();
}

bool LauncherApplication::isApplicationExitFinal() {
  if (signals_.exitIntent || signals_.stopping) return true;
  bool intentSeen = false;
  const bool final = isMainRecoveryExitFinal(root_ / "state" / "main-recovery.json", runId(), intentSeen);
  if (intentSeen) signals_.exitIntent = true;
  return final;
}

std::optional<std::chrono::milliseconds> LauncherApplication::reserveRestartAttempt() {
  // The start that follows is a restart, whatever began the run.
  launchTrigger_ = "unknown";
  std::lock_guard lock(stateMutex_);
  if (!keepRecoveryRecord_) return std::nullopt;
  try {
    json record = readRecoveryRecord(recoveryPath());
    auto delay = reserveRestartInRecord(record, unixTimeMilliseconds());
    if (delay) writeRecoveryRecord(recoveryPath(), record);
    return delay;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool LauncherApplication::askRetry() {
  if (lastStartRefusedAThread_) {
    return askRetryBox(
        "Restart budget used up, the last start refused a thread by the system; asking whether to start "
        "the application again",
        "the application ended too often: the system refused to start a thread it needs",
        launcherTexts().threadStartRefused);
  }
  return askRetryBox("Restart budget used up; asking whether to start the application again",
                     "the application ended too often", launcherTexts().restoreFailure);
}

bool LauncherApplication::askRetryAfterRefusedStarts() {
  return askRetryBox(
      "Application starts refused for 30 s while another start of it runs; asking whether to start it again",
      "the application refused to start for 30 s (exit code 4) while another start of it held the start-up",
      launcherTexts().restoreFailure);
}

bool LauncherApplication::askRetryBox(std::string_view logLine, std::string_view why, std::u16string_view text) {
  if (signals_.stopping) return false;
  log_.write(logLine);
  // The box is a window of our own UI layer; a terminal that started the launcher is told too.
  std::cerr << "mq_launcher: " << why << "; a box asks Retry or Cancel (stopping the launcher cancels)\n";
  // Retry restarts at once; any other answer (Cancel, no box) ends the launcher with the exit code.
  const int answer = platform::winmsg::messageBox(text, launcherBoxCaption,
                                                  platform::winmsg::mbIconError | platform::winmsg::mbRetryCancel,
                                                  [this] { return signals_.stopping.load(); });
  return answer == platform::winmsg::idRetry;
}

void LauncherApplication::reportNotReady(std::optional<int> exitCode, std::string_view outcome,
                                         std::string_view reason) {
  if (analytics_) {
    const std::optional<std::uint32_t> code =
        exitCode ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*exitCode)) : std::nullopt;
    analytics_->recordLaunchResult(std::string(outcome), std::string(reason), code);
  }
  const std::string run = runId();
  log_.write("Application exited before ready: app_run_id=" + run + " version=" + activeVersion() + " exit_code=" +
             (exitCode ? std::to_string(*exitCode) : std::string("unavailable")) + " reason=" + std::string(reason));
  lastStartRefusedAThread_ = lastStartFailureCause() == StartFailureCause::threadStartRefused;
  if (lastStartRefusedAThread_) {
    log_.write("Application start failed: the system refused to start a thread it needs: app_run_id=" + run);
  }
  try {
    json stages = readStartupMilestones(milestoneView_);
    stages["sample_status"] = sampleStatus_;
    log_.write("Startup stages: app_run_id=" + run + " stages=" + stages.dump());
    StartupIncident incident;
    incident.jobName = run;
    incident.release = activeVersion();
    incident.reason = std::string(reason);
    if (exitCode) incident.exitCode = static_cast<std::uint32_t>(*exitCode);
    incident.stages = &stages;
    incident.smoke = smokeRun_;
    recordStartupIncident(evidence_, incident);
  } catch (const std::exception&) {
  }
}

// The application's own record of how its start ended: "result.json" in its state folder (the
// --validation-root it is given, else the installation's "state/native-validation"). A record
// older than this run's start is an earlier run's and says nothing of this one.
StartFailureCause LauncherApplication::lastStartFailureCause() const {
  try {
    fs::path folder = root_ / "state" / "native-validation";
    if (const auto given = validationRootArgument(applicationArguments()); !given.empty()) {
      const auto split = proc::splitCommandLine(u"MurmurQuill.exe" + given);
      if (split.size() != 3) return StartFailureCause::unknown;
      folder = fs::path(split[2]);
    }
    const fs::path file = folder / "result.json";
    std::error_code error;
    const auto written = fs::last_write_time(file, error);
    if (error) return StartFailureCause::unknown;
    const auto writtenAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::file_clock::to_sys(written).time_since_epoch())
                               .count();
    if (writtenAt < launchStartedAt_) return StartFailureCause::unknown;
    // A failure result is a line of a few hundred bytes; more is no record of ours.
    constexpr std::size_t most = 64 * 1024;
    std::ifstream in(file, std::ios::binary);
    std::string text(most + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > most) return StartFailureCause::unknown;
    return startFailureCauseOf(text);
  } catch (const std::exception&) {
    return StartFailureCause::unknown;
  }
}

void LauncherApplication::readinessConfirmed() {
  lastStartRefusedAThread_ = false;
  // The collector goes first: one still sampling would write the snapshot again after its
  // removal, for a start that was not slow after all.
  collector_.reset();
  discardStartupSnapshot(root_, runId());
  // A version that runs without being on trial (the installed one, or one restored after a
  // failed update) is confirmed by its readiness: without its marker its rollback could never
  // retire, and no later update could be activated.
  std::lock_guard lock(stateMutex_);
  if (activation_.candidateVersion) return;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(root_ / "versions" / activation_.activeVersion / "healthy.marker", ec))) return;
  if (const auto error = writeHealthyMarker(root_, activation_.activeVersion); error != 0) {
    log_.write("Unable to record that version " + activation_.activeVersion + " is healthy (error " +
               std::to_string(error) + ")");
  }
}

void LauncherApplication::startupSampleDue() {
  if (!consentGiven(evidence_)) {
    sampleStatus_ = "disabled";
    return;
  }
  if (!reserveStartupSample(root_)) {
    sampleStatus_ = "budget_unavailable";
    return;
  }
  // A collector of an earlier run that is still going ends here.
  collector_.reset();
  collector_ = startStartupThreadSnapshot(runId());
  sampleStatus_ = collector_ ? "collector_started" : "collector_start_failed";
}

void LauncherApplication::watchStartupSample() {
  if (!collector_) return;
  const auto code = collector_->process->waitFor(0ms);
  if (!code) return;
  sampleStatus_ = *code == 0 ? "completed" : "collector_exit_" + std::to_string(*code);
  collector_.reset();
}

void LauncherApplication::sleepFor(std::chrono::milliseconds delay) {
  std::unique_lock lock(sleepMutex_);
  sleepWake_.wait_for(lock, delay, [&] { return signals_.stopping.load(); });
}

int LauncherApplication::run(const std::u16string& commandLine, bool installationMode, bool retry,
                             const std::string& trigger) {
  launchTrigger_ = chooseLaunchTrigger(trigger, installationMode, commandLine);
  const bool adoption = !platform::environmentVariable("MURMURQUILL_ADOPT_PID").value_or("").empty();
  if (anotherLauncherRunning_ && adoption && takeOverInstallation()) {
    log_.write("The launcher that held the installation handed the application over");
  }
  if (anotherLauncherRunning_) {
    if (adoption) return 1;
    if (commandLine == u"--launch-at-login") return 0;
    const ForwardOutcome forwarded = forwardActivationOutcome(activationPipe_, commandLine);
    if (forwarded == ForwardOutcome::delivered) return 0;
    // A compositor may run its key bindings' commands where the running launcher cannot be
    // looked at (in a user namespace of its own). A press or a release is worth nothing to
    // anyone else: the application takes it at once, and it hands it to its running instance
    // only, which takes events from its own user alone. (Every key press comes this way there:
    // only a failure is logged.)
    if (forwarded == ForwardOutcome::unverifiable &&
        (commandLine == u"--hotkey-event=press" || commandLine == u"--hotkey-event=release")) {
      return passHotkeyEventOn(commandLine);
    }
    log_.write(std::string("Unable to forward secondary launch: ") + describeForwardOutcome(forwarded));
    return 1;
  }
  smokeRun_ = commandLineHasArgument(commandLine, u"--smoke");
  if (!smokeRun_) startStartupEvidenceDelivery(evidence_);
  try {
    std::lock_guard lock(stateMutex_);
    activation_ = loadActivationStateWithRecovery(activationPath());
  } catch (const std::exception& e) {
    if (installationMode) return 1;
    log_.write(std::string("Activation state recovery failed: ") + e.what());
    // A stop that came before the box opened finds no box to dismiss: the box sees it instead.
    (void)platform::winmsg::messageBox(launcherTexts().restoreFailure, launcherBoxCaption,
                                       platform::winmsg::mbIconError, [this] { return signals_.stopping.load(); });
    return 1;
  }
  if (maintenanceHandoff_) {
    // A launcher that upgraded itself left a note: its release is activated before the
    // application starts. A failure is the user's to decide: Retry uses the staged files again,
    // anything else starts the current version.
    for (bool again = retry;;) {
      try {
        ActivationState state = activationStateCopy();
        const MaintenanceContinuation next = maintenanceHandoff_(root_, state, again);
        {
          std::lock_guard lock(stateMutex_);
          activation_ = state;
          if (!next.restartArguments.empty()) applicationArguments_ = next.restartArguments;
        }
        if (next.updateFollows || !next.restartArguments.empty()) launchTrigger_ = "update";
        if (next.updateFollows) {
          log_.write("Launcher upgrade hand-off taken; the active version is " + activationStateCopy().activeVersion);
        }
        if (!next.restartArguments.empty()) recoveryLaunch_ = true;
        if (!next.relaunch) {
          log_.write("Launcher upgrade finished; the application is not started again");
          return 0;
        }
        break;
      } catch (const std::exception& e) {
        log_.write(std::string("Maintenance continuation failed: ") + e.what());
        if (installationMode) return 20;
        const int answer = platform::winmsg::messageBox(launcherTexts().updateFailure, launcherBoxCaption,
                                                        platform::winmsg::mbIconError | platform::winmsg::mbRetryCancel,
                                                        [this] { return signals_.stopping.load(); });
        if (answer != platform::winmsg::idRetry || signals_.stopping) break;
        again = true;
      }
    }
    if (signals_.stopping) return 0;
  }
  {
    std::lock_guard lock(stateMutex_);
    if (applicationArguments_.empty()) applicationArguments_ = recoveryRestartArguments(commandLine);
  }

  activationServer_ = ActivationPipeServer::start(
      activationPipe_, [this](const std::u16string& arguments) { startForwarded(arguments); }, log_,
      [this](const HandOverRequest& request) { return handOverApplication(request); },
      [this](const HandOverRequest& request, std::uint32_t peer) { return linkApplication(request, peer); });
  linkServer_ = ApplicationLinkServer::start(
      applicationPipe_, *this, [this] { return applicationPid_.load(); }, log_);
  if (!linkServer_) log_.write("Unable to create the Launcher pipe");
  if (updatesFactory_) {
    try {
      updates_ = updatesFactory_(root_);
      updates_->start(*this);
    } catch (const std::exception& e) {
      updates_.reset();
      log_.write(std::string("Update checks unavailable: ") + e.what());
    }
  }

  SupervisionStart start;
  start.commandLine = commandLine;
  if (adoption) {
    start.adopted = adoptApplication();
    log_.write("Adopted the running application: app_run_id=" + runId());
  } else if ((start.adopted = adoptLeftApplication())) {
    // A launcher that was killed left its application running: it is supervised again, rather
    // than a second start of it being taken for a failed one.
    log_.write("Adopted the application an ended launcher left running: app_run_id=" + runId());
  }
  {
    std::lock_guard lock(stateMutex_);
    start.candidate = activation_.candidateVersion && *activation_.candidateVersion == activation_.activeVersion;
    if (start.candidate) argumentsBeforeCandidate_ = applicationArguments_;
  }
  if (start.candidate) {
    try {
      const json record = readRecoveryRecord(recoveryPath());
      if (record.value("candidateVersion", std::string()) == activeVersion()) {
        start.candidateFailures = record.value("candidateFailures", 0);
      }
    } catch (const std::exception&) {
    }
  }
  Supervisor supervisor(*this, signals_);
  return supervisor.run(std::move(start));
}

}  // namespace murmurquill::launcher
