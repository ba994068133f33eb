#include "installer/Core/OnlineInstallationService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "installer/Core/SavedFailure.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/fs/ProfileStrings.h"

namespace murmurquill::installer {
namespace {
namespace fs = std::filesystem;
namespace signing = platform::crypto::test_signing;
using platform::ScopedEnvironmentVariable;

const std::string kSetupUrl = "https://downloads.murmurquill.test/windows-installer-prod-x64/MurmurQuill-FullSetup.exe";
const std::string kAnonymousId = "anon_" + std::string(145, 'q');  // 150 characters

std::vector<std::uint8_t> bytesOf(const fs::path& file) { return signing::readTestFile(file); }

// A version block of a full setup, for the verification cases that never run the file.
std::vector<std::uint8_t> setupImage(std::uint16_t language, std::string product, std::string name, std::string env) {
  platform::crypto::VersionBlock block;
  block.fixed.fileVersion = {1, 2, 3, 0};
  block.stringTables.push_back({language,
                                1200,
                                {{"ProductVersion", std::move(product)},
                                 {"ProductName", std::move(name)},
                                 {"MurmurQuillLauncherVersion", "1.0.3"},
                                 {"MurmurQuillLauncherEnvironment", std::move(env)}}});
  return platform::crypto::makeVersionedElfImage(block);
}

class InstallationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::crypto::configureSigningRoots(authority.rootPem());
    signing::writeSigned(host, {'h', 'o', 's', 't'}, signer);
    signing::writeSigned(signedSetup, bytesOf(MQ_FULL_SETUP_STANDIN), signer);
    ::chmod(signedSetup.c_str(), 0700);
    served = signedSetup;
  }
  void TearDown() override {
    // The launchers the installer started outlive it, as they do for a user: end them here.
    if (auto text = platform::fs::readProfileFile(installRoot / "state" / "recovery.json", 65536)) {
      const auto recovery = nlohmann::json::parse(*text, nullptr, false);
      if (recovery.is_object() && recovery.contains("applicationPid")) {
        ::kill(recovery["applicationPid"].get<int>(), SIGKILL);
      }
    }
    // Each launcher leads a session of its own, with its application in it.
    for (const auto pid : launchers) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    platform::crypto::clearSigningRoots();
  }

  InstallerDependencies dependencies() {
    InstallerDependencies d;
    d.workDirectory = workDirectory;
    d.hive = platform::registry::RegistryHive(dir.path() / "registry");
    d.fullSetupUrl = kSetupUrl;
    d.webDownloadUrl = "https://murmurquill.test/MurmurQuill-Setup.exe";
    d.trust.hostExecutable = host;
    d.nativeArchitecture = [this] { return architecture; };
    d.download = [this](const std::string& url, const fs::path& destination, std::uint64_t limit,
                        const DownloadProgress& progress, std::stop_token stop, DownloadResumeState& state) {
      EXPECT_EQ(url, kSetupUrl);
      EXPECT_EQ(limit, kFullSetupSizeLimit);
      if (downloadFault) throw *downloadFault;
      if (holdDownload) {
        // Held until the service stops it; real time bounds the hold only as a safety net.
        std::mutex held;
        std::condition_variable_any never;
        std::unique_lock lock(held);
        if (!never.wait_for(lock, stop, std::chrono::seconds(60), [] { return false; }) && !stop.stop_requested())
          ADD_FAILURE() << "the held download was never stopped";
      }
      if (stop.stop_requested()) throw diagnosticError("download_stopped");
      fs::copy_file(served, destination, fs::copy_options::overwrite_existing);
      ::chmod(destination.c_str(), 0600);  // as a download is written
      const auto size = fs::file_size(destination);
      progress(size, size);
      state.httpStatus = 200;
    };
    d.retryWait = [](auto, auto) { return true; };
    d.sendEvent = [this](MetricEvent event) {
      {
        std::lock_guard lock(eventsMutex);
        events.push_back(std::move(event));
      }
      eventSent.notify_all();
    };
    d.statusPublished = [this](const InstallationStatus&) {
      { std::lock_guard lock(publishedMutex); }
      published.notify_all();
    };
    d.anonymousId = kAnonymousId;
    d.webAttribution = {{"web_utm_source", "news letter"}};
    d.startLauncher = [this](const fs::path& launcher, const std::string& switchText, const fs::path& directory) {
      switches.push_back(switchText);
      auto start = startLauncherProcess(launcher, switchText, directory);
      if (start.process) launchers.push_back(start.process->id());
      return start;
    };
    d.beforeProbe = [this] {
      if (clock) clock->advance(probeAdvance);
    };
    return d;
  }

