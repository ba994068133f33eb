#include "launcher/Update/UpdateChecks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <utility>
#include <nlohmann/json.hpp>

#include "launcher/Update/UpdateTestSupport.h"
#include "launcher/Update/VersionDirectories.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "launcher/Update/LauncherHandoff.h"
#include "platform/core/Environment.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/http/HttpClient.h"
#include "platform/process/DetachedStart.h"
#include "platform/process/ProcessInfo.h"
#include "platform/core/ThreadTestSupport.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/update_feed/UpdateFeedStandin.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using json = nlohmann::json;
using namespace std::chrono_literals;
using standins::UpdateFeedStandin;
using test::readText;

// The launcher's side as the checks see it: its activation state (committed as the launcher
// does) and the events it would send to the application.
class RecordingHost final : public IUpdateHost {
 public:
  explicit RecordingHost(fs::path root) : root_(std::move(root)) {}
  ActivationState activationStateCopy() const override {
    if (beforeStateCopy) beforeStateCopy();
    std::lock_guard lock(mutex_);
    return state;
  }
  void updateActivationState(const std::function<void(ActivationState&)>& change) override {
    std::lock_guard lock(mutex_);
    change(state);
  }
  void publishEvent(const std::string& line) override {
    std::lock_guard lock(mutex_);
    events.push_back(json::parse(line));
    changed_.notify_all();
  }
  // The worker asks this after each wake-up's check, once the next deadline is set.
  bool applicationIsReady() const override {
    {
      std::lock_guard lock(mutex_);
      ++readinessQuestions;
    }
    changed_.notify_all();
    return ready;
  }
  void writeLog(std::string_view message) override {
    {
      std::lock_guard lock(mutex_);
      log.emplace_back(message);
    }
    changed_.notify_all();
  }
  // Waits in real time (a safety net) for a log line that holds `text`.
  bool waitForLog(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      for (const auto& line : log) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  // The supervising side's answer to an installation: the window opened, could not be created,
  // or no answer in time (nullopt).
  std::optional<bool> showInstallationProgress(std::chrono::milliseconds) override {
    ++progressRequests;
    return progressAnswer;
  }
  void wakeSupervisor() override { ++wakes; }
  std::vector<json> eventsCopy() const {
    std::lock_guard lock(mutex_);
    return events;
  }
  // Waits in real time (a safety net) for an event of `kind`.
  bool waitForKind(const std::string& kind, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      std::size_t seen = 0;
      for (const auto& e : events) seen += e["params"]["kind"] == kind ? 1 : 0;
      return seen >= count;
    });
  }
  // Waits in real time (a safety net) until the worker has asked whether the application is ready.
  bool waitForReadinessQuestion() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return readinessQuestions > 0; });
  }
  std::string logText() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : log) all += line + "\n";
    return all;
  }

  ActivationState state;
  // Runs on the caller's thread before each copy of the state (a test holds a check there).
  std::function<void()> beforeStateCopy;
  std::vector<json> events;
  std::vector<std::string> log;
  std::atomic<bool> ready{false};
  mutable std::atomic<int> readinessQuestions{0};
  std::optional<bool> progressAnswer = true;
  std::atomic<int> progressRequests{0}, wakes{0};

 private:
  fs::path root_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

