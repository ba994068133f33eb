// Maintenance mode: the launcher's self-upgrade hand-off, the wait for its go signal and the
// installation step, with the full setup stand-in as the setup program, launcher and application.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "installer/Core/MaintenanceRun.h"
#include "installer/Core/OnlineInstallationService.h"
#include "launcher/Update/PayloadVerification.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/fs/ProfileStrings.h"
#include "platform/process/ChildProcess.h"
#include "platform/sync/NamedSignalEvent.h"

namespace murmurquill::installer {
namespace {
namespace fs = std::filesystem;
namespace signing = platform::crypto::test_signing;
using platform::ScopedEnvironmentVariable;
using platform::sync::NamedSignalEvent;

// The base name of the three events. Events adds ".go" and ".cancel" to it, so the service has to
// derive those two names in the same way to find them.
const std::string kEventName = "Local\\MurmurQuill.MaintenanceUi.{6B0E4C1A-2D3F-4A5B-9C8D-7E6F5A4B3C2D}";

// Builds one release entry for a hand-off. Size and hash come from the caller, because the
// reader's tests need only well-formed values while the service's tests need those of a real
// payload.
nlohmann::json feedRelease(const std::string& version, std::uint64_t size, const std::string& sha) {
  return {{"releaseChannel", "stable"},
          {"version", version},
          {"minimumLauncherVersion", "1.0.0"},
          {"publishedAtUtc", "2026-12-01T00:00:00Z"},
          {"payload",
           {{"url", "https://downloads.murmurquill.test/windows/x64/" + version + "/MurmurQuill-" + version +
                        "-windows-x64.zip"},
            {"size", size},
            {"sha256", sha}}}};
}

// The stream is a temporary that closes at the end of the statement, so the text is on file before
// the caller reads it back. Binary mode keeps the file size equal to the text's length, which the
// limit cases rely on.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class MaintenanceHandoffTest : public ::testing::Test {
 protected:
  // The smallest set of fields the tests start from. It leaves "relaunch" out, so the unchanged
  // document also covers the default. The size and hash belong to no file, as reading a hand-off
  // doesn't open the payload.
  nlohmann::json handoff() {
    return {{"schemaVersion", 2},
            {"environment", "prod"},
            {"architecture", "x64"},
            {"releases", nlohmann::json::array({feedRelease("1.2.3", 4, std::string(64, 'a'))})},
            {"restartArguments", "--minimized"}};
  }
  fs::path plain() const { return root / "state" / "launcher-maintenance.json"; }

