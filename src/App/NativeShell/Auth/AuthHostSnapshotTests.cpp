#include "App/NativeShell/Auth/AuthHostSnapshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SnapshotRig {
  platform::testing::TempFolder folder;
  AuthSnapshotSettings settings;
  AuthSnapshotRequest request;

  SnapshotRig() {
    fs::create_directories(folder / "app" / "tools");
    settings.installationFolder = folder / "app";
    settings.diagnosticLogPath = folder / "native-diagnostics.log";
    request.processId = 4242;
    request.failureReport = folder / "AuthWebView2" / "auth-host-failure.json";
    request.webViewProfile = folder / "AuthWebView2" / "test";
  }
  // A snapshot program inside the installation; it knows the test folder as $root.
  fs::path program(const std::string& body, const fs::path& path = {}) {
    const fs::path where = path.empty() ? folder / "app" / "tools" / "snapshot.sh" : path;
    std::ofstream(where) << "#!/bin/sh\nroot='" << folder.path().string() << "'\n" << body << "\n";
    fs::permissions(where, fs::perms::owner_all);
    settings.program = where;
    return where;
  }
};

// The first line of `path` once it holds one.
std::string firstLine(const fs::path& path) {
  std::string line;
  platform::becomesTrue([&] {
    std::getline(std::ifstream(path), line);
    return !line.empty();
  }, 20s, 5ms);  // another process's file
  return line;
}

bool processEnded(pid_t pid) {
  return platform::becomesTrue([&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    stat >> id >> name >> state;
    return state.empty() || state == "Z";
  }, 20s, 5ms);  // another process's state
}

TEST(AuthHostSnapshot, ArgumentsFollowTheProgramInTheirOrder) {
  SnapshotRig rig;
  const std::string report = rig.request.failureReport.string();
  const std::string folder = rig.request.failureReport.parent_path().string();
  const std::vector<std::string> base = {"-Automatic",
                                         "-ProcessId",
                                         "4242",
                                         "-AdditionalPaths",
                                         report,
                                         "-DiagnosticLogPath",
                                         rig.settings.diagnosticLogPath.string(),
                                         "-ReceiptPath",
                                         folder + "/auth-snapshot-result.json",
                                         "-WebViewProfile",
                                         folder + "/test"};
  EXPECT_EQ(authSnapshotArguments(rig.settings, rig.request), base);
  rig.settings.outputRoot = "/out";
  rig.request.relatedProcessIds = "4100,4101";
  std::vector<std::string> full = base;
  for (const char* extra : {"-OutputRoot", "/out", "-RelatedProcessIds", "4100,4101"}) full.push_back(extra);
  EXPECT_EQ(authSnapshotArguments(rig.settings, rig.request), full);
}

TEST(AuthHostSnapshot, TheProgramGetsItsArgumentsDirectlyAndItsExitCodeIsTheResult) {
  SnapshotRig rig;
  rig.request.relatedProcessIds = "1,2";
  rig.program("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$root/arguments\"; exit 7");
  EXPECT_EQ(runAuthSnapshot(rig.settings, rig.request, {}), 7);
  std::ifstream in(rig.folder / "arguments");
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, authSnapshotArguments(rig.settings, rig.request));
}

