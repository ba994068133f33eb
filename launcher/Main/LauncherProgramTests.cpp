#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "App/Startup/StartupMilestones.h"
#include "Services/Analytics/Client/LaunchContext.h"
#include "launcher/Core/LauncherNames.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/ipc/MessagePipe.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/DetachedStart.h"
#include "platform/sync/NamedMutex.h"
#include "launcher/Update/PayloadPacking.h"
#include "launcher/Update/PayloadVerification.h"
#include "launcher/Update/UpdateTestSupport.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/crash_intake/CrashIntake.h"
#include "standins/update_feed/UpdateFeedStandin.h"
#include "platform/process/ProcessInfo.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/System/LoginEntryStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/fs/DesktopEntries.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/registry/Registry.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Signals a process whose number the test read from a record or a log only while that number
// still names a program of this test's installation, through a handle opened before the check: a
// record outlives its process, and in a loaded run the number may already be another test's
// process, which a signal would end from nowhere.
bool signalInstalled(const fs::path& root, std::uint32_t pid, int signal) {
  const auto handle = platform::process::ProcessHandle::open(pid);
  if (!handle) return false;
  const auto image = platform::process::processImagePath(pid);
  if (!image || !image->string().starts_with(root.string() + "/")) return false;
  return handle->signal(signal);
}
bool signalInstalled(const fs::path& root, int pid, int signal) {
  return pid > 0 && signalInstalled(root, static_cast<std::uint32_t>(pid), signal);
}

class LauncherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("mq-launcher-" + std::to_string(platform::currentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "runs");
  }
  void TearDown() override {
    for (const auto& run : runs()) signalInstalled(root, run.at("pid").get<int>(), SIGKILL);
    launchers.clear();
    fs::remove_all(root);
  }

  // A scratch installation: the launcher at the root, `application` as the active version 1.0.0.
  void install(const fs::path& application, bool withAssets = false) {
    fs::create_directories(root / "versions" / "1.0.0" / "app");
    fs::create_directories(root / "state");
    fs::copy_file(MQ_LAUNCHER_PATH, root / "MurmurQuill.exe");
    fs::copy_file(application, root / "versions" / "1.0.0" / "app" / "MurmurQuill.exe");
    if (withAssets) {
      for (const char* folder : {"assets", "localization", "widget-renderer"}) {
        const fs::path from = application.parent_path() / folder;
        if (fs::exists(from)) fs::copy(from, root / "versions" / "1.0.0" / "app" / folder, fs::copy_options::recursive);
      }
    }
    std::ofstream(root / "state" / "activation.json")
        << "{\n  \"activeVersion\": \"1.0.0\",\n  \"schemaVersion\": 2\n}\n";
  }

  platform::process::ChildProcess& launch(std::vector<std::string> arguments,
                                          std::map<std::string, std::string> environment = {}) {
    return start(root / "MurmurQuill.exe", std::move(arguments), std::move(environment));
  }
  platform::process::ChildProcess& start(const fs::path& program, std::vector<std::string> arguments,
                                         std::map<std::string, std::string> environment = {}) {
    environment.insert({{"XDG_CONFIG_HOME", (root / "config").string()},
                        {"XDG_DATA_HOME", (root / "data").string()},
                        {"LOCALAPPDATA", (root / "local").string()},
                        {"MURMURQUILL_REGISTRY_ROOT", (root / "registry").string()},
                        {"MQ_SCRIPTED_APP_DIR", (root / "runs").string()},
                        // The launch events go to a closed loopback port, never to the service.
                        {"MURMURQUILL_ANALYTICS_HOST", "127.0.0.1:9"}});
    platform::process::ChildProcessOptions options{program,
                                                   std::move(arguments),
                                                   std::move(environment),
                                                   {"MURMURQUILL_LAUNCHER_PIPE", "MURMURQUILL_RUNTIME_JOB"},
                                                   true};
    auto child = platform::process::ChildProcess::start(options);
    EXPECT_TRUE(child);
    launchers.push_back(std::move(child));
    return *launchers.back();
  }

  std::vector<json> runs() {
    std::vector<json> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "runs", ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("run-") || !name.ends_with(".json")) continue;
      json run = json::parse(readText(entry.path()), nullptr, false);
      run["pid"] = std::stoi(name.substr(4));
      found.push_back(std::move(run));
    }
    // In the order they started: process ids wrap and cannot tell.
    std::sort(found.begin(), found.end(),
              [](const json& a, const json& b) { return a.value("startedNs", 0LL) < b.value("startedNs", 0LL); });
    return found;
  }

  // Waits (bounded, in real time) until `ready` holds.
  template <typename Ready>
  bool eventually(Ready ready, std::chrono::seconds bound = 60s) {
    // What is waited for is another process's doing, which marks no event here.
    return platform::becomesTrue(ready, bound, 25ms);
  }

  std::string launcherLog() { return readText(root / "config" / "MurmurQuill" / "Logs" / "launcher.log"); }

  fs::path root;
  std::vector<std::unique_ptr<platform::process::ChildProcess>> launchers;
};

TEST_F(LauncherProgram, AnswersHelpAndRefusesWhatItDoesNotKnow) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--bogus-option"}, 2},
      {{"--update-progress", "1", "2"}, 2},
      {{"--update-progress", "0x1", "2", "3"}, 2},
      {{"--update-progress", "2000000", "2000001", "2000002"}, 2},
      {{"--startup-thread-snapshot", "--help"}, 0},
      {{"--startup-thread-snapshot", "NOT-A-RUN-ID"}, 2},
      {{"--startup-thread-snapshot"}, 2},
      {{"--deliver-startup-evidence", "--help"}, 0},
      {{"--deliver-startup-evidence", "now"}, 2},
      // Only the exact switch selects the delivery, which without a spool has no lock to take.
      {{"--deliver-startup-evidence", ""}, 2},
      {{"--Deliver-Startup-Evidence"}, 2},
      {{"--deliver-startup-evidence"}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch(c.arguments).waitFor(30s), c.exitCode) << c.arguments.front();
  }
  EXPECT_TRUE(runs().empty());
}