  platform::testing::TempFolder dir;
  // Must stay below dir, whose path it uses: members are initialised in the order of their
  // declaration.
  fs::path root = dir.path() / "Install";
};

// Each case overwrites the plain hand-off and reads it. Being accepted means that no exception
// came, so a refused case fails the test if the read returns at all.
TEST_F(MaintenanceHandoffTest, ReadsOneReleaseOfTheLaunchersHandoff) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    // The value expected after an accepted read. It is true by default because a hand-off without
    // the field asks for a relaunch.
    bool relaunch = true;
  };
  // Changes a fresh copy of the document each time, so no change carries over into the next case.
  const auto with = [&](auto change) {
    auto document = handoff();
    change(document);
    return document.dump();
  };
  const std::string base = handoff().dump();
  // Trailing spaces are valid JSON whitespace, so padding alters the length and nothing else. A
  // base of 400 bytes gets the limit minus 400 spaces and is accepted, as the reader refuses only
  // sizes above the limit; one more space is refused for its size alone.
  const Case cases[] = {
      {"relaunch absent", base, true, true},
      {"relaunch false", with([](auto& d) { d["relaunch"] = false; }), true, false},
      {"relaunch as text", with([](auto& d) { d["relaunch"] = "false"; }), false},
      {"exactly the limit", base + std::string(kMaintenanceHandoffLimit - base.size(), ' '), true},
      {"one byte more", base + std::string(kMaintenanceHandoffLimit + 1 - base.size(), ' '), false},
      {"a comment", "/* launcher */" + base, false},
      {"not an object", "[" + base + "]", false},
      {"no environment", with([](auto& d) { d.erase("environment"); }), false},
      {"environment as a number", with([](auto& d) { d["environment"] = 2; }), false},
      {"another architecture", with([](auto& d) { d["architecture"] = "arm64"; }), false},
      {"no release", with([](auto& d) { d["releases"] = nlohmann::json::array(); }), false},
      {"two releases", with([](auto& d) { d["releases"].push_back(feedRelease("1.2.4", 4, std::string(64, 'b'))); }),
       false},
      {"an invalid release", with([](auto& d) { d["releases"][0]["version"] = "1.2"; }), false},
      {"truncated", base.substr(0, base.size() / 2), false},
  };
  for (const auto& c : cases) {
    writeFile(plain(), c.text);
    // Both ways out are checked: a return is an error for a refused case, and an exception is an
    // error for an accepted one, shown with its text.
    try {
      const auto read = readMaintenanceHandoff(root);
      EXPECT_TRUE(c.accepted) << c.what;
      EXPECT_EQ(read.relaunch, c.relaunch) << c.what;
      EXPECT_EQ(read.release.version, "1.2.3") << c.what;
      EXPECT_EQ(read.environment, "prod") << c.what;
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.accepted) << c.what << ": " << e.what();
    }
  }
}

TEST_F(MaintenanceHandoffTest, TheConsumedHandoffIsUsedWhenThePlainOneIsMissing) {
  // With neither file there, the path falls through to the consumed name and taking its size
  // throws. The type matters: a missing hand-off is a file system error, not an invalid document.
  EXPECT_THROW(readMaintenanceHandoff(root), fs::filesystem_error);
  auto document = handoff();
  // The two files differ in this field only, so the value read back tells which of them was used.
  document["relaunch"] = false;
  writeFile(plain().string() + ".consumed", document.dump());
  EXPECT_FALSE(readMaintenanceHandoff(root).relaunch);
  writeFile(plain(), handoff().dump());  // the plain name wins when both exist
  EXPECT_TRUE(readMaintenanceHandoff(root).relaunch);
}

// The whole list is compared, so a change of order fails too. The root contains a space and still
// stays a single unquoted element, because the arguments are passed as a list and not as one line
// of text.
TEST(MaintenanceSetupLine, NamesTheRecordThePidsAndTheRootLast) {
  EXPECT_EQ(maintenanceSetupArguments("/w/state/maintenance-ui/A.ini", 4242, 5151, "/opt/Murmur Quill"),
            (std::vector<std::string>{"/S", "/murmurquillBootstrapper=1", "/murmurquillLauncherMaintenance=1",
                                      "/murmurquillInstallRecord=/w/state/maintenance-ui/A.ini",
                                      "/murmurquillWaitForAppPid=4242", "/murmurquillWaitForLauncherPid=5151",
                                      "/D=/opt/Murmur Quill"}));
}

