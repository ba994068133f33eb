/*
 * Drives one installation on a worker thread, either by downloading the setup or, in maintenance
 * mode, by running a setup already on disk. start() normally puts run() on the worker; it
 * downloads, verifies and runs the setup, or hands over to runMaintenance(), and both finish in
 * launchInstalledLauncher() once the install is confirmed. Progress leaves through setStatus()
 * and, outside maintenance mode, as events through trackEvent(). The status and the attempt's
 * identity each have a mutex because worker and caller both use them. expectedVersion_ and
 * relaunchAfterInstall_ are used without a lock, so openInstalledApp() joins the worker before it
 * changes them.
 */
#include "installer/Core/OnlineInstallationService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "Services/Foundation/Text/Identifiers.h"
#include "installer/Core/ContextFiles.h"
#include "installer/Core/InstallerEvents.h"
#include "installer/Core/MaintenanceRun.h"
#include "installer/Core/SavedFailure.h"
#include "installer/Core/StopWait.h"
#include "launcher/Core/ActivationState.h"
#include "platform/core/Clock.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/fs/File.h"
#include "platform/process/DetachedStart.h"
#include "platform/sync/NamedSignalEvent.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::installer {
namespace fs = std::filesystem;

namespace {

// The order matters: run() uses the numeric value as an index into its table of failure events, so
// verification, which is 2, selects "installer_verification_result". A new or moved enumerator
// needs the same change in that table.
enum class Stage { preparation, download, verification, process };

std::string_view stageName(Stage stage) {
  switch (stage) {
    case Stage::preparation:
      return "preparation";
    case Stage::download:
      return "download";
    case Stage::verification:
      return "verification";
    case Stage::process:
      return "process";
  }
  // Reached only by a value outside the enumerators; it keeps the function returning a valid text.
  return "preparation";
}

// Measured on the steady clock, so a change of the system time during a download cannot give a
// negative or inflated duration.
std::int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - since).count();
}

// The kinds that setStatus() also records on disk, so that the next start of the installer can
// show them again. A cancelled run is not among them and leaves no record.
bool isSavedKind(InstallationKind kind) {
  return kind == InstallationKind::failed || kind == InstallationKind::resultUnknown ||
         kind == InstallationKind::launchFailed || kind == InstallationKind::updateFailed;
}

InstallationStatus statusOf(InstallationKind kind, std::string reason = {}) {
  InstallationStatus s;
  s.kind = kind;
  s.reason = std::move(reason);
  return s;
}