TEST_F(LauncherProgram, StartsTheActiveVersionSupervisesItAndTakesSecondStarts) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  // The installer's hand-off, fresh: the first start's launch context carries its ids.
  const std::string flow = "0123abcd-0123-4567-89ab-0123456789ab";
  std::ofstream(root / "state" / "installation-context.json") << json{
      {"schemaVersion", 1},
      {"created", platform::systemTimeUnixTicks() / 10'000'000},
      {"install_flow_id", flow},
      {"attempt_id", flow},
      {"web_utm_source", "newsletter"}}.dump();
  // An installation for the test backend: the application announces it, and restarts keep it.
  auto& first = launch({}, {{"MURMURQUILL_BACKEND_ENVIRONMENT", "test"}});
  ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));
  const json run = runs().front();
  const std::string launcherPid = std::to_string(first.id());
  const json& env = run.at("environment");
  const std::string nonce = env.at("MURMURQUILL_LAUNCHER_NONCE");
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(env.at("MURMURQUILL_LAUNCHER_PIPE"), "\\\\.\\pipe\\MurmurQuill.Launcher." + launcherPid + "." + nonce);
  EXPECT_EQ(env.at("MURMURQUILL_LAUNCHER_PID"), launcherPid);
  EXPECT_EQ(env.at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "1.0.0");
  const std::string runId = env.at("MURMURQUILL_RUNTIME_JOB");
  EXPECT_EQ(runId.size(), 58u);
  EXPECT_FALSE(env.contains("MURMURQUILL_RECOVERY_LAUNCH"));
  // The application reads the launch context meant for it from its own environment block.
  ASSERT_TRUE(env.contains("MURMURQUILL_INSTALL_CONTEXT"));
  const auto context =
      readLaunchContextProperties(env.at("MURMURQUILL_INSTALL_CONTEXT").get<std::string>(), launcherPid, runId);
  ASSERT_FALSE(context.empty());
  EXPECT_EQ(std::get<std::string>(context.at("app_run_id")), runId);
  EXPECT_EQ(std::get<std::string>(context.at("install_flow_id")), flow);
  EXPECT_EQ(std::get<std::string>(context.at("web_utm_source")), "newsletter");
  EXPECT_FALSE(fs::exists(root / "state" / "installation-context.json"));
  EXPECT_FALSE(fs::exists(root / "state" / "installation-context.json.claimed"));
  EXPECT_TRUE(run.at("jobMember").get<bool>());
  EXPECT_EQ(run.at("serverPid"), first.id());
  const json& handshake = run.at("initialize");
  EXPECT_EQ(handshake.at("ok"), true);
  EXPECT_EQ(handshake.at("result").at("protocolVersion"), 3);
  EXPECT_EQ(handshake.at("result").at("pid"), first.id());
  EXPECT_EQ(handshake.at("result").at("created"), env.at("MURMURQUILL_LAUNCHER_CREATED"));
  EXPECT_EQ(handshake.at("result").at("runId"), runId);
  EXPECT_EQ(run.at("ready").at("ok"), true);
  const json record = json::parse(readText(root / "state" / "recovery.json"));
  EXPECT_EQ(record.at("runId"), runId);
  EXPECT_EQ(record.at("applicationReady"), true);
  EXPECT_EQ(record.at("applicationPid"), run.at("pid"));
  // The launcher stamped the readiness it received into the run's start-up table.
  const auto stamp = readStartupMilestone(
      startupMilestoneSectionName(runId, static_cast<std::uint32_t>(run.at("pid").get<int>())), "ready.received", -1);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_NE(stamp->tick, 0u);
  // The installed version, ready without being on trial, is confirmed healthy: a later update's
  // rollback can return to it.
  EXPECT_TRUE(eventually([&] { return fs::exists(root / "versions" / "1.0.0" / "healthy.marker"); }, 30s));
  // The hand-off went to the child alone.
  EXPECT_EQ(readText("/proc/" + launcherPid + "/environ").find("MURMURQUILL_LAUNCHER_PIPE"), std::string::npos);

  // A start at login while one runs ends at once; another start is handed over with only what
  // the launcher passes on, and runs outside the run's job.
  EXPECT_EQ(launch({"--launch-at-login"}).waitFor(30s), 0);
  EXPECT_EQ(launch({"murmurquill://auth/open", "--validation-root", "/elsewhere"}).waitFor(30s), 0);
  ASSERT_TRUE(eventually([&] { return runs().size() == 2; }));
  // Process ids may wrap: each new run is the one not seen before.
  const auto newRun = [&](std::initializer_list<const json*> seen) {
    for (const auto& r : runs()) {
      bool known = false;
      for (const json* s : seen) known = known || r.at("pid") == s->at("pid");
      if (!known) return r;
    }
    return json();
  };
  const json forwarded = newRun({&run});
  EXPECT_EQ(forwarded.at("arguments"), json::array({"murmurquill://auth/open"}));
  EXPECT_FALSE(forwarded.at("jobMember").get<bool>());
  EXPECT_NE(launcherLog().find("Dropped 2 forwarded argument(s)"), std::string::npos);

  // An application killed outright is started again, as a recovery launch, in a new run.
  signalInstalled(root, run.at("pid").get<int>(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return runs().size() == 3; }));
  const json restarted = newRun({&run, &forwarded});
  EXPECT_EQ(restarted.at("environment").at("MURMURQUILL_RECOVERY_LAUNCH"), "1");
  EXPECT_NE(restarted.at("environment").at("MURMURQUILL_RUNTIME_JOB"), runId);
  EXPECT_EQ(restarted.at("arguments"), json::array({"--murmurquill-environment=test"}));
  EXPECT_TRUE(restarted.at("jobMember").get<bool>());

  // An end the application announced ends the launcher with its code.
  EXPECT_TRUE(signalInstalled(root, restarted.at("pid").get<int>(), SIGTERM)) << "it was no longer running";
  EXPECT_EQ(first.waitFor(30s), 0);
}

// Ctrl+C in the launcher's terminal is the user stopping it: the launcher ends the application
// and itself, and says the stop went as asked.
TEST_F(LauncherProgram, CtrlCEndsTheLauncherAndItsApplicationAsAStopThatSucceeded) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  auto& launcher = launch({});
  ASSERT_TRUE(eventually([&] { return runs().size() == 1 && runs().front().contains("ready"); })) << launcherLog();
  const int application = runs().front().at("pid").get<int>();
  ::kill(static_cast<pid_t>(launcher.id()), SIGINT);
  EXPECT_EQ(launcher.waitFor(60s), 0) << launcherLog();
  EXPECT_NE(launcherLog().find("Stop requested: native_termination_requested signal=2"), std::string::npos)
      << launcherLog();
  EXPECT_TRUE(eventually([&] { return !signalInstalled(root, application, 0); })) << "the application was left running";
}