  // Waits (in real time, as a safety net) for the worker to publish a final status.
  InstallationStatus finalStatus(const OnlineInstallationService& service) {
    if (!waitForStatus(service, std::chrono::seconds(90),
                       [](const InstallationStatus& s) { return isFinalKind(s.kind); }))
      ADD_FAILURE() << "no final status within 90 s";
    return service.status();
  }
  // Waits (real time, a safety net) until a published status holds `wanted`.
  template <typename Wanted>
  bool waitForStatus(const OnlineInstallationService& service, std::chrono::seconds bound, Wanted wanted) {
    std::unique_lock lock(publishedMutex);
    return published.wait_for(lock, bound, [&] { return wanted(service.status()); });
  }
  std::mutex publishedMutex;
  std::condition_variable published;

  InstallationStatus install(OnlineInstallationService& service) {
    service.start();
    auto status = finalStatus(service);
    return status;
  }

  std::vector<std::string> eventNames() {
    std::lock_guard lock(eventsMutex);
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
  }
  const MetricEvent* lastEvent(const std::string& name) {
    std::lock_guard lock(eventsMutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }
  // Waits (real time, a safety net) until an event of that name was sent.
  bool waitForEvent(const std::string& name, std::chrono::seconds bound) {
    std::unique_lock lock(eventsMutex);
    return eventSent.wait_for(lock, bound, [&] {
      return std::any_of(events.begin(), events.end(), [&](const MetricEvent& e) { return e.name == name; });
    });
  }
  static std::string text(const MetricEvent& e, const char* key) {
    const auto it = e.properties.find(key);
    return it != e.properties.end() && std::holds_alternative<std::string>(it->second)
               ? std::get<std::string>(it->second)
               : std::string("<absent>");
  }
  static std::int64_t number(const MetricEvent& e, const char* key) {
    const auto it = e.properties.find(key);
    return it != e.properties.end() && std::holds_alternative<std::int64_t>(it->second)
               ? std::get<std::int64_t>(it->second)
               : -1;
  }
  std::vector<fs::path> attemptDirectories() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(workDirectory, ec)) {
      if (entry.is_directory()) found.push_back(entry.path());
    }
    return found;
  }

  platform::testing::TempFolder dir;
  signing::TestSigningAuthority authority;
  signing::SigningIdentity signer = authority.issue(
      {std::string(platform::crypto::codeSigningUsage), std::string(platform::crypto::identityUsagePrefix) + "7.1"});
  fs::path host = dir.path() / "MurmurQuill-Setup.exe";
  fs::path signedSetup = dir.path() / "MurmurQuill-FullSetup.exe";
  fs::path served;
  fs::path workDirectory = dir.path() / "local" / "MurmurQuill" / "Installation";
  fs::path installRoot = dir.path() / "Install";
  fs::path keptContext = dir.path() / "kept";
  ScopedEnvironmentVariable registryRoot{"MURMURQUILL_REGISTRY_ROOT", (dir.path() / "registry").string()};
  ScopedEnvironmentVariable setupRoot{"MURMURQUILL_FULL_SETUP_ROOT", installRoot.string()};
  ScopedEnvironmentVariable keepContext{"MURMURQUILL_FULL_SETUP_KEEP_CONTEXT", keptContext.string()};
  std::uint16_t architecture = kArchitectureAmd64;
  std::optional<InstallationDiagnosticError> downloadFault;
  std::atomic<bool> holdDownload{false};
  std::mutex eventsMutex;
  std::condition_variable eventSent;
  std::vector<MetricEvent> events;
  std::vector<std::string> switches;
  std::vector<platform::process::ProcessId> launchers;
  std::unique_ptr<platform::ManualClock> clock;
  std::chrono::nanoseconds probeAdvance{0};
};