// The attempt directory, held open while the attempt uses it and removed with everything in it
// when the attempt ends (only when the path still names the directory that was made).
class AttemptDirectory {
 public:
  explicit AttemptDirectory(fs::path path) : path_(std::move(path)) {}
  ~AttemptDirectory() {
    if (fd_ >= 0) {
      // Inode and device together identify a directory. If the path was renamed away or now names
      // something else, the comparison fails and nothing is deleted, because the recursive removal
      // below goes by path and would hit the wrong tree.
      struct stat now = {};
      const bool same = ::stat(path_.c_str(), &now) == 0 && now.st_ino == made_.st_ino && now.st_dev == made_.st_dev;
      ::close(fd_);
      if (!same) return;
    }
    // The error code overload is used because this runs in a destructor, also while an exception
    // unwinds; a directory that cannot be removed is left behind without a report.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would close the same descriptor a second time and remove a directory that the other
  // object still uses.
  AttemptDirectory(const AttemptDirectory&) = delete;
  AttemptDirectory& operator=(const AttemptDirectory&) = delete;

  // Separate from the constructor so that a failure here leaves a fully constructed object, whose
  // destructor still runs. Call it once, before anything is written below path().
  void create() {
    if (const auto e = platform::fs::createFolders(path_); e != platform::win32::success) {
      throw std::system_error(static_cast<int>(e), std::system_category(), "attempt_directory_create");
    }
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and
    // O_DIRECTORY if it is not a directory. O_CLOEXEC keeps the descriptor out of programs that
    // this process executes.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 || ::fstat(fd_, &made_) != 0) {
      throw diagnosticError("directory_lock", withWin32Error(static_cast<std::uint32_t>(errno)));
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  // Identity taken from the open descriptor rather than from the path, so it describes the
  // directory that is really held; the destructor compares against it.
  struct stat made_ = {};
};

}  // namespace

// Makes a random (version 4) UUID in upper case. It serves as flow id, attempt id, attempt
// directory name and maintenance record name, so a failing random source has to stop the caller
// instead of yielding a repeated value.
std::string newGuid() {
  UuidBytes bytes{};
  if (!platform::crypto::fillRandom(bytes)) throw std::runtime_error("identity_unavailable");
  // Sets the version nibble to 4 and keeps the low four bits: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Sets the two top bits to binary 10, the UUID variant, and keeps the other six: 0xFF becomes
  // 0xBF and 0x00 becomes 0x80.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text = formatUuid(bytes);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

LauncherStart startLauncherProcess(const fs::path& launcher, const std::string& switchText, const fs::path&) {
  platform::process::ChildProcessOptions options;
  options.program = launcher;
  options.arguments = {switchText};
  // The launcher outlives the installer, as a program the shell started does.
  options.newSession = true;
  LauncherStart start;
  int error = 0;
  // A failed start gives a null process and a filled error, not an exception. The caller has to
  // look at `started` before it uses the process.
  start.process = platform::process::ChildProcess::start(options, &error);
  start.started = start.process != nullptr;
  start.error = static_cast<platform::win32Error>(error);
  return start;
}

// Searches only the string tables of language 0x0409. An empty value counts as absent and the
// search goes on, so a returned text is never empty; a file without a version block and a missing
// key end in the same error.
std::string readInstallerVersionString(const fs::path& file, std::string_view key) {
  const auto block = platform::crypto::readVersionBlock(file);
  if (!block) throw std::runtime_error("installer_metadata_missing");
  for (const auto& table : block->stringTables) {
    if (table.language != 0x0409) continue;
    for (const auto& [k, v] : table.entries) {
      if (k == key && !v.empty()) return v;
    }
  }
  throw std::runtime_error("installer_metadata_missing");
}

// Passes the downloader's reports to the service. It holds a plain pointer, so the service must
// outlive it; the service's destructor joins the worker that runs the download before any member
// goes away.
class OnlineInstallationService::DownloadCallback final : public IInstallerDownloadCallback {
 public:
  explicit DownloadCallback(OnlineInstallationService* service) : service_(service) {}
  // Each report replaces the whole status, and run() later reads the last one back for the byte
  // counts of its download event.
  void progress(std::uint64_t received, std::uint64_t total) override {
    InstallationStatus s = statusOf(InstallationKind::downloading);
    s.receivedBytes = received;
    s.totalBytes = total;
    service_->setStatus(std::move(s));
  }
  void retrying(const InstallationDiagnosticError& error, std::uint32_t retryNumber, std::uint32_t delayMs) override {
    // The second argument is the operation name given to the error's properties. The stage and the
    // retry values are added afterwards and so replace entries of the same name.
    auto p = installationErrorProperties(error, "download");
    p["stage"] = std::string("download");
    p["retry_number"] = static_cast<std::int64_t>(retryNumber);
    p["retry_delay_ms"] = static_cast<std::int64_t>(delayMs);
    service_->trackEvent("installer_download_retry", std::move(p));
  }

 private:
  OnlineInstallationService* service_;
};

OnlineInstallationService::OnlineInstallationService(InstallerDependencies dependencies,
                                                     std::optional<MaintenanceArguments> maintenance)
    : d_(std::move(dependencies)), maintenance_(std::move(maintenance)) {
  if (maintenance_) {
    // The launcher's place follows from the given root, not from the recorded install location
    // that a normal start reads. A root that is not absolute leaves the work directory empty, and
    // runMaintenance() refuses such a root before it uses either path.
    launcherPath_ = fs::path(maintenance_->installRoot) / kLauncherFileName;
    d_.workDirectory = isAbsoluteInstallerPath(maintenance_->installRoot)
                           ? fs::path(maintenance_->installRoot) / "state" / "maintenance-ui"
                           : fs::path();
    d_.sendEvent = nullptr;  // maintenance mode sends no event
    return;
  }
  // Has to come before the first trackEvent(), since every event carries this id.
  installFlowId_ = newGuid();
  launcherPath_ = readInstallLocation(d_.hive);
  try {
    trackEvent("bootstrapper_started", {});
  } catch (...) {
    // Analytics never stands in the way of an installation.
  }
  try {
    presentSavedFailure();
  } catch (...) {
    // A saved failure that cannot be shown is dropped: the installer starts as if there were none.
    currentStatus_ = {};
    savedFailurePending_ = false;
  }
}

// The worker uses this object's members, so it is stopped and joined before any of them is
// destroyed. The wait lasts until the running step notices the stop request.
OnlineInstallationService::~OnlineInstallationService() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

// Restores the failure of an earlier run as the initial status. It writes currentStatus_ directly:
// setStatus() would save the record again and publish a status while the object is still being
// constructed. No lock is needed because no worker exists yet.
void OnlineInstallationService::presentSavedFailure() {
  removeAbandonedSavedFailure(d_.workDirectory);
  const auto saved = readSavedFailure(d_.workDirectory);
  if (!saved) return;
  currentStatus_ = statusOf(InstallationKind::failed, "installation_failed");
  // A saved launch failure is shown as one only while the installation is still valid, because
  // that kind lets the user open the application. If the installation has since been removed or
  // damaged, the plain failure stays and the user installs again.
  if (saved->launchFailed && isInstalledStateValid(launcherPath_, "", d_.trust)) {
    currentStatus_.kind = InstallationKind::launchFailed;
  }
  // Makes the next start() return without doing anything, so the restored failure stays on screen
  // until the start after it.
  savedFailurePending_ = true;
  trackEvent("bootstrapper_preparation_result", {{"result", std::string("success")},
                                                 {"stage", std::string("preparation")},
                                                 {"operation", std::string("saved_failure_presented")}});
}

// Returns a copy made under the lock, because run() replaces the id at the beginning of each
// attempt.
std::string OnlineInstallationService::attemptId() const {
  std::lock_guard lock(identityMutex_);
  return attemptId_;
}

// The single way for a running step to change the status. The order is record, store, publish:
// whoever is told of a failure can already find it in status(), and the attempt to save it has
// been made.
void OnlineInstallationService::setStatus(InstallationStatus status) {
  if (isSavedKind(status.kind)) {
    try {
      (void)writeSavedFailure(d_.workDirectory, status.kind == InstallationKind::launchFailed);
    } catch (...) {
      // The failure is shown now all the same; only the record of it for the next start is lost.
    }
  }
  {
    std::lock_guard lock(statusMutex_);
    currentStatus_ = status;
  }
  // Called after the lock is released, so the receiver can call status() without a deadlock. It
  // runs on the thread that set the status, which is mostly the worker.
  if (d_.statusPublished) d_.statusPublished(status);
}

InstallationStatus OnlineInstallationService::status() const {
  std::lock_guard lock(statusMutex_);
  return currentStatus_;
}

void OnlineInstallationService::trackEvent(std::string name, MetricProperties properties) {
  // Maintenance mode clears sendEvent in the constructor, so this line makes all reporting in the
  // shared launch code a no-op there.
  if (!d_.sendEvent) return;
  try {
    // try_emplace keeps a "source" the caller has set; the assignments below replace whatever the
    // caller passed under their names.
    properties.try_emplace("source", std::string("bootstrapper"));
    properties["environment"] = std::string("prod");
    properties["schema_version"] = std::int64_t{1};
    properties["bootstrapper_version"] = std::string(kBootstrapperVersion);
    properties["install_flow_id"] = installFlowId_;
    for (const auto& [key, value] : d_.webAttribution) properties[key] = value;
    {
      // These come after the web attribution, so an attribution key of the same name cannot hide
      // the attempt's identity. Empty values are left out: before the metadata has been read, an
      // event has no version properties at all.
      std::lock_guard lock(identityMutex_);
      if (!attemptId_.empty()) properties["attempt_id"] = attemptId_;
      if (!installerVersion_.empty()) properties["installer_version"] = installerVersion_;
      if (!launcherVersion_.empty()) properties["launcher_version"] = launcherVersion_;
    }
    MetricEvent event;
    event.name = std::move(name);
    event.properties = std::move(properties);
    event.occurredAt = platform::systemTimePoint();
    d_.sendEvent(std::move(event));
  } catch (...) {
    // Sending an event never fails the step that reports it.
  }
}

void OnlineInstallationService::joinWorker() {
  if (worker_.joinable()) worker_.join();
}

// Begins or repeats a run. While a run is in progress it changes nothing, and after a final status
// it joins the old worker before making a new one, so two runs never share the members.
void OnlineInstallationService::start() {
  if (savedFailurePending_) {
    savedFailurePending_ = false;
    return;
  }
  // Read before the status is reset to idle below, which would erase the reason. After
  // updateFailed the files are already installed, so only the launcher is started again, without
  // another setup run.
  const bool relaunchOnly = maintenance_ && status().kind == InstallationKind::updateFailed;
  if (worker_.joinable()) {
    // A joinable worker with a status that is not final is still working; joining it here would
    // block the caller until the whole run ended.
    if (!isFinalKind(status().kind)) return;
    joinWorker();
  }
  // The old failure is dropped before the new run, so an installer closed in the middle of it does
  // not show a failure that no longer applies.
  removeSavedFailure(d_.workDirectory);
  setStatus(statusOf(InstallationKind::idle));
  if (relaunchOnly) {
    worker_ = platform::startJThread(platform::ThreadRole::worker, [this](std::stop_token stop) {
      setStatus(statusOf(InstallationKind::opening));
      // expectedVersion_ stays as the previous run left it, so the retry waits for the same
      // version as before.
      launchInstalledLauncher(stop, true, false);
    });
  } else {
    worker_ = platform::startJThread(platform::ThreadRole::worker, [this](std::stop_token stop) { run(stop); });
  }
}

// Only asks; the worker ends at its next check of the stop token and sets its own final status.
// The result is true just for the call that made the request, so a second call on the same worker
// returns false.
bool OnlineInstallationService::cancel() { return worker_.joinable() && worker_.request_stop(); }

// Opens an installation that is already in place. Other statuses are ignored, which also covers a
// second press: the first one has moved the status to opening.
void OnlineInstallationService::openInstalledApp() {
  const auto kind = status().kind;
  if (kind != InstallationKind::alreadyInstalled && kind != InstallationKind::launchFailed &&
      kind != InstallationKind::updateFailed) {
    return;
  }
  // The worker that set the accepted status may still be returning, and the members changed below
  // are ones it reads.
  joinWorker();
  // Without an expected version the launch takes the active one from activation.json. The user
  // wants the application that is there, even if the upgrade did not become active.
  if (maintenance_) expectedVersion_.clear();
  // The user asked for the application: it is opened, whatever the hand-off said about relaunching.
  relaunchAfterInstall_ = true;
  setStatus(statusOf(InstallationKind::opening));
  worker_ = platform::startJThread(platform::ThreadRole::worker, [this](std::stop_token stop) { launchInstalledLauncher(stop, false, true); });
}

void OnlineInstallationService::openFullInstallerDownload() {
  if (d_.openUrl) {
    try {
      d_.openUrl(d_.fullSetupUrl);
    } catch (...) {
      // Opening the address is best effort; the button stays, and the user can press it again.
    }
  }
}

// Releases the worker waiting in awaitMaintenanceGo(). The flag is atomic because the two run on
// different threads, and calling this again has no effect.
void OnlineInstallationService::markWindowShown() { windowShown_.exchange(true); }

std::unique_ptr<IInstallerDownloadCallback> OnlineInstallationService::makeDownloadCallback() {
  return std::make_unique<DownloadCallback>(this);
}

// Does a whole attempt and ends it with a status. Steps report failure by throwing; the handler
// below turns `stage` and `operation` into the event and the reason shown, so both must be set
// before the step they describe. A failed rename, for example, gives stage verification, operation
// "installer_file_rename" and reason "verification_failed".
void OnlineInstallationService::run(std::stop_token stop) {
  if (maintenance_) {
    runMaintenance(stop);
    return;
  }
  Stage stage = Stage::preparation;
  std::string operation = "prepare";
  auto stageClock = platform::steadyNow();
  // Both are declared outside the try block so that the handler can release them before it sets
  // the final status. The file handle comes second and is therefore destroyed first, ahead of the
  // directory that contains its file.
  std::optional<AttemptDirectory> attempt;
  std::optional<platform::fs::FileHandle> setupHandle;
  try {
    std::string previous;
    {
      std::lock_guard lock(identityMutex_);
      previous = attemptId_;
      attemptId_ = newGuid();
      // Cleared together with the new id; otherwise the events of this attempt would carry the
      // versions read by the previous one.
      installerVersion_.clear();
      launcherVersion_.clear();
    }
    // The first attempt has no predecessor and sends no retry event. The event itself already
    // carries the new attempt id, so it links the two.
    if (!previous.empty()) trackEvent("installer_retry", {{"previous_attempt_id", previous}});
    const std::uint16_t architecture = d_.nativeArchitecture ? d_.nativeArchitecture() : kArchitectureAmd64;
    if (architecture != kArchitectureAmd64) throw std::runtime_error("unsupported_architecture");

    // The empty version accepts any installed version: a valid installation is never downloaded
    // again, and the user gets the choice to open it.
    if (isInstalledStateValid(launcherPath_, "", d_.trust)) {
      trackEvent("bootstrapper_preparation_result", {{"result", std::string("success")},
                                                     {"stage", std::string("preparation")},
                                                     {"operation", std::string("existing_installation")},
                                                     {"duration_ms", elapsedMs(stageClock)}});
      setStatus(statusOf(InstallationKind::alreadyInstalled));
      return;
    }

    operation = "attempt_directory_create";
    // A fresh random name for each attempt keeps files of an earlier attempt that could not be
    // removed out of this one.
    attempt.emplace(d_.workDirectory / newGuid());
    attempt->create();
    trackEvent("bootstrapper_preparation_result", {{"result", std::string("success")},
                                                   {"stage", std::string("preparation")},
                                                   {"operation", std::string("download_required")},
                                                   {"duration_ms", elapsedMs(stageClock)}});

    stage = Stage::download;
    stageClock = platform::steadyNow();
    operation = "download";
    setStatus(statusOf(InstallationKind::downloading));
    trackEvent("installer_download_started", {});
    const fs::path partial = attempt->path() / "setup.partial";
    const auto downloaded = downloadInstaller(d_.fullSetupUrl, partial, kFullSetupSizeLimit, makeDownloadCallback(),
                                              stop, d_.download, d_.retryWait);
    // The last progress report is still the current status, so its counters give the byte counts.
    // This has to be read before the status changes to verifying, which resets them.
    const auto progress = status();
    trackEvent("installer_download_result", {{"result", std::string("success")},
                                             {"stage", std::string("download")},
                                             {"duration_ms", elapsedMs(stageClock)},
                                             {"http_status", static_cast<std::int64_t>(downloaded.httpStatus)},
                                             {"resumed_bytes", static_cast<std::int64_t>(downloaded.resumedBytes)},
                                             {"downloaded_bytes", static_cast<std::int64_t>(progress.receivedBytes)},
                                             {"total_bytes", static_cast<std::int64_t>(progress.totalBytes)}});

    stage = Stage::verification;
    stageClock = platform::steadyNow();
    operation = "installer_file_rename";
    setStatus(statusOf(InstallationKind::verifying));
    trackEvent("installer_verification_started", {});
    const fs::path setup = attempt->path() / "setup.exe";
    // The name ending in ".exe" exists only after the download has returned without an error, so
    // an incomplete file never has the name that is checked and run.
    if (const auto e = platform::fs::renameFile(partial, setup); e != platform::win32::success) {
      throw std::system_error(static_cast<int>(e), std::system_category(), "installer_file_rename");
    }
    {
      // Held shared for reading only until the attempt ends: the verified file cannot be
      // rewritten between the checks and the run.
      platform::fs::FileOpenOptions options;
      options.access = platform::fs::fileAccess::read;
      options.share = platform::fs::fileShare::read;
      options.openReparsePoint = true;
      auto opened = platform::fs::openFile(setup, options);
      if (!opened.handle.valid()) throw diagnosticError("installer_lock", withWin32Error(opened.error));
      setupHandle.emplace(std::move(opened.handle));
    }
    operation = "signature_publisher";
    {
      const auto bytes = platform::crypto::readArtifactBytes(setup);
      if (!bytes)
        throw diagnosticError(
            "signature_trust",
            withWin32Error(static_cast<std::uint32_t>(platform::crypto::trust_result::subjectUnreadable)));
      const fs::path host =
          d_.trust.hostExecutable.empty() ? platform::crypto::resolveNativeHostExecutable() : d_.trust.hostExecutable;
      platform::crypto::verifyLauncherSignature(*bytes, host);
    }
    operation = "installer_metadata";
    {
      std::string product = readInstallerVersionString(setup, "ProductVersion");
      std::string launcher = readInstallerVersionString(setup, "MurmurQuillLauncherVersion");
      {
        // Stored before the values are checked, so that the failure event of a mismatch still
        // names the versions that were found.
        std::lock_guard lock(identityMutex_);
        installerVersion_ = product;
        launcherVersion_ = launcher;
      }
      // All four must hold: two well-formed versions, the product name and the "prod" environment.
      // A correctly signed setup for another product or environment is refused here, since the
      // signature check alone does not tell them apart.
      if (!isSemanticVersion(product) || !isSemanticVersion(launcher) ||
          readInstallerVersionString(setup, "ProductName") != "Murmur Quill" ||
          readInstallerVersionString(setup, "MurmurQuillLauncherEnvironment") != "prod") {
        throw diagnosticError("installer_metadata_mismatch");
      }
    }
    // Last look at the stop request before the file becomes executable. A stop here ends as a
    // verification failure, not as a cancelled status.
    if (stop.stop_requested()) throw diagnosticError("verification_stopped");
    // A download is written without execute permission; the verified file gets it through the
    // handle that holds it, so it is the checked file that becomes runnable.
    if (::fchmod(setupHandle->nativeHandle(), 0700) != 0) {
      throw diagnosticError("installer_lock", withWin32Error(static_cast<std::uint32_t>(errno)));
    }
    trackEvent("installer_verification_result", {{"result", std::string("success")},
                                                 {"stage", std::string("verification")},
                                                 {"duration_ms", elapsedMs(stageClock)}});

    stage = Stage::process;
    setStatus(statusOf(InstallationKind::installing));
    stageClock = platform::steadyNow();
    operation = "context_write";
    trackEvent("installer_process_requested", {});
    const fs::path resultFile = attempt->path() / "result.ini";
    InstallationContext context;
    context.installFlowId = installFlowId_;
    context.attemptId = attemptId();
    context.anonymousId = d_.anonymousId;
    context.webAttribution = d_.webAttribution;
    // Both files must exist before the setup starts. Their names extend the result file's name,
    // "result.ini.identity" and "result.ini.context", so the one path passed to the setup leads to
    // all three.
    writeContextIdentityFile(fs::path(resultFile.string() + ".identity"), context);
    // The clock gives milliseconds and the division gives whole seconds: 1,999 becomes 1.
    writeContextRecordFile(fs::path(resultFile.string() + ".context"), context, platform::systemTimeMs() / 1000);

    operation = "installer_process";
    const std::uint32_t exitCode = runInstallerInJob(
        setup, setupArguments(resultFile), [this](std::uint32_t) { trackEvent("installer_process_started", {}); }, stop,
        d_.setupJob);

    operation = "installed_state_validation";
    // Read again because the setup may have installed to another place than the one recorded when
    // this object was made; everything after this uses the new path.
    launcherPath_ = readInstallLocation(d_.hive);
    std::string expected;
    {
      std::lock_guard lock(identityMutex_);
      expected = installerVersion_;
    }
    // An exit code of 0 is not enough: the installation must also validate for exactly the version
    // read from the setup's metadata.
    const bool installed = exitCode == 0 && isInstalledStateValid(launcherPath_, expected, d_.trust);
    const auto record = readInstallationResult(resultFile, attemptId(), expected, launcherPath_);
    // Confirmation needs three things: exit code 0, a valid state and no contradiction in the
    // result file. Exit code 0 with a mismatching record is therefore no success; it becomes
    // "failure" if the record reports one and "unknown" otherwise.
    const bool confirmed = installed && !record.mismatch;
    const char* result = confirmed ? "success" : record.reportedFailure ? "failure" : "unknown";
    const char* code = confirmed                ? "none"
                       : record.reportedFailure ? "nsis_reported_failure"
                       : record.reported        ? "installed_state_unconfirmed"
                                                : "nsis_preinit_unknown";
    trackEvent("installer_process_result", {{"result", std::string(result)},
                                            {"stage", std::string("process")},
                                            {"exit_code", static_cast<std::int64_t>(exitCode)},
                                            {"duration_ms", elapsedMs(stageClock)},
                                            {"error_code", std::string(code)}});
    // Released before the launcher starts or a final status is shown, so the attempt's files are
    // gone by then. The handle goes first, as it belongs to a file in that directory.
    setupHandle.reset();
    attempt.reset();
    if (confirmed) {
      setStatus(statusOf(InstallationKind::opening));
      launchInstalledLauncher(stop, false, false);
    } else if (record.reportedFailure) {
      setStatus(statusOf(InstallationKind::failed, "installation_failed"));
    } else {
      setStatus(
          statusOf(InstallationKind::resultUnknown, record.reported ? "nsis_result_unknown" : "nsis_preinit_unknown"));
    }
  } catch (const std::exception& error) {
    const bool unsupported = std::string_view(error.what()) == "unsupported_architecture";
    // The architecture error is thrown in the preparation stage, so it has to be tested before the
    // stage; otherwise it would be shown as "installation_failed". It is also the only failure
    // reported as not retryable.
    const std::string reason = unsupported                    ? "unsupported_architecture"
                               : stage == Stage::download     ? "download_failed"
                               : stage == Stage::verification ? "verification_failed"
                                                              : "installation_failed";
    auto p = installationErrorProperties(error, unsupported ? "unsupported_architecture" : operation);
    p["result"] = std::string("failure");
    p["stage"] = std::string(stageName(stage));
    p["duration_ms"] = elapsedMs(stageClock);
    p["retryable"] = !unsupported;
    static constexpr std::array<const char*, 4> events = {"bootstrapper_preparation_result",
                                                          "installer_download_result", "installer_verification_result",
                                                          "installer_process_result"};
    trackEvent(events[static_cast<std::size_t>(stage)], std::move(p));
    setupHandle.reset();
    attempt.reset();
    setStatus(statusOf(InstallationKind::failed, reason));
  }
}

// Starts the launcher and watches until the application is ready, the launcher fails or the time
// runs out. An installation that is no longer valid ends as failed, which asks for a new install,
// while later problems end as launchFailed, which lets the user try to open it again.
void OnlineInstallationService::launchInstalledLauncher(std::stop_token stop, bool retry, bool userRequested) {
  const auto started = platform::steadyNow();
  const std::string trigger = userRequested ? "user" : maintenance_ ? "update" : "installer";
  // retry is tested before userRequested, and the trigger above is chosen separately: a relaunch
  // after updateFailed sends the retry switch but reports the trigger "update".
  const std::string switchText = retry           ? "--murmurquill-installation-retry"
                                 : userRequested ? "--murmurquill-installation-open"
                                                 : "--murmurquill-installation-startup";
  std::optional<std::int64_t> launcherExit;
  const auto report = [&](const char* result, const char* code, MetricProperties p) {
    p["result"] = std::string(result);
    p["error_code"] = std::string(code);
    p["stage"] = std::string("launch");
    p["launch_trigger"] = trigger;
    p["duration_ms"] = elapsedMs(started);
    if (launcherExit) p["exit_code"] = *launcherExit;
    trackEvent("bootstrapper_launch_result", std::move(p));
  };
  const auto failLaunch = [&](const char* result, const char* code, MetricProperties p = {}) {
    report(result, code, std::move(p));
    setStatus(statusOf(InstallationKind::launchFailed));
  };
  try {
    trackEvent("bootstrapper_launch_started", {{"launch_trigger", trigger}});
    const fs::path directory = launcherPath_.parent_path();
    // The launcher stays open, shared for reading only, from its check to its start, so a file
    // swapped in after the check cannot be the one that runs.
    platform::fs::FileHandle held;
    if (!launcherPath_.empty()) {
      platform::fs::FileOpenOptions options;
      options.access = platform::fs::fileAccess::read;
      options.share = platform::fs::fileShare::read;
      options.openReparsePoint = true;
      held = std::move(platform::fs::openFile(launcherPath_, options).handle);
    }
    const auto heldIdentity = held.valid() ? platform::fs::fileIdentity(held) : std::nullopt;
    // An empty path or a file that cannot be opened leaves no identity and is refused in the same
    // way as an invalid installation.
    if (!heldIdentity || !isInstalledStateValid(launcherPath_, "", d_.trust)) {
      report("failure", "installed_state_invalid", {});
      setStatus(statusOf(InstallationKind::failed, "installation_failed"));
      return;
    }
    const std::string expected =
        !expectedVersion_.empty()
            ? expectedVersion_
            : launcher::readActivationState(directory / "state" / "activation.json").activeVersion;
    // Compares the file now at the path with the one held since before the check. A replaced file
    // has another identity and a missing one has none, so both end here, before the start.
    if (platform::fs::fileIdentity(launcherPath_) != heldIdentity) {
      report("failure", "installed_state_invalid", {});
      setStatus(statusOf(InstallationKind::failed, "installation_failed"));
      return;
    }
    auto launched = d_.startLauncher(launcherPath_, switchText, directory);
    held.close();
    if (!launched.started) {
      failLaunch("failure", "launcher_shell_execute", {{"win32_error", static_cast<std::int64_t>(launched.error)}});
      return;
    }
    // The time limit counts from after the start, so the checks above do not use any of it.
    const auto deadline = platform::steadyNow() + d_.launchTimeout;
    while (true) {
      if (d_.beforeProbe) d_.beforeProbe();
      if (stop.stop_requested()) return failLaunch("unknown", "launch_observation_stopped");
      if (platform::steadyNow() >= deadline) return failLaunch("unknown", "launch_ready_timeout");
      std::uint32_t pid = 0;
      // Readiness is tested before the exit code, so an application found ready counts as success
      // even if the launcher process has already ended.
      if (probeLaunchReadiness(directory, expected, &pid, d_.findWindow)) {
        removeSavedFailure(d_.workDirectory);
        report("success", "none", {});
        InstallationStatus ready = statusOf(InstallationKind::ready);
        ready.processId = pid;
        setStatus(std::move(ready));
        return;
      }
      if (maintenance_ && relaunchAfterInstall_) {
        // The launcher may have kept another version: its application being ready is no success.
        const auto active = readActiveVersion(directory);
        // With 2.1.0 expected and 2.0.0 active and ready, this fails at once instead of waiting
        // for the time limit. A different active version that is not ready yet proves nothing, and
        // the loop goes on.
        if (active && *active != expected && probeLaunchReadiness(directory, *active, nullptr, d_.findWindow)) {
          return failLaunch("failure", "unexpected_version_ready");
        }
      }
      if (launched.process && !launcherExit) {
        // A wait of zero only polls. The code is kept once known, so the process is not asked
        // again and the report can include it.
        if (const auto code = launched.process->waitFor(std::chrono::milliseconds(0))) launcherExit = *code;
      }
      // When the application is not to be relaunched there is no window to wait for, so exit code
      // 0 plus a valid state of the expected version is the success. The status then has no
      // process id. If the state does not validate, polling goes on until the time limit.
      if (maintenance_ && !relaunchAfterInstall_ && launcherExit && *launcherExit == 0) {
        if (isInstalledStateValid(launcherPath_, expected, d_.trust)) {
          setStatus(statusOf(InstallationKind::ready));
          return;
        }
      }
      // Exit code 0 is not a failure: the launcher may end while the application is still coming
      // up, so the loop keeps probing. In maintenance mode code 20 gives updateFailed, from which
      // start() only relaunches; other non-zero codes give launchFailed.
      if (launcherExit && *launcherExit != 0) {
        report("failure", "launcher_exited_before_ready", {});
        const bool update = maintenance_ && *launcherExit == 20;
        setStatus(statusOf(update ? InstallationKind::updateFailed : InstallationKind::launchFailed));
        return;
      }
      (void)pauseUnlessStopped(d_.probeInterval, stop);
    }
  } catch (const std::exception& error) {
    failLaunch("failure", "launch_observation_failed", installationErrorProperties(error, "launch_observation"));
  } catch (...) {
    // Not a standard exception: the failure is reported without a text of its own.
    failLaunch("failure", "launch_observation_failed");
  }
}

// Holds the upgrade back until the window is visible and, when an event name was given, the
// launcher has said go. Returns false after setting the cancelled status, and nothing has been
// changed on disk by then.
bool OnlineInstallationService::awaitMaintenanceGo(std::stop_token stop) {
  // The handshake happens once per object. A second run after a failure must not wait for it
  // again, as the launcher may have ended long ago.
  if (goReceived_) return true;
  const auto& m = *maintenance_;
  const bool named = !m.uiEventName.empty();
  platform::sync::NamedSignalEvent shown, go, cancelled;
  std::optional<platform::process::ProcessHandle> launcher;
  bool openFailed = false;
  if (named) {
    // One name gives three events: for "X" they are "X", set here once the window is shown, "X.go"
    // and "X.cancel", both only read here. If one of them cannot be opened the run is cancelled,
    // since the handshake could not be completed.
    shown = std::move(platform::sync::NamedSignalEvent::open(m.uiEventName).event);
    go = std::move(platform::sync::NamedSignalEvent::open(m.uiEventName + ".go").event);
    cancelled = std::move(platform::sync::NamedSignalEvent::open(m.uiEventName + ".cancel").event);
    openFailed = !shown.valid() || !go.valid() || !cancelled.valid();
  }
  // Process id 0 means there is no launcher to watch. With any other id, a launcher that cannot be
  // opened or has ended cancels the wait.
  if (m.launcherProcessId != 0) {
    launcher = platform::process::ProcessHandle::open(m.launcherProcessId);
    openFailed = openFailed || !launcher;
  }
  const auto deadline = platform::steadyNow() + d_.maintenanceGoTimeout;
  // Asked on every pass of both waits. They share one deadline, so time spent waiting for the
  // window shortens the wait for the go.
  const auto aborted = [&] {
    if (d_.beforeGoPoll) d_.beforeGoPoll();
    return stop.stop_requested() || platform::steadyNow() >= deadline || openFailed ||
           (named && cancelled.isSignalled()) || (launcher && launcher->hasEnded());
  };
  const auto cancel = [&] {
    InstallationStatus s = statusOf(InstallationKind::cancelled);
    s.finished = true;
    setStatus(std::move(s));
    return false;
  };
  while (!windowShown_.load()) {
    if (aborted()) return cancel();
    (void)pauseUnlessStopped(d_.maintenancePoll, stop);
  }
  // If the window was shown before this method began, the loop above never ran; this check still
  // catches a failed open or an early cancel before the launcher is told anything.
  if (aborted()) return cancel();
  if (named) {
    if (!shown.set()) return cancel();
    // The go is tested before the abort conditions, so a go that is already signalled counts even
    // if the deadline has just passed.
    while (!go.isSignalled()) {
      if (aborted()) return cancel();
      (void)pauseUnlessStopped(d_.maintenancePoll, stop);
    }
  }
  goReceived_ = true;
  return true;
}

// Runs the upgrade the launcher prepared: wait for the go, read the hand-off, check setup and
// payload, run the setup, judge its record, start the launcher. Errors from these steps all end in
// the same failed status.
void OnlineInstallationService::runMaintenance(std::stop_token stop) {
  if (!awaitMaintenanceGo(stop)) return;
  const auto& m = *maintenance_;
  try {
    // Checked before any file is touched: a relative path would be resolved against whatever the
    // current directory happens to be.
    if (!isAbsoluteInstallerPath(m.installRoot) || !isAbsoluteInstallerPath(m.setupPath)) {
      throw std::runtime_error("maintenance_path_invalid");
    }
    const fs::path root = m.installRoot;
    const fs::path setup = m.setupPath;
    const auto handoff = readMaintenanceHandoff(root);
    // launchInstalledLauncher() relies on these two: the version it must see become ready, and
    // whether it waits for the application or only for the launcher to exit with 0.
    expectedVersion_ = handoff.release.version;
    relaunchAfterInstall_ = handoff.relaunch;
    setStatus(statusOf(InstallationKind::verifying));
    // The setup is opened once: its bytes are checked through that descriptor and the same
    // descriptor is what runs, so nothing put at the path after the checks can run instead.
    int openError = 0;
    const auto opened = platform::process::OpenedExecutable::open(setup, &openError);
    if (!opened) throw diagnosticError("installer_lock", withWin32Error(static_cast<std::uint32_t>(openError)));
    const auto bytes = opened->readAll();
    if (!bytes) {
      throw diagnosticError(
          "signature_trust",
          withWin32Error(static_cast<std::uint32_t>(platform::crypto::trust_result::subjectUnreadable)));
    }
    verifyMaintenanceInstaller(*bytes, handoff.release, handoff.environment, d_.trust);
    // Checked before the setup starts, so a payload that was damaged or removed since it was
    // staged ends the run while the old installation is still untouched.
    verifyCachedPayload(root, handoff.release);
    if (const auto e = platform::fs::createFolders(d_.workDirectory);
        d_.workDirectory.empty() || e != platform::win32::success) {
      throw std::system_error(static_cast<int>(e), std::system_category(), "create_directories");
    }
    // A new name for every run: a record left by an earlier one can never be read as the result of
    // this setup.
    const fs::path record = d_.workDirectory / (newGuid() + ".ini");
    setStatus(statusOf(InstallationKind::installing));
    if (d_.beforeSetupStart) d_.beforeSetupStart(setup);
    const std::uint32_t exitCode =
        runInstallerInJob(setup, maintenanceSetupArguments(record, m.applicationProcessId, m.launcherProcessId, root),
                          nullptr, stop, d_.setupJob, &*opened);
    // Judged before the record is deleted, because it is part of the proof. The deletion ignores
    // errors, as a leftover file has no effect on later runs.
    const bool confirmed = isMaintenanceInstallConfirmed(exitCode, record, root, launcherPath_, d_.trust);
    std::error_code ec;
    fs::remove(record, ec);
    if (!confirmed) throw std::runtime_error("maintenance_installation_failed");
    // The launcher is started in both cases. Without a relaunch the status stays at installing,
    // since no application is about to open for the user.
    setStatus(statusOf(relaunchAfterInstall_ ? InstallationKind::opening : InstallationKind::installing));
    launchInstalledLauncher(stop, false, false);
  } catch (const std::exception&) {
    // The failure's identifier only ends the run: maintenance mode reports nothing.
    setStatus(statusOf(InstallationKind::failed, "installation_failed"));
  }
}

}  // namespace murmurquill::installer
