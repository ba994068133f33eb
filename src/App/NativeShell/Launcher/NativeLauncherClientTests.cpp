#include "App/NativeShell/Launcher/NativeLauncherClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <unistd.h>

#include "App/NativeShell/Launcher/LauncherIdentity.h"
#include "App/NativeShell/Launcher/LauncherPeerTestSupport.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "platform/core/Environment.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Utf.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::PeerAnswer;
using testing::ScriptedLauncher;
using namespace std::chrono_literals;

const std::string nonce = "0123456789abcdef0123456789abcdef";
// One run per test process, as test processes run side by side and a run's job is per name.
const std::string runId = "Local\\MurmurQuill.Runtime.00112233445566778899aabbccddeeff." + std::to_string(::getpid());

std::u16string wide(const std::string& s) { return platform::utf8ToUtf16(s).value_or(u""); }

// The UI thread as the test runs it: posted items wait until the test runs them.
class WaitingExecutor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  bool isCurrent() const override { return false; }
  // Runs posted items until `done` holds; false when it does not within the bound.
  template <typename Pred>
  bool runUntil(Pred done, std::chrono::seconds bound = 30s) {
    const auto deadline = platform::realSteadyNow() + bound;
    while (!done()) {
      std::unique_ptr<ISerialWorkItem> item;
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return !items_.empty(); })) return false;
        item = std::move(items_.front());
        items_.pop_front();
      }
      item->run();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<ISerialWorkItem>> items_;
};

struct States final : INativeLauncherObserver {
  void onLauncherStateChanged(const json& state) override { seen.push_back(state); }
  std::vector<json> seen;
};

struct Answer final : INativeLauncherCallback {
  explicit Answer(std::vector<NativeLauncherResult>& out) : out_(out) {}
  void onLauncherResult(NativeLauncherResult result) override { out_.push_back(result); }
  std::vector<NativeLauncherResult>& out_;
};

// The hand-off of the launcher `peer`, whose image is linked into `temp`/install.
LauncherEnvironment handOffFor(const ScriptedLauncher& peer, const platform::testing::TempFolder& temp) {
  LauncherEnvironment e;
  e.pipeName = wide(peer.pipeName());
  e.nonce = wide(nonce);
  e.runtimeJobName = wide(runId);
  e.launcherExecutable = temp / "install" / "MurmurQuill.exe";
  e.launcherProcessId = platform::currentProcessId();
  e.backendEnvironment = "production";
  e.launcherCreationTime = peer.created();
  return e;
}

class NativeLauncherClientTest : public ::testing::Test {
 protected:
  NativeLauncherClientTest() {
    // The launcher image the hand-off expects is this very program.
    fs::create_directories(temp / "install");
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), temp / "install" / "MurmurQuill.exe");
  }
  ~NativeLauncherClientTest() override {
    if (client) client->stop();
    ui.runUntil([] { return true; });
    client.reset();
  }

  LauncherEnvironment environment() const { return handOffFor(peer, temp); }
  void start() {
    client = NativeLauncherClient::create(ui, environment(), nullptr);
    connection = client->addObserver(states);
    client->start();
  }
  bool stateSeen(std::size_t n = 1) {
    return ui.runUntil([&] { return states->seen.size() >= n; });
  }

  platform::testing::TempFolder temp;
  ScriptedLauncher peer{nonce, runId};
  WaitingExecutor ui;
  std::shared_ptr<States> states = std::make_shared<States>();
  ObserverConnection connection;
  std::shared_ptr<NativeLauncherClient> client;
  std::vector<NativeLauncherResult> results;
};