// A slow feed: its requests wait (in real time, at most 20 s: a safety net) while the test holds
// them, and are counted.
class HeldFeed {
 public:
  // Serves the feed's path of `standin`: a request that `holds` picks (by its number, from 1)
  // waits until `release`; each is answered by `answer`.
  HeldFeed(UpdateFeedStandin& standin, std::function<bool(int)> holds,
           std::function<standins::ScriptedResponse()> answer) {
    standin.server().handle("GET", "/api/releases/windows/x64/latest.json",
                            [this, holds = std::move(holds), answer = std::move(answer)](const auto&) {
                              std::unique_lock lock(mutex_);
                              const int number = ++requests_;
                              changed_.notify_all();
                              if (holds(number)) changed_.wait_for(lock, 20s, [&] { return !held_; });
                              return answer();
                            });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits (a safety net in real time) until `count` requests came.
  bool waitForRequests(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return requests_ >= count; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  int requests_ = 0;
};

class UpdateCheckCycle : public test::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    standin = std::make_unique<UpdateFeedStandin>(
        UpdateFeedStandin::Options{&authority, {"127.0.0.1", "api.murmurquill.com", "downloads.murmurquill.com"}});
    http::NetworkOverrides overrides;
    overrides.remaps = {{"api.murmurquill.com", 0, standin->port()}, {"downloads.murmurquill.com", 0, standin->port()}};
    overrides.extraTrustedCaPem = {authority.certificatePem()};
    http::setNetworkOverrides(overrides);
    root = folder / "install";
    fs::create_directories(root / "versions" / "1.0.0" / "app");
    test::writeText(root / "versions" / "1.0.0" / "app" / "MurmurQuill.exe", "old");
    test::writeText(root / "versions" / "1.0.0" / "healthy.marker", "healthy\n");
    fs::create_directories(root / "state");
    host = std::make_unique<RecordingHost>(root);
    host->state.activeVersion = "1.0.0";
    commitActivationStateWithBackup(root / "state" / "activation.json", host->state);
    checks = newChecks();
  }
  // The checks of a launcher of this installation.
  std::unique_ptr<UpdateChecks> newChecks() {
    return std::make_unique<UpdateChecks>(
        UpdateCheckSettings{root}, std::make_unique<UpdateManager>(root, updateFeedUrl("api.murmurquill.com"), "1.3.6",
                                                                   "prod", "x64", signers.trust));
  }
  void TearDown() override {
    checks.reset();
    standin.reset();
    http::setNetworkOverrides({});
    ScratchFolder::TearDown();
  }
  void publish(const std::string& version) {
    const fs::path zip = folder / ("p-" + version + ".zip");
    packPayload({{"app/MurmurQuill.exe", "program " + version}}, zip, version, "stable", "x64", signers.payload);
    UpdateFeedStandin::Release r;
    r.version = version;
    r.archive = readText(zip);
    standin->publish(r);
  }
  ActivationState onDisk() { return readActivationState(root / "state" / "activation.json"); }
  // `version` offered, staged by a first check and pending, with no worker left running.
  void stagePending(const std::string& version) {
    publish(version);
    startChecks();
    ASSERT_TRUE(host->waitForKind("readyToInstall"));
    checks->stop();
    ASSERT_EQ(onDisk().pendingVersion, version);
  }
  void startChecks() {
    // The worker only ever runs with this test's host.
    checks->start(*host);
  }

  standins::TestCertificateAuthority authority;
  test::TestSigners signers;
  std::unique_ptr<UpdateFeedStandin> standin;
  fs::path root;
  std::unique_ptr<RecordingHost> host;
  std::unique_ptr<UpdateChecks> checks;
};