TEST_F(LauncherProgram, AnApplicationThatKeepsEndingIsAskedAboutAndAStopAnswersCancel) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  auto& launcher = launch({});
  // Two restarts fit the ten-minute budget; the third end brings the Retry/Cancel box.
  std::set<int> ended;
  for (int end = 0; end < 3; ++end) {
    int pid = 0;
    ASSERT_TRUE(eventually([&] {
      for (const auto& r : runs()) {
        if (!ended.contains(r.at("pid").get<int>()) && r.contains("ready")) pid = r.at("pid").get<int>();
      }
      return pid != 0;
    })) << launcherLog();
    ended.insert(pid);
    signalInstalled(root, pid, SIGKILL);
  }
  ASSERT_TRUE(eventually([&] {
    return launcherLog().find("Restart budget used up; asking whether to start the application again") !=
           std::string::npos;
  })) << launcherLog();
  // The box waits for its answer; a launcher asked to stop takes it as Cancel and ends.
  ::kill(static_cast<pid_t>(launcher.id()), SIGTERM);
  EXPECT_TRUE(launcher.waitFor(30s).has_value()) << launcherLog();
  EXPECT_EQ(runs().size(), 3u) << "nothing was started after the box";
  // The stop names who asked for it.
  EXPECT_NE(launcherLog().find("Stop requested: native_termination_requested signal=15 sender=" +
                               std::to_string(platform::currentProcessId()) + " sender_command="),
            std::string::npos)
      << launcherLog();
}

// An update that fails at start is tried twice and replaced by the version it updated, which
// starts as it ran before the update: what the failed candidate announced on its link (here
// another backend environment) must not move the restored version onto other data.
TEST_F(LauncherProgram, ARestoredVersionStartsWithItsOwnArgumentsNotTheFailedCandidates) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  std::ofstream(root / "versions" / "1.0.0" / "app" / "MurmurQuill.pri") << "pri";
  std::ofstream(root / "versions" / "1.0.0" / "healthy.marker") << "healthy\n";
  const fs::path candidate = root / "versions" / "2.0.0" / "app" / "MurmurQuill.exe";
  fs::create_directories(candidate.parent_path());
  // The broken release announces the test backend, then ends before it reports ready.
  std::ofstream(candidate)
      << "#!/bin/sh\nMQ_SCRIPTED_APP_MODE=start-failure MURMURQUILL_BACKEND_ENVIRONMENT=test exec '"
      << MQ_SCRIPTED_APPLICATION_PATH << "' \"$@\"\n";
  fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(root / "state" / "activation.json") << json{
      {"schemaVersion", 2},
      {"activeVersion", "2.0.0"},
      {"candidateVersion", "2.0.0"},
      {"lastKnownGoodVersion", "1.0.0"}}.dump();
  auto& launcher = launch({});
  ASSERT_TRUE(eventually([&] { return runs().size() >= 3 && runs()[2].contains("ready"); })) << launcherLog();
  const auto all = runs();
  for (int i : {0, 1}) {
    EXPECT_EQ(all[i].at("environment").at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "2.0.0");
  }
  const json& restored = all[2];
  EXPECT_EQ(restored.at("environment").at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "1.0.0") << launcherLog();
  EXPECT_EQ(restored.at("arguments"), json::array()) << "the arguments the installed version had before the update";
  EXPECT_EQ(json::parse(readText(root / "state" / "activation.json")).at("activeVersion"), "1.0.0");
  // Its own announcement shapes its restarts.
  signalInstalled(root, restored.at("pid").get<int>(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return runs().size() >= 4; })) << launcherLog();
  EXPECT_EQ(runs()[3].at("arguments"), json::array({"--murmurquill-environment=production"}));
  ::kill(static_cast<pid_t>(launcher.id()), SIGTERM);
  EXPECT_TRUE(launcher.waitFor(60s).has_value());
}

TEST_F(LauncherProgram, ASecondStartForwardsOnlyToItsOwnLauncherProgram) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  const std::string key = installationKey(root);
  auto mutex = platform::sync::NamedMutex::createOrOpen(instanceMutexName(key));
  ASSERT_TRUE(mutex.mutex.valid());

  // Nobody serves the activation pipe: the second start gives up after two seconds.
  const auto begun = platform::realSteadyNow();
  EXPECT_EQ(launch({"murmurquill://auth/open"}).waitFor(30s), 1);
  EXPECT_GE(platform::realSteadyNow() - begun, 2000ms);

  // Another program serves it: it gets no byte of the command line.
  const std::string name = activationPipeName(currentSessionId(), key);
  auto impostor = platform::ipc::MessagePipeServer::create(platform::utf8ToUtf16(name).value(), 65536);
  ASSERT_TRUE(impostor);
  auto& second = launch({"murmurquill://auth/callback?code=secret"});
  platform::ipc::CancelEvent cancel;
  auto connection = impostor->accept(30s, cancel);
  ASSERT_TRUE(connection);
  std::string received;
  EXPECT_EQ(connection->readMessage(received, 65536, 30s, cancel).error, platform::ipc::brokenPipe)
      << "the second start hangs up without a message";
  EXPECT_EQ(received, "");
  EXPECT_EQ(second.waitFor(30s), 1);
  EXPECT_TRUE(runs().empty());
}

TEST_F(LauncherProgram, AStartThatEndsBeforeReadinessReachesTheCrashIntakeWithItsEvidence) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  standins::CrashIntake intake;
  auto& launcher = launch({}, {{"MQ_SCRIPTED_APP_MODE", "unready-exit"},
                               {"MQ_SCRIPTED_APP_EXIT_AFTER_MS", "22000"},
                               {"MURMURQUILL_CRASH_DSN", intake.dsn()}});
  // The sample is due with 15 of the 30 seconds left; the application ends 22 s after its start.
  EXPECT_EQ(launcher.waitFor(90s), 3) << launcherLog();
  ASSERT_TRUE(intake.waitForEnvelopes(1, 60s)) << launcherLog();
  ASSERT_EQ(runs().size(), 1u);
  const std::string job = runs().front().at("environment").at("MURMURQUILL_RUNTIME_JOB");
  const std::string runId = job.substr(job.rfind('.') + 1);
  const auto received = intake.envelopes().front();
  EXPECT_EQ(received.eventId, runId);
  EXPECT_EQ(received.dsn, intake.dsn());
  const json event = json::parse(received.payload);
  EXPECT_EQ(event.at("message"), "Murmur Quill startup: exited_before_ready");
  EXPECT_EQ(event.at("release"), "1.0.0");
  EXPECT_EQ(event.at("extra").at("app_run_id"), job);
  EXPECT_EQ(event.at("extra").at("exit_code"), 3);
  const json& stages = event.at("extra").at("stages");
  EXPECT_EQ(stages.at("native.started").at("detail"), 0);
  EXPECT_EQ(stages.at("bootstrap.started").at("detail"), 1);
  EXPECT_EQ(stages.at("sample_status"), "completed") << stages.dump();
  // The collector walked the application's threads.
  ASSERT_FALSE(event.at("threads").at("values").empty()) << event.dump();
  EXPECT_FALSE(event["threads"]["values"][0]["stacktrace"]["frames"].empty());
  EXPECT_FALSE(event.at("debug_meta").at("images").empty());
  // Everything was delivered: the spool keeps nothing of the run.
  EXPECT_TRUE(eventually([&] { return !fs::exists(root / "state" / "startup-evidence" / (runId + ".event")); }));
  EXPECT_FALSE(fs::exists(root / "state" / "startup-evidence" / (runId + ".json")));
  EXPECT_NE(launcherLog().find("Startup stages: app_run_id=" + job), std::string::npos);
}