TEST_F(InstallationServiceTest, InstallsStartsTheLauncherAndSeesTheApplicationReady) {
  {
    OnlineInstallationService service(dependencies(), std::nullopt);
    const auto status = install(service);
    ASSERT_EQ(status.kind, InstallationKind::ready) << status.reason;
    EXPECT_NE(status.processId, 0u);
    EXPECT_EQ(switches, std::vector<std::string>{"--murmurquill-installation-startup"});
    EXPECT_TRUE(attemptDirectories().empty());
    EXPECT_FALSE(fs::exists(workDirectory / "last-failure.json"));
    EXPECT_EQ(eventNames(),
              (std::vector<std::string>{
                  "bootstrapper_started", "bootstrapper_preparation_result", "installer_download_started",
                  "installer_download_result", "installer_verification_started", "installer_verification_result",
                  "installer_process_requested", "installer_process_started", "installer_process_result",
                  "bootstrapper_launch_started", "bootstrapper_launch_result"}));
    std::lock_guard lock(eventsMutex);
    for (const auto& e : events) {
      EXPECT_EQ(text(e, "install_flow_id"), service.installFlowId()) << e.name;
      EXPECT_EQ(text(e, "source"), "bootstrapper") << e.name;
      EXPECT_EQ(text(e, "environment"), "prod") << e.name;
      EXPECT_EQ(text(e, "web_utm_source"), "news letter") << e.name;
      if (e.name != "bootstrapper_started") {
        EXPECT_EQ(text(e, "attempt_id"), service.attemptId()) << e.name;
      }
    }
    // The versions come with the verification and stay for every later event.
    EXPECT_EQ(text(events[4], "installer_version"), "<absent>");
    EXPECT_EQ(text(events[5], "installer_version"), "1.2.3");
    EXPECT_EQ(text(events[10], "launcher_version"), "1.4.0");
    EXPECT_EQ(text(events[8], "error_code"), "none");
    EXPECT_EQ(text(events[8], "result"), "success");
    EXPECT_EQ(text(events[10], "result"), "success");
    EXPECT_EQ(text(events[10], "launch_trigger"), "installer");
    EXPECT_EQ(number(events[3], "http_status"), 200);
    EXPECT_EQ(number(events[3], "downloaded_bytes"), static_cast<std::int64_t>(fs::file_size(signedSetup)));

    const auto identity = platform::fs::readProfileFile(keptContext / "result.ini.identity", 65536);
    ASSERT_TRUE(identity);
    EXPECT_EQ(platform::fs::profileString(*identity, "context", "anonymous_id", "", 1024), kAnonymousId);
    EXPECT_EQ(platform::fs::profileString(*identity, "context", "attempt_id", "", 64), service.attemptId());
    EXPECT_EQ(platform::fs::profileString(*identity, "context", "web_utm_source", "", 1024), "6e657773206c6574746572");
  }
  // The next start finds the installation and neither downloads nor makes an attempt directory.
  OnlineInstallationService again(dependencies(), std::nullopt);
  EXPECT_EQ(install(again).kind, InstallationKind::alreadyInstalled);
  EXPECT_TRUE(attemptDirectories().empty());
  EXPECT_EQ(text(*lastEvent("bootstrapper_preparation_result"), "operation"), "existing_installation");
}

