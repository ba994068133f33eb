/*
 * Tests how a launcher takes over an application it did not start, either from environment
 * variables or from the records on disk. The fixture runs a real process inside a named job and
 * keeps both records as JSON members that tests may alter. Each launcher is built on the same
 * temporary root after the files are written, so what it decides follows from those files, the
 * environment and the live process. Refusal cases spoil one input at a time, put it back, and
 * check that the process still runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "launcher/Core/LauncherApplication.h"
#include "launcher/Core/LauncherNames.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/JobObject.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using json = nlohmann::json;

// A running "application" of version 1.0.0 in its run's job, with both records of that run, as a
// launcher that was then killed leaves them.
class Adoption : public ::testing::Test {
 protected:
  void SetUp() override {
    // The launcher makes its mutex and pipe names from a key of the root, so a random root also
    // keeps those names apart from other runs.
    root = fs::temp_directory_path() / ("mq-adoption-" + randomHexToken());
    fs::create_directories(root / "versions" / "1.0.0" / "app");
    fs::create_directories(root / "state");
    fs::copy_file("/bin/sleep", root / "versions" / "1.0.0" / "app" / "MurmurQuill.exe");
    writeActivation("1.0.0");
    run = newRunId();
    // The job is named by the run id because adoption opens it by that name and then asks whether
    // it contains the process.
    job = proc::JobObject::create(platform::utf8ToUtf16OrThrow(run));
    ASSERT_TRUE(job);
    proc::ChildProcessOptions options;
    options.program = root / "versions" / "1.0.0" / "app" / "MurmurQuill.exe";
    // Thirty seconds outlasts the waits in these tests, so a process that has ended means
    // something ended it.
    options.arguments = {"30"};
    options.killOnDestroy = true;
    child = proc::ChildProcess::start(options);
    ASSERT_TRUE(child);
    ASSERT_TRUE(job->assign(child->id()));
    // adoptApplication needs runId and launchStartedAt; the other fields have defaults. The
    // nonzero probationStartedAt shows whether an earlier probation is carried over, and
    // applicationPid is what adoptLeftApplication starts from.
    recovery = {{"schemaVersion", 1},       {"attempts", json::array()},    {"runId", run},
                {"intent", "running"},      {"launchStartedAt", 1000},      {"probationStartedAt", 2000},
                {"applicationReady", true}, {"applicationPid", child->id()}};
    mainRecord = {{"schemaVersion", 1}, {"runId", run}, {"intent", "running"}};
  }
  void TearDown() override {
    // The process is let go before the folder that holds its program is removed.
    child.reset();
    job.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  void writeActivation(const std::string& active) {
    // The optional members are left out, which parses as no candidate and no pending update. The
    // temporary stream closes at the end of the statement, so the bytes are in the file before a
    // launcher reads it.
    std::ofstream(root / "state" / "activation.json") << json{{"schemaVersion", 2}, {"activeVersion", active}}.dump();
  }
  // The adoption's error text, or "" when it took the application over.
  std::string adopt(std::string pid, std::string created, std::string jobName) {
    // Written on each call, so a test's edits to the two members take effect here.
    std::ofstream(root / "state" / "recovery.json") << recovery.dump();
    std::ofstream(root / "state" / "main-recovery.json") << mainRecord.dump();
    platform::ScopedEnvironmentVariable adoptPid("MURMURQUILL_ADOPT_PID", pid);
    platform::ScopedEnvironmentVariable adoptCreated("MURMURQUILL_ADOPT_CREATED", created);
    // The constructor takes its nonce from here when an adoption pid is set, and throws unless it
    // has exactly 32 characters. The variables must therefore exist before the launcher is built.
    platform::ScopedEnvironmentVariable adoptNonce("MURMURQUILL_ADOPT_NONCE", std::string(32, 'a'));
    platform::ScopedEnvironmentVariable adoptJob("MURMURQUILL_RUNTIME_JOB", jobName);
    LauncherApplication launcher(LauncherSettings{root, root / "logs", {}, {}, {}, {}});
    try {
      // The expected program path is built from the active version, so the state has to be loaded
      // before the adoption.
      launcher.loadActivationState();
      adopted = launcher.adoptApplication();
      // Copied out because the launcher ends with this function. The adopted object holds its own
      // process handle and can outlive it.
      nonce = launcher.nonce();
      ready = launcher.isReady();
      probationStartedAt = launcher.probationStartedAt();
      adoptedRun = launcher.runId();
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
  // Decimal text, since adoption compares it as a string with its own std::to_string of the
  // creation time.
  std::string createdText() { return std::to_string(*platform::processCreationFileTime(child->id())); }

  fs::path root;
  std::string run;
  std::optional<proc::JobObject> job;
  std::unique_ptr<proc::ChildProcess> child;
  json recovery, mainRecord;
  std::unique_ptr<IRunningApplication> adopted;
  std::string nonce, adoptedRun;
  bool ready = false;
  std::int64_t probationStartedAt = 0;
};

TEST_F(Adoption, TakesOverTheRecordedRunAndItsProbation) {
  EXPECT_EQ(adopt(std::to_string(child->id()), createdText(), run), "");
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->pid(), child->id());
  EXPECT_EQ(nonce, std::string(32, 'a'));
  EXPECT_EQ(adoptedRun, run);
  EXPECT_TRUE(ready);
  EXPECT_EQ(probationStartedAt, 2000);
  // An empty optional means still running. Below, the optional is true once the process has ended,
  // even though an adopted process reports exit code 0.
  EXPECT_FALSE(adopted->waitFor(std::chrono::milliseconds(0)));
  adopted->terminate();
  EXPECT_TRUE(adopted->waitFor(std::chrono::seconds(5)));
}

TEST_F(Adoption, RefusesWhatIsNotTheRecordedApplication) {
  const auto otherJob = proc::JobObject::create(platform::utf8ToUtf16OrThrow(newRunId()));
  // Each case spoils one input and leaves the rest right, so the error names the check that
  // refused. The checks run in the order process, creation time, image, job, recovery record,
  // application record; a wrong creation time of "1" is thus refused before the image is looked
  // at.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<std::string()> pid, created, jobName;
    const char* error;
  } cases[] = {
      {"gone", [] {}, [] { return std::string("2147483000"); }, [this] { return createdText(); },
       [this] { return run; }, "Application to adopt is unavailable"},
      {"reused id", [] {}, [this] { return std::to_string(child->id()); }, [] { return std::string("1"); },
       [this] { return run; }, "Application adoption identity mismatch"},
      {"older version's program",
       [this] {
         // The newer program really exists, so the refusal comes from comparing two present files.
         // They have the same content but are different files, and the process runs the one under
         // 1.0.0.
         fs::create_directories(root / "versions" / "1.1.0" / "app");
         fs::copy_file("/bin/sleep", root / "versions" / "1.1.0" / "app" / "MurmurQuill.exe");
         writeActivation("1.1.0");
       },
       [this] { return std::to_string(child->id()); }, [this] { return createdText(); }, [this] { return run; },
       "Application adoption identity mismatch"},
      {"outside the job", [] {}, [this] { return std::to_string(child->id()); }, [this] { return createdText(); },
       [] { return std::string("Local\\MurmurQuill.Runtime.00000000000000000000000000000000"); },
       "Application adoption group mismatch"},
      {"recovery record of another run", [this] { recovery["runId"] = "Local\\MurmurQuill.Runtime.other"; },
       [this] { return std::to_string(child->id()); }, [this] { return createdText(); }, [this] { return run; },
       "Adoption lifecycle mismatch"},
      {"application record of another run", [this] { mainRecord["runId"] = "Local\\MurmurQuill.Runtime.other"; },
       [this] { return std::to_string(child->id()); }, [this] { return createdText(); }, [this] { return run; },
       "Main lifecycle mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json savedRecovery = recovery, savedMain = mainRecord;
    c.change();
    EXPECT_EQ(adopt(c.pid(), c.created(), c.jobName()), c.error);
    recovery = savedRecovery;
    mainRecord = savedMain;
    // Undoes the case that made 1.1.0 active; otherwise the cases after it would fail on the image
    // check instead of their own.
    writeActivation("1.0.0");
    // A refused adoption leaves the application running.
    EXPECT_FALSE(child->waitFor(std::chrono::milliseconds(0)));
  }
}

// A launcher killed while its application ran (a candidate on probation, say) left both records
// and the job behind: the next start supervises that application again instead of starting a
// second one, whose hand-off to the first would count as a failed start. Anything else the
// record names is left alone, and the start goes on as usual.
TEST_F(Adoption, TheNextStartTakesOverWhatAKilledLauncherLeftRunning) {
  // No adoption variables are set, so the process and run come from recovery.json alone. Letting
  // go of the taken object closes handles without ending the process, which is why this can be
  // called again and again.
  const auto left = [&] {
    std::ofstream(root / "state" / "recovery.json") << recovery.dump();
    std::ofstream(root / "state" / "main-recovery.json") << mainRecord.dump();
    LauncherApplication launcher(LauncherSettings{root, root / "logs", {}, {}, {}, {}});
    launcher.loadActivationState();
    auto taken = launcher.adoptLeftApplication();
    // Pid 0 with an empty run stands for nothing taken over. The run id is read while the launcher
    // still exists.
    return std::make_pair(taken ? taken->pid() : 0u, taken ? launcher.runId() : std::string());
  };
  EXPECT_EQ(left(), std::make_pair(static_cast<std::uint32_t>(child->id()), run));
  // adoptLeftApplication turns each refusal into a null result. Without a pid it stops before
  // opening a process; the other cases fail on the job, the program image and the application's
  // own record.
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"no application recorded", [this] { recovery.erase("applicationPid"); }},
      {"a process of another run", [this] { recovery["runId"] = newRunId(); }},
      {"a process that is not the application", [this] { recovery["applicationPid"] = platform::currentProcessId(); }},
      {"the application's own record of another run", [this] { mainRecord["runId"] = newRunId(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json savedRecovery = recovery, savedMain = mainRecord;
    c.change();
    EXPECT_EQ(left().first, 0u);
    recovery = savedRecovery;
    mainRecord = savedMain;
    EXPECT_FALSE(child->waitFor(std::chrono::milliseconds(0)));
  }
}

// An application that could start no launcher of its own asks the one that took it over from the
// records for its link: the nonce goes to that very process only (the activation pipe's peer, of
// the creation time and run the take-over checked), and never from a launcher the application can
// reach already.
TEST_F(Adoption, TheLinkIsToldOnlyToTheApplicationTakenOverFromTheRecords) {
  std::ofstream(root / "state" / "recovery.json") << recovery.dump();
  std::ofstream(root / "state" / "main-recovery.json") << mainRecord.dump();
  LauncherApplication launcher(LauncherSettings{root, root / "logs", {}, {}, {}, {}});
  launcher.loadActivationState();
  auto taken = launcher.adoptLeftApplication();
  ASSERT_TRUE(taken);
  // The pid, creation time and run must all equal what the take-over stored; the second argument
  // of linkApplication is the pid of the process that asks.
  const HandOverRequest exact{static_cast<std::uint32_t>(child->id()), createdText(), run};
  const auto answer = launcher.linkApplication(exact, exact.pid);
  ASSERT_TRUE(answer);
  // Parsed before comparing, so the order of keys does not matter. The extra parentheses keep the
  // macro from splitting the braces at their commas.
  EXPECT_EQ(json::parse(*answer), (json{{"pid", platform::currentProcessId()},
                                        {"created", launcher.launcherCreated()},
                                        {"nonce", launcher.nonce()}}));
  struct Case {
    const char* name;
    HandOverRequest request;
    std::uint32_t peer;
  };
  // The first case differs from the answered request in the peer alone. In the second, peer and
  // request agree with each other, but neither names the application that was taken over.
  const Case cases[] = {
      {"asked by another process", exact, platform::currentProcessId()},
      {"another process named and asking", {platform::currentProcessId(), exact.created, run},
       platform::currentProcessId()},
      {"another creation time", {exact.pid, "1", run}, exact.pid},
      {"another run", {exact.pid, exact.created, newRunId()}, exact.pid},
  };
  // Neither an answer nor a refusal changes the launcher's state, so one launcher serves all the
  // cases.
  for (const auto& c : cases) EXPECT_FALSE(launcher.linkApplication(c.request, c.peer)) << c.name;

  // Adopted for the application that started this launcher: it can reach it, and is told nothing.
  platform::ScopedEnvironmentVariable adoptPid("MURMURQUILL_ADOPT_PID", std::to_string(child->id()));
  platform::ScopedEnvironmentVariable adoptCreated("MURMURQUILL_ADOPT_CREATED", createdText());
  platform::ScopedEnvironmentVariable adoptNonce("MURMURQUILL_ADOPT_NONCE", std::string(32, 'a'));
  platform::ScopedEnvironmentVariable adoptJob("MURMURQUILL_RUNTIME_JOB", run);
  // Built while the first launcher still holds the installation's mutex. That does not matter
  // here, because the flag it sets is looked at in run, which this test does not call.
  LauncherApplication adopter(LauncherSettings{root, root / "logs", {}, {}, {}, {}});
  adopter.loadActivationState();
  ASSERT_TRUE(adopter.adoptApplication());
  // The very request the first launcher answered. adoptApplication does not store the creation
  // time that linkApplication requires, so the answer is empty.
  EXPECT_FALSE(adopter.linkApplication(exact, exact.pid));
}

}  // namespace
}  // namespace murmurquill::launcher