// Each case spoils one condition and leaves the others good, so a pass can't come from a different
// check than the one named.
TEST(MaintenanceInstallRecord, OnlyAnExactSuccessForThisRootConfirms) {
  platform::testing::TempFolder dir;
  const fs::path root = dir.path() / "Install";
  const fs::path other = dir.path() / "Other";
  fs::create_directories(root);
  // This folder has to exist: the comparison then sees two real, different folders, which the
  // missing directory case doesn't cover.
  fs::create_directories(other);
  struct Case {
    const char* what;
    std::uint32_t exitCode;
    std::string result;
    std::string directory;
  };
  // None of these confirms, whatever the installed state: each fails before it is looked at.
  const Case cases[] = {
      {"result in other letter case", 0, "Success", root.string()},
      {"another directory", 0, "success", other.string()},
      {"a missing directory", 0, "success", (dir.path() / "gone").string()},
      {"no directory", 0, "success", ""},
      {"non-zero exit with success", 1, "success", root.string()},
      {"failure", 0, "failure", root.string()},
  };
  for (const auto& c : cases) {
    const fs::path record = dir.path() / "record.ini";
    // Writing a key may keep the others in the file. Without the removal, the case with no
    // directory would still hold the one written by the case before it.
    fs::remove(record);
    (void)platform::fs::writeProfileString(record, "installation", "result", c.result);
    // For an empty directory the key is left out altogether, and the reader then falls back to its
    // own empty default.
    if (!c.directory.empty()) (void)platform::fs::writeProfileString(record, "installation", "directory", c.directory);
    EXPECT_FALSE(isMaintenanceInstallConfirmed(c.exitCode, record, root, root / "MurmurQuill.exe", {})) << c.what;
  }
  // Without a record the exit code 0 is not enough, since the result reads as empty and not as
  // "success".
  EXPECT_FALSE(isMaintenanceInstallConfirmed(0, dir.path() / "absent.ini", root, root / "MurmurQuill.exe", {}));
}

// The service in maintenance mode against a scripted launcher side: the test plays the launcher
// (the hand-off, the staged payload, the three events) and the full setup stand-in plays the setup.
class MaintenanceModeTest : public ::testing::Test {
 protected:
  // The order matters at the end: the payload must be written before the hand-off, which takes its
  // size and hash from that file. One test also calls this by hand to restore the setup, payload
  // and hand-off that its cases have changed.
  void SetUp() override {
    platform::crypto::configureSigningRoots(authority.rootPem());
    signing::writeSigned(host, {'h', 'o', 's', 't'}, signer);
    fs::create_directories(setup.parent_path());
    signing::writeSigned(setup, signing::readTestFile(MQ_FULL_SETUP_STANDIN), signer);
    ::chmod(setup.c_str(), 0700);
    writeFile(payload, "prepared release payload");
    writeHandoff({});
  }
  // Ends the processes a test may leave running. The application is not a child the fixture
  // started itself, so its id is taken from the recovery file; a file that doesn't parse gives a
  // value that is no object and is skipped.
  void TearDown() override {
    if (auto text = platform::fs::readProfileFile(root / "state" / "recovery.json", 65536)) {
      const auto recovery = nlohmann::json::parse(*text, nullptr, false);
      if (recovery.is_object() && recovery.contains("applicationPid")) {
        ::kill(recovery["applicationPid"].get<int>(), SIGKILL);
      }
    }
    // A negative id addresses the whole process group, so what a launcher started in its group
    // ends with it.
    for (const auto pid : launchers) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    platform::crypto::clearSigningRoots();
  }

  // Keys in extra replace whole top-level values and are not merged, so a changed release has to
  // be given as a complete "releases" array. The payload is measured at the time of the call;
  // changing the file later makes the hand-off stale.
  void writeHandoff(const nlohmann::json& extra) {
    nlohmann::json document = {
        {"schemaVersion", 2},
        {"environment", "prod"},
        {"architecture", "x64"},
        {"releases",
         nlohmann::json::array({feedRelease("1.2.3", fs::file_size(payload), launcher::sha256File(payload, {}))})}};
    for (const auto& [k, v] : extra.items()) document[k] = v;
    writeFile(root / "state" / "launcher-maintenance.json", document.dump());
  }

  // An empty event name gives a run that waits only for the window. The launcher id stays 0 except
  // in the test that ends a real process.
  MaintenanceArguments arguments(std::string eventName = kEventName, std::uint32_t launcherPid = 0) {
    return {root.string(), setup.string(), 4242, launcherPid, std::move(eventName)};
  }