// A start that turns ready while its snapshot is being taken is no slow start: the collector
// ends with the readiness, before its second sample (5 s after the first) could write the
// snapshot again, and the snapshot is gone for good.
TEST_F(LauncherProgram, AStartReadyWhileItsSnapshotIsTakenKeepsNoSnapshot) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  auto& launcher = launch({}, {{"MQ_SCRIPTED_APP_MODE", "slow-ready"}});
  // The application reports ready once the collector's first sample is written (15 s after the start).
  ASSERT_TRUE(eventually([&] { return runs().size() == 1 && runs().front().contains("ready"); }, 90s))
      << launcherLog();
  const json run = runs().front();
  EXPECT_EQ(run.at("ready").value("ok", false), true) << run.dump();
  const std::string job = run.at("environment").at("MURMURQUILL_RUNTIME_JOB");
  const std::string runId = job.substr(job.rfind('.') + 1);
  const fs::path snapshot = root / "state" / "startup-evidence" / (runId + ".json");
  // A collector of this run still alive (a zombie has no command line left, and writes nothing).
  const auto collectorAlive = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string command = readText(entry.path() / "cmdline");
      if (command.find("--startup-thread-snapshot") != std::string::npos && command.find(runId) != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually([&] { return !collectorAlive() && !fs::exists(snapshot); }, 30s))
      << "collector alive: " << collectorAlive() << ", snapshot kept: " << fs::exists(snapshot) << "\n"
      << launcherLog();
  EXPECT_FALSE(fs::exists(snapshot)) << "nothing wrote it again";
  EXPECT_TRUE(signalInstalled(root, run.at("pid").get<int>(), SIGTERM)) << "it was no longer running";
  EXPECT_EQ(launcher.waitFor(30s), 0) << launcherLog();
}

// The release feed's stand-in offering 2.0.0, the scripted application packed and signed with a
// key of the test, for launchers from `minimumLauncherVersion` on; `environment` has the launcher
// trust and reach it, and has the application of 1.0.0 install it once it is ready to install.
struct OfferedRelease {
  explicit OfferedRelease(const fs::path& root, const std::string& minimumLauncherVersion = "1.0.0") {
    fs::create_directories(root / "feed" / "tree" / "app");
    fs::copy_file(MQ_SCRIPTED_APPLICATION_PATH, root / "feed" / "tree" / "app" / "MurmurQuill.exe");
    launcher::packPayload(launcher::payloadFilesOf(root / "feed" / "tree"), root / "feed" / "2.0.0.zip", "2.0.0",
                          "stable", "x64", {signer.certificatePem, signer.privateKeyPem});
    standins::UpdateFeedStandin::Release release;
    release.version = "2.0.0";
    release.minimumLauncherVersion = minimumLauncherVersion;
    release.archive = readText(root / "feed" / "2.0.0.zip");
    feed.publish(release);
    std::ofstream(root / "feed" / "ca.pem") << authority.certificatePem();
    std::ofstream(root / "feed" / "signing-root.pem") << signingRoot.rootPem();
    std::ofstream(root / "feed" / "signer.pem") << signer.certificatePem;
    const std::string port = std::to_string(feed.port());
    environment = {{"MQ_SCRIPTED_APP_MODE", "install-update"},
                   {"MQ_SCRIPTED_APP_UPDATE_FROM", "1.0.0"},
                   {"MURMURQUILL_UPDATE_FEED_HOST", "updates.murmurquill.com"},
                   {"MURMURQUILL_HTTP_REMAP", "updates.murmurquill.com=" + port + ",downloads.murmurquill.com=" + port},
                   {"MURMURQUILL_HTTP_EXTRA_CA", (root / "feed" / "ca.pem").string()},
                   {"MURMURQUILL_SIGNING_ROOTS", (root / "feed" / "signing-root.pem").string()},
                   {"MURMURQUILL_UPDATE_SIGNER", (root / "feed" / "signer.pem").string()}};
  }
  standins::TestCertificateAuthority authority;
  standins::UpdateFeedStandin feed{{&authority, {"127.0.0.1", "updates.murmurquill.com", "downloads.murmurquill.com"}}};
  platform::crypto::test_signing::TestSigningAuthority signingRoot;
  platform::crypto::test_signing::SigningIdentity signer =
      signingRoot.issue({std::string(platform::crypto::codeSigningUsage), "1.3.6.1.4.1.311.97.7.1"});
  std::map<std::string, std::string> environment;
};