TEST_F(UpdateCheckCycle, AnnouncesAStagedReleaseAndActivatesIt) {
  publish("2.0.0");
  platform::ManualClock clock(platform::systemTimeMs());
  platform::ScopedClockOverride override(clock);
  startChecks();
  // The first check runs at once.
  ASSERT_TRUE(host->waitForKind("readyToInstall"));
  const auto events = host->eventsCopy();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0]["params"]["kind"], "downloading");
  EXPECT_EQ(events[0]["params"]["version"], "2.0.0");
  EXPECT_EQ(events.back()["event"], "launcher.updateStateChanged");
  EXPECT_EQ(events.back()["params"]["version"], "2.0.0");
  EXPECT_TRUE(events.back()["params"]["installerUrl"].is_null());
  EXPECT_EQ(onDisk().pendingVersion, "2.0.0");
  EXPECT_EQ(onDisk().pendingReleaseChannel, "stable");
  EXPECT_EQ(checks->state().kind, "readyToInstall");

  // A request restarts the period: a check runs at once without the clock moving.
  const auto feedsBefore = standin->feedRequests();
  checks->requestCheck();
  ASSERT_TRUE(host->waitForKind("readyToInstall", 2));
  EXPECT_GT(standin->feedRequests(), feedsBefore);
  checks->stop();

  checks->requestActivation(true);
  EXPECT_TRUE(checks->installing());
  EXPECT_EQ(checks->state().activationRequested, true);
  EXPECT_TRUE(checks->activatePending());
  EXPECT_FALSE(checks->installing());
  const ActivationState after = host->activationStateCopy();
  EXPECT_EQ(after.activeVersion, "2.0.0");
  EXPECT_EQ(after.candidateVersion, "2.0.0");
  EXPECT_EQ(after.lastKnownGoodVersion, "1.0.0");
  EXPECT_EQ(onDisk(), after);
  EXPECT_TRUE(fs::is_regular_file(root / "versions" / "2.0.0" / "app" / "MurmurQuill.exe"));
  EXPECT_FALSE(fs::exists(root / "staging" / "2.0.0" / "extracted"));
  EXPECT_EQ(checks->state().kind, "idle");
}

