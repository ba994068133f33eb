/*
 * Runs real shell scripts in place of the setup, so process start, job membership and termination
 * are exercised against the operating system. One test lets a helper outlive its parent, one stops
 * a hanging tree, one replaces the job query with a failing one, and one names a program that does
 * not exist. Failures are told apart by the stage of the thrown error.
 */
#include "installer/Core/SetupRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "installer/Core/InstallerEvents.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/ActiveProcessJob.h"

namespace murmurquill::installer {
namespace {
namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the text is complete before the file
// is made executable and run.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path file = dir / name;
  std::ofstream(file) << "#!/bin/sh\n" << body;
  ::chmod(file.c_str(), 0700);
  return file;
}

TEST(SetupRun, WaitsForEveryProcessOfTheJobAndGivesTheSetupsCode) {
  platform::testing::TempFolder dir;
  // The blank in the name shows that a path stays one argument: the script prints one argument per
  // line, so a split would add a line to `seen`.
  const fs::path folder = dir.path() / "attempt dir";
  fs::create_directories(folder);
  const fs::path marker = folder / "child-ended";
  // The setup starts a helper that outlives it by a moment, and exits with 2 itself.
  const auto setup = script(folder, "setup.exe",
                            "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n"
                            "(sleep 0.3; touch \"" +
                                marker.string() + "\") &\nexit 2\n");
  std::uint32_t startedPid = 0;
  const auto code =
      runInstallerInJob(setup, setupArguments(folder / "result.ini"), [&](std::uint32_t pid) { startedPid = pid; }, {});
  EXPECT_EQ(code, 2u);
  EXPECT_NE(startedPid, 0u);
  // The helper touches the marker about 0.3 seconds after it starts, while the setup exits with 2
  // right away; returning on the setup's exit alone would find no marker.
  EXPECT_TRUE(fs::exists(marker)) << "the wait ended before the setup's helper";
  std::ifstream in(folder / "arguments");
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, (std::vector<std::string>{"/S", "/murmurquillBootstrapper=1",
                                            "/murmurquillInstallRecord=" + (folder / "result.ini").string()}));
}

TEST(SetupRun, AStopEndsAHangingSetupAndItsHelpers) {
  platform::testing::TempFolder dir;
  const auto setup = script(dir.path(), "setup.exe", "sleep 600 &\nsleep 600\n");
  std::stop_source stop;
  std::thread canceller;
  try {
    // The stop comes from another thread, started once the setup is running, so it can arrive
    // while the job is being polled.
    runInstallerInJob(
        setup, {}, [&](std::uint32_t) { canceller = std::thread([&] { stop.request_stop(); }); }, stop.get_token());
    FAIL() << "the stopped setup reported an exit code";
  } catch (const InstallationDiagnosticError& e) {
    EXPECT_EQ(e.stage(), "installer_stopped");
  }
  // Joined before the test ends, because destroying a joinable thread terminates the program.
  canceller.join();
}

TEST(SetupRun, GivesUpOnAJobThatCannotBeAsked) {
  platform::testing::TempFolder dir;
  const auto setup = script(dir.path(), "setup.exe", "sleep 600\n");
  int queries = 0;
  // Replaces the answer of each query with "unknown" while this object is in scope.
  platform::process::ScopedActiveProcessQuery failing([&](std::optional<std::uint32_t>) {
    ++queries;
    return std::nullopt;
  });
  SetupJobOptions options;
  // A short pause and a limit of three keep the test quick; the third failure in a row reaches the
  // limit, hence exactly three queries.
  options.failedQueryPause = std::chrono::milliseconds(1);
  options.maxFailedQueries = 3;
  try {
    runInstallerInJob(setup, {}, {}, {}, options);
    FAIL() << "a job that never answered passed";
  } catch (const InstallationDiagnosticError& e) {
    EXPECT_EQ(e.stage(), "installer_job_query");
  }
  EXPECT_EQ(queries, 3);
}

TEST(SetupRun, ASetupThatCannotStartIsAProcessCreateFailure) {
  try {
    runInstallerInJob("/nonexistent/setup.exe", {}, {}, {});
    FAIL();
  } catch (const InstallationDiagnosticError& e) {
    EXPECT_EQ(e.stage(), "installer_process_create");
  }
}

}  // namespace
}  // namespace murmurquill::installer