  // The callbacks hold a pointer to the fixture, so a service made from these dependencies must
  // end before it does. The tests ensure that by keeping each service local to the test body.
  InstallerDependencies dependencies() {
    InstallerDependencies d;
    d.workDirectory = dir.path() / "unused";
    d.hive = platform::registry::RegistryHive(dir.path() / "registry");
    d.trust.hostExecutable = host;
    d.sendEvent = [this](MetricEvent) { ++eventsSent; };
    d.statusPublished = [this](const InstallationStatus& status) {
      {
        std::lock_guard lock(publishedMutex);
        // A run of equal kinds is stored once: verifying, verifying, installing becomes verifying,
        // installing. Progress updates within a step therefore don't lengthen the list.
        if (publishedKinds.empty() || publishedKinds.back() != status.kind) publishedKinds.push_back(status.kind);
      }
      published.notify_all();
    };
    // Starts the launcher for real, noting its switch for the checks and its id for TearDown. A
    // failed start has no process and adds no id.
    d.startLauncher = [this](const fs::path& launcher, const std::string& switchText, const fs::path& directory) {
      switches.push_back(switchText);
      auto start = startLauncherProcess(launcher, switchText, directory);
      if (start.process) launchers.push_back(start.process->id());
      return start;
    };
    d.beforeGoPoll = [this] {
      {
        std::lock_guard lock(publishedMutex);
        // Counted under the mutex although it is atomic: otherwise a test that has just checked
        // the count but not yet gone to sleep could miss the notification.
        ++goPolls;
      }
      published.notify_all();
      // Under a manual clock each poll costs one second of clock time, so a deadline passes
      // quickly without real waiting. Tests that set no clock run in real time.
      if (clock) clock->advance(std::chrono::milliseconds(1000));
    };
    return d;
  }

  // The launcher's side: waits (real time, a safety net) for the window's event, then lets go.
  void letGoOnceShown(const NamedSignalEvent& base, const NamedSignalEvent& go) {
    // A named event between processes has no blocking wait: it is looked at in turn.
    platform::becomesTrue([&] { return base.isSignalled(); }, std::chrono::seconds(30), std::chrono::milliseconds(5));
    // Set even when the 30 seconds ran out, so the helper thread always finishes and can be
    // joined; the test's own checks then decide.
    go.set();
  }

  // Waits for the service to publish a final status (real time, a safety net).
  InstallationStatus finalStatus(const OnlineInstallationService& service) {
    // The predicate is looked at before sleeping, so a status that is already final returns at
    // once. A timeout is recorded as a failure and the current status is returned, letting the
    // caller go on to its own message.
    std::unique_lock lock(publishedMutex);
    if (!published.wait_for(lock, std::chrono::seconds(90), [&] { return isFinalKind(service.status().kind); }))
      ADD_FAILURE() << "no final status within 90 s";
    return service.status();
  }

  // Every status the service published, in order, until one is final (real time, a safety net).
  std::vector<InstallationKind> kindsUntilFinal(const OnlineInstallationService&) {
    // Returns a copy of the list, taken under the lock. The list is not cleared between runs, so
    // after a retry it begins with the kinds of the earlier runs in the same test.
    std::unique_lock lock(publishedMutex);
    const bool ended = published.wait_for(lock, std::chrono::seconds(90), [&] {
      return !publishedKinds.empty() && isFinalKind(publishedKinds.back());
    });
    EXPECT_TRUE(ended) << "no final status";
    return publishedKinds;
  }
  // Guards publishedKinds and pairs with the condition variable, which both the status and the
  // poll callbacks notify.
  std::mutex publishedMutex;
  std::condition_variable published;
  std::vector<InstallationKind> publishedKinds;

  // The launcher's three events, which exist for as long as this object does. A test that wants
  // them missing simply doesn't create one, and the service finds them by name.
  struct Events {
    platform::sync::NamedSignalEventOpen base = NamedSignalEvent::create(kEventName);
    platform::sync::NamedSignalEventOpen go = NamedSignalEvent::create(kEventName + ".go");
    platform::sync::NamedSignalEventOpen cancel = NamedSignalEvent::create(kEventName + ".cancel");
  };