// The release feed offers 2.0.0; the launcher stages and verifies it, the application asks to
// install it when its state says it is ready, and the launcher starts it as the active candidate
// after the end.
TEST_F(LauncherProgram, StagesAnOfferedReleaseAndRestartsTheApplicationInIt) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  OfferedRelease offer(root);
  auto& launcherProcess = launch({}, offer.environment);
  ASSERT_TRUE(eventually([&] { return runs().size() >= 2; })) << launcherLog();
  const auto all = runs();
  EXPECT_EQ(all[0].at("environment").at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "1.0.0");
  EXPECT_EQ(all[0].at("updateState").at("version"), "2.0.0");
  EXPECT_EQ(all[0].at("activation").at("ok"), true);
  EXPECT_EQ(all[1].at("environment").at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "2.0.0") << launcherLog();
  EXPECT_TRUE(all[1].at("jobMember").get<bool>());
  const json activation = json::parse(readText(root / "state" / "activation.json"));
  EXPECT_EQ(activation.at("activeVersion"), "2.0.0");
  EXPECT_EQ(activation.at("lastKnownGoodVersion"), "1.0.0");
  EXPECT_TRUE(fs::is_regular_file(root / "versions" / "2.0.0" / "app" / "MurmurQuill.exe"));
  EXPECT_NE(fs::status(root / "versions" / "2.0.0" / "app" / "MurmurQuill.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_NE(launcherLog().find("Activated update 2.0.0; starting it as a candidate"), std::string::npos)
      << launcherLog();
  // The progress window was on screen before the application ended for the installation.
  const auto shown = launcherLog().find("Update progress window shown");
  ASSERT_NE(shown, std::string::npos) << launcherLog();
  EXPECT_LT(shown, launcherLog().find("Update activation accepted")) << launcherLog();
  ::kill(static_cast<pid_t>(launcherProcess.id()), SIGTERM);
}

// What began each start reaches the application in its launch context: the user's start, the
// start of the update that start installed, and that version's start again after it was killed
// outright, which is a restart whatever began the run.
TEST_F(LauncherProgram, EachStartTellsTheApplicationWhatBeganIt) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  OfferedRelease offer(root);
  auto& launcherProcess = launch({}, offer.environment);
  ASSERT_TRUE(eventually([&] { return runs().size() >= 2 && runs()[1].contains("ready"); })) << launcherLog();
  signalInstalled(root, runs()[1].at("pid").get<int>(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return runs().size() >= 3; })) << launcherLog();
  struct Case {
    const char* name;
    std::string version, trigger;
  };
  const Case cases[] = {
      {"the user's start", "1.0.0", "user"},
      {"the update's start", "2.0.0", "update"},
      {"a restart", "2.0.0", "unknown"},
  };
  const auto all = runs();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const json& env = all[i].at("environment");
    EXPECT_EQ(env.at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), cases[i].version);
    const auto context = readLaunchContextProperties(env.value("MURMURQUILL_INSTALL_CONTEXT", std::string()),
                                                     env.at("MURMURQUILL_LAUNCHER_PID").get<std::string>(),
                                                     env.at("MURMURQUILL_RUNTIME_JOB").get<std::string>());
    ASSERT_TRUE(context.contains("launch_trigger")) << env.dump();
    EXPECT_EQ(std::get<std::string>(context.at("launch_trigger")), cases[i].trigger);
  }
  ::kill(static_cast<pid_t>(launcherProcess.id()), SIGTERM);
  EXPECT_TRUE(launcherProcess.waitFor(60s));
}

// A release that needs a newer launcher: the launcher stages its payload and setup program, starts
// the setup program (the full setup stand-in) when the application installs it, and ends with the
// application; the setup program puts the next launcher release in place and starts it, and that
// launcher takes the hand-off, activates the prepared release and starts the application in it.
TEST_F(LauncherProgram, UpgradesItselfAndTheNextLauncherStartsThePreparedRelease) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } userData{root.string() + "-data"};
  OfferedRelease offer(root, "1.4.0");
  namespace signing = platform::crypto::test_signing;
  // The launcher, its setup program and the next launcher carry the release's signer.
  signing::writeSigned(root / "MurmurQuill.exe", signing::readTestFile(MQ_LAUNCHER_PATH), offer.signer);
  signing::writeSigned(root / "feed" / "setup", signing::readTestFile(MQ_FULL_SETUP_STANDIN), offer.signer);
  // The setup program installs the next launcher as it is.
  fs::copy_file(MQ_LAUNCHER_NEXT_PATH, root / "feed" / "next-launcher");
  for (const fs::path& program : {root / "MurmurQuill.exe", root / "feed" / "next-launcher"}) {
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
  }
  const std::string setup = readText(root / "feed" / "setup");
  offer.feed.server().handle("GET", "/windows-launcher-prod-x64/MurmurQuill-Setup.exe", [setup](const auto&) {
    return standins::ScriptedResponse::text(200, setup, "application/octet-stream");
  });
  const fs::path trace = root / "feed" / "setup-trace.txt";
  std::map<std::string, std::string> environment = offer.environment;
  environment.insert({{"MURMURQUILL_FULL_SETUP_LAUNCHER", (root / "feed" / "next-launcher").string()},
                      {"MURMURQUILL_FULL_SETUP_TRACE", trace.string()},
                      // The user's data folder, which holds the private copy of the setup program,
                      // lies beside the installation as it does for a user, never inside it.
                      {"XDG_DATA_HOME", userData.path.string()}});
  auto& oldLauncher = launch({}, environment);
  // The old launcher ends with the application that asked for the installation.
  const auto oldExit = oldLauncher.waitFor(120s);
  ASSERT_TRUE(oldExit) << launcherLog();
  EXPECT_EQ(*oldExit, 0) << launcherLog();
  const bool secondRun = eventually([&] { return runs().size() >= 2; }, 120s);
  const auto all = runs();
  const std::uint32_t successor = secondRun ? all[1].value("serverPid", 0u) : 0u;
  if (successor != 0) signalInstalled(root, successor, SIGTERM);
  ASSERT_TRUE(secondRun) << readText(trace) << launcherLog();
  EXPECT_EQ(all[0].at("environment").at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "1.0.0");
  EXPECT_EQ(all[0].at("updateState").at("kind"), "readyToInstall");
  EXPECT_EQ(all[0].at("updateState").at("version"), "2.0.0");
  EXPECT_EQ(all[0].at("activation").at("ok"), true);
  EXPECT_EQ(all[1].at("environment").at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "2.0.0") << launcherLog();
  EXPECT_NE(successor, oldLauncher.id());
  const std::string steps = readText(trace);
  EXPECT_NE(steps.find("started with events\nready\ngo\ninstalled "), std::string::npos) << steps;
  EXPECT_NE(steps.find("started the new launcher " + std::to_string(successor)), std::string::npos) << steps;
  EXPECT_EQ(readText(root / "MurmurQuill.exe"), readText(root / "feed" / "next-launcher"));
  const json activation = json::parse(readText(root / "state" / "activation.json"));
  EXPECT_EQ(activation.at("activeVersion"), "2.0.0");
  EXPECT_FALSE(fs::exists(root / "state" / "launcher-maintenance.json"));
  EXPECT_FALSE(fs::exists(root / "state" / "launcher-maintenance.json.consumed"));
  EXPECT_NE(launcherLog().find("Launcher upgrade started"), std::string::npos) << launcherLog();
  // The setup program ran from a private folder of the user's, and nothing of it is left there.
  const fs::path copies = userData.path / "MurmurQuill" / "Temp" / "MurmurQuillMaintenance";
  EXPECT_EQ(fs::status(copies).permissions(), fs::perms::owner_all);
  // The next launcher was asked to stop; it ends with its application.
  for (const auto& run : runs()) signalInstalled(root, run.at("pid").get<int>(), SIGKILL);
  if (successor != 0) (void)platform::process::waitForProcessEnd(successor, 30s);
}