TEST_F(NativeLauncherClientTest, InconsistentHandOffsAreRefused) {
  struct Case {
    std::string_view name;
    std::function<void(LauncherEnvironment&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"as handed over", [](LauncherEnvironment&) {}, true},
      {"empty creation time", [](LauncherEnvironment& e) { e.launcherCreationTime.clear(); }, true},
      {"upper-case nonce", [](LauncherEnvironment& e) { e.nonce = u"0123456789ABCDEF0123456789ABCDEF"; }, false},
      {"pipe of another process", [](LauncherEnvironment& e) { e.launcherProcessId += 1; }, false},
      {"process id 0", [](LauncherEnvironment& e) { e.launcherProcessId = 0; }, false},
      {"relative launcher", [](LauncherEnvironment& e) { e.launcherExecutable = "MurmurQuill.exe"; }, false},
      {"job outside the runtime prefix", [](LauncherEnvironment& e) { e.runtimeJobName = u"Local\\Other.1"; }, false},
      {"unknown environment", [](LauncherEnvironment& e) { e.backendEnvironment = "staging"; }, false},
      {"creation time with a letter", [](LauncherEnvironment& e) { e.launcherCreationTime = "12a"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = environment();
    c.change(e);
    if (c.valid) {
      EXPECT_NO_THROW(NativeLauncherClient::create(ui, e, nullptr));
    } else {
      try {
        NativeLauncherClient::create(ui, e, nullptr);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Invalid native Launcher connection");
      }
    }
  }
}

TEST_F(NativeLauncherClientTest, HandshakeThenStatesAndOneReadinessReportWithTheNonce) {
  start();
  ASSERT_TRUE(stateSeen());
  EXPECT_EQ(states->seen[0].value("kind", ""), "idle");
  const auto first = peer.requests().front();
  EXPECT_EQ(first.value("method", ""), "launcher.initialize");
  EXPECT_EQ(first["params"].value("nonce", ""), nonce);
  EXPECT_EQ(first["params"]["supportedProtocolVersions"], json::array({3}));
  client->notifyApplicationReady();
  ASSERT_TRUE(peer.waitFor("launcher.applicationReady", 1));
  ASSERT_TRUE(stateSeen(states->seen.size() + 2)) << "the client kept polling";
  EXPECT_EQ(peer.count("launcher.applicationReady"), 1u);
  EXPECT_EQ(peer.count("launcher.initialize"), 1u);
  for (const auto& r : peer.requests()) {
    if (r.value("method", "") == "launcher.applicationReady") {
      EXPECT_EQ(r["params"].value("nonce", ""), nonce);
    }
  }
}

TEST_F(NativeLauncherClientTest, RequestAnswersFollowTheLauncher) {
  struct Case {
    std::string_view name;
    PeerAnswer answer;
    NativeLauncherResult result;
  };
  const Case cases[] = {
      {"accepted", PeerAnswer::accept, NativeLauncherResult::accepted},
      {"an event line first is skipped", PeerAnswer::eventFirst, NativeLauncherResult::accepted},
      {"accepted false", PeerAnswer::notAccepted, NativeLauncherResult::rejected},
      {"ok false", PeerAnswer::refuse, NativeLauncherResult::rejected},
      {"malformed answer after the write", PeerAnswer::malformed, NativeLauncherResult::uncertain},
      {"launcher vanishes after the write", PeerAnswer::vanish, NativeLauncherResult::uncertain},
  };
  start();
  ASSERT_TRUE(stateSeen());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.script("launcher.activateUpdate", c.answer);
    results.clear();
    client->activateUpdate(std::make_unique<Answer>(results), true);
    ASSERT_TRUE(ui.runUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<NativeLauncherResult>{c.result});
  }
  const auto requests = peer.requests();
  const auto activation = std::find_if(requests.begin(), requests.end(), [](const json& r) {
    return r.value("method", "") == "launcher.activateUpdate";
  });
  ASSERT_NE(activation, requests.end());
  EXPECT_EQ((*activation)["params"], (json{{"relaunch", true}}));
}

TEST_F(NativeLauncherClientTest, ExitIntentCarriesTheRunAndFailuresAreUnavailable) {
  start();
  ASSERT_TRUE(stateSeen());
  client->setExitIntent(std::make_unique<Answer>(results));
  ASSERT_TRUE(ui.runUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results.front(), NativeLauncherResult::accepted);
  for (const auto& r : peer.requests()) {
    if (r.value("method", "") == "launcher.setExitIntent") {
      EXPECT_EQ(r["params"].value("runId", ""), runId);
    }
  }
  peer.script("launcher.getState", PeerAnswer::refuse);
  const auto seen = states->seen.size();
  ASSERT_TRUE(ui.runUntil([&] {
    return states->seen.size() > seen && states->seen.back() == json{{"kind", "unavailable"}};
  }));
}

TEST_F(NativeLauncherClientTest, AChannelAndAHealthReportReachTheLauncher) {
  EXPECT_THROW(NativeLauncherClient::create(ui, environment(), nullptr)->setUpdateChannel("nightly"),
               std::invalid_argument);
  start();
  client->setUpdateChannel("beta");
  client->reportRuntimeFailure();
  ASSERT_TRUE(peer.waitFor("launcher.setUpdateChannel", 1));
  ASSERT_TRUE(peer.waitFor("launcher.runtimeHealthChanged", 1));
  for (const auto& r : peer.requests()) {
    if (r.value("method", "") == "launcher.setUpdateChannel") {
      EXPECT_EQ(r["params"].value("channel", ""), "beta");
    }
    if (r.value("method", "") == "launcher.runtimeHealthChanged") {
      EXPECT_EQ(r["params"].value("runId", ""), runId);
    }
  }
}

// The system refuses the link's worker at the start: the start returns, the shell hears the
// launcher is unavailable and an update activation is answered at once; the next report starts
// the worker, so the readiness and the update check that follows it still reach the launcher.
TEST_F(NativeLauncherClientTest, ARefusedWorkerStartIsTakenUpByTheNextReport) {
  client = NativeLauncherClient::create(ui, environment(), nullptr);
  connection = client->addObserver(states);
  {
    platform::ThreadStartRefusals refuseWorkers;
    refuseWorkers.role = platform::ThreadRole::worker;
    platform::ScopedThreadStartRefusals refusals(refuseWorkers);
    EXPECT_NO_THROW(client->start());
    ASSERT_TRUE(stateSeen());
    EXPECT_EQ(states->seen.back(), (json{{"kind", "unavailable"}}));
    client->activateUpdate(std::make_unique<Answer>(results), true);
    ASSERT_TRUE(ui.runUntil([&] { return !results.empty(); })) << "the activation waits for no worker";
    EXPECT_EQ(results, std::vector<NativeLauncherResult>{NativeLauncherResult::rejected});
    EXPECT_GT(platform::threadStartCounts().refused, 1u) << "the activation tried the start again";
  }
  EXPECT_TRUE(peer.requests().empty()) << "nothing reached the launcher while no worker ran";
  client->notifyApplicationReady();
  ASSERT_TRUE(peer.waitFor("launcher.applicationReady", 1));
  EXPECT_TRUE(peer.waitFor("launcher.checkForUpdates", 1)) << "the update check follows the readiness";
  EXPECT_EQ(peer.count("launcher.activateUpdate"), 0u) << "the answered activation is not sent later";
}

TEST_F(NativeLauncherClientTest, QueueLimitAndStop) {
  client = NativeLauncherClient::create(ui, environment(), nullptr);  // not started: requests wait
  for (int i = 0; i < 64; ++i) client->activateUpdate(std::make_unique<Answer>(results), false);
  client->activateUpdate(std::make_unique<Answer>(results), false);
  ASSERT_TRUE(ui.runUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<NativeLauncherResult>{NativeLauncherResult::rejected});
  client->stop();
  client->setExitIntent(std::make_unique<Answer>(results));
  client->start();
  EXPECT_FALSE(ui.runUntil([&] { return results.size() > 1; }, 2s)) << "nothing is answered after stop";
}

TEST_F(NativeLauncherClientTest, AnotherLauncherImageIsNotTalkedTo) {
  auto e = environment();
  fs::remove(temp / "install" / "MurmurQuill.exe");
  std::ofstream(temp / "install" / "MurmurQuill.exe") << "not the launcher";
  client = NativeLauncherClient::create(ui, e, nullptr);
  connection = client->addObserver(states);
  client->start();
  ASSERT_TRUE(stateSeen());
  EXPECT_EQ(states->seen[0], (json{{"kind", "unavailable"}}));
  EXPECT_EQ(peer.count("launcher.initialize"), 0u);
}

// Only a process the launcher put in the run's job talks to it; the job is looked at once.
TEST(NativeLauncherClientRunJob, OnlyAMemberOfTheRunsJobConnects) {
  struct Case {
    std::string_view name;
    testing::RunJob job;
    bool connects;
  };
  const Case cases[] = {
      {"member of the run's job", testing::RunJob::member, true},
      {"the run's job is missing", testing::RunJob::absent, false},
      {"outside the run's job", testing::RunJob::notMember, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempFolder temp;
    fs::create_directories(temp / "install");
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), temp / "install" / "MurmurQuill.exe");
    ScriptedLauncher peer{nonce, runId, c.job};
    auto sink = std::make_shared<testing::CollectedDiagnosticLines>();
    recordingDiagnosticSink.store(sink);
    WaitingExecutor ui;
    auto states = std::make_shared<States>();
    LauncherEnvironment e = handOffFor(peer, temp);
    auto client = NativeLauncherClient::create(ui, e, nullptr);
    auto connection = client->addObserver(states);
    client->start();
    EXPECT_TRUE(ui.runUntil([&] { return !states->seen.empty(); }));
    client->stop();
    ui.runUntil([] { return true; });
    client.reset();
    recordingDiagnosticSink.store(nullptr);
    ASSERT_FALSE(states->seen.empty());
    EXPECT_EQ(states->seen[0].value("kind", ""), c.connects ? "idle" : "unavailable");
    EXPECT_EQ(peer.count("launcher.initialize"), c.connects ? 1u : 0u);
    EXPECT_EQ(sink->contains("reason=Native App runtime group mismatch"), !c.connects);
  }
}

