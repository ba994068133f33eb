/*
 * Drives a crash client through its whole life: start on a temporary database folder, capture,
 * send through a scripted transport, cache and close. Events go in through capture(), and the
 * tests read back what the transport recorded and which envelope files are left. Sending happens
 * on another thread, so most tests wait for the request, then flush, and only then look at the
 * cache. One process takes a single client at a time, so a test closes its client before it starts
 * another. The fatal-signal test needs a second process, because the crash ends whichever process
 * raises it.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/crash/CrashClient.h"
#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/Envelope.h"
#include "platform/crash/EnvelopeCache.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform::crash {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* testDsn = "https://0123456789abcdef0123456789abcdef@ingest.example.test/42";

class CrashClientTest : public ::testing::Test {
 protected:
  // Fatal signal handling is off here, so the test process itself is not set up for crashes; the
  // child that crashes on purpose turns it on again.
  CrashOptions options(std::shared_ptr<ICrashTransport> transport) {
    CrashOptions o;
    o.dsn = testDsn;
    o.databasePath = database_.path() / "db";
    o.release = "1.2.3";
    o.transport = std::move(transport);
    o.handleFatalSignals = false;
    return o;
  }
  // Must name the same folder the client derives from databasePath in options(): its "cache"
  // subfolder. Only files ending in .envelope count.
  std::vector<fs::path> cached() const { return testing::filesIn(database_.path() / "db" / "cache", ".envelope"); }
  // For requests whose body is known to be an envelope: the parse result is used without a check.
  static json payloadOf(const EnvelopeRequest& r) { return json::parse(parseEnvelope(r.body)->payload); }

  // Each test gets a new fixture and so a folder of its own. Tests that loop over cases share it
  // between cases and clear "db" themselves.
  testing::TempFolder database_;
};

TEST_F(CrashClientTest, CapturedEventIsSentWithScopeToTheEnvelopeEndpoint) {
  auto transport = std::make_shared<testing::RecordingTransport>();
  std::unique_ptr<CrashClient> client;
  ASSERT_EQ(CrashClient::start(options(transport), client), startResult::ok);
  client->setTag("process_role", "native_app");
  client->setExtra("app_run_id", "job");
  auto event = CrashEvent::create();
  event.setLevel("warning");
  // The addresses go in innermost first, with 0x1000 as the crashing frame; 7 is the thread id,
  // and the missing value leaves "value" out of the JSON.
  event.addException({"Boom", std::nullopt, "test.mechanism", true, 7, {0x1000, 0x2000, 0x3000}});
  const std::string id = client->capture(event);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(transport->waitForRequests(1));
  // The request is recorded before the client has acted on the answer. Without the flush, the
  // check for an empty cache below could run while the file is still there.
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  const auto request = transport->requests().at(0);
  // Both parts come from testDsn: its path, 42, becomes /api/42/envelope/, and its user part
  // becomes the key in the auth header.
  EXPECT_EQ(request.url, "https://ingest.example.test/api/42/envelope/");
  EXPECT_NE(request.authHeader.find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
  const auto envelope = parseEnvelope(request.body);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->eventId, id);
  const json p = json::parse(envelope->payload);
  EXPECT_EQ(p["release"], "1.2.3");
  // options() sets no environment, so this is the client's default.
  EXPECT_EQ(p["environment"], "production");
  EXPECT_EQ(p["tags"]["process_role"], "native_app");
  EXPECT_EQ(p["extra"]["app_run_id"], "job");
  const json& frames = p["exception"]["values"][0]["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]["instruction_addr"], "0x3000") << "outermost first";
  EXPECT_EQ(frames[2]["instruction_addr"], "0x1000");
  EXPECT_TRUE(cached().empty()) << "a delivered envelope leaves the cache";
}

// Crash reports hold what the process had in memory: their folders are the user's alone, also
// when an earlier version left them open to others.
// Sends each envelope and notes the thread that sent it.
class ThreadNotingTransport final : public ICrashTransport {
 public:
  // Runs on the client's thread while the test waits in senderOf(), hence the lock. The answer 200
  // makes the envelope count as delivered, so it leaves the cache.
  int send(const EnvelopeRequest&) override {
    std::lock_guard lock(mutex_);
    senders_.push_back(platform::currentThreadId());
    changed_.notify_all();
    return 200;
  }
  // The thread of the `n`th send, once it came; 0 when the bound passed first.
  std::uint32_t senderOf(std::size_t n) {
    std::unique_lock lock(mutex_);
    // `n` counts from zero: senderOf(1) needs two entries. The predicate also covers a send that
    // came before the wait began, whose notification would otherwise be missed.
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return senders_.size() > n; })) return 0;
    return senders_[n];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> senders_;
};

// Real time bounds it only as a safety net.
bool threadEnds(std::uint32_t tid) { return platform::threadHasEnded(tid, std::chrono::seconds(10)); }

// Crashes are rare and the client lives all day: between reports it holds no thread, and a
// report captured after the rest still goes out.
TEST_F(CrashClientTest, AtRestTheClientHoldsNoThreadAndALaterReportIsStillSent) {
  auto transport = std::make_shared<ThreadNotingTransport>();
  std::unique_ptr<CrashClient> client;
  ASSERT_EQ(CrashClient::start(options(transport), client), startResult::ok);
  ASSERT_FALSE(client->capture(CrashEvent::create()).empty());
  const auto first = transport->senderOf(0);
  ASSERT_NE(first, 0u) << "the first report was never sent";
  // With this thread gone, the second capture below can only go out if the client starts a worker
  // again.
  EXPECT_TRUE(threadEnds(first)) << "the worker stayed after the last report went out";

  ASSERT_FALSE(client->capture(CrashEvent::create()).empty());
  const auto second = transport->senderOf(1);
  ASSERT_NE(second, 0u) << "the report after the rest was never sent";
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  EXPECT_TRUE(cached().empty()) << "both reports left the cache";
  // The second worker may still be running or already at rest here; in both cases it must be gone
  // after the close.
  client.reset();
  EXPECT_TRUE(threadEnds(second)) << "closing left the worker";
}

TEST_F(CrashClientTest, TheReportFoldersAreMadePrivate) {
  const fs::path db = database_.path() / "db";
  fs::create_directories(db / "cache");
  // This is mode 0755, open to group and others. Starting the client must narrow the existing
  // folder to 0700, not just create new ones that way.
  fs::permissions(db, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec);
  auto transport = std::make_shared<testing::RecordingTransport>();
  std::unique_ptr<CrashClient> client;
  ASSERT_EQ(CrashClient::start(options(transport), client), startResult::ok);
  for (const fs::path& folder : {db, db / "cache"}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  // The client is closed before its folder is deleted, so the folders that appear next are the
  // work of EnvelopeCache::store() alone.
  client.reset();
  // A cache folder made afresh by a store is private as well.
  fs::remove_all(db);
  EnvelopeCache cache(db / "cache", {});
  ASSERT_TRUE(cache.store(1000, "a", "one"));
  EXPECT_EQ(fs::status(db / "cache").permissions(), fs::perms::owner_all);
}

TEST_F(CrashClientTest, AnswersDecideWhetherTheEnvelopeStaysForTheNextStart) {
  // `status` is the transport's scripted answer, where 0 stands for no answer at all. `sent` tells
  // whether the transport is reached, `keptInCache` whether the file outlives the flush.
  struct Case {
    std::string_view name;
    int status;
    bool gateOpen;
    bool sent;
    bool keptInCache;
  };
  // A 400 is as final as a 200: the envelope is dropped. 429, 503 and no answer keep it for a
  // later start. A closed gate drops it too, though nothing was sent.
  const Case cases[] = {
      {"accepted", 200, true, true, false},
      {"refused by the service", 400, true, true, false},
      {"consent off: refused without sending", 200, false, false, false},
      {"rate limited", 429, true, true, true},
      {"server error", 503, true, true, true},
      {"no answer", 0, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An envelope kept by one case would be sent when the next client starts: after "rate
    // limited", the "server error" case would see two requests instead of one.
    fs::remove_all(database_.path() / "db");
    auto transport = std::make_shared<testing::RecordingTransport>(std::deque<int>{c.status});
    auto o = options(transport);
    const bool gateOpen = c.gateOpen;
    // Declared before the client, so it is destroyed after it; the gate holds a reference to it.
    // Atomic because the gate may be asked on another thread than the test's.
    std::atomic<int> gateAsked{0};
    o.sendGate = [&gateAsked, gateOpen] {
      ++gateAsked;
      return gateOpen;
    };
    std::unique_ptr<CrashClient> client;
    ASSERT_EQ(CrashClient::start(std::move(o), client), startResult::ok);
    ASSERT_FALSE(client->capture(CrashEvent::create()).empty());
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
    // One question and at most one request per envelope, also after 429 or 503: the flush must
    // come back without a second try in the same run.
    EXPECT_EQ(gateAsked.load(), 1);
    EXPECT_EQ(transport->requests().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(cached().size(), c.keptInCache ? 1u : 0u);
    client.reset();
  }
}

TEST_F(CrashClientTest, EnvelopesCachedByAnEarlierRunAreSentAtStartOldestFirst) {
  {
    // Plays the earlier run by writing straight to the folder the client will use. The block ends
    // the cache's life before the client starts.
    EnvelopeCache cache(database_.path() / "db" / "cache", {});
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Milliseconds since 1970, one second apart. The ids sort the other way round, "newer" before
    // "older", so an order by id would fail the checks below.
    cache.store(now - 2000, "older", serializeEnvelope("older", "{}"));
    cache.store(now - 1000, "newer", serializeEnvelope("newer", "{}"));
  }
  auto transport = std::make_shared<testing::RecordingTransport>();
  std::unique_ptr<CrashClient> client;
  ASSERT_EQ(CrashClient::start(options(transport), client), startResult::ok);
  // Nothing is captured in this test: the start alone must send what the cache holds.
  ASSERT_TRUE(transport->waitForRequests(2));
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  EXPECT_EQ(parseEnvelope(transport->requests()[0].body)->eventId, "older");
  EXPECT_EQ(parseEnvelope(transport->requests()[1].body)->eventId, "newer");
  EXPECT_TRUE(cached().empty());
}

TEST_F(CrashClientTest, BeforeSendHookCanRewriteOrDropEvents) {
  auto transport = std::make_shared<testing::RecordingTransport>();
  auto o = options(transport);
  // Gets its own copy of the event. Returning nothing drops the event; otherwise the returned copy
  // is what gets sent, so the erased "message" never reaches the transport.
  o.beforeSend = [](CrashEvent e) -> std::optional<CrashEvent> {
    if (e.json().contains("drop")) return std::nullopt;
    e.json().erase("message");
    return e;
  };
  std::unique_ptr<CrashClient> client;
  ASSERT_EQ(CrashClient::start(std::move(o), client), startResult::ok);
  auto dropped = CrashEvent::create();
  dropped.json()["drop"] = true;
  // An empty id is how the caller learns that the event was dropped.
  EXPECT_TRUE(client->capture(dropped).empty());
  auto kept = CrashEvent::create();
  kept.json()["message"] = "secret";
  EXPECT_FALSE(captureEvent(kept).empty()) << "the process-wide capture reaches the running client";
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  // A single request shows that the dropped event did not go out late either.
  ASSERT_EQ(transport->requests().size(), 1u);
  EXPECT_FALSE(payloadOf(transport->requests()[0]).contains("message"));
}

TEST_F(CrashClientTest, OneClientPerProcessAndNoneAfterClose) {
  auto transport = std::make_shared<testing::RecordingTransport>();
  std::unique_ptr<CrashClient> first;
  ASSERT_EQ(CrashClient::start(options(transport), first), startResult::ok);
  std::unique_ptr<CrashClient> second;
  // The refused start must also leave `second` null, so the caller holds no half-started client.
  EXPECT_EQ(CrashClient::start(options(transport), second), startResult::alreadyRunning);
  EXPECT_EQ(second, nullptr);
  first.reset();
  EXPECT_TRUE(captureEvent(CrashEvent::create()).empty()) << "no client runs";
  auto bad = options(transport);
  bad.dsn = "not a dsn";
  // No client runs at this point, so alreadyRunning cannot hide the result for the bad DSN.
  EXPECT_EQ(CrashClient::start(std::move(bad), second), startResult::invalidDsn);
}

TEST_F(CrashClientTest, CloseReturnsWithinTheShutdownTimeoutWhileASendHangs) {
  auto transport = std::make_shared<testing::RecordingTransport>();
  // Keeps the send from finishing until hold(false), so a close that waited for it without a bound
  // would never return.
  transport->hold(true);
  auto o = options(transport);
  o.shutdownTimeout = std::chrono::milliseconds(200);
  std::unique_ptr<CrashClient> client;
  ASSERT_EQ(CrashClient::start(std::move(o), client), startResult::ok);
  client->capture(CrashEvent::create());
  const auto before = platform::realSteadyNow();
  client.reset();
  // Far above the 200 ms timeout, to leave room for a slow machine, yet still a bound on the
  // close.
  EXPECT_LT(platform::realSteadyNow() - before, std::chrono::seconds(5));
  // Checked while the send is still held, so no answer can have removed the file.
  EXPECT_EQ(cached().size(), 1u) << "the unsent envelope stays for the next start";
  transport->hold(false);  // lets the detached send finish
  ASSERT_TRUE(transport->waitForRequests(1));
}

// The parent hands its folder and the signal number to the child through these environment
// variables.
constexpr const char* crashDatabaseVariable = "MQ_TEST_CRASH_DATABASE";
constexpr const char* crashSignalVariable = "MQ_TEST_CRASH_SIGNAL";
// Differs from 0 so the parent can tell a client that did not start from a signal that did not
// kill.
constexpr int childStartFailed = 3;

// A child process crashes on purpose; its report lands in the cache from the signal handler and
// goes out at the next start.
TEST_F(CrashClientTest, FatalSignalInChildLeavesAnEnvelopeSentAtTheNextStart) {
  struct Case {
    std::string_view name;
    int signo;
    const char* type;
  };
  const Case cases[] = {{"segmentation fault", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(database_.path() / "db");
    // The filter must match the child test's full name, DISABLED_ prefix included; rename both
    // together.
    platform::testing::ChildProcess child(
        "CrashClientTest.DISABLED_ChildRaisesAFatalSignal",
        {{crashDatabaseVariable, database_.path().string()}, {crashSignalVariable, std::to_string(c.signo)}});
    // On Linux the main thread's id equals the process id, which the "thread_id" check below
    // relies on.
    const pid_t childPid = child.processId();
    const int code = child.wait();
    ASSERT_TRUE(code != 0 && code != childStartFailed) << "the child must die of its signal";
    // Counted before any client starts in this process, so the file can only come from the dying
    // child.
    ASSERT_EQ(cached().size(), 1u);

    auto transport = std::make_shared<testing::RecordingTransport>();
    std::unique_ptr<CrashClient> client;
    ASSERT_EQ(CrashClient::start(options(transport), client), startResult::ok);
    ASSERT_TRUE(transport->waitForRequests(1));
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
    const json p = payloadOf(transport->requests()[0]);
    EXPECT_EQ(p["level"], "fatal");
    EXPECT_EQ(p["release"], "1.2.3");
    EXPECT_EQ(p["tags"]["process_role"], "native_app");
    const json& ex = p["exception"]["values"][0];
    EXPECT_EQ(ex["type"], c.type);
    EXPECT_EQ(ex["mechanism"]["handled"], false);
    EXPECT_EQ(ex["thread_id"], childPid) << "raised on the main thread";
    EXPECT_GE(ex["stacktrace"]["frames"].size(), 2u);
    EXPECT_FALSE(p["debug_meta"]["images"].empty());
    EXPECT_TRUE(cached().empty());
  }
}

// The crashing process of the test above: starts a client on the parent's database, then raises
// the parent's signal.
TEST_F(CrashClientTest, DISABLED_ChildRaisesAFatalSignal) {
  // The prefix keeps it out of normal runs; this guard covers a run that includes disabled tests,
  // where raising the signal would kill the whole test program.
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  auto o = options(std::make_shared<testing::RecordingTransport>(std::deque<int>{}, 0));
  // The child's fixture has a temporary folder of its own, which the parent does not know; the
  // report must land in the parent's.
  o.databasePath = fs::path(std::getenv(crashDatabaseVariable)) / "db";
  o.handleFatalSignals = true;
  std::unique_ptr<CrashClient> client;
  if (CrashClient::start(std::move(o), client) != startResult::ok) _exit(childStartFailed);
  // Set before the signal, since the parent expects the tag in the envelope the handler writes.
  client->setTag("process_role", "native_app");
  ::raise(std::atoi(std::getenv(crashSignalVariable)));
  // Reached only when the signal did not end the process; the parent treats 0 as a failure.
  _exit(0);
}

}  // namespace
}  // namespace murmurquill::platform::crash