// Whoever controls the feed or the download host can send any archive: every tampered one is
// refused by the launcher program itself, in its "--verify-payload" mode and in the update flow,
// with the reason it was refused for, and nothing of it is written outside the staging folder.
TEST_F(LauncherProgram, RefusesEveryTamperedPayloadAndSaysWhy) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  test::TestSigners signers;
  standins::TestCertificateAuthority authority;
  standins::UpdateFeedStandin feed({&authority, {"127.0.0.1", "updates.murmurquill.com", "downloads.murmurquill.com"}});
  fs::create_directories(root / "feed");
  std::ofstream(root / "feed" / "ca.pem") << authority.certificatePem();
  std::ofstream(root / "feed" / "signing-root.pem") << signers.authority.rootPem();
  std::ofstream(root / "feed" / "signer.pem") << signers.payload.certificatePem;
  const std::string port = std::to_string(feed.port());
  const std::map<std::string, std::string> trust = {
      {"MURMURQUILL_SIGNING_ROOTS", (root / "feed" / "signing-root.pem").string()},
      {"MURMURQUILL_UPDATE_SIGNER", (root / "feed" / "signer.pem").string()}};
  // What the installation holds before: nothing of it may change but its state, and the user's
  // folders the launcher makes for its log and settings.
  const std::set<std::string> userFolders = {"config", "data", "local", "registry"};
  const auto installationEntries = [&] {
    std::set<std::string> entries;
    // The installed version's healthy marker is the launcher's own record of its readiness.
    for (const auto& entry : fs::recursive_directory_iterator(root / "versions")) {
      if (entry.path().filename() != "healthy.marker") entries.insert(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(root)) {
      if (!userFolders.contains(entry.path().filename().string())) entries.insert(entry.path());
    }
    return entries;
  };
  const auto before = installationEntries();
  std::size_t logSeen = 0;
  for (const auto& c : test::tamperedPayloads(signers)) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root / "feed" / "payload.zip";
    writeZipArchive(archive, c.entries);
    const std::string bytes = readText(archive);
    const std::string digest = sha256File(archive, {});

    // The command, with its reason on the standard error stream.
    std::ofstream(root / "feed" / "descriptor.json")
        << json{{"schemaVersion", 1},
                {"channel", "stable"},
                {"architecture", "x64"},
                {"version", "2.0.0"},
                {"minimumLauncherVersion", "1.0.0"},
                {"payload", {{"path", "payload.zip"}, {"size", bytes.size()}, {"sha256", digest}}}}
               .dump();
    platform::process::ChildProcessOptions command{
        "/bin/sh",
        {"-c", "exec \"$0\" --verify-payload \"$1\" \"$2\" 2>\"$3\"", MQ_LAUNCHER_PATH, archive.string(),
         (root / "feed" / "descriptor.json").string(), (root / "feed" / "stderr.txt").string()},
        trust,
        {},
        true};
    auto verifier = platform::process::ChildProcess::start(command);
    ASSERT_TRUE(verifier);
    EXPECT_EQ(verifier->waitFor(60s), 1);
    EXPECT_EQ(readText(root / "feed" / "stderr.txt"), "mq_launcher: " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(root / "feed" / "payload.zip.verify"));

    // The update flow: offered by the feed, downloaded, refused before it becomes a version.
    feed.withdraw("2.0.0");
    standins::UpdateFeedStandin::Release release;
    release.version = "2.0.0";
    release.archive = bytes;
    feed.publish(release);
    std::map<std::string, std::string> environment = trust;
    environment.insert(
        {{"MQ_SCRIPTED_APP_MODE", "ready"},
         {"MURMURQUILL_UPDATE_FEED_HOST", "updates.murmurquill.com"},
         {"MURMURQUILL_HTTP_REMAP", "updates.murmurquill.com=" + port + ",downloads.murmurquill.com=" + port},
         {"MURMURQUILL_HTTP_EXTRA_CA", (root / "feed" / "ca.pem").string()}});
    auto& launcherProcess = launch({}, environment);
    const std::string expected = "Update check failed: " + c.reason;
    EXPECT_TRUE(eventually([&] { return launcherLog().find(expected, logSeen) != std::string::npos; }))
        << launcherLog().substr(logSeen);
    ::kill(static_cast<pid_t>(launcherProcess.id()), SIGTERM);
    EXPECT_TRUE(launcherProcess.waitFor(60s));
    logSeen = launcherLog().size();
    // Nothing of it stays, in the staging folder or anywhere else of the installation.
    EXPECT_FALSE(fs::exists(root / "staging" / "2.0.0"));
    auto after = installationEntries();
    after.erase((root / "staging").string());
    EXPECT_EQ(after, before);
  }
  EXPECT_FALSE(fs::exists("/tmp/mq-absolute-entry.txt"));
  EXPECT_FALSE(fs::exists(root.parent_path() / "outside.txt"));
}

// The launcher killed outright while its application runs: the next start supervises that same
// application again (no second one, no failed start counted) and a stop ends it.
TEST_F(LauncherProgram, TheNextStartAdoptsTheApplicationAKilledLauncherLeft) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  auto& first = launch({});
  ASSERT_TRUE(eventually([&] { return runs().size() == 1 && runs().front().contains("ready"); })) << launcherLog();
  const int application = runs().front().at("pid").get<int>();
  ::kill(static_cast<pid_t>(first.id()), SIGKILL);
  ASSERT_TRUE(first.waitFor(30s));
  EXPECT_EQ(::kill(application, 0), 0) << "the application ended with its launcher";

  auto& second = launch({});
  EXPECT_TRUE(eventually([&] {
    return launcherLog().find("Adopted the application an ended launcher left running") != std::string::npos;
  })) << launcherLog();
  EXPECT_EQ(runs().size(), 1u) << "a second application was started";
  ::kill(static_cast<pid_t>(second.id()), SIGTERM);
  EXPECT_TRUE(second.waitFor(60s));
  EXPECT_TRUE(platform::process::waitForProcessEnd(static_cast<platform::process::ProcessId>(application), 30s));
}