// Adoption: the hand-off's launcher is gone, so the client starts the installation's launcher (the
// test peer program, signed at run time) to adopt this process and then talks to it.
struct AdoptionRig {
  AdoptionRig() {
    platform::crypto::configureSigningRoots(authority.rootPem());
    fs::create_directories(temp / "install");
    fs::create_directories(temp / "state");
    const auto ours = authority.issue({codeSigning, identity});
    signedCopy(MQ_ADOPTION_PEER_PATH, launcherPath(), ours);
    signedCopy(MQ_ADOPTION_PEER_PATH, temp / "host", ours);
    recordingDiagnosticSink.store(sink);
  }
  ~AdoptionRig() {
    if (client) client->stop();
    ui.runUntil([] { return true; });
    client.reset();
    recordingDiagnosticSink.store(nullptr);
    platform::crypto::clearSigningRoots();
  }

  static void signedCopy(const fs::path& from, const fs::path& to,
                         const platform::crypto::test_signing::SigningIdentity& who) {
    platform::crypto::test_signing::writeSigned(to, platform::crypto::test_signing::readTestFile(from), who);
    fs::permissions(to, fs::perms::owner_all);
  }
  fs::path launcherPath() const { return temp / "install" / "MurmurQuill.exe"; }
  fs::path environmentFile() const { return temp / "install" / "adoption-environment"; }

