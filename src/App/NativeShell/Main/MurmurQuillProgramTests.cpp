#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "App/NativeShell/Launcher/LauncherPeerTestSupport.h"
#include "App/Startup/StartupMilestones.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/JobObject.h"
#include "platform/fs/DesktopEntries.h"
#include "platform/registry/Registry.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MurmurQuillProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("mq-program-" + std::to_string(platform::currentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  std::unique_ptr<platform::process::ChildProcess> start(std::vector<std::string> extra,
                                                         std::map<std::string, std::string> environment = {},
                                                         fs::path program = MQ_PROGRAM_PATH, bool suspended = false) {
    std::vector<std::string> args = {"--validation-root", (root / "state").string(), "--instance-profile",
                                     (root / "instance").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    environment.insert({{"XDG_CONFIG_HOME", (root / "config").string()},
                        {"XDG_DATA_HOME", (root / "data").string()},
                        {"LOCALAPPDATA", (root / "local").string()},
                        {"MURMURQUILL_REGISTRY_ROOT", (root / "registry").string()}});
    std::vector<std::string> removals;
    for (const char* handOff :
         {"MURMURQUILL_LAUNCHER_PIPE", "MURMURQUILL_RUNTIME_JOB", "MURMURQUILL_LAUNCHER_NONCE",
          "MURMURQUILL_LAUNCHER_PID", "MURMURQUILL_LAUNCHER_CREATED", "MURMURQUILL_LAUNCHER_ACTIVE_VERSION"}) {
      if (!environment.contains(handOff)) removals.push_back(handOff);
    }
    platform::process::ChildProcessOptions options{program, args, environment, removals, true};
    options.suspended = suspended;
    return platform::process::ChildProcess::start(options);
  }

  // A smoke run: the state folder is the whole of its footprint, with no instance profile.
  std::unique_ptr<platform::process::ChildProcess> startSmoke(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--validation-root", (root / "state").string(), "--smoke"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> environment{{"XDG_CONFIG_HOME", (root / "config").string()},
                                                   {"XDG_DATA_HOME", (root / "data").string()},
                                                   {"LOCALAPPDATA", (root / "local").string()},
                                                   {"MURMURQUILL_REGISTRY_ROOT", (root / "registry").string()}};
    std::vector<std::string> removals = {"MURMURQUILL_LAUNCHER_PIPE", "MURMURQUILL_RUNTIME_JOB"};
    platform::process::ChildProcessOptions options{MQ_PROGRAM_PATH, args, environment, removals, true};
    return platform::process::ChildProcess::start(options);
  }

  std::string stateText(std::string_view name) {
    std::ifstream in(root / "state" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits, with a bound, until the state file `name` holds a JSON object; fails if the program
  // ends meanwhile.
  bool waitForStateFile(platform::process::ChildProcess& owner, std::string_view name) {
    auto deadline = platform::realSteadyNow() + 30s;
    while (platform::realSteadyNow() < deadline) {
      if (nlohmann::json::parse(stateText(name), nullptr, false).is_object()) return true;
      if (owner.waitFor(20ms)) return false;
    }
    return false;
  }

  void drop(std::string_view marker) { std::ofstream(root / "state" / marker) << ""; }

  std::string log() {
    std::ifstream in(root / "state" / "native-diagnostics.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Waits, with a bound, until the owner's log shows `what`; fails if the owner ends meanwhile.
  bool waitForLog(platform::process::ChildProcess& owner, const std::string& what) {
    auto deadline = platform::realSteadyNow() + 30s;
    while (platform::realSteadyNow() < deadline) {
      if (log().find(what) != std::string::npos) return true;
      if (owner.waitFor(20ms)) return false;
    }
    return false;
  }

  nlohmann::json result() {
    std::ifstream in(root / "state" / "result.json");
    std::stringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str(), nullptr, false);
  }

  // Waits, with a bound, until the start-up result exists; fails if the program ends meanwhile.
  bool waitForResult(platform::process::ChildProcess& owner) {
    auto deadline = platform::realSteadyNow() + 30s;
    while (platform::realSteadyNow() < deadline) {
      if (result().is_object()) return true;
      if (owner.waitFor(20ms)) return false;
    }
    return false;
  }

  // The state and the CPU time (clock ticks) of the program's UI thread, its main thread; nothing
  // once it is gone.
  struct UiThreadSample {
    char state = '?';
    unsigned long long ticks = 0;
  };
  static std::optional<UiThreadSample> sampleUiThread(int processId) {
    const std::string id = std::to_string(processId);
    std::ifstream in("/proc/" + id + "/task/" + id + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name may hold blanks and parentheses: the fields that follow start after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    UiThreadSample sample;
    std::string skipped;
    fields >> sample.state;
    for (int field = 4; field <= 13; ++field) fields >> skipped;  // ppid .. cmajflt
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return std::nullopt;
    sample.ticks = user + system;
    return sample;
  }

  // Waits, with a bound, until the program's UI thread is at rest: asleep, with no CPU time spent
  // for a quarter of a second. The start-up's last work on that thread (the sign-in page drawn once
  // the session restore answered) comes after the ready result; a stop asked for meanwhile waits
  // behind it, and in a sanitizer build on a loaded machine that work alone can take seconds of the
  // stop's bound. False when the program ends or never rests.
  bool waitForRest(platform::process::ChildProcess& owner) {
    const auto deadline = platform::realSteadyNow() + 30s;
    std::optional<UiThreadSample> first;
    int asleep = 0;
    while (platform::realSteadyNow() < deadline) {
      const auto now = sampleUiThread(static_cast<int>(owner.id()));
      if (!now) return false;
      if (now->state == 'S' && first && now->ticks == first->ticks) {
        if (++asleep == 6) return true;
      } else {
        first = now;
        asleep = now->state == 'S' ? 1 : 0;
      }
      if (owner.waitFor(50ms)) return false;
    }
    return false;
  }

  fs::path root;
};

TEST(MurmurQuillProgramFile, CarriesItsVersionBlock) {
  const auto block = platform::crypto::readVersionBlock(MQ_PROGRAM_PATH);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->value("ProductVersion"), applicationVersion());
  EXPECT_EQ(block->value("FileVersion"), std::string(applicationVersion()) + ".0");
  // An installer check of this version accepts the program's own file version.
  EXPECT_NO_THROW(platform::crypto::checkInstallerVersion(MQ_PROGRAM_PATH, applicationVersion()));
}

TEST_F(MurmurQuillProgram, StartsReachesReadyAndStopsCleanlyOnTerminate) {
  const std::string job = "mq-program-" + std::to_string(platform::currentProcessId());
  auto app = start({}, {{"MURMURQUILL_RUNTIME_JOB", job}});
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(waitForResult(*app)) << log();
  const auto r = result();
  EXPECT_EQ(r.value("ready", false), true) << r.dump();
  EXPECT_EQ(r.value("hresult", -1), 0);
  EXPECT_EQ(r.value("processId", 0u), static_cast<std::uint32_t>(app->id()));

  const std::string section = startupMilestoneSectionName(job, static_cast<std::uint32_t>(app->id()));
  for (std::string_view milestone : {"local.content.ready", "local.runtime.ready"}) {
    auto entry = readStartupMilestone(section, milestone, -1);
    ASSERT_TRUE(entry.has_value()) << "no milestone table " << section;
    EXPECT_NE(entry->tick, 0u) << milestone;
  }

  // Nobody is signed in: the root window presents the brand while the page restores the session
  // (content that counts as ready, written as "Other") or, once the restore answered, the sign-in
  // page; never the main content.
  ASSERT_TRUE(waitForLog(*app, "stage=startup_presentation")) << log();
  std::ifstream presentationFile(root / "state" / "startup-presentation.json");
  std::stringstream presentation;
  presentation << presentationFile.rdbuf();
  const auto shown = nlohmann::json::parse(presentation.str(), nullptr, false);
  const std::string destination = shown.value("destination", "");
  EXPECT_TRUE(destination == "Other" || destination == "Authentication") << presentation.str();
  EXPECT_EQ(shown.value("contentReady", false), true);

  // The stop is asked for once the start-up's work is done, as a user's stop meets it.
  ASSERT_TRUE(waitForRest(*app)) << "the UI thread never came to rest\n" << log();
  app->terminate();
  EXPECT_EQ(app->waitFor(30s), 0);
  const auto text = log();
  EXPECT_NE(text.find("stage=native_startup_finished ready=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("root_window=absent"), std::string::npos) << "the real run builds its root window";
  EXPECT_NE(text.find("stage=native_loop_ended exit_code=0"), std::string::npos) << text;
  // The focus service runs from the background start, signed in or not: its worker subscribed to
  // focus changes before the user did anything.
  EXPECT_EQ(count(text, "stage=uia_focus_subscription enabled=1 hr=0"), 1u) << text;
  EXPECT_EQ(result().value("ready", false), true) << "the orderly close keeps the ready result";
  EXPECT_FALSE(fs::exists(root / "instance" / "native.lock"))
      << (text.find("stage=native_termination_overdue") != std::string::npos
              ? "the orderly stop ran past its bound and the process ended without it: "
              : "the lock outlived an orderly stop: ")
      << text;
  // Started without the installed launcher's hand-off, the run leaves start at login alone.
  EXPECT_FALSE(fs::exists(root / "config" / "autostart")) << "no autostart entry was written";
}

// The same file under a second name, as an installation holds it: a hard link, so the running
// file and the installed one are one file.
bool placeFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  return !ec;
}

// A scratch installation: the program as "versions/<version>/app/MurmurQuill.exe" with its
// application folder, and this test program standing in as the launcher "MurmurQuill.exe" at the
// root, so the hand-off names a live launcher whose image is the installed one. It lies beside the
// built programs, not in the temporary folder: no hard link crosses file systems or mounts (a /tmp
// on tmpfs, a build folder bind-mounted), and a copy of this program is another image, which the
// application rightly refuses as its launcher.
struct ScratchInstallation {
  ScratchInstallation(const std::string& name, const std::string& activeVersion)
      : folder(fs::path(platform::process::currentExecutablePath()).parent_path() /
               ("scratch-installation-" + name + "-" + std::to_string(platform::currentProcessId()))),
        version(activeVersion) {
    fs::remove_all(folder);
    const fs::path app = folder / "versions" / version / "app";
    fs::create_directories(app);
    fs::create_directories(folder / "state");
    linked = placeFile(MQ_PROGRAM_PATH, app / "MurmurQuill.exe") &&
             placeFile(platform::process::currentExecutablePath(), launcher());
    const fs::path built = fs::path(MQ_PROGRAM_PATH).parent_path();
    for (const char* part : {"assets", "localization", "widget-renderer"}) {
      if (fs::exists(built / part)) fs::create_directory_symlink(built / part, app / part);
    }
  }
  ~ScratchInstallation() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  ScratchInstallation(const ScratchInstallation&) = delete;
  ScratchInstallation& operator=(const ScratchInstallation&) = delete;
  fs::path application() const { return folder / "versions" / version / "app" / "MurmurQuill.exe"; }
  fs::path launcher() const { return folder / "MurmurQuill.exe"; }
  fs::path marker() const { return folder / "state" / "login-startup-v1.applied"; }

  fs::path folder;
  std::string version;
  bool linked = false;
};

TEST_F(MurmurQuillProgram, StartedByTheInstalledLauncherItSwitchesStartAtLoginOnOnce) {
  const ScratchInstallation installation("start-at-login", "9.9.9");
  ASSERT_TRUE(installation.linked) << "the program and this test linked into " << installation.folder;
  platform::registry::RegistryHive hive(root / "registry");
  ASSERT_EQ(
      hive.setString("Software\\7a3e51d2-90bf-5c14-a86e-2f0b9c47d315", "InstallLocation", installation.folder.string()),
      platform::win32::success);
  // The session's autostart entry: its command, as the session would split it.
  const fs::path entry = root / "config" / "autostart" / "MurmurQuill.desktop";
  const auto runValue = [&] {
    std::ifstream in(entry);
    if (!in) return std::string("<none>");
    std::stringstream text;
    text << in.rdbuf();
    const auto parsed = platform::fs::parseDesktopEntry(text.str());
    const auto command =
        parsed && parsed->find("Exec") ? platform::fs::execArguments(*parsed->find("Exec")) : std::nullopt;
    if (!command) return std::string("<unreadable>");
    std::string joined;
    for (const auto& argument : *command) joined += (joined.empty() ? "" : "|") + argument;
    return joined;
  };
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  const std::string runId =
      "Local\\MurmurQuill.Runtime.fedcba9876543210fedcba9876543210." + std::to_string(platform::currentProcessId());

  // One run under the launcher: the hand-off of a live launcher, the application in the run's job.
  const auto runOnce = [&] {
    auto job = platform::process::JobObject::create(std::u16string(runId.begin(), runId.end()));
    ASSERT_TRUE(job.has_value());
    const std::string created = std::to_string(platform::processCreationFileTime().value_or(0));
    auto app = start({},
                     {{"MURMURQUILL_LAUNCHER_PIPE", "\\\\.\\pipe\\MurmurQuill.Launcher." +
                                                        std::to_string(platform::currentProcessId()) + "." + nonce},
                      {"MURMURQUILL_LAUNCHER_NONCE", nonce},
                      {"MURMURQUILL_LAUNCHER_PID", std::to_string(platform::currentProcessId())},
                      {"MURMURQUILL_LAUNCHER_CREATED", created},
                      {"MURMURQUILL_LAUNCHER_ACTIVE_VERSION", installation.version},
                      {"MURMURQUILL_RUNTIME_JOB", runId}},
                     installation.application(), true);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(job->assign(app->id()));
    testing::ScriptedLauncher launcher(nonce, runId, testing::RunJob::absent, app->id());
    ASSERT_TRUE(app->resume());
    ASSERT_TRUE(waitForResult(*app)) << log();
    EXPECT_EQ(result().value("ready", false), true) << result().dump();
    EXPECT_TRUE(launcher.waitFor("launcher.initialize", 1)) << "the hand-off is taken and the launcher answered\n"
                                                            << log();
    app->terminate();
    // Its shell worker drains before the process ends, so the start-at-login load has finished.
    EXPECT_EQ(app->waitFor(30s), 0) << log();
  };

  runOnce();
  EXPECT_EQ(runValue(), installation.launcher().string() + "|--launch-at-login");
  EXPECT_TRUE(fs::is_regular_file(installation.marker()));
  EXPECT_EQ(fs::file_size(installation.marker()), 0u);

  // The user switches it off in the system's settings; the next start leaves that choice alone.
  ASSERT_TRUE(fs::remove(entry));
  fs::remove(root / "state" / "result.json");
  runOnce();
  EXPECT_EQ(runValue(), "<none>") << "the default is applied once per installation";
}

TEST_F(MurmurQuillProgram, LaunchThatCannotBuildTheRuntimeExitsWithOneAndSaysWhy) {
  fs::create_directories(root / "empty-widget");
  auto app = start({"--widget-assets", (root / "empty-widget").string()});
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->waitFor(30s), 1);
  const auto r = result();
  EXPECT_EQ(r.value("ready", true), false) << r.dump();
  EXPECT_EQ(r.value("hresult", 0), static_cast<std::int32_t>(0x80004005u));
  EXPECT_EQ(r.value("diagnostic", ""), "Native authentication startup failed");
}

// A start the system refuses a thread for (a process or memory limit) fails the launch: exit code
// 1, a result that says why, never the exit code 4 of a start refused because another instance
// holds the start-up, which the launcher would wait and retry on. Nothing is left half-started:
// the next start, with the threads it needs, becomes the owner and ready.
TEST_F(MurmurQuillProgram, AStartRefusedAThreadFailsTheLaunchSaysWhyAndLeavesNothingBehind) {
  struct Row {
    const char* role;
    const char* told;        // in the result's diagnostic or the log
    const char* diagnostic;  // the result's, when it names the failure itself
  };
  constexpr const char* threadRefused = "Native startup failed: the system refused to start a thread the start needs";
  for (const Row& row :
       {Row{"pool", "thread_start_refused", threadRefused}, Row{"worker", "temporarily_unavailable", threadRefused},
        Row{"window", "Instance window could not be created", nullptr}}) {
    SCOPED_TRACE(row.role);
    fs::remove_all(root / "state");
    auto refused = start({}, {{"MQ_THREAD_START_REFUSALS", std::string("role=") + row.role}});
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->waitFor(30s), 1) << log();
    const auto r = result();
    ASSERT_TRUE(r.is_object()) << "the failed start wrote no result\n" << log();
    EXPECT_EQ(r.value("ready", true), false) << r.dump();
    EXPECT_NE(r.value("hresult", 0), 0) << r.dump();
    const std::string told = r.value("diagnostic", "") + "\n" + log();
    EXPECT_NE(told.find(row.told), std::string::npos) << told;
    if (row.diagnostic) EXPECT_EQ(r.value("diagnostic", ""), row.diagnostic) << "the result says what failed";
    EXPECT_FALSE(fs::exists(root / "instance" / "native.lock")) << "the instance lock outlived the failed start";

    fs::remove_all(root / "state");
    auto next = start({});
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(waitForResult(*next)) << log();
    EXPECT_EQ(result().value("ready", false), true) << result().dump();
    ASSERT_TRUE(waitForRest(*next)) << log();
    next->terminate();
    EXPECT_EQ(next->waitFor(30s), 0);
  }
}

TEST_F(MurmurQuillProgram, SecondStartHandsItsLinkToTheOwnerOnce) {
  auto owner = start({});
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(waitForLog(*owner, "stage=native_startup_finished ready=1")) << log();

  auto second = start({"murmurquill://tone-share?code=AB12CD34&n=Focus"});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->waitFor(30s), 0);
  ASSERT_TRUE(waitForLog(*owner, "kind=tone_share")) << log();

  auto atLogin = start({"--launch-at-login"});
  EXPECT_EQ(atLogin->waitFor(30s), 0);
  auto invalid = start({"--bogus"});
  EXPECT_EQ(invalid->waitFor(30s), 2);
  auto wrongBackend = start({"--environment", "test", "murmurquill://auth/open?environment=test"});
  EXPECT_EQ(wrongBackend->waitFor(30s), 4);

  owner->terminate();
  EXPECT_EQ(owner->waitFor(30s), 0);
  const auto text = log();
  EXPECT_EQ(count(text, "stage=native_instance_activation"), 1u) << text;
  EXPECT_NE(text.find("stage=native_loop_ended exit_code=0"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(root / "instance" / "native.lock"));
}

TEST_F(MurmurQuillProgram, TwoStartsAtOnceLeaveOneOwner) {
  auto a = start({"murmurquill://tone-share?code=AAAAAAAA"});
  auto b = start({"murmurquill://tone-share?code=BBBBBBBB"});
  ASSERT_TRUE(a && b);
  std::optional<int> aCode, bCode;
  auto deadline = platform::realSteadyNow() + 60s;
  while (!aCode && !bCode && platform::realSteadyNow() < deadline) {
    aCode = a->waitFor(10ms);
    if (!aCode) bCode = b->waitFor(10ms);
  }
  ASSERT_TRUE(aCode || bCode) << "neither start ended";
  // The other start found the owner's window and sent it its link: handed over once the owner's
  // thread dispatched it, or refused (4) when the owner was still starting 3 s later, as on a
  // loaded machine. Never a second owner.
  const int ended = aCode ? *aCode : *bCode;
  ASSERT_TRUE(ended == 0 || ended == 4) << ended;
  auto& owner = aCode ? b : a;
  ASSERT_TRUE(waitForLog(*owner, "stage=native_startup_finished ready=1")) << log();
  EXPECT_FALSE(owner->waitFor(0ms)) << "the owner stays";
  owner->terminate();
  EXPECT_EQ(owner->waitFor(30s), 0);
  // Nothing attached before the loop: each link that reached the owner is seen once, its own and
  // the forwarded one. A refused start gave up waiting for the owner's answer, but its message
  // stays in the owner's queue (as a sent message whose sender timed out does), so the owner may
  // still take its link once its loop runs: seen at most once then.
  const std::size_t links = count(log(), "kind=tone_share");
  if (ended == 0) {
    EXPECT_EQ(links, 2u) << log();
  } else {
    EXPECT_TRUE(links == 1u || links == 2u) << log();
  }
  EXPECT_EQ(count(log(), "stage=native_log_started"), 1u) << "one start went on to run: " << log();
}

TEST_F(MurmurQuillProgram, ASmokeRunServesTheValidationPageAndExitsWhenTheDriverAsks) {
  auto app = startSmoke({});
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(waitForResult(*app)) << log();
  const auto r = result();
  EXPECT_EQ(r.value("ready", false), true) << r.dump() << log();
  EXPECT_EQ(r.value("hresult", -1), 0);
  EXPECT_FALSE(r.value("webView2Version", "").empty()) << r.dump();
  EXPECT_EQ(r.value("supportsUpdateRequest", false), true);
  EXPECT_EQ(stateText("startup-stage.txt"), "webview-message-received");
  EXPECT_TRUE(fs::is_regular_file(root / "state" / "Page" / "index.html"));
  EXPECT_FALSE(app->waitFor(200ms)) << "a smoke run waits for its driver";
  drop("close-requested");
  EXPECT_EQ(app->waitFor(30s), 0) << log();
  EXPECT_TRUE(fs::exists(root / "state" / "close-requested")) << "the driver's marker stays";
}

TEST_F(MurmurQuillProgram, ASmokeRunWithoutTheRuntimeEndsNotReadyWithTheRuntimesError) {
  auto app = startSmoke({"--missing-runtime"});
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(waitForResult(*app)) << log();
  EXPECT_EQ(result().value("ready", true), false);
  EXPECT_EQ(result().value("hresult", 0), static_cast<std::int32_t>(0x80070002u));
  drop("close-requested");
  EXPECT_EQ(app->waitFor(30s), 1) << "the exit keeps the failed result's code";
}

TEST_F(MurmurQuillProgram, AnAuthenticationSmokeRunDescribesItsHostAndExitsWhenTheDriverAsks) {
  auto app =
      startSmoke({"--system-smoke", "--environment", "test", "--credential-profile", (root / "credentials").string()});
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(waitForStateFile(*app, "auth-runtime.json")) << log();
  const auto runtime = nlohmann::json::parse(stateText("auth-runtime.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : runtime.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"closed", "processes", "ready", "revision"})) << runtime.dump();
  EXPECT_EQ(runtime.value("closed", true), false);
  EXPECT_TRUE(nlohmann::json::parse(stateText("auth-result.json"), nullptr, false).is_object());
  drop("session-end-requested");
  EXPECT_TRUE(app->waitFor(30s).has_value()) << log();
  EXPECT_FALSE(fs::exists(root / "state" / "session-end-requested"));
  EXPECT_TRUE(result().is_object()) << "the run ended with a result";
}

TEST_F(MurmurQuillProgram, AFullSmokeRunWritesItsSystemResultAndExitsThroughTheUsersExit) {
  const fs::path widget = fs::path(MQ_PROGRAM_PATH).parent_path() / "widget-renderer";
  auto app = startSmoke({"--system-smoke", "--widget-assets", widget.string(), "--credential-profile",
                         (root / "credentials").string(), "--data-directory", (root / "appdata").string()});
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(waitForResult(*app)) << log();
  ASSERT_TRUE(waitForStateFile(*app, "system-result.json")) << log();
  const auto system = nlohmann::json::parse(stateText("system-result.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : system.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"authenticationAttemptId", "busy", "processId", "runtimeReady", "schemaVersion",
                                      "sessionRecoveryDelaySeconds", "sessionRecoveryScheduled", "signedIn"}));
  EXPECT_EQ(system.value("processId", 0u), static_cast<std::uint32_t>(app->id()));
  EXPECT_EQ(system.value("signedIn", true), false);
  drop("user-exit-requested");
  EXPECT_EQ(app->waitFor(30s), result().value("ready", false) ? 0 : 1) << log();
  EXPECT_FALSE(fs::exists(root / "state" / "user-exit-requested"));
  EXPECT_EQ(stateText("exit-request.json"),
            R"({"installReadyUpdate":true,"kind":"","prepared":false,"updateRequested":false})");
}

}  // namespace
}  // namespace murmurquill