TEST_F(InstallationServiceTest, JudgesTheSetupsOutcomeFromItsCodeRecordAndTheInstalledState) {
  struct Case {
    const char* what;
    const char* result;
    const char* exitCode;
    InstallationKind kind;
    const char* reason;
    const char* eventResult;
    const char* errorCode;
  };
  const Case cases[] = {
      {"no record over a valid installation", "none", "0", InstallationKind::ready, "", "success", "none"},
      {"reported failure", "failure", "0", InstallationKind::failed, "installation_failed", "failure",
       "nsis_reported_failure"},
      {"cancelled", "cancelled", "1", InstallationKind::failed, "installation_failed", "failure",
       "nsis_reported_failure"},
      {"a record of another attempt", "other-attempt", "0", InstallationKind::resultUnknown, "nsis_result_unknown",
       "unknown", "installed_state_unconfirmed"},
      {"no record and a failing code", "none", "2", InstallationKind::resultUnknown, "nsis_preinit_unknown", "unknown",
       "nsis_preinit_unknown"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(installRoot, ec);
    fs::remove_all(dir.path() / "registry", ec);
    removeSavedFailure(workDirectory);  // a saved failure would be presented instead of a new run
    ScopedEnvironmentVariable result("MURMURQUILL_FULL_SETUP_RESULT", c.result);
    ScopedEnvironmentVariable code("MURMURQUILL_FULL_SETUP_EXIT", c.exitCode);
    OnlineInstallationService service(dependencies(), std::nullopt);
    const auto status = install(service);
    EXPECT_EQ(status.kind, c.kind) << c.what;
    EXPECT_EQ(status.reason, c.reason) << c.what;
    const auto* event = lastEvent("installer_process_result");
    ASSERT_NE(event, nullptr) << c.what;
    EXPECT_EQ(text(*event, "result"), c.eventResult) << c.what;
    EXPECT_EQ(text(*event, "error_code"), c.errorCode) << c.what;
    EXPECT_EQ(number(*event, "exit_code"), std::atoi(c.exitCode)) << c.what;
    EXPECT_TRUE(attemptDirectories().empty()) << c.what;
    EXPECT_EQ(readSavedFailure(workDirectory).has_value(), c.kind != InstallationKind::ready) << c.what;
    TearDown();
    launchers.clear();
    platform::crypto::configureSigningRoots(authority.rootPem());
  }
}

TEST_F(InstallationServiceTest, RefusesDownloadsThatAreNotAProductionSetupOfOurSigner) {
  const auto other = authority.issue(
      {std::string(platform::crypto::codeSigningUsage), std::string(platform::crypto::identityUsagePrefix) + "8.1"});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> content;
    const signing::SigningIdentity* by;
    const char* errorCode;
  };
  const Case cases[] = {
      {"another signer", bytesOf(MQ_FULL_SETUP_STANDIN), &other, "signature_publisher"},
      {"German string table only", setupImage(0x0407, "1.2.3", "Murmur Quill", "prod"), &signer, "installer_metadata"},
      {"leading zero", setupImage(0x0409, "1.02.3", "Murmur Quill", "prod"), &signer, "installer_metadata_mismatch"},
      {"two-part version", setupImage(0x0409, "1.2", "Murmur Quill", "prod"), &signer, "installer_metadata_mismatch"},
      {"name in another case", setupImage(0x0409, "1.2.3", "murmur quill", "prod"), &signer,
       "installer_metadata_mismatch"},
      {"dev environment", setupImage(0x0409, "1.2.3", "Murmur Quill", "dev"), &signer, "installer_metadata_mismatch"},
  };
  for (const auto& c : cases) {
    served = dir.path() / "served.exe";
    signing::writeSigned(served, c.content, *c.by);
    removeSavedFailure(workDirectory);
    OnlineInstallationService service(dependencies(), std::nullopt);
    const auto status = install(service);
    EXPECT_EQ(status.kind, InstallationKind::failed) << c.what;
    EXPECT_EQ(status.reason, "verification_failed") << c.what;
    const auto* event = lastEvent("installer_verification_result");
    ASSERT_NE(event, nullptr) << c.what;
    EXPECT_EQ(text(*event, "error_code"), c.errorCode) << c.what;
    EXPECT_EQ(text(*event, "result"), "failure") << c.what;
    EXPECT_FALSE(fs::exists(installRoot)) << c.what << ": the setup ran";
    EXPECT_TRUE(attemptDirectories().empty()) << c.what;
  }
}

