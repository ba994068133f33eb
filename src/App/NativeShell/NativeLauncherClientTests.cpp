/*
 * Runs a NativeLauncherClient against a scripted launcher that answers under the test program's
 * own process id and executable, and checks what each side gets to see. Requests travel to the
 * peer, which records them and answers as scripted; states and results come back as items posted
 * to the executor that stands in for the UI thread. Those items wait until a test calls runUntil,
 * so observers and callbacks run on the test's thread and their vectors need no lock. What the
 * peer received is checked through waitFor, count and requests, which need no posted item to run.
 */
#include "App/NativeShell/NativeLauncherClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <unistd.h>

#include "App/NativeShell/LauncherPeerTestSupport.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Utf.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::PeerAnswer;
using testing::ScriptedLauncher;
using namespace std::chrono_literals;

// Thirty-two lower-case hex digits; the same digits in upper case are refused as a hand-off.
const std::string nonce = "0123456789abcdef0123456789abcdef";
// One run per test process, as test processes run side by side and a run's job is per name.
const std::string runId = "Local\\MurmurQuill.Runtime.00112233445566778899aabbccddeeff." + std::to_string(::getpid());

std::u16string wide(const std::string& s) { return platform::utf8ToUtf16(s).value_or(u""); }

// The UI thread as the test runs it: posted items wait until the test runs them.
class WaitingExecutor final : public ISerialExecutor {
 public:
  // Called from the client's side while the test may be waiting in runUntil. The lock is released
  // before the notification, so the woken thread does not run straight into a held mutex.
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  // False even while runUntil is running an item, so code that asks is told to post rather than to
  // run its work in place.
  bool isCurrent() const override { return false; }
  // Runs posted items until `done` holds; false when it does not within the bound.
  template <typename Pred>
  bool runUntil(Pred done, std::chrono::seconds bound = 30s) {
    // One deadline for the whole call, not a fresh bound per item. `done` is looked at first, so a
    // condition that already holds returns true without running anything.
    const auto deadline = platform::realSteadyNow() + bound;
    while (!done()) {
      std::unique_ptr<ISerialWorkItem> item;
      {
        std::unique_lock lock(mutex_);
        // Gives up only when the queue is still empty at the deadline; an item already queued is
        // taken even then.
        if (!changed_.wait_until(lock, deadline, [&] { return !items_.empty(); })) return false;
        item = std::move(items_.front());
        items_.pop_front();
      }
      // Run outside the lock: an item may post another one, and post takes the same non-recursive
      // mutex.
      item->run();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<ISerialWorkItem>> items_;
};

// Keeps the states in order of arrival, so tests can tell a new one by the growing size.
struct States final : INativeLauncherObserver {
  void onLauncherStateChanged(const json& state) override { seen.push_back(state); }
  std::vector<json> seen;
};

// Writes into a vector the test owns, which must outlive any call of this callback.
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
  // The peer answers from within this process, so the launcher's process id is the test's own.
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
    // Links to the program's resolved path rather than to the /proc entry, whose target depends on
    // which process reads it.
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
    // Observed before the start, so that the first state cannot be missed.
    connection = client->addObserver(states);
    client->start();
  }
  // `n` counts all states since the start, not new ones; to wait for further states, add to the
  // current size.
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
  // Each case spoils one field of a valid hand-off. Adding 1 to the process id, for instance,
  // leaves the pipe name as the peer made it, so the two no longer agree. A creation time may be
  // empty, but "12a" is refused.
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
    // A fresh copy per case, so that one case's change does not carry into the next.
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
  // The front of the list: the handshake must precede every other request.
  const auto first = peer.requests().front();
  EXPECT_EQ(first.value("method", ""), "launcher.initialize");
  EXPECT_EQ(first["params"].value("nonce", ""), nonce);
  EXPECT_EQ(first["params"]["supportedProtocolVersions"], json::array({3}));
  client->notifyApplicationReady();
  ASSERT_TRUE(peer.waitFor("launcher.applicationReady", 1));
  // Two more states show that polling went on after the report; only then do the counts of 1 below
  // prove that neither the handshake nor the report is repeated.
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
  // A clear no is rejected. Once the request has been written and no usable answer follows, the
  // launcher may or may not have acted on it, so the result is uncertain.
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
    // Without this the previous case's result would end the wait below at once.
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
  // Refused polls turn into the unavailable state. States from before the refusal may still be
  // queued, so this waits for a later one that is unavailable instead of checking the next to
  // arrive.
  ASSERT_TRUE(ui.runUntil([&] {
    return states->seen.size() > seen && states->seen.back() == json{{"kind", "unavailable"}};
  }));
}

TEST_F(NativeLauncherClientTest, AChannelAndAHealthReportReachTheLauncher) {
  // This client is never started, so the exception comes from the call itself, not from an answer
  // of the launcher.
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

TEST_F(NativeLauncherClientTest, QueueLimitAndStop) {
  client = NativeLauncherClient::create(ui, environment(), nullptr);  // not started: requests wait
  // Sixty-four requests fill the queue and stay unanswered; the 65th is the one turned down, which
  // is why exactly one result is expected.
  for (int i = 0; i < 64; ++i) client->activateUpdate(std::make_unique<Answer>(results), false);
  client->activateUpdate(std::make_unique<Answer>(results), false);
  ASSERT_TRUE(ui.runUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<NativeLauncherResult>{NativeLauncherResult::rejected});
  client->stop();
  client->setExitIntent(std::make_unique<Answer>(results));
  client->start();
  // A passing run waits out the whole bound, hence 2 seconds instead of the default 30.
  EXPECT_FALSE(ui.runUntil([&] { return results.size() > 1; }, 2s)) << "nothing is answered after stop";
}

TEST_F(NativeLauncherClientTest, AnotherLauncherImageIsNotTalkedTo) {
  auto e = environment();
  // The link must go first: opening it for writing would follow it to the test program itself.
  fs::remove(temp / "install" / "MurmurQuill.exe");
  std::ofstream(temp / "install" / "MurmurQuill.exe") << "not the launcher";
  client = NativeLauncherClient::create(ui, e, nullptr);
  connection = client->addObserver(states);
  client->start();
  ASSERT_TRUE(stateSeen());
  EXPECT_EQ(states->seen[0], (json{{"kind", "unavailable"}}));
  // The handshake carries the nonce, so a launcher with the wrong image must not even receive
  // that.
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
    // Set before the client exists and taken back after it is gone, so the sink covers its whole
    // life and later tests do not write to it.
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
    // Asserted only after the sink is taken back, since a failed ASSERT leaves the test at once;
    // the wait above uses EXPECT for the same reason.
    ASSERT_FALSE(states->seen.empty());
    EXPECT_EQ(states->seen[0].value("kind", ""), c.connects ? "idle" : "unavailable");
    EXPECT_EQ(peer.count("launcher.initialize"), c.connects ? 1u : 0u);
    // Both refusals, a missing job and a job without this process, give the same reason, and a
    // successful connection must not log it.
    EXPECT_EQ(sink->contains("reason=Native App runtime group mismatch"), !c.connects);
  }
}

}  // namespace
}  // namespace murmurquill