// A version an earlier launcher prepared is offered from the start, while the first check still
// waits for a slow feed: only a stable one whose prepared files are on disk.
TEST_F(UpdateCheckCycle, APreparedVersionIsReadyBeforeTheFirstCheckAnswers) {
  // The test lets each request go once it has looked.
  HeldFeed feed(
      *standin, [](int) { return true; }, [] { return standins::ScriptedResponse::text(503, ""); });
  fs::create_directories(root / "staging" / "2.0.0" / "extracted" / "app");
  struct Case {
    const char* name;
    std::optional<std::string> pending, channel;
    std::string kind;
  };
  const Case cases[] = {
      {"a stable version with its files", "2.0.0", "stable", "readyToInstall"},
      {"a beta version", "2.0.0", "beta", "idle"},
      {"a version without its files", "2.1.0", "stable", "idle"},
      {"no pending version", std::nullopt, std::nullopt, "idle"},
      {"a pending text that is no version", "next", "stable", "idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->state.pendingVersion = c.pending;
    host->state.pendingReleaseChannel = c.channel;
    const int before = feed.requests();
    checks = newChecks();
    startChecks();
    ASSERT_TRUE(feed.waitForRequests(before + 1)) << "no feed request";
    EXPECT_EQ(checks->state().kind, c.kind);
    EXPECT_EQ(checks->state().version, c.kind == "idle" ? "" : c.pending.value_or(""));
    feed.release();
    checks.reset();
    feed.hold();
  }
}

// A version an earlier launcher prepared is offered from the start; the user's installation is
// taken while the first check still waits for a slow feed: the check is stopped for it, and the
// version installs.
TEST_F(UpdateCheckCycle, APreparedVersionInstallsWhileTheFirstCheckStillRuns) {
  ASSERT_NO_FATAL_FAILURE(stagePending("2.0.0"));
  // The first check's request waits until the installation is waiting for it.
  HeldFeed feed(
      *standin, [](int number) { return number == 1; },
      [&] { return standins::ScriptedResponse::text(200, standin->feedBody(), "application/json"); });
  // The next launcher of the installation.
  checks = newChecks();
  startChecks();
  EXPECT_EQ(checks->state().kind, "readyToInstall");
  ASSERT_TRUE(feed.waitForRequests(1)) << "no first check";
  auto installation = std::async(std::launch::async, [&] { checks->requestActivation(true); });
  const bool waiting = host->waitForLog("Update check in progress; stopping it for the installation");
  feed.release();
  ASSERT_TRUE(waiting) << host->logText();
  ASSERT_EQ(installation.wait_for(60s), std::future_status::ready);
  EXPECT_NO_THROW(installation.get());
  EXPECT_TRUE(checks->installing());
  EXPECT_TRUE(checks->activatePending()) << host->logText();
  EXPECT_EQ(host->activationStateCopy().activeVersion, "2.0.0");
  EXPECT_EQ(host->activationStateCopy().candidateVersion, "2.0.0");
}

// A check that does not end when an installation asks it to is waited for only so long: the
// installation is refused, and nothing is changed.
TEST_F(UpdateCheckCycle, AnInstallationWaitsForAStoppedCheckOnlySoLong) {
  ASSERT_NO_FATAL_FAILURE(stagePending("2.0.0"));
  // The check is held at a step that does not look at its stop: the first look at the state.
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  bool armed = true, entered = false, held = true;
  host->beforeStateCopy = [&] {
    std::unique_lock lock(holdMutex);
    if (!std::exchange(armed, false)) return;
    entered = true;
    holdChanged.notify_all();
    // Real time bounds the hold: the test lets it go once the installation has given up.
    holdChanged.wait_for(lock, 20s, [&] { return !held; });
  };
  platform::ManualClock clock(platform::systemTimeMs());
  platform::ScopedClockOverride override(clock);
  auto check = std::async(std::launch::async, [&] { checks->checkForUpdates({}); });
  {
    std::unique_lock lock(holdMutex);
    ASSERT_TRUE(holdChanged.wait_for(lock, 20s, [&] { return entered; })) << "no check";
  }
  auto installation = std::async(std::launch::async, [&] { checks->requestActivation(true); });
  ASSERT_TRUE(host->waitForLog("Update check in progress; stopping it for the installation"));
  clock.advance(checkStopWait);
  const auto answered = installation.wait_for(20s);
  {
    std::lock_guard lock(holdMutex);
    held = false;
  }
  holdChanged.notify_all();
  check.get();
  ASSERT_EQ(answered, std::future_status::ready);
  try {
    installation.get();
    ADD_FAILURE() << "accepted while the check ran";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Update check is in progress; retry installation");
  }
  EXPECT_FALSE(checks->installing());
  EXPECT_EQ(host->progressRequests, 0) << "no window for a refused installation";
  // The stopped check leaves what was ready as it was.
  EXPECT_EQ(checks->state().kind, "readyToInstall");
  EXPECT_EQ(onDisk().pendingVersion, "2.0.0");
}

// A staged tree is checked against its signed manifest once more when it is activated: a version
// staged earlier and changed on disk since is never made active; it is dropped, and the next
// check stages the release again, which then activates.
TEST_F(UpdateCheckCycle, AStagedTreeChangedSinceItsStagingIsNeverActivated) {
  publish("2.0.0");
  startChecks();
  ASSERT_TRUE(host->waitForKind("readyToInstall"));
  checks->stop();
  const fs::path tree = root / "staging" / "2.0.0" / "extracted";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string refusal;
  };
  const Case cases[] = {
      {"a changed program", [&] { test::writeText(tree / "app" / "MurmurQuill.exe", "changed program"); },
       "Payload file verification failed"},
      {"an added file", [&] { test::writeText(tree / "app" / "extra.so", "extra"); },
       "Payload contains a file outside its manifest"},
      {"a removed program", [&] { fs::remove(tree / "app" / "MurmurQuill.exe"); }, "Payload file verification failed"},
      {"a link in place of the program",
       [&] {
         fs::remove(tree / "app" / "MurmurQuill.exe");
         fs::create_symlink("/bin/true", tree / "app" / "MurmurQuill.exe");
       },
       "Payload file verification failed"},
      {"a changed manifest",
       [&] {
         auto manifest = json::parse(readText(tree / payloadManifestName));
         manifest["files"][0]["sha256"] = std::string(64, '0');
         test::writeText(tree / payloadManifestName, manifest.dump());
       },
       "Payload manifest catalog signature is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(checks->state().kind, "readyToInstall");
    c.change();
    checks->requestActivation(true);
    EXPECT_FALSE(checks->activatePending());
    EXPECT_FALSE(checks->installing());
    EXPECT_EQ(host->activationStateCopy().activeVersion, "1.0.0");
    EXPECT_FALSE(host->activationStateCopy().pendingVersion);
    EXPECT_EQ(onDisk(), host->activationStateCopy());
    EXPECT_FALSE(fs::exists(root / "versions" / "2.0.0"));
    // The application, started again in its version, is told that the update comes again.
    EXPECT_EQ(checks->state().kind, "downloading");
    EXPECT_EQ(checks->state().version, "2.0.0");
    EXPECT_TRUE(checks->state().downloadingAgain);
    const json told = host->eventsCopy().back()["params"];
    EXPECT_EQ(told["kind"], "downloading");
    EXPECT_EQ(told["downloadingAgain"], true);
    EXPECT_NE(host->logText().find("Update activation deferred: " + c.refusal), std::string::npos) << host->logText();
    // The next check removes what fails its manifest and stages the release again.
    checks->checkForUpdates({});
    bool again = true;
    if (fs::is_symlink(fs::symlink_status(tree / "app" / "MurmurQuill.exe"))) {
      // A tree with a link in it is neither walked nor deleted, and nothing is staged over it:
      // nothing is offered, nor said to come again; once the link is gone the next check stages
      // the release again.
      EXPECT_FALSE(onDisk().pendingVersion);
      EXPECT_EQ(checks->state().kind, "idle");
      EXPECT_FALSE(checks->state().downloadingAgain);
      fs::remove(tree / "app" / "MurmurQuill.exe");
      checks->checkForUpdates({});
      again = false;
    }
    EXPECT_EQ(onDisk().pendingVersion, "2.0.0");
    EXPECT_EQ(checks->state().kind, "readyToInstall");
    EXPECT_EQ(checks->state().downloadingAgain, again) << "offered again, and said why";
  }
  checks->requestActivation(true);
  EXPECT_FALSE(checks->state().downloadingAgain);
  EXPECT_TRUE(checks->activatePending());
  EXPECT_EQ(host->activationStateCopy().activeVersion, "2.0.0");
  EXPECT_EQ(readText(root / "versions" / "2.0.0" / "app" / "MurmurQuill.exe"), "program 2.0.0");
}

// An accepted installation has the progress window open before the application ends for it; a
// window that does not open in time, or cannot be created, refuses the installation and leaves
// nothing started.
TEST_F(UpdateCheckCycle, AnInstallationWaitsForItsProgressWindow) {
  publish("2.0.0");
  startChecks();
  ASSERT_TRUE(host->waitForKind("readyToInstall"));
  checks->stop();
  struct Case {
    const char* name;
    std::optional<bool> answer;
    std::string refusal;  // empty: accepted
    int wakes;
  };
  const Case cases[] = {
      {"no answer in time", std::nullopt, "Update progress window did not open", 1},
      {"the window cannot be created", false, "Update progress window could not be created", 0},
      {"the window is open", true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->progressAnswer = c.answer;
    host->wakes = 0;
    std::string refusal;
    try {
      checks->requestActivation(true);
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(checks->installing(), c.refusal.empty());
    EXPECT_EQ(host->wakes, c.wakes);
  }
  EXPECT_EQ(host->progressRequests, 3);
}

// A change of channel tells the application at once what is still ready: a pending release the
// new channel offers too stays, any other state goes.
TEST_F(UpdateCheckCycle, AChannelChangeResetsTheUpdateStateAtOnce) {
  publish("2.0.0");
  startChecks();
  ASSERT_TRUE(host->waitForKind("readyToInstall"));
  checks->stop();
  auto lastEvent = [&] { return host->eventsCopy().back()["params"]; };
  const auto before = host->eventsCopy().size();
  // A stable release is offered on beta as well.
  EXPECT_TRUE(checks->setChannel("beta"));
  ASSERT_EQ(host->eventsCopy().size(), before + 1);
  EXPECT_EQ(lastEvent()["kind"], "readyToInstall");
  EXPECT_EQ(lastEvent()["version"], "2.0.0");
  // A beta release is not offered on stable.
  host->updateActivationState([](ActivationState& state) { state.pendingReleaseChannel = "beta"; });
  EXPECT_TRUE(checks->setChannel("stable"));
  ASSERT_EQ(host->eventsCopy().size(), before + 2);
  EXPECT_EQ(lastEvent()["kind"], "idle");
  EXPECT_TRUE(lastEvent()["version"].is_null());
  EXPECT_EQ(checks->state().kind, "idle");
  // The same channel again changes nothing.
  EXPECT_FALSE(checks->setChannel("stable"));
  EXPECT_EQ(host->eventsCopy().size(), before + 2);
}

// A release that needs a newer launcher is offered ready to install once its payload and setup
// program are staged; installing it starts the setup program (the full setup stand-in) and stops
// further checks, and a staged payload that changed meanwhile gives "idle" and a new check.
TEST_F(UpdateCheckCycle, ALauncherUpgradeIsOfferedAndStartsTheSetupProgram) {
  namespace crypto = platform::crypto;
  const auto ours = signers.authority.issue({std::string(crypto::codeSigningUsage)});
  const auto setupBytes = crypto::signEmbedded(crypto::test_signing::readTestFile(MQ_FULL_SETUP_STANDIN),
                                               ours.certificatePem, ours.privateKeyPem);
  const std::string setup(setupBytes.begin(), setupBytes.end());
  const fs::path launcher = folder / "launcher";
  crypto::test_signing::writeSigned(launcher, {'l', 'a', 'u', 'n', 'c', 'h'}, ours);
  standin->server().handle("GET", "/windows-launcher-prod-x64/MurmurQuill-Setup.exe", [&](const auto&) {
    return standins::ScriptedResponse::text(200, setup, "application/octet-stream");
  });
  auto manager = std::make_unique<UpdateManager>(root, updateFeedUrl("api.murmurquill.com"), "1.3.6", "prod", "x64",
                                                 signers.trust);
  manager->enableLauncherUpgrade({{"downloads.murmurquill.com", "downloads.murmurquill.com"}, launcher});
  checks = std::make_unique<UpdateChecks>(
      UpdateCheckSettings{root, "downloads.murmurquill.com", launcher, folder / "temp"}, std::move(manager));
  const fs::path zip = folder / "p-2.0.0.zip";
  packPayload({{"app/MurmurQuill.exe", "program 2.0.0"}}, zip, "2.0.0", "stable", "x64", signers.payload);
  UpdateFeedStandin::Release release;
  release.version = "2.0.0";
  release.minimumLauncherVersion = "1.4.0";
  release.archive = readText(zip);
  standin->publish(release);
  const fs::path trace = folder / "setup-trace.txt";
  platform::ScopedEnvironmentVariable traceFile("MURMURQUILL_FULL_SETUP_TRACE", trace.string());
  platform::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", folder.string());
  platform::ManualClock clock(platform::systemTimeMs());
  platform::ScopedClockOverride override(clock);
  startChecks();
  ASSERT_TRUE(host->waitForKind("readyToInstall"));
  checks->stop();
  EXPECT_EQ(checks->state().version, "2.0.0");
  EXPECT_EQ(checks->state().latestVersion, "2.0.0");
  EXPECT_EQ(checks->state().minimumLauncherVersion, "1.4.0");
  EXPECT_FALSE(onDisk().pendingVersion);

  // The staged payload changed since it was checked: nothing starts, and a check is asked for.
  const fs::path payload = root / "staging" / "2.0.0" / "payload.zip";
  const std::string good = readText(payload);
  test::writeText(payload, "changed");
  try {
    checks->requestActivation(true);
    ADD_FAILURE() << "started";
  } catch (const CachedUpdateError& e) {
    EXPECT_STREQ(e.what(), "Cached update payload has changed");
  }
  EXPECT_FALSE(checks->installing());
  EXPECT_FALSE(checks->installerStarted());
  EXPECT_EQ(checks->state().kind, "idle");
  EXPECT_FALSE(fs::exists(root / "state" / launcherHandoffName));

  // Staged again and intact: the setup program starts and is let go once its window shows.
  test::writeText(payload, good);
  checks->checkForUpdates({});
  ASSERT_EQ(checks->state().kind, "readyToInstall");
  checks->requestActivation(false);
  // The setup program waits for the launcher that started it, here this test program, to end:
  // the test ends it itself, whatever fails below, so that nothing of it outlives the test.
  std::optional<platform::process::ProcessHandle> setupProcess;
  struct EndsTheSetup {
    std::optional<platform::process::ProcessHandle>& process;
    ~EndsTheSetup() {
      if (!process) return;
      process->kill();
      EXPECT_TRUE(process->waitForEnd(30s)) << "the setup program did not end";
    }
  } endsTheSetup{setupProcess};
  {
    const std::string started = "Launcher upgrade started: the setup program (process ";
    const std::string log = host->logText();
    const auto at = log.find(started);
    ASSERT_NE(at, std::string::npos) << log;
    const auto pid = static_cast<platform::process::ProcessId>(std::stoul(log.substr(at + started.size())));
    setupProcess = platform::process::ProcessHandle::open(pid);
    ASSERT_TRUE(setupProcess) << "the setup program is gone";
    // Only the copy this test's launcher started, never a process that took its number since.
    const auto image = platform::process::processImagePath(pid);
    if (!image || !image->string().starts_with((folder / "temp").string() + "/")) setupProcess.reset();
    ASSERT_TRUE(setupProcess) << "process " << pid << " runs " << image.value_or("nothing").string();
  }
  EXPECT_TRUE(checks->installerStarted());
  EXPECT_TRUE(checks->installing());
  const auto handoff = parseLauncherHandoff(readText(root / "state" / launcherHandoffName));
  EXPECT_EQ(handoff.release.version, "2.0.0");
  EXPECT_FALSE(handoff.relaunch);
  // Another process's file: no event to wait on.
  platform::becomesTrue([&] { return readText(trace).find("go\n") != std::string::npos; }, 30s, 10ms);
  EXPECT_NE(readText(trace).find("ready\ngo\n"), std::string::npos) << readText(trace);
  // No check runs while the setup program does.
  const auto feeds = standin->feedRequests();
  checks->checkForUpdates({});
  EXPECT_EQ(standin->feedRequests(), feeds);
}

TEST_F(UpdateCheckCycle, PeriodicCheckAfterThirtyMinutes) {
  platform::ManualClock clock(platform::systemTimeMs());
  platform::ScopedClockOverride override(clock);
  startChecks();
  ASSERT_TRUE(host->waitForKind("idle"));
  ASSERT_TRUE(host->waitForReadinessQuestion()) << "the first check never set its next deadline";
  publish("2.0.0");
  clock.advance(updateCheckPeriod - 1s);
  // Nothing is due yet; the next check comes when the period has passed.
  EXPECT_EQ(checks->state().kind, "idle");
  clock.advance(1s);
  EXPECT_TRUE(host->waitForKind("readyToInstall"));
}

TEST_F(UpdateCheckCycle, WithdrawnAndFailedChecks) {
  publish("2.0.0");
  checks->start(*host);
  ASSERT_TRUE(host->waitForKind("readyToInstall"));
  checks->stop();

  // A failed fetch keeps the verified pending version ready.
  standin->scriptFeed(standins::ScriptedResponse::text(500, ""));
  checks->checkForUpdates({});
  EXPECT_EQ(checks->state().kind, "readyToInstall");
  EXPECT_NE(host->logText().find("Update check failed: Update feed returned an unexpected status"), std::string::npos);
  // An activation asks the feed again and fails with it.
  EXPECT_THROW(checks->requestActivation(true), std::runtime_error);
  EXPECT_FALSE(checks->installing());

  // The feed withdrew it: idle, and the pending version is gone from the state file.
  standin->scriptFeed(std::nullopt);
  standin->withdraw("2.0.0");
  checks->checkForUpdates({});
  EXPECT_EQ(checks->state().kind, "idle");
  EXPECT_FALSE(onDisk().pendingVersion);
  EXPECT_FALSE(onDisk().pendingReleaseChannel);
  try {
    checks->requestActivation(true);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No update is ready to install");
  }
}

TEST_F(UpdateCheckCycle, EveryFinishedCheckSaysItsOutcomeInTheLog) {
  struct Case {
    const char* offered;  // nullptr: the feed offers nothing newer
    const char* minimumLauncher;
    const char* kind;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, "1.0.0", "idle", "Update check done: no update offered"},
      {"2.0.0", "1.0.0", "readyToInstall", "Update check done: 2.0.0 ready to install"},
      {"3.0.0", "9.0.0", "launcherUpgradeRequired", "Update check done: 3.0.0 needs launcher 9.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    if (c.offered) {
      const fs::path zip = folder / "p.zip";
      packPayload({{"app/MurmurQuill.exe", "x"}}, zip, c.offered, "stable", "x64", signers.payload);
      UpdateFeedStandin::Release r;
      r.version = c.offered;
      r.minimumLauncherVersion = c.minimumLauncher;
      r.archive = readText(zip);
      standin->publish(r);
    }
    startChecks();
    ASSERT_TRUE(host->waitForKind(c.kind));
    EXPECT_TRUE(host->waitForLog(c.line)) << host->logText();
    checks->stop();
    EXPECT_EQ(host->logText().find("Update check failed"), std::string::npos) << host->logText();
  }
}

TEST_F(UpdateCheckCycle, ALauncherUpgradeIsAnnouncedWithTheSetupAddress) {
  const fs::path zip = folder / "p.zip";
  packPayload({{"app/MurmurQuill.exe", "x"}}, zip, "3.0.0", "stable", "x64", signers.payload);
  UpdateFeedStandin::Release r;
  r.version = "3.0.0";
  r.minimumLauncherVersion = "9.0.0";
  r.archive = readText(zip);
  standin->publish(r);
  host->ready = true;
  checks->start(*host);
  ASSERT_TRUE(host->waitForKind("launcherUpgradeRequired"));
  const auto event = host->eventsCopy().back()["params"];
  EXPECT_EQ(event["latestVersion"], "3.0.0");
  EXPECT_EQ(event["minimumLauncherVersion"], "9.0.0");
  EXPECT_EQ(event["installerUrl"], "https://downloads.murmurquill.com/windows-launcher-prod-x64/MurmurQuill-Setup.exe");
}

TEST_F(UpdateCheckCycle, ReadinessCleansOldVersionsWithoutACheck) {
  platform::ManualClock clock(platform::systemTimeMs());
  platform::ScopedClockOverride override(clock);
  fs::create_directories(root / "versions" / "0.9.0" / "app");
  startChecks();
  ASSERT_TRUE(host->waitForKind("idle"));
  const auto feeds = standin->feedRequests();
  host->ready = true;
  checks->notifyApplicationReady();
  // The clean-up publishes nothing: the folder's going is what is looked for.
  platform::becomesTrue([&] { return !fs::exists(root / "versions" / "0.9.0"); }, 20s, 10ms);
  EXPECT_FALSE(fs::exists(root / "versions" / "0.9.0"));
  EXPECT_EQ(standin->feedRequests(), feeds);
}

}  // namespace
}  // namespace murmurquill::launcher