  platform::testing::TempFolder dir;
  ScopedEnvironmentVariable runtime{"XDG_RUNTIME_DIR", (dir.path()).string()};
  // Names the same folder as the hive in dependencies(), so code that goes by the environment and
  // code that is handed the hive share one registry.
  ScopedEnvironmentVariable registryRoot{"MURMURQUILL_REGISTRY_ROOT", (dir.path() / "registry").string()};
  signing::TestSigningAuthority authority;
  // One identity signs both the host and the setup. A setup without this signature is refused,
  // which one of the failed checks uses.
  signing::SigningIdentity signer = authority.issue(
      {std::string(platform::crypto::codeSigningUsage), std::string(platform::crypto::identityUsagePrefix) + "7.1"});
  fs::path host = dir.path() / "MurmurQuill-Setup.exe";
  fs::path setup = dir.path() / "Temp" / "MurmurQuill-Setup.exe";
  fs::path root = dir.path() / "Install";
  // Has to match the path verifyCachedPayload builds from the root and the release version, so the
  // folder name and the version in writeHandoff change together.
  fs::path payload = root / "staging" / "1.2.3" / "payload.zip";
  // Null except in tests about deadlines or polling, where it must be set before the service
  // starts, as the poll callback reads it.
  std::unique_ptr<platform::ManualClock> clock;
  std::atomic<int> goPolls{0};
  int eventsSent = 0;
  std::vector<std::string> switches;
  std::vector<platform::process::ProcessId> launchers;
};

TEST_F(MaintenanceModeTest, AGoSignalRunsTheSetupAndTheUpgradedLauncherBecomesReady) {
  // Created before the service starts, since missing events end the wait as cancelled.
  Events events;
  OnlineInstallationService service(dependencies(), arguments());
  service.start();
  service.markWindowShown();
  std::thread launcherSide([&] { letGoOnceShown(events.base.event, events.go.event); });
  const auto kinds = kindsUntilFinal(service);
  // Joined before the first ASSERT: that macro returns from the test on failure, and destroying a
  // thread that is still joinable ends the whole program.
  launcherSide.join();
  ASSERT_EQ(service.status().kind, InstallationKind::ready) << service.status().reason;
  EXPECT_EQ(kinds.back(), InstallationKind::ready);
  // Only the presence of each step is checked here, not their order.
  for (const auto expected : {InstallationKind::verifying, InstallationKind::installing, InstallationKind::opening}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), expected), kinds.end()) << installationKindName(expected);
  }
  EXPECT_TRUE(events.base.event.isSignalled());
  // The exact list also shows that the launcher was started just once.
  EXPECT_EQ(switches, std::vector<std::string>{"--murmurquill-installation-startup"});
  EXPECT_TRUE(fs::exists(root / "MurmurQuill.exe"));
  EXPECT_EQ(eventsSent, 0);  // maintenance mode reports nothing
  // The install record was the setup's, in the maintenance work folder, and is gone.
  EXPECT_TRUE(fs::is_directory(root / "state" / "maintenance-ui"));
  EXPECT_FALSE(fs::exists(root / "state" / "maintenance-ui" / "last-failure.json"));
}

TEST_F(MaintenanceModeTest, WithoutRelaunchTheLaunchersCleanExitOverTheNewVersionIsReady) {
  writeHandoff({{"relaunch", false}});
  ScopedEnvironmentVariable exits("MURMURQUILL_STANDIN_LAUNCHER_EXIT", "0");
  OnlineInstallationService service(dependencies(), arguments(""));
  service.start();
  service.markWindowShown();
  const auto kinds = kindsUntilFinal(service);
  const auto status = service.status();
  ASSERT_EQ(status.kind, InstallationKind::ready) << status.reason;
  EXPECT_EQ(status.processId, 0u);
  EXPECT_EQ(std::find(kinds.begin(), kinds.end(), InstallationKind::opening), kinds.end());
}