TEST(AuthHostSnapshot, OnlyAProgramInsideTheInstallationIsStarted) {
  SnapshotRig rig;
  const std::string body = "touch \"$root/ran\"";
  const fs::path outside = rig.program(body, rig.folder / "outside.sh");
  fs::create_symlink(outside, rig.folder / "app" / "tools" / "link.sh");
  struct Case {
    const char* name;
    fs::path program;
  };
  const Case cases[] = {
      {"relative", "app/tools/outside.sh"},
      {"outside the installation", outside},
      {"a link that leads out", rig.folder / "app" / "tools" / "link.sh"},
      {"escaping with ..", rig.folder / "app" / ".." / "outside.sh"},
      {"a folder", rig.folder / "app" / "tools"},
      {"missing", rig.folder / "app" / "tools" / "none.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.settings.program = c.program;
    EXPECT_EQ(runAuthSnapshot(rig.settings, rig.request, {}), 0x80070002);
  }
  EXPECT_FALSE(fs::exists(rig.folder / "ran"));
}

TEST(AuthHostSnapshot, ARunTooLongOrCancelledEndsWithEverythingItStarted) {
  struct Case {
    const char* name;
    bool cancel;
    std::int64_t result;
  };
  for (const Case c : {Case{"too long", false, 1460}, Case{"host closed", true, 1223}}) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock(1740823200000);
    platform::ScopedClockOverride useClock(clock);
    SnapshotRig rig;
    rig.program("sleep 300 & echo $! > \"$root/started\"; wait");
    std::atomic<bool> closed{false};
    auto run = std::async(std::launch::async,
                          [&] { return runAuthSnapshot(rig.settings, rig.request, [&] { return closed.load(); }); });
    const std::string started = firstLine(rig.folder / "started");
    ASSERT_FALSE(started.empty());
    if (c.cancel) {
      closed = true;
    } else {
      clock.advance(std::chrono::milliseconds(authSnapshotLimitMs - 1));
      EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout) << "still within its time";
      clock.advance(1ms);
    }
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(run.get(), c.result);
    EXPECT_TRUE(processEnded(std::stoi(started))) << "the job took what the program started";
  }
}

// --- the host runs it once, before its recovery ---------------------------------------------

// A snapshot program in `install` that writes its arguments and runs until the file "release"
// appears there, then exits with 3.
fs::path heldSnapshotProgram(const fs::path& install) {
  fs::create_directories(install / "tools");
  const fs::path program = install / "tools" / "snapshot.sh";
  std::ofstream(program) << "#!/bin/sh\nroot='" << install.string()
                         << "'\nprintf '%s\\n' \"$@\" > \"$root/arguments\"\n"
                            "while [ ! -e \"$root/release\" ]; do sleep 0.02; done\nexit 3\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// Turns the UI thread until the host has seen the snapshot program's end, which it learns on its
// own from another process.
void seeSnapshotEnd(testing::HostRig& rig) {
  platform::becomesTrue([&] {
    rig.settle();
    return rig.lines->count("snapshot.completed") != 0;
  }, 20s, 5ms);
}

// Lets the held snapshot program end and turns the UI thread until the host has seen its end.
void releaseSnapshot(testing::HostRig& rig, const fs::path& install) {
  std::ofstream(install / "release") << "";
  seeSnapshotEnd(rig);
}

TEST(NativeClerkAuthHostSnapshotTest, FirstFailureRunsTheSnapshotAndOneRecoveryFollowsItsEnd) {
  platform::testing::TempFolder install;
  const fs::path program = heldSnapshotProgram(install.path());
  testing::HostRig rig("test", {}, [&](NativeClerkAuthHostOptions& options) {
    options.failureSnapshot.program = program;
    options.failureSnapshot.installationFolder = install.path();
  });
  rig.runtime.script().holdEnvironment = true;
  rig.runtime.script().environmentResult = platform::hr::accessDenied;
  rig.attach();
  rig.advance(35000ms);  // no readiness: the first failure
  ASSERT_EQ(rig.lines->count("initialization.failed"), 1u);
  EXPECT_EQ(rig.lines->count("snapshot.start"), 1u);
  EXPECT_EQ(rig.lines->count("recovery.start"), 0u) << "the page waits for the snapshot";
  ASSERT_FALSE(firstLine(install / "arguments").empty());

  rig.runtime.releaseHeld();  // the environment fails now, while the snapshot runs
  rig.settle();
  EXPECT_EQ(rig.lines->count("initialization.failed"), 1u) << "only marked";
  EXPECT_EQ(rig.lines->count("recovery.start"), 0u);

  releaseSnapshot(rig, install.path());
  ASSERT_EQ(rig.lines->count("snapshot.completed"), 1u);
  EXPECT_NE(rig.lines->lastLineOf("snapshot.completed").find(" detail=3 "), std::string::npos);
  EXPECT_EQ(rig.lines->count("recovery.start"), 1u) << "one recovery after the snapshot";

  rig.advance(1000ms);  // the recovered page fails again: straight to recovery, no second snapshot
  rig.advance(35000ms);
  EXPECT_EQ(rig.lines->count("snapshot.start"), 1u);
  EXPECT_EQ(rig.lines->count("recovery.start"), 2u);
}

// The page comes up late, while the snapshot of its failed start runs, and its browser process
// dies before the snapshot ends: the recovery that death asked for follows the snapshot.
TEST(NativeClerkAuthHostSnapshotTest, ARecoveryAskedForDuringTheSnapshotFollowsItsEnd) {
  platform::testing::TempFolder install;
  const fs::path program = heldSnapshotProgram(install.path());
  std::vector<std::shared_ptr<AuthPagePeer>> peers;
  testing::HostRig rig(
      "test",
      [&](const std::u16string&) {
        peers.push_back(std::make_shared<AuthPagePeer>(AuthPagePeer::Options{false, {}}));
        return peers.back();
      },
      [&](NativeClerkAuthHostOptions& options) {
        options.failureSnapshot.program = program;
        options.failureSnapshot.installationFolder = install.path();
      });
  rig.attach();
  rig.advance(35000ms);
  ASSERT_EQ(rig.lines->count("snapshot.start"), 1u);
  peers.back()->callHost("ready", nlohmann::json::object());
  rig.settle();
  ASSERT_EQ(rig.observer->states, (std::vector<std::int32_t>{0, 1})) << "the late page is ready";
  peers.back()->context()->failProcess(platform::webview::ProcessFailedKind::renderProcessExited, 1);
  rig.settle();
  EXPECT_EQ(rig.lines->count("recovery.start"), 0u) << "the page waits for the snapshot";

  releaseSnapshot(rig, install.path());
  ASSERT_EQ(rig.lines->count("snapshot.completed"), 1u);
  EXPECT_EQ(rig.lines->count("recovery.start"), 1u) << "the dead page is replaced";
  EXPECT_EQ(rig.host->revision(), 1u);
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0, 1, 0}));
  rig.advance(1000ms);
  EXPECT_EQ(peers.size(), 2u) << "a new page is loaded";
}

