/*
 * Drives the whole start sequence through runNativeShellEntry with replaced services, and checks
 * the exit code together with what was run, signalled, forwarded or written. A test sets the
 * fixture's fields and args first, calls run(), then reads the records that the lambdas left in
 * other fields. The instance guard, log and result file are real, so they work on disk below a
 * temporary folder.
 */
#include "App/NativeShell/Entry/NativeShellEntry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

#include "App/NativeShell/Activation/NativeInstanceGuard.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/process/CommandLine.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

// The lambdas capture the fixture itself, so a field changed between two run() calls takes effect
// in the second. Counters and lists add up over the runs of one test unless it clears them.
class NativeShellEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel processes out of each
    // other's folder.
    root = fs::temp_directory_path() / ("mq-entry-" + std::to_string(platform::currentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process may have had the same id and left its files behind.
    fs::remove_all(root);
    fs::create_directories(root);
    // Only the path is set. The folder is not created, so a test can show that a refused start
    // left nothing on disk.
    state = root / "state";

    services.commandLine = [this]() -> std::optional<std::u16string> {
      if (!commandLineReadable) return std::nullopt;
      // The program path has to come first, because option scanning starts at index 1.
      std::vector<std::u16string> all = {u"/opt/mq/app/murmurquill"};
      all.insert(all.end(), args.begin(), args.end());
      return platform::process::joinCommandLine(all);
    };
    services.readEnvironment = [this](std::string_view name, std::size_t buffer) {
      platform::EnvironmentRead r;
      auto it = environment.find(std::string(name));
      if (it == environment.end()) return r;
      // The extra unit is room for a terminator: a value of 10 characters fits a buffer of 11 but
      // not one of 10.
      if (it->second.size() + 1 > buffer) {
        r.error = platform::win32::insufficientBuffer;
        return r;
      }
      r.error = platform::win32::success;
      r.value = it->second;
      return r;
    };
    services.imagePath = [] { return fs::path("/opt/mq/app/murmurquill"); };
    services.defaultInstanceProfileDirectory = [this] { return root / "roaming" / "MurmurQuill" / "UserData"; };
    services.systemUiLanguages = [] { return SystemUiLanguages{u"en-US", {}}; };
    // With no file found, planStart falls back to en-US.json when neither a catalogue nor a
    // language is given.
    services.isRegularFile = [](const fs::path&) { return false; };
    services.forwardAuthCallback = [this](const fs::path&, std::string_view, std::u16string_view link) {
      forwarded.push_back(std::u16string(link));
      return forwardAccepts;
    };
    services.signalAuthActivation = [this](const fs::path&, std::string_view) {
      ++signals;
      return signalFinds;
    };
    services.startProtocolWatcher = [this](const fs::path& guard, const fs::path&) {
      // Recorded before the throw, so a test can tell a watcher that failed from one that was
      // never reached.
      watcherStarts.push_back(guard);
      throw std::runtime_error("Missing protocol watcher");
    };
    services.setEnvironment = [this](std::string_view name, std::optional<std::string_view> value) {
      // Copied into an owned string because the view may not outlive the call. The request is
      // recorded even when the call is set to report failure.
      variables[std::string(name)] = value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
      return setEnvironmentWorks;
    };
    services.initializeUiThread = [this] { return apartmentResult; };
    // Takes the place of the event loop and returns at once. The options are copied before the
    // exit code is set, so lastOptions shows them as the loop received them.
    services.runApplication = [this](NativeShellRun& run) {
      ++runs;
      ranWithGuard = run.instanceGuard != nullptr;
      lastOptions = run.options;
      run.options.exitCode = applicationExitCode;
    };
  }
  void TearDown() override { fs::remove_all(root); }

  std::u16string stateArg() { return state.u16string(); }
  std::u16string instanceArg() { return (root / "instance").u16string(); }
  int run() { return runNativeShellEntry(services); }

  fs::path root;
  fs::path state;
  NativeShellEntryServices services;
  bool commandLineReadable = true;
  std::vector<std::u16string> args;
  std::map<std::string, std::string> environment;
  std::vector<std::u16string> forwarded;
  bool forwardAccepts = false;
  int signals = 0;
  bool signalFinds = false;
  std::vector<fs::path> watcherStarts;
  // The last request per name. nullopt stands for a removal, but operator[] also yields it for a
  // name that was never passed.
  std::map<std::string, std::optional<std::string>> variables;
  bool setEnvironmentWorks = true;
  platform::hresult apartmentResult = 0;
  int runs = 0;
  bool ranWithGuard = false;
  NativeShellOptions lastOptions;
  std::int32_t applicationExitCode = 0;
};

TEST_F(NativeShellEntryTest, UnreadableCommandLineEndsWithTwo) {
  commandLineReadable = false;
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(runs, 0);
}

TEST_F(NativeShellEntryTest, InvalidCommandLineEndsWithTwoBeforeAnythingStarts) {
  // The state folder is valid here, so only the unknown option can cause the refusal, and the
  // folder must still not be created.
  args = {u"--validation-root", stateArg(), u"--bogus"};
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(signals, 0);
  EXPECT_FALSE(fs::exists(state));
}