// The hand-off said not to relaunch, and the launcher then failed. Open is the user asking for
// the application: a launcher that ends cleanly without bringing it up is no success (the
// hand-off's "no relaunch" would have counted that clean end as ready).
TEST_F(MaintenanceModeTest, OpenIsReadyOnlyOnceTheApplicationIsUpWhateverTheHandoffSaidOfRelaunching) {
  writeHandoff({{"relaunch", false}});
  auto d = dependencies();
  // Keeps the test short: a launcher that brings nothing up is given up on after half a second.
  d.launchTimeout = std::chrono::milliseconds(500);
  // Optional, so that the override can be replaced and finally removed in the middle of the test.
  // emplace ends the old override before it sets the new one.
  std::optional<ScopedEnvironmentVariable> exits;
  exits.emplace("MURMURQUILL_STANDIN_LAUNCHER_EXIT", "1");
  OnlineInstallationService service(std::move(d), arguments(""));
  service.start();
  service.markWindowShown();
  ASSERT_EQ(finalStatus(service).kind, InstallationKind::launchFailed) << service.status().reason;

  // This launcher ends with 0 at once and starts nothing.
  exits.emplace("MURMURQUILL_STANDIN_LAUNCHER_EXIT", "0");
  service.openInstalledApp();
  EXPECT_EQ(finalStatus(service).kind, InstallationKind::launchFailed) << "nothing was opened";
  // Opening on request uses another switch than the start after an installation.
  EXPECT_EQ(switches.back(), "--murmurquill-installation-open");

  // This one starts the application, which the service waits to see ready.
  exits.reset();
  service.openInstalledApp();
  const auto kinds = kindsUntilFinal(service);
  const auto status = service.status();
  ASSERT_EQ(status.kind, InstallationKind::ready) << status.reason;
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), InstallationKind::opening), kinds.end());
  EXPECT_NE(status.processId, 0u) << "the application was started and seen ready";
}

// Four ways for the wait to end without a go. In each the run must count as finished and the setup
// must not have been started.
TEST_F(MaintenanceModeTest, TheWaitEndsCancelledWithoutTheLaunchersGo) {
  struct Case {
    const char* what;
    bool createEvents;
    bool cancelFirst;
    bool showWindow;
    bool setBaseExpected;
  };
  // The base event is expected only where the events exist and the window was shown, because the
  // service signals it to say that the window is up.
  const Case cases[] = {
      {"cancel while the window is being created", true, true, false, false},
      {"the events are missing", false, false, true, false},
      {"no go within the deadline", true, false, true, true},
      {"the window never shows within the deadline", true, false, false, false},
  };
  for (const auto& c : cases) {
    // Order of life matters here: the override refers to the clock, and the service is declared
    // last so that it is destroyed first, while events and clock are still there.
    clock = std::make_unique<platform::ManualClock>(platform::systemTimeMs());
    platform::ScopedClockOverride override(*clock);
    // Made anew for each case and gone at its end, so the case with missing events doesn't find
    // those of the case before.
    std::optional<Events> events;
    if (c.createEvents) events.emplace();
    if (c.cancelFirst) events->cancel.event.set();
    OnlineInstallationService service(dependencies(), arguments());
    service.start();
    if (c.showWindow) service.markWindowShown();
    const auto status = finalStatus(service);
    EXPECT_EQ(status.kind, InstallationKind::cancelled) << c.what;
    EXPECT_TRUE(status.finished) << c.what;
    if (events) {
      EXPECT_EQ(events->base.event.isSignalled(), c.setBaseExpected) << c.what;
    }
    EXPECT_FALSE(fs::exists(root / "MurmurQuill.exe")) << c.what;  // the setup never ran
  }
}