TEST(NativeClerkAuthHostSnapshotTest, ASnapshotThatRunsTooLongIsEndedAtNinetySecondsAndRecorded) {
  platform::testing::TempFolder install;
  fs::create_directories(install / "tools");
  const fs::path program = install / "tools" / "snapshot.sh";
  std::ofstream(program) << "#!/bin/sh\nroot='" << install.path().string()
                         << "'\nsleep 300 & echo $! > \"$root/started\"\nwait\n";
  fs::permissions(program, fs::perms::owner_all);
  testing::HostRig rig("test", {}, [&](NativeClerkAuthHostOptions& options) {
    options.failureSnapshot.program = program;
    options.failureSnapshot.installationFolder = install.path();
  });
  rig.attach();
  rig.advance(35000ms);
  ASSERT_EQ(rig.lines->count("snapshot.start"), 1u);
  const std::string started = firstLine(install / "started");
  ASSERT_FALSE(started.empty());
  rig.advance(std::chrono::milliseconds(authSnapshotLimitMs));
  seeSnapshotEnd(rig);
  ASSERT_EQ(rig.lines->count("snapshot.completed"), 1u);
  EXPECT_NE(rig.lines->lastLineOf("snapshot.completed").find(" detail=1460 "), std::string::npos);
  EXPECT_TRUE(processEnded(std::stoi(started))) << "the job took what the program started";
  EXPECT_EQ(rig.lines->count("recovery.start"), 1u) << "the page never came up: it recovers";
}

}  // namespace
}  // namespace murmurquill