TEST_F(InstallationServiceTest, PreparationAndDownloadFailures) {
  {
    architecture = 12;  // ARM64
    OnlineInstallationService service(dependencies(), std::nullopt);
    const auto status = install(service);
    EXPECT_EQ(status.kind, InstallationKind::failed);
    EXPECT_EQ(status.reason, "unsupported_architecture");
    const auto* event = lastEvent("bootstrapper_preparation_result");
    EXPECT_EQ(text(*event, "error_code"), "unsupported_architecture");
    EXPECT_EQ(text(*event, "operation"), "unsupported_architecture");
    EXPECT_EQ(event->properties.at("retryable"), MetricValue(false));
    EXPECT_TRUE(attemptDirectories().empty());
    architecture = kArchitectureAmd64;
  }
  {
    DiagnosticDetail detail;
    detail.httpStatus = 404;
    detail.downloadedBytes = 0;
    detail.totalBytes = 0;
    downloadFault = diagnosticError("http_status", detail);
    removeSavedFailure(workDirectory);
    OnlineInstallationService service(dependencies(), std::nullopt);
    EXPECT_EQ(install(service).reason, "download_failed");
    const auto* event = lastEvent("installer_download_result");
    EXPECT_EQ(text(*event, "error_code"), "http_status");
    EXPECT_EQ(number(*event, "http_status"), 404);
    EXPECT_EQ(event->properties.at("retryable"), MetricValue(true));
    EXPECT_EQ(text(*event, "installer_version"), "<absent>");
    downloadFault.reset();
  }
  {
    holdDownload = true;
    removeSavedFailure(workDirectory);
    OnlineInstallationService service(dependencies(), std::nullopt);
    service.start();
    // The download is held, so the state stays; the bound is a safety net.
    waitForStatus(service, std::chrono::seconds(60),
                  [](const InstallationStatus& s) { return s.kind == InstallationKind::downloading; });
    ASSERT_EQ(service.status().kind, InstallationKind::downloading) << "the download never began";
    EXPECT_TRUE(service.cancel());
    EXPECT_EQ(finalStatus(service).reason, "download_failed");
    EXPECT_EQ(text(*lastEvent("installer_download_result"), "error_code"), "download_stopped");
    holdDownload = false;
  }
}

TEST_F(InstallationServiceTest, ACancelEndsAHangingSetup) {
  ScopedEnvironmentVariable hang("MURMURQUILL_FULL_SETUP_HANG", "1");
  OnlineInstallationService service(dependencies(), std::nullopt);
  service.start();
  EXPECT_TRUE(waitForEvent("installer_process_started", std::chrono::seconds(60))) << "the setup program never started";
  EXPECT_TRUE(service.cancel());
  const auto status = finalStatus(service);
  EXPECT_EQ(status.kind, InstallationKind::failed);
  EXPECT_EQ(status.reason, "installation_failed");
  const auto* event = lastEvent("installer_process_result");
  EXPECT_EQ(text(*event, "error_code"), "installer_stopped");
  EXPECT_EQ(text(*event, "installer_version"), "1.2.3");
  EXPECT_TRUE(attemptDirectories().empty());
}