// The launcher killed while its application starts, and started again before the application
// adopted a new launcher of its own: the one started again takes the application over from the
// records, but the application cannot reach it. When the application's own new launcher comes,
// the one started again hands the application over and ends; the application reports ready to
// its new launcher and is neither ended at the readiness deadline nor counted as a failed start.
TEST_F(LauncherProgram, ALauncherThatTookTheApplicationOverHandsItToTheLauncherTheApplicationStarted) {
  install(MQ_SCRIPTED_APPLICATION_PATH);
  const std::map<std::string, std::string> environment = {{"MQ_SCRIPTED_APP_MODE", "adopts"}};
  auto& first = launch({}, environment);
  ASSERT_TRUE(eventually([&] { return runs().size() == 1 && runs().front().contains("initialize"); })) << launcherLog();
  const int application = runs().front().at("pid").get<int>();
  ::kill(static_cast<pid_t>(first.id()), SIGKILL);
  ASSERT_TRUE(first.waitFor(30s));

  auto& again = launch({}, environment);
  ASSERT_TRUE(eventually([&] {
    return launcherLog().find("Adopted the application an ended launcher left running") != std::string::npos;
  })) << launcherLog();
  std::ofstream(root / "runs" / ("adopt-" + std::to_string(application)));
  ASSERT_TRUE(eventually([&] { return runs().front().contains("adoptedReady"); })) << launcherLog();
  const json run = runs().front();
  EXPECT_EQ(run.at("pid"), application);
  EXPECT_TRUE(run.at("adoptedReady").is_object() && run.at("adoptedReady").value("ok", false)) << run.dump();
  const auto adopter = run.at("adoptedBy").get<std::uint32_t>();
  // Not one of the test's children: a failed case must not leave it restarting the application.
  struct EndedAtExit {
    fs::path root;
    pid_t pid;
    ~EndedAtExit() {
      if (pid != 0) signalInstalled(root, pid, SIGKILL);
    }
  } adopterEnds{root, static_cast<pid_t>(adopter)};
  EXPECT_EQ(again.waitFor(30s), 0) << "the launcher started again let go and ended\n" << launcherLog();
  const std::string log = launcherLog();
  EXPECT_NE(log.find("Handing the application over to the launcher it started"), std::string::npos) << log;
  // Only the launcher the application started adopts it by its variables; the one started again
  // has ended, so the readiness heard after that adoption is the adopter's.
  const auto adopted = log.find("Adopted the running application");
  EXPECT_NE(adopted, std::string::npos) << log;
  EXPECT_NE(log.find("Application ready", adopted == std::string::npos ? log.size() : adopted), std::string::npos)
      << log;
  EXPECT_EQ(::kill(application, 0), 0) << "the application was ended";
  EXPECT_EQ(log.find("Application exited before ready"), std::string::npos) << log;
  EXPECT_EQ(runs().size(), 1u) << "a second application was started";
  EXPECT_EQ(json::parse(readText(root / "state" / "recovery.json")).at("applicationReady"), true);

  // Its new launcher supervises it: an announced end ends that launcher too.
  EXPECT_TRUE(signalInstalled(root, application, SIGTERM)) << "it was no longer running";
  const bool adopterEnded =
      platform::process::waitForProcessEnd(static_cast<platform::process::ProcessId>(adopter), 30s);
  EXPECT_TRUE(adopterEnded) << launcherLog();
  if (adopterEnded) adopterEnds.pid = 0;
}

// The launcher killed while the application runs, and the application unable to start a launcher
// of its own to adopt it (the installation's launcher is not of its signer here): the launcher the
// user starts again takes it over from the records, and the application, asking the
// installation's activation pipe for that launcher's link, reports ready to it and announces its
// end to it.
TEST_F(LauncherProgram, AnApplicationThatCannotStartALauncherLinksWithTheOneThatTookItOver) {
  install(MQ_APPLICATION_PATH, true);
  auto& first = launch({"--smoke", "--validation-root", (root / "validation").string()});
  ASSERT_TRUE(eventually([&] { return launcherLog().find("Application ready: app_run_id=") != std::string::npos; }))
      << launcherLog();
  const int application = json::parse(readText(root / "state" / "recovery.json")).at("applicationPid").get<int>();
  // It writes no run file: a failed case must not leave it running.
  struct EndedAtExit {
    fs::path root;
    pid_t pid;
    ~EndedAtExit() { signalInstalled(root, pid, SIGKILL); }
  } applicationEnds{root, static_cast<pid_t>(application)};
  ::kill(static_cast<pid_t>(first.id()), SIGKILL);
  ASSERT_TRUE(first.waitFor(30s));

  // The first launcher was killed and has ended: every line from the adoption on is the one
  // started again's.
  const std::size_t before = launcherLog().size();
  auto& again = launch({});
  const std::string pid = std::to_string(again.id());
  const auto diagnostics = [&] { return readText(root / "validation" / "native-diagnostics.log"); };
  std::size_t adopted = std::string::npos;
  ASSERT_TRUE(eventually([&] {
    adopted = launcherLog().find("Adopted the application an ended launcher left running", before);
    return adopted != std::string::npos;
  })) << launcherLog();
  EXPECT_TRUE(eventually([&] { return launcherLog().find("Application ready: app_run_id=", adopted) != std::string::npos; }))
      << launcherLog() << diagnostics();
  const std::string log = launcherLog();
  EXPECT_NE(log.find("Telling the application taken over from the records this launcher's link", adopted),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Application link initialized", adopted), std::string::npos) << log;
  // It linked because no launcher of its own could start.
  EXPECT_NE(diagnostics().find("result=linked_to_records_launcher pid=" + pid + " reason=signature_trust"),
            std::string::npos)
      << diagnostics();
  EXPECT_EQ(diagnostics().find("result=adopted"), std::string::npos) << diagnostics();
  EXPECT_EQ(log.find("Application exited before ready"), std::string::npos) << log;

  // Its end, announced over that link, ends the launcher with it.
  EXPECT_TRUE(signalInstalled(root, application, SIGTERM)) << "it was no longer running";
  EXPECT_EQ(again.waitFor(60s), 0) << launcherLog();
  EXPECT_TRUE(platform::process::waitForProcessEnd(static_cast<platform::process::ProcessId>(application), 30s));
}

TEST_F(LauncherProgram, TheApplicationOfThisRepositoryHandShakesWithIt) {
  install(MQ_APPLICATION_PATH, true);
  auto& launcher = launch({"--smoke", "--validation-root", (root / "validation").string()});
  ASSERT_TRUE(eventually([&] { return launcherLog().find("Application link initialized") != std::string::npos; }))
      << launcherLog();
  EXPECT_NE(launcherLog().find("protocol=3"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return launcherLog().find("Application ready: app_run_id=") != std::string::npos; }))
      << launcherLog();
  EXPECT_NE(readText(root / "validation" / "native-diagnostics.log").find("stage=launcher_handoff result=ok"),
            std::string::npos);
  const json record = json::parse(readText(root / "state" / "recovery.json"));
  const int application = record.at("applicationPid").get<int>();
  EXPECT_TRUE(signalInstalled(root, application, SIGTERM)) << "it was no longer running";
  EXPECT_EQ(launcher.waitFor(60s), 0);
  // Its stop names who asked for it: this test.
  const std::string diagnostics = readText(root / "validation" / "native-diagnostics.log");
  EXPECT_NE(diagnostics.find("stage=native_termination_requested signal=15 sender=" +
                             std::to_string(platform::currentProcessId()) + " sender_command="),
            std::string::npos)
      << diagnostics;
}