  // A hand-off whose launcher id now belongs to this process, which was created at another time.
  LauncherEnvironment replacedLauncher() const {
    LauncherEnvironment e;
    e.launcherProcessId = platform::currentProcessId();
    e.nonce = wide(nonce);
    e.pipeName = wide("\\\\.\\pipe\\MurmurQuill.Launcher." + std::to_string(e.launcherProcessId) + "." + nonce);
    e.runtimeJobName = wide(runId);
    e.launcherExecutable = launcherPath();
    e.backendEnvironment = "production";
    e.launcherCreationTime = "1";
    return e;
  }
  void start(LauncherEnvironment e) {
    client = NativeLauncherClient::create(ui, std::move(e), recovery, temp / "host");
    connection = client->addObserver(states);
    client->start();
  }
  bool sawKind(const std::string& kind, std::size_t from = 0) {
    return ui.runUntil([&] {
      for (std::size_t i = from; i < states->seen.size(); ++i) {
        if (states->seen[i].value("kind", "") == kind) return true;
      }
      return false;
    });
  }
  bool sawReason(const std::string& reason) {
    return ui.runUntil([&] { return sink->contains("reason=" + reason); });
  }
  std::vector<std::string> adoptionEnvironment() const {
    std::ifstream in(environmentFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::string valueIn(const std::vector<std::string>& block, const std::string& name) {
    for (const auto& entry : block) {
      if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    }
    return "<missing>";
  }

  const std::string codeSigning{platform::crypto::codeSigningUsage};
  const std::string identity = "1.3.6.1.4.1.311.97.42.1";
  platform::testing::TempFolder temp;
  platform::crypto::test_signing::TestSigningAuthority authority;
  // The run's job, kept open by the test as the launcher that created it would.
  std::optional<platform::process::JobObject> job = [] {
    auto j = platform::process::JobObject::create(wide(runId));
    if (j) j->assign(platform::currentProcessId());
    return j;
  }();
  ThreadSerialExecutor recordExecutor;
  std::shared_ptr<NativeApplicationRecovery> recovery =
      NativeApplicationRecovery::create(recordExecutor, temp / "state" / "main-recovery.json", runId, false);
  std::shared_ptr<testing::CollectedDiagnosticLines> sink = std::make_shared<testing::CollectedDiagnosticLines>();
  WaitingExecutor ui;
  std::shared_ptr<States> states = std::make_shared<States>();
  ObserverConnection connection;
  std::shared_ptr<NativeLauncherClient> client;
};

class LauncherAdoptionTest : public ::testing::Test, public AdoptionRig {};

TEST_F(LauncherAdoptionTest, ReplacedLauncherIsAdoptedWithTheApplicationsEnvironmentAndANewNonce) {
  platform::ScopedEnvironmentVariable inherited("MURMURQUILL_ADOPT_PID", "999999");
  platform::ScopedEnvironmentVariable own("MQ_ADOPTION_MARKER", "kept=as is");
  start(replacedLauncher());
  ASSERT_TRUE(sawKind("idle"));
  EXPECT_TRUE(sink->contains("result=adopted"));
  EXPECT_FALSE(sink->contains("reason=Launcher image mismatch"));

  const auto block = adoptionEnvironment();
  EXPECT_EQ(valueIn(block, "MURMURQUILL_ADOPT_PID"), std::to_string(platform::currentProcessId()));
  EXPECT_EQ(valueIn(block, "MURMURQUILL_ADOPT_CREATED"), std::to_string(*platform::processCreationFileTime()));
  EXPECT_EQ(valueIn(block, "MURMURQUILL_RUNTIME_JOB"), runId);
  EXPECT_EQ(valueIn(block, "MQ_ADOPTION_MARKER"), "kept=as is");
  const std::string newNonce = valueIn(block, "MURMURQUILL_ADOPT_NONCE");
  EXPECT_EQ(newNonce.size(), 32u);
  EXPECT_EQ(newNonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(newNonce, nonce);
  EXPECT_TRUE(std::is_sorted(block.begin(), block.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find('=', 1)) < b.substr(0, b.find('=', 1));
  }));
  std::size_t adoptPids = 0;
  for (const auto& entry : block) adoptPids += entry.starts_with("MURMURQUILL_ADOPT_PID=");
  EXPECT_EQ(adoptPids, 1u);
}

TEST_F(LauncherAdoptionTest, EndedLauncherIsReplacedAtTheNextCycle) {
  // The first launcher is a copy of the peer serving the hand-off's nonce.
  auto first =
      platform::process::ChildProcess::start({launcherPath(),
                                              {},
                                              {{"MURMURQUILL_ADOPT_NONCE", nonce},
                                               {"MURMURQUILL_RUNTIME_JOB", runId},
                                               {"MURMURQUILL_ADOPT_PID", std::to_string(platform::currentProcessId())}},
                                              {},
                                              true});
  ASSERT_TRUE(first);
  const auto firstPid = first->id();
  // Another process's file: no event to wait on.
  platform::becomesTrue([&] { return fs::exists(environmentFile()); }, 30s, 10ms);
  ASSERT_TRUE(fs::exists(environmentFile()));
  fs::remove(environmentFile());
  LauncherEnvironment e = replacedLauncher();
  e.launcherProcessId = firstPid;
  e.pipeName = wide("\\\\.\\pipe\\MurmurQuill.Launcher." + std::to_string(firstPid) + "." + nonce);
  e.launcherCreationTime = std::to_string(*platform::processCreationFileTime(firstPid));
  start(e);
  ASSERT_TRUE(sawKind("idle"));
  EXPECT_FALSE(sink->contains("result=adopted"));
  first->kill();
  const std::size_t before = states->seen.size();
  ASSERT_TRUE(sawKind("unavailable", before));
  ASSERT_TRUE(sawKind("idle", before));
  EXPECT_TRUE(sink->contains("result=adopted"));
  EXPECT_EQ(valueIn(adoptionEnvironment(), "MURMURQUILL_ADOPT_PID"), std::to_string(platform::currentProcessId()));
}

TEST_F(LauncherAdoptionTest, BudgetExitIntentAndSignaturesStopAdoption) {
  struct Case {
    std::string name;
    std::function<void(AdoptionRig&)> arrange;
    std::string reason;
  };
  const Case cases[] = {
      {"three attempts within ten minutes",
       [](AdoptionRig& t) {
         for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.recovery->reserveAdoptionAttempt({}));
       },
       "Launcher adoption budget unavailable"},
      {"the recorded exit intent", [](AdoptionRig& t) { t.recovery->recordExitIntent(); },
       "Launcher adoption budget unavailable"},
      {"an unsigned launcher",
       [](AdoptionRig& t) {
         platform::crypto::test_signing::writeTestFile(
             t.launcherPath(), platform::crypto::test_signing::readTestFile(MQ_ADOPTION_PEER_PATH));
       },
       "signature_trust"},
      {"a launcher of another signer",
       [](AdoptionRig& t) { signedCopy(MQ_ADOPTION_PEER_PATH, t.launcherPath(), t.authority.issue({t.codeSigning})); },
       "The artifact signer does not match Murmur Quill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdoptionRig t;
    c.arrange(t);
    t.start(t.replacedLauncher());
    EXPECT_TRUE(t.sawReason(c.reason));
    EXPECT_FALSE(fs::exists(t.environmentFile()));
    EXPECT_FALSE(t.sink->contains("result=adopted"));
  }
}

TEST_F(LauncherAdoptionTest, AnnouncedExitCancelsAdoption) {
  LauncherEnvironment e = replacedLauncher();
  client = NativeLauncherClient::create(ui, e, recovery, temp / "host");
  client->setExitIntent(nullptr);
  connection = client->addObserver(states);
  client->start();
  EXPECT_TRUE(sawReason("Launcher adoption cancelled"));
  EXPECT_FALSE(fs::exists(environmentFile()));
}

TEST_F(LauncherAdoptionTest, WithoutARecoveryRecordThereIsNoAdoption) {
  recovery.reset();
  start(replacedLauncher());
  EXPECT_TRUE(sawReason("Launcher adoption persistence unavailable"));
  EXPECT_FALSE(fs::exists(environmentFile()));
}

TEST_F(LauncherAdoptionTest, MissingLauncherWithoutACreationTimeIsNeverAdopted) {
  auto gone = platform::process::ChildProcess::start({"/bin/true", {}, {}, {}, false});
  ASSERT_TRUE(gone);
  const auto pid = gone->id();
  gone->waitFor(std::chrono::seconds(30));
  gone.reset();
  LauncherEnvironment e = replacedLauncher();
  e.launcherProcessId = pid;
  e.pipeName = wide("\\\\.\\pipe\\MurmurQuill.Launcher." + std::to_string(pid) + "." + nonce);
  e.launcherCreationTime.clear();
  start(e);
  EXPECT_TRUE(sawReason("Launcher process identity unavailable"));
  EXPECT_FALSE(fs::exists(environmentFile()));
}

}  // namespace
}  // namespace murmurquill