TEST_F(InstallationServiceTest, ALaunchNeverReadyIsSavedShownAtTheNextStartAndOpenedOnRequest) {
  {
    ScopedEnvironmentVariable notReady("MURMURQUILL_STANDIN_LAUNCHER_NOT_READY", "1");
    clock = std::make_unique<platform::ManualClock>(platform::systemTimeMs());
    platform::ScopedClockOverride override(*clock);
    probeAdvance = std::chrono::seconds(61);
    OnlineInstallationService service(dependencies(), std::nullopt);
    const auto status = install(service);
    EXPECT_EQ(status.kind, InstallationKind::launchFailed);
    const auto* event = lastEvent("bootstrapper_launch_result");
    EXPECT_EQ(text(*event, "error_code"), "launch_ready_timeout");
    EXPECT_EQ(text(*event, "result"), "unknown");
    ASSERT_TRUE(readSavedFailure(workDirectory));
    EXPECT_TRUE(readSavedFailure(workDirectory)->launchFailed);
  }
  clock.reset();
  TearDown();
  platform::crypto::configureSigningRoots(authority.rootPem());
  fs::remove(installRoot / "state" / "recovery.json");

  OnlineInstallationService next(dependencies(), std::nullopt);
  EXPECT_EQ(next.status().kind, InstallationKind::launchFailed);
  EXPECT_EQ(text(*lastEvent("bootstrapper_preparation_result"), "operation"), "saved_failure_presented");
  next.start();  // the window's first start only clears the presentation
  EXPECT_EQ(next.status().kind, InstallationKind::launchFailed);
  EXPECT_TRUE(readSavedFailure(workDirectory));
  next.openInstalledApp();
  const auto status = finalStatus(next);
  EXPECT_EQ(status.kind, InstallationKind::ready);
  EXPECT_EQ(switches.back(), "--murmurquill-installation-open");
  EXPECT_EQ(text(*lastEvent("bootstrapper_launch_result"), "launch_trigger"), "user");
  EXPECT_FALSE(readSavedFailure(workDirectory));
}

TEST_F(InstallationServiceTest, ALauncherThatFailsEndsTheLaunchAsLaunchFailed) {
  {
    ScopedEnvironmentVariable exits("MURMURQUILL_STANDIN_LAUNCHER_EXIT", "3");
    OnlineInstallationService service(dependencies(), std::nullopt);
    EXPECT_EQ(install(service).kind, InstallationKind::launchFailed);
    const auto* event = lastEvent("bootstrapper_launch_result");
    EXPECT_EQ(text(*event, "error_code"), "launcher_exited_before_ready");
    EXPECT_EQ(number(*event, "exit_code"), 3);
    EXPECT_TRUE(readSavedFailure(workDirectory)->launchFailed);
  }
  // The installation stands; a launcher the shell cannot start leaves it at LaunchFailed too.
  auto d = dependencies();
  d.startLauncher = [](const fs::path&, const std::string&, const fs::path&) {
    LauncherStart refused;
    refused.error = 2;
    return refused;
  };
  OnlineInstallationService next(std::move(d), std::nullopt);
  ASSERT_EQ(next.status().kind, InstallationKind::launchFailed);  // the saved failure, presented
  next.start();
  next.openInstalledApp();
  EXPECT_EQ(finalStatus(next).kind, InstallationKind::launchFailed);
  const auto* event = lastEvent("bootstrapper_launch_result");
  EXPECT_EQ(text(*event, "error_code"), "launcher_shell_execute");
  EXPECT_EQ(number(*event, "win32_error"), 2);
  EXPECT_EQ(text(*event, "launch_trigger"), "user");
}

TEST_F(InstallationServiceTest, TryAgainAfterASavedFailureRunsANewAttempt) {
  DiagnosticDetail detail;
  detail.httpStatus = 503;
  downloadFault = diagnosticError("http_status", detail);
  std::string firstAttempt;
  {
    OnlineInstallationService service(dependencies(), std::nullopt);
    EXPECT_EQ(install(service).reason, "download_failed");
    firstAttempt = service.attemptId();
  }
  downloadFault.reset();
  OnlineInstallationService next(dependencies(), std::nullopt);
  EXPECT_EQ(next.status().kind, InstallationKind::failed);
  EXPECT_EQ(next.status().reason, "installation_failed");
  next.start();
  EXPECT_EQ(next.status().kind, InstallationKind::failed);
  next.start();  // "Try again"
  EXPECT_EQ(finalStatus(next).kind, InstallationKind::ready);
  EXPECT_NE(next.attemptId(), firstAttempt);
  EXPECT_EQ(next.attemptId().size(), 36u);
}

TEST(InstallationIdentity, NewGuidsAreUpperCaseWithoutBraces) {
  const auto id = newGuid();
  EXPECT_THAT(id, ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  EXPECT_NE(newGuid(), id);
}

}  // namespace
}  // namespace murmurquill::installer