TEST_F(NativeShellEntryTest, HelpPrintsTheUsageAndStartsNothingWhileAnUnknownOptionIsNamed) {
  struct Case {
    std::vector<std::u16string> args;
    int exitCode;
    std::string output;  // what starts stdout
    std::string error;   // what stderr holds
  };
  // Help wins even beside an unknown option. The refused language is named by its tag because the
  // two-argument form passes the tag, not the option, to the scanner's reject. The last case has
  // no single argument to name, so it gets the general message.
  const Case cases[] = {
      {{u"--help"}, 0, "usage: murmurquill", ""},
      {{u"-h"}, 0, "usage: murmurquill", ""},
      {{u"--validation-root", stateArg(), u"--bogus", u"--help"}, 0, "usage: murmurquill", ""},
      {{u"--validation-root", stateArg(), u"--bogus"}, 2, "", "murmurquill: did not understand --bogus (see --help)\n"},
      {{u"--ui-language", u"xx-NOPE"}, 2, "", "murmurquill: did not understand xx-NOPE (see --help)\n"},
      // Every argument read, but a state folder that is not absolute.
      {{u"--validation-root", u"relative"}, 2, "", "murmurquill: cannot start with these options here (see --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitCode);
    std::string output, error;
    // These lambdas refer to strings local to this pass, so they must be set again in each pass
    // before run().
    services.writeOutput = [&](std::string_view text) { output += text; };
    services.writeError = [&](std::string_view text) { error += text; };
    args = c.args;
    EXPECT_EQ(run(), c.exitCode);
    EXPECT_TRUE(output.starts_with(c.output)) << output;
    // A prefix check cannot show that nothing more was printed, so refused starts get an exact
    // comparison.
    if (c.exitCode == 2) {
      EXPECT_EQ(output, "");
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(signals, 0);
    EXPECT_FALSE(fs::exists(state));
  }
}

TEST_F(NativeShellEntryTest, OverlongLauncherVariableEndsWithOne) {
  // Too long for the entry's buffer, so the reader reports insufficientBuffer. The start must fail
  // then, not go on as if there were no launcher.
  environment["MURMURQUILL_LAUNCHER_PIPE"] = std::string(32768, 'p');
  args = {u"--validation-root", stateArg()};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(runs, 0);
}

TEST_F(NativeShellEntryTest, ForwardedSignInCallbackEndsWithZero) {
  forwardAccepts = true;
  args = {u"--validation-root", stateArg(), u"murmurquill://auth/callback?code=1"};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(forwarded, (std::vector<std::u16string>{u"murmurquill://auth/callback?code=1"}));
  EXPECT_EQ(runs, 0);
}

TEST_F(NativeShellEntryTest, CallbackWithoutFullRuntimeAndNoActivationLaunchEndsWithFour) {
  args = {u"--smoke", u"--system-smoke", u"--validation-root", stateArg(), u"--oauth-callback", u"https://cb/x"};
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(forwarded.size(), 1u);
}

TEST_F(NativeShellEntryTest, CallbackLinkWithoutFullRuntimeDependsOnARunningInstance) {
  // The bare link sets activationLaunch, so a refused forward is not yet the end: a running
  // instance that answers the signal gives 4, and without one the start goes on with the callback
  // dropped.
  args = {u"--smoke", u"--system-smoke", u"--validation-root", stateArg(), u"murmurquill://auth/callback?c=1"};
  signalFinds = true;
  EXPECT_EQ(run(), 4);
  signalFinds = false;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(lastOptions.authCallback.empty());
}

TEST_F(NativeShellEntryTest, PlainStartSignalsARunningInstanceUnlessStartedAtLogin) {
  args = {u"--validation-root", stateArg(), u"--instance-profile", instanceArg()};
  signalFinds = true;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(runs, 0);

  // The count stays at 1 from the first run, which shows that a start at login skips the signal
  // although an instance would answer.
  args.push_back(u"--launch-at-login");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(ranWithGuard);
}

TEST_F(NativeShellEntryTest, ToneShareStartDoesNotSignal) {
  // Set so that a signal sent here would find an instance. The profile has no owner, so the start
  // runs the application itself.
  signalFinds = true;
  args = {u"--validation-root", stateArg(), u"--instance-profile", instanceArg(),
          u"murmurquill://tone-share?code=AB12CD34"};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(signals, 0);
  EXPECT_EQ(runs, 1);
}

TEST_F(NativeShellEntryTest, RunningOwnerDecidesHandOverOrRefusal) {
  // A real guard that holds the profile for the whole test, so the entry meets an owner in its own
  // process.
  NativeInstanceGuard owner(root / "instance", u"", "production", false);
  ASSERT_EQ(owner.status(), NativeInstanceStatus::Owner);
  args = {u"--validation-root", stateArg(), u"--instance-profile", instanceArg(),
          u"murmurquill://tone-share?code=AB12CD34"};
  EXPECT_EQ(run(), 0);
  // The --environment option is needed for the link to keep its test backend: planStart does not
  // move an installation configured for production onto test.
  args = {u"--validation-root",
          stateArg(),
          u"--instance-profile",
          instanceArg(),
          u"--environment",
          u"test",
          u"murmurquill://auth/open?environment=test"};
  EXPECT_EQ(run(), 4);  // a test link is refused by a production owner
  EXPECT_EQ(runs, 0);
}

TEST_F(NativeShellEntryTest, WebViewVariablesFollowTheMode) {
  args = {u"--validation-root", stateArg(), u"--instance-profile", instanceArg()};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(variables["WEBVIEW2_USER_DATA_FOLDER"], std::nullopt);
  EXPECT_EQ(variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"], std::optional<std::string>(""));

  // Drops the first run's records, so that the checks below cannot pass on old values.
  variables.clear();
  // planStart accepts --missing-runtime only in a smoke run without the system runtime. Such a run
  // gets folders below the state root and no instance guard.
  args = {u"--smoke", u"--missing-runtime", u"--validation-root", stateArg()};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(variables["WEBVIEW2_USER_DATA_FOLDER"], std::optional<std::string>((state / "WebView2").string()));
  EXPECT_EQ(variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"],
            std::optional<std::string>((state / "missing-browser").string()));
  EXPECT_FALSE(ranWithGuard);
}

TEST_F(NativeShellEntryTest, FailedWebViewVariableEndsWithTwo) {
  // Ends with 2, the code for a start environment that cannot be used, and not with 1 as a failure
  // while running does.
  setEnvironmentWorks = false;
  args = {u"--smoke", u"--validation-root", stateArg()};
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(runs, 0);
}

TEST_F(NativeShellEntryTest, ApartmentFailureWritesFailureResultAndEndsWithOne) {
  apartmentResult = static_cast<platform::hresult>(0x80010106u);
  args = {u"--smoke", u"--validation-root", stateArg()};
  EXPECT_EQ(run(), 1);
  // The failure must be readable after the process has ended, with the hresult kept as a number.
  auto json = nlohmann::json::parse(std::ifstream(state / "result.json"));
  EXPECT_EQ(json["ready"], false);
  EXPECT_EQ(json["hresult"], static_cast<platform::hresult>(0x80010106u));
  EXPECT_TRUE(json["diagnostic"].is_string());
}

TEST_F(NativeShellEntryTest, NormalEndReturnsTheApplicationsExitCodeAndLogsToStateRoot) {
  // A failed start also gives 1, so the count of runs is what shows that this code came from the
  // application.
  applicationExitCode = 1;
  args = {u"--smoke", u"--validation-root", stateArg()};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(runs, 1);
  std::ifstream log(state / "native-diagnostics.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("stage=native_log_started pid=" + std::to_string(platform::currentProcessId())),
            std::string::npos);
}

TEST_F(NativeShellEntryTest, ProtocolWatcherFailureEndsWithOne) {
  // The watcher lies below the folder of the fixture's image path, so planStart accepts it and the
  // start gets as far as the throwing lambda.
  args = {u"--validation-root", stateArg(),          u"--instance-profile",
          instanceArg(),        u"--protocol-guard", u"/opt/mq/app/tools/guard"};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(watcherStarts, (std::vector<fs::path>{"/opt/mq/app/tools/guard"}));
  EXPECT_EQ(runs, 0);
  // The guard was released on the way out: the next start owns the profile again.
  watcherStarts.clear();
  // Keeps the two folder options with their values and drops --protocol-guard with its path.
  args.resize(4);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(runs, 1);
}

TEST_F(NativeShellEntryTest, ProtocolWatcherLinkedOutOfTheInstallationIsNotStarted) {
  const fs::path app = root / "app";
  fs::create_directories(app);
  fs::create_directories(root / "elsewhere");
  std::ofstream(root / "elsewhere" / "tool").put('x');
  // The link's own path lies in the application folder, so the comparison by name in
  // isInsideFolder accepts it. Its target lies outside.
  fs::create_symlink(root / "elsewhere" / "tool", app / "guard");
  services.imagePath = [app] { return app / "murmurquill"; };
  args = {u"--validation-root", stateArg(),          u"--instance-profile",
          instanceArg(),        u"--protocol-guard", (app / "guard").u16string()};
  EXPECT_EQ(run(), 1);
  // The throwing lambda would also lead to exit code 1, so this empty list is what proves that the
  // watcher was not started.
  EXPECT_TRUE(watcherStarts.empty());
}

TEST_F(NativeShellEntryTest, ProtocolWatcherIsNotStartedForAnActivationLaunch) {
  args = {u"--validation-root",
          stateArg(),
          u"--instance-profile",
          instanceArg(),
          u"--protocol-guard",
          u"/opt/mq/app/tools/guard",
          u"murmurquill://tone-share?code=AB12CD34"};
  // Reaching the watcher would have thrown and given 1, so 0 shows that the step was skipped.
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(watcherStarts.empty());
}

}  // namespace
}  // namespace murmurquill