// A sleeping process plays the launcher. Neither go nor cancel is ever set, so the cancelled
// status can come only from that process ending.
TEST_F(MaintenanceModeTest, TheLauncherEndingBeforeGoCancels) {
  Events events;
  platform::process::ChildProcessOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"60"};
  // Ends the sleeper also when the test stops early, for example at a failed ASSERT.
  options.killOnDestroy = true;
  auto launcher = platform::process::ChildProcess::start(options);
  ASSERT_TRUE(launcher);
  OnlineInstallationService service(dependencies(), arguments(kEventName, launcher->id()));
  service.start();
  service.markWindowShown();
  // A named event between processes has no blocking wait: it is looked at in turn.
  platform::becomesTrue([&] { return events.base.event.isSignalled(); }, std::chrono::seconds(30),
                        std::chrono::milliseconds(5));
  // Killed only after the base event is up, so the service has passed the window and is waiting
  // for go.
  launcher->kill();
  EXPECT_EQ(finalStatus(service).kind, InstallationKind::cancelled);
}

TEST_F(MaintenanceModeTest, AnEmptyEventNameWaitsOnlyForTheWindow) {
  clock = std::make_unique<platform::ManualClock>(platform::systemTimeMs());
  platform::ScopedClockOverride override(*clock);
  fs::remove(root / "state" / "launcher-maintenance.json");  // ends the run right after the wait
  OnlineInstallationService service(dependencies(), arguments(""));
  service.start();
  {
    // The wait polled three times (each moves the clock a second on) before the window shows.
    std::unique_lock lock(publishedMutex);
    // Repeated polls show that the service really waits although it has no event to look for.
    // Without the window it must not go on by itself.
    const bool polled = published.wait_for(lock, std::chrono::seconds(30), [&] { return goPolls.load() >= 3; });
    ASSERT_TRUE(polled) << "the wait for the go signal never polled three times";
  }
  service.markWindowShown();
  const auto status = finalStatus(service);
  EXPECT_EQ(status.kind, InstallationKind::failed);  // past the wait: the missing hand-off fails
  EXPECT_EQ(status.reason, "installation_failed");
  EXPECT_TRUE(fs::exists(root / "state" / "maintenance-ui" / "last-failure.json"));
}

// The first part runs checks that fail before the setup starts, and the second a setup that fails
// after it ran. Only the second has received a go, which the retry on the same service builds on.
TEST_F(MaintenanceModeTest, FailedChecksAndSetupsEndFailedAndTryAgainNeedsNoSecondGo) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool setupRuns;
  };
  // The changed payload has 24 bytes, just like the "prepared release payload" it replaces, so the
  // size check passes and the hash has to find the difference. The older launcher case works by
  // raising the required minimum to 1.4.1 and leaves the setup file alone.
  const Case cases[] = {
      {"the staged payload changed", [&] { writeFile(payload, "another payload!!!!!!!!!"); }, false},
      {"the setup carries an older launcher",
       [&] {
         writeHandoff({{"releases", nlohmann::json::array({[&] {
                          auto r = feedRelease("1.2.3", fs::file_size(payload), launcher::sha256File(payload, {}));
                          r["minimumLauncherVersion"] = "1.4.1";
                          return r;
                        }()})}});
       },
       false},
      {"the setup is not ours",
       [&] { fs::copy_file(MQ_FULL_SETUP_STANDIN, setup, fs::copy_options::overwrite_existing); }, false},
      {"a relative installation root", [] {}, false},
  };
  for (const auto& c : cases) {
    // Undoes what the case before changed. The maintenance folder is removed as well, so that no
    // failure file is left over from it.
    SetUp();
    fs::remove_all(root / "state" / "maintenance-ui");
    c.arrange();
    auto args = arguments("");
    // The root is an argument and not a file, so this case is arranged here and its own step is
    // empty.
    if (std::string_view(c.what) == "a relative installation root") args.installRoot = "Install";
    OnlineInstallationService service(dependencies(), args);
    service.start();
    service.markWindowShown();
    const auto status = finalStatus(service);
    EXPECT_EQ(status.kind, InstallationKind::failed) << c.what;
    EXPECT_EQ(fs::exists(root / "MurmurQuill.exe"), c.setupRuns) << c.what;
  }
  // The relative root wrote nothing relative to the current folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "Install")) << fs::current_path();

  // A setup that exits non-zero after writing "success" fails; the next try runs at once.
  SetUp();
  Events events;
  ScopedEnvironmentVariable setupExit("MURMURQUILL_FULL_SETUP_EXIT", "3");
  OnlineInstallationService service(dependencies(), arguments());
  service.start();
  service.markWindowShown();
  std::thread launcherSide([&] { letGoOnceShown(events.base.event, events.go.event); });
  EXPECT_EQ(finalStatus(service).kind, InstallationKind::failed);
  // Joined before go is reset below; otherwise the helper could set the event again after the
  // reset.
  launcherSide.join();
  EXPECT_TRUE(fs::exists(root / "state" / "maintenance-ui" / "last-failure.json"));
  events.go.event.reset();
  events.cancel.event.set();  // a second wait would end at once: the retry must not wait
  // Overrides the exit code 3 while that override is still in place; both end in reverse order at
  // the end of the test.
  ScopedEnvironmentVariable setupSucceeds("MURMURQUILL_FULL_SETUP_EXIT", "0");
  // Started on the same service object, which is what lets it remember that go was received.
  service.start();
  EXPECT_EQ(finalStatus(service).kind, InstallationKind::ready);
}