// Start at login as a user's session carries it out: the System page's switch writes the
// autostart entry for the installed launcher (in a folder whose name holds blanks and a percent
// sign), and the session runs the entry's command, without a shell, at the next login: the
// launcher starts the application in its at-login mode.
TEST_F(LauncherProgram, TheAutostartEntryTheApplicationWritesStartsTheLauncherAtLogin) {
  const fs::path installation = root / "Mur mur 100% Quill";
  fs::create_directories(installation / "versions" / "1.0.0" / "app");
  fs::create_directories(installation / "state");
  fs::copy_file(MQ_LAUNCHER_PATH, installation / "MurmurQuill.exe");
  fs::copy_file(MQ_SCRIPTED_APPLICATION_PATH, installation / "versions" / "1.0.0" / "app" / "MurmurQuill.exe");
  std::ofstream(installation / "state" / "activation.json")
      << "{\n  \"activeVersion\": \"1.0.0\",\n  \"schemaVersion\": 2\n}\n";
  platform::registry::RegistryHive hive(root / "registry");
  ASSERT_EQ(hive.setString(loginStartup::installerKey, loginStartup::installLocationValue, installation.string()),
            platform::win32::success);

  const fs::path autostart = root / "config" / "autostart";
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  auto service = WindowsLoginStartupService::create(ui, worker, installation / "MurmurQuill.exe", hive,
                                                    autostartEntryStore(autostart));
  service->start();
  while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
  }
  ASSERT_TRUE(service->state().enabled) << "status " << service->state().status;

  const auto entry = platform::fs::parseDesktopEntry(readText(autostart / "MurmurQuill.desktop"));
  ASSERT_TRUE(entry && entry->find("Exec"));
  const auto command = platform::fs::execArguments(*entry->find("Exec"));
  ASSERT_TRUE(command && command->size() == 2);
  start((*command)[0], {command->begin() + 1, command->end()});
  ASSERT_TRUE(eventually([&] { return runs().size() == 1; })) << "the login started the application";
  const json run = runs().front();
  EXPECT_EQ(run.at("environment").at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "1.0.0");
  const auto& arguments = run.at("arguments");
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--launch-at-login"), arguments.end())
      << "in its at-login mode: " << arguments.dump();
}

// What a program prints on its standard output for `command` (a shell's command line).
std::string printedBy(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// The shell command of the compositor binding line that holds `event`.
std::string bindingCommand(const std::string& lines, const std::string& event) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const auto exec = line.find(" exec \"");
    if (exec == std::string::npos || line.find(event) == std::string::npos || line.back() != '"') continue;
    return line.substr(exec + 7, line.size() - exec - 8);
  }
  return "";
}

// The compositor bindings a user asks for, of the launcher and of the installed application alike,
// name the launcher at the installation's root, never a version's folder, which the next update
// removes. Printed before an update, each press and release they run still reaches the
// application afterwards, through the running launcher, in the version the update installed.
TEST_F(LauncherProgram, CompositorBindingsPrintedBeforeAnUpdateStillReachTheApplicationAfterIt) {
  install(MQ_APPLICATION_PATH, true);
  const std::string launcherPath = (root / "MurmurQuill.exe").string();
  const std::string printed = printedBy("'" + launcherPath + "' --print-compositor-bindings");
  EXPECT_EQ(printed, "bindsym --no-repeat Alt_R exec \"'" + launcherPath + "' --hotkey-event=press\"\n" +
                         "bindsym --release Alt_R exec \"'" + launcherPath + "' --hotkey-event=release\"\n");
  EXPECT_EQ(printedBy("env -u DISPLAY XDG_CONFIG_HOME='" + (root / "config").string() + "' '" +
                      (root / "versions" / "1.0.0" / "app" / "MurmurQuill.exe").string() +
                      "' --print-compositor-bindings"),
            printed)
      << "the installed application names the same launcher";

  // The scripted application stands in for the versions from here, so that each start is seen.
  fs::remove(root / "versions" / "1.0.0" / "app" / "MurmurQuill.exe");
  fs::copy_file(MQ_SCRIPTED_APPLICATION_PATH, root / "versions" / "1.0.0" / "app" / "MurmurQuill.exe");
  OfferedRelease offer(root);
  auto& launcherProcess = launch({}, offer.environment);
  ASSERT_TRUE(eventually([&] {
    const auto all = runs();
    return all.size() >= 2 && all[1].at("environment").value("MURMURQUILL_LAUNCHER_ACTIVE_VERSION", "") == "2.0.0";
  })) << launcherLog();

  struct Route {
    const char* name;
    std::vector<std::string> runner;  // the binding's command is its last argument
    bool throughTheRunningLauncher;
  };
  // As the compositor runs a binding's command: through the shell; and from a user namespace of
  // its own (a compositor that runs as another user there), where the running launcher's program
  // file cannot be looked at, so the event goes to the application by the launcher started.
  const Route routes[] = {
      {"the shell", {"/bin/sh", "-c"}, true},
      {"a user namespace of the compositor's own", {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c"}, false},
  };
  for (const auto& route : routes) {
    for (const std::string event : {"--hotkey-event=press", "--hotkey-event=release"}) {
      SCOPED_TRACE(std::string(route.name) + " " + event);
      const std::string command = bindingCommand(printed, event);
      ASSERT_FALSE(command.empty()) << printed;
      const std::size_t before = runs().size();
      std::vector<std::string> arguments(route.runner.begin() + 1, route.runner.end());
      arguments.push_back(command);
      EXPECT_EQ(start(route.runner.front(), arguments).waitFor(30s), 0) << launcherLog();
      ASSERT_TRUE(eventually([&] { return runs().size() > before; })) << launcherLog();
      const json forwarded = runs().back();
      EXPECT_EQ(forwarded.at("arguments"), json::array({event}));
      EXPECT_EQ(forwarded.at("image"), (root / "versions" / "2.0.0" / "app" / "MurmurQuill.exe").string());
      if (route.throughTheRunningLauncher) {
        EXPECT_EQ(forwarded.at("environment").at("MURMURQUILL_LAUNCHER_ACTIVE_VERSION"), "2.0.0");
      } else {
        EXPECT_FALSE(forwarded.contains("environment")) << "not a start of the running launcher's";
      }
    }
  }
  ::kill(static_cast<pid_t>(launcherProcess.id()), SIGTERM);
}

}  // namespace
}  // namespace murmurquill::launcher