// What runs is the setup that was checked: another program put at its path after the checks (a
// check-then-use race on the launcher's copy) never runs, and the run ends failed.
TEST_F(MaintenanceModeTest, AnotherProgramAtTheSetupsPathAfterItsChecksNeverRuns) {
  const fs::path marker = dir.path() / "swapped-ran";
  auto d = dependencies();
  // Runs between the checks and the start. The replacement is written beside the setup and renamed
  // over it, so the path changes in one step and an already opened setup file is left as it was.
  d.beforeSetupStart = [&](const fs::path& checked) {
    const fs::path other = checked.parent_path() / "other";
    writeFile(other, "#!/bin/sh\necho swapped > '" + marker.string() + "'\n");
    ::chmod(other.c_str(), 0700);
    fs::rename(other, checked);
  };
  OnlineInstallationService service(std::move(d), arguments(""));
  service.start();
  service.markWindowShown();
  EXPECT_EQ(finalStatus(service).kind, InstallationKind::failed);
  // The marker would exist only if the script had run, which a failed status alone wouldn't rule
  // out.
  EXPECT_FALSE(fs::exists(marker)) << "the program swapped in ran";
  EXPECT_FALSE(fs::exists(root / "MurmurQuill.exe"));
}

TEST_F(MaintenanceModeTest, ARetryAfterADeadlineWaitsForTheEventsAgain) {
  // Shared by both services, so the second run meets the same events as the first.
  Events events;
  {
    clock = std::make_unique<platform::ManualClock>(platform::systemTimeMs());
    platform::ScopedClockOverride override(*clock);
    OnlineInstallationService service(dependencies(), arguments());
    service.start();
    service.markWindowShown();
    ASSERT_EQ(finalStatus(service).kind, InstallationKind::cancelled);
    clock.reset();
  }
  // A new service stands for the same process's retry here: the go signal was never received.
  events.base.event.reset();
  // The base event was signalled by the first run and has just been reset, so the helper below
  // lets go only once this service has signalled it itself.
  OnlineInstallationService service(dependencies(), arguments());
  service.start();
  service.markWindowShown();
  std::thread launcherSide([&] { letGoOnceShown(events.base.event, events.go.event); });
  EXPECT_EQ(finalStatus(service).kind, InstallationKind::ready);
  launcherSide.join();
  // Signalled again after the reset, which proves that the second run went through the wait and
  // did not skip it.
  EXPECT_TRUE(events.base.event.isSignalled());
}

}  // namespace
}  // namespace murmurquill::installer
