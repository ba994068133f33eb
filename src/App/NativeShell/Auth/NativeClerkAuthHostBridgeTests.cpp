/*
 * Runs the auth host against a scripted page and checks the bridge from both ends: what the page
 * receives, and what callers, observer, milestones and log lines see. The test thread plays the UI
 * thread, while host calls block on worker threads, so a test must keep turning the UI queue for a
 * call to make progress. Time in the host moves only when a test advances it, and real-time limits
 * guard some of the waits. A test usually attaches a page, starts a call, waits until its request
 * is posted, moves time or sends an answer, and then collects the result.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/ClockWaits.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Adds scripted pages and worker calls to the common rig. Its helpers are called from the test
// thread, which has to drive the UI queue.
class BridgeRig : public testing::HostRig {
 public:
  // The page factory captures this and reads peerOptions when a page is created. The base class is
  // constructed before the members below, so no page may be created until this constructor has
  // ended.
  explicit BridgeRig(AuthPagePeer::Options options = {})
      : testing::HostRig("test", [this](const std::u16string&) {
          auto peer = std::make_shared<AuthPagePeer>(peerOptions);
          peers.push_back(peer);
          return peer;
        }) {
    peerOptions = std::move(options);
  }
  // The newest page, which after a recovery is the replacement. It needs a page to have been
  // created, since back() on an empty vector is undefined.
  std::shared_ptr<AuthPagePeer> peer() const { return peers.back(); }

  // Runs `work` on a worker thread and keeps the UI thread turning until it ends.
  template <class F>
  auto onWorker(F work) {
    // The worker's request reaches the page through the UI queue, so blocking on get() at once
    // would leave both threads waiting for each other.
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(1ms) != std::future_status::ready) settle();
    // One more turn delivers what the worker queued just before it ended, such as its diagnostics.
    settle();
    return future.get();
  }
  // Starts `work` on a worker thread; the test drives the UI thread and the clock meanwhile.
  template <class F>
  auto start(F work) {
    // The destructor of such a future blocks until the work ends, so a test has to bring the call
    // to an end before it leaves.
    return std::async(std::launch::async, std::move(work));
  }
  // Has no time limit of its own: the answer, the clock or a stop must already be able to end the
  // call.
  template <class T>
  T finish(std::future<T>& future) {
    while (future.wait_for(1ms) != std::future_status::ready) settle();
    settle();
    return future.get();
  }
  // Lets a waiting worker see the UI thread's work (its request posted) before time moves.
  template <class T>
  void waitForRequests(std::size_t count, std::future<T>& future) {
    // Without this wait, time could move before the worker has made its request, and the time-out
    // under test would start too late. It gives up after 5000 turns of about 1 ms.
    for (int i = 0; i < 5000 && peer()->requests().size() < count; ++i) {
      settle();
      future.wait_for(1ms);
    }
    // Being inside a helper, a failed ASSERT records the failure and leaves this function, not the
    // test that called it.
    ASSERT_EQ(peer()->requests().size(), count);
  }
  std::vector<NativeAuthDiagnostic> failures() const {
    std::vector<NativeAuthDiagnostic> out;
    for (const auto& d : observer->diagnostics) {
      // Counts results with the outcome "failed" only; a browser sign-in that runs out of time has
      // the outcome "timeout" and does not appear here.
      if (d.outcome == "failed" && d.phase == "operation.result") out.push_back(d);
    }
    return out;
  }

  std::vector<std::shared_ptr<AuthPagePeer>> peers;
  AuthPagePeer::Options peerOptions;
};

// Sends the operation and parameters back, so that a test can read from the result what the page
// was given.
std::optional<json> answerEcho(const std::string& operation, const json& params, std::uint64_t) {
  return json{{"status", "ok"}, {"operation", operation}, {"params", params}};
}

TEST(AuthBridgeTest, TheConfigurationCallIsAnsweredAndReadyWakesTheHost) {
  BridgeRig rig;
  rig.attach();
  auto peer = rig.peer();
  ASSERT_TRUE(peer->configuration());
  EXPECT_EQ(*peer->configuration(),
            (json{{"publishableKey", DefaultConfigurationProvider("test").configuration().authPublishableKey},
                  {"authPageUrl", platform::utf16ToUtf8(rig.host->pageUrl()).value()}}));
  const auto reply = peer->replyTo(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["version"], 1);
  EXPECT_EQ((*reply)["generation"], rig.host->generation());
  EXPECT_EQ((*reply)["error"], false);
  EXPECT_EQ((*reply)["errorCode"], "");
  // The 1 is what the first "ready" reports; a second one must not add to this list.
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(rig.lines->count("bridge.ready"), 1u);
  // The debugger domain is switched off again once the page is ready, and the order of the two
  // calls is part of the check.
  EXPECT_EQ(rig.control()->coreWebView2()->devToolsMethodsCalled(),
            (std::vector<std::u16string>{u"Runtime.enable", u"Runtime.disable"}));
  std::vector<std::string> names;
  for (const auto& m : rig.milestones) names.push_back(m.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "configuration.received"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "configuration.replied"), names.end());

  // A second "ready" is answered but tells nobody, and readiness stops the start-up clock.
  const auto second = peer->callHost("ready", json::object());
  // Well past the 35 s after which a request for a page that is not ready fails, so a start-up
  // timer left running would have shown itself.
  rig.advance(60000ms);
  EXPECT_TRUE(peer->replyTo(second));
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(rig.lines->count("initialization.failed"), 0u);
}

TEST(AuthBridgeTest, AWorkerCallIsPostedNestedAndReturnsThePagesResult) {
  BridgeRig rig({true, answerEcho});
  rig.attach();
  // A null parameter value reaches the page as an empty object, as both the echoed result and the
  // posted request show.
  const auto result = rig.onWorker([&] { return rig.host->call("updateProfile", nullptr, {}); });
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], "ok");
  EXPECT_EQ((*result)["params"], json::object());
  ASSERT_EQ(rig.peer()->requests().size(), 1u);
  const auto envelope = rig.peer()->requests()[0];
  EXPECT_EQ(envelope["event"], "request");
  EXPECT_EQ(envelope["request"]["operation"], "updateProfile");
  EXPECT_EQ(envelope["request"]["params"], json::object());
  EXPECT_EQ(envelope["version"], 1);
  EXPECT_EQ(envelope["generation"], rig.host->generation());
  ASSERT_FALSE(rig.observer->diagnostics.empty());
  EXPECT_EQ(rig.observer->diagnostics.back().phase, "operation.result");
  EXPECT_EQ(rig.observer->diagnostics.back().outcome, "ok");

  // An operation the host does not know returns nothing, and the request count stays at 1 because
  // the page is not asked.
  const auto unknown = rig.onWorker([&] { return rig.host->call("stealCookies", json::object(), {}); });
  EXPECT_FALSE(unknown);
  EXPECT_EQ(rig.peer()->requests().size(), 1u);
}

// The limit for a page that is not ready runs from the request and not from the attach: 1 s before
// the attach and 34 s after it make up the 35 s.
TEST(AuthBridgeTest, ReadyTimeoutRestoreRequestAndItsHandOverOnceReady) {
  BridgeRig rig({false, answerEcho});
  // The call starts before a page exists. The loop waits until the host has counted the request,
  // so that the seconds advanced below fall within its waiting time.
  auto future = rig.start([&] { return rig.host->call("restoreSession", json::object(), {}); });
  while (rig.host->requestsMade() == 0) future.wait_for(1ms);
  rig.advance(1000ms);
  rig.attach();
  rig.advance(34000ms);
  EXPECT_FALSE(rig.finish(future));
  ASSERT_EQ(rig.failures().size(), 1u);
  EXPECT_EQ(rig.failures()[0].code, "auth_host_ready_timeout");
  EXPECT_EQ(rig.failures()[0].operation, "restoreSession");
  // The time-out fails the request alone; the page is not restarted for it.
  EXPECT_EQ(rig.host->revision(), 0u);
  EXPECT_FALSE(rig.host->takeRestoreRequest());  // not ready yet: kept
  rig.peer()->callHost("ready", json::object());
  rig.settle();
  // The restore request outlived the failed call and is handed over once the page is ready. Taking
  // it clears it, so the second attempt gets false.
  EXPECT_TRUE(rig.host->takeRestoreRequest());
  EXPECT_FALSE(rig.host->takeRestoreRequest());
}

// A browser sign-in waits for a page that is not ready yet as long as it would wait for the user
// in the browser, and no longer: a page that never gets ready (the host's element never attached)
// does not hold its caller for as long as the program runs.
TEST(AuthBridgeTest, ABrowserSignInWhosePageNeverGetsReadyEndsAtTheSignInsLimit) {
  BridgeRig rig({false, answerEcho});
  std::stop_source stop;
  auto future = rig.start([&] { return rig.host->call("signInWithBrowser", json::object(), stop.get_token()); });
  // A bound in real time, since the host's clock stands still until the test advances it.
  const auto made = platform::realSteadyNow() + 20s;
  while (rig.host->requestsMade() == 0 && platform::realSteadyNow() < made) future.wait_for(1ms);
  ASSERT_EQ(rig.host->requestsMade(), 1u) << "the worker never made its request";
  // No page is attached, so none gets ready and nothing stops the host meanwhile.
  rig.advance(659s);
  // The limit is enclosed from both sides: after 659 s the call must still be waiting, and 2 s
  // later, at 661 s, it must end.
  EXPECT_NE(future.wait_for(100ms), std::future_status::ready) << "still within the sign-in's time";
  rig.advance(2s);
  const auto bound = platform::realSteadyNow() + 20s;
  while (future.wait_for(1ms) != std::future_status::ready && platform::realSteadyNow() < bound) rig.settle();
  // Reached when the sign-in outlived its limit. The worker has to be released first, or the
  // future's destructor would block and the failure would not be reported.
  if (future.wait_for(0ms) != std::future_status::ready) {
    stop.request_stop();  // lets the worker go, so the test can end
    rig.finish(future);
    FAIL() << "a browser sign-in whose page never got ready was still waiting 661 s after it began";
  }
  EXPECT_FALSE(rig.finish(future));
  std::vector<NativeAuthDiagnostic> results;
  for (const auto& d : rig.observer->diagnostics) {
    // Collected by operation and not with failures(), which would leave out the outcome "timeout".
    if (d.phase == "operation.result" && d.operation == "signInWithBrowser") results.push_back(d);
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, "timeout") << "a browser sign-in that ran out of time, not one cancelled";
  EXPECT_EQ(results[0].code, "auth_host_ready_timeout");
}

// Ends the same waiting call in four ways and checks the code and the kind of failure. Running out
// of time and being cancelled count as "network", a restarted or stopped host as "runtime".
TEST(AuthBridgeTest, EachWayOfEndingWithoutAnAnswerHasItsCode) {
  struct Case {
    const char* name;
    std::function<void(BridgeRig&, std::stop_source&)> act;
    const char* code;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"time-out", [](BridgeRig& r, std::stop_source&) { r.advance(35000ms); }, "auth_request_timeout", "network"},
      {"cancelled", [](BridgeRig&, std::stop_source& s) { s.request_stop(); }, "auth_request_cancelled", "network"},
      {"restarted",
       [](BridgeRig& r, std::stop_source&) {
         r.peer()->context()->failProcess(platform::webview::ProcessFailedKind::renderProcessExited, 1);
       },
       "auth_host_restarted", "runtime"},
      {"stopped", [](BridgeRig& r, std::stop_source&) { r.host->shutdown(); }, "auth_host_stopped", "runtime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig rig;  // the page withholds every answer
    rig.attach();
    std::stop_source stop;
    auto future = rig.start([&] { return rig.host->call("updateProfile", json::object(), stop.get_token()); });
    // The request must be on the page before the case acts, so that it ends a wait for an answer
    // and not a wait for the page.
    rig.waitForRequests(1, future);
    c.act(rig, stop);
    EXPECT_FALSE(rig.finish(future));
    ASSERT_EQ(rig.failures().size(), 1u);
    EXPECT_EQ(rig.failures()[0].code, c.code);
    EXPECT_EQ(rig.failures()[0].failure, c.failure);
    // A new rig numbers its requests from 1, so the record can be tied to this call.
    EXPECT_EQ(rig.failures()[0].requestId, 1u);
  }
}

// A UI queue that takes no more work (the application is ending) refuses the request: it fails
// at once as a dispatch failure, and its record still reaches the log.
TEST(AuthBridgeTest, ARequestTheUiQueueRefusesFailsAtOnceAsADispatchFailure) {
  BridgeRig rig;
  rig.attach();
  rig.ui.controller().shutdownQueue();
  auto future = rig.start([&] { return rig.host->call("updateProfile", json::object(), {}); });
  // The host's clock is not advanced, so the usual 35 s time-out cannot be what ends the call; the
  // 30 s are real time.
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "no wait for an answer that cannot come";
  EXPECT_FALSE(future.get());
  EXPECT_TRUE(rig.peer()->requests().empty());
  // Read from the log lines, since the UI queue no longer takes work.
  const auto records = rig.lines->matching("\"phase\":\"operation.result\"");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"code\":\"auth_dispatch_failed\""), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("\"operation\":\"updateProfile\""), std::string::npos) << records[0];
}

TEST(AuthBridgeTest, ALateAnswerOfAnInteractiveOperationDiscardsItsSessionOnce) {
  BridgeRig rig;
  rig.attach();
  auto future = rig.start([&] { return rig.host->call("verifySecondFactor", json{{"code", "123456"}}, {}); });
  rig.waitForRequests(1, future);
  // Ends the caller's wait, after which the host remembers the request only as abandoned.
  rig.advance(35000ms);
  EXPECT_FALSE(rig.finish(future));
  const json late = {{"status", "signedIn"}, {"sessionId", "sess_late"}, {"profile", {{"userId", "user_1"}}}};
  rig.peer()->respond(1, late);
  // The first answer removed the abandoned entry, so this one finds nothing and must not cause a
  // second discard.
  rig.peer()->respond(1, late);
  rig.settle();
  const auto requests = rig.peer()->requests();
  // The sign-in step itself and one "discardSession" request for the two late answers.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["request"]["operation"], "discardSession");
  EXPECT_EQ(requests[1]["request"]["params"], (json{{"sessionId", "sess_late"}}));
  // The discard drew the next id from the same counter as ordinary calls, which is why the
  // following call is request 3.
  EXPECT_EQ(requests[1]["request"]["requestId"], 2);

  // A late answer of a non-interactive operation discards nothing.
  auto token = rig.start([&] { return rig.host->call("updateProfile", json::object(), {}); });
  rig.waitForRequests(3, token);
  rig.advance(35000ms);
  EXPECT_FALSE(rig.finish(token));
  // The same answer with a session id, but "updateProfile" is not interactive, so the entry is
  // removed and the count stays at 3.
  rig.peer()->respond(3, late);
  rig.settle();
  EXPECT_EQ(rig.peer()->requests().size(), 3u);
}

// One request more than the table holds is abandoned at once, which pushes out request 1 and
// leaves 2 to 129.
TEST(AuthBridgeTest, TheAbandonedTableKeepsTheNewest128) {
  BridgeRig rig;
  rig.attach();
  std::vector<std::future<std::optional<json>>> calls;
  for (int i = 0; i < 129; ++i) {
    // The threads may reach the host in any order, so the request ids need not follow the loop.
    // The calls are alike, so it does not matter which of them gets id 1.
    calls.push_back(rig.start([&] { return rig.host->call("signInWithPassword", json::object(), {}); }));
  }
  for (int i = 0; i < 5000 && rig.peer()->requests().size() < 129; ++i) {
    rig.settle();
    calls.back().wait_for(1ms);
  }
  ASSERT_EQ(rig.peer()->requests().size(), 129u);
  // A single step of the clock ends all 129 waits.
  rig.advance(35000ms);
  for (auto& f : calls) EXPECT_FALSE(rig.finish(f));
  const json late = {{"status", "signedIn"}, {"sessionId", "sess_x"}};
  rig.peer()->respond(1, late);  // pushed out: nothing to discard
  rig.settle();
  EXPECT_EQ(rig.peer()->requests().size(), 129u);
  rig.peer()->respond(2, late);
  rig.settle();
  // Request 2 is still remembered, so its late answer adds one discard to the 129 requests.
  EXPECT_EQ(rig.peer()->requests().size(), 130u);
}

// A message that fails a check before dispatch must leave no reply and no event, whatever the
// reason. A case with a milestone expects exactly that one, and a null milestone means the message
// is dropped without a trace.
TEST(AuthBridgeTest, RejectedMessagesGetNoAnswer) {
  struct Case {
    const char* name;
    json message;  // merged over a valid call
    const char* milestone;
  };
  const std::vector<Case> cases = {
      {"version 2", json{{"version", 2}}, "message.rejected_envelope"},
      {"version 2.0", json{{"version", 2.0}}, "message.rejected_envelope"},
      {"version 0.99", json{{"version", 0.99}}, "message.rejected_envelope"},
      {"version beyond every integer", json{{"version", 1e300}}, "message.rejected_envelope"},
      {"version below every integer", json{{"version", -1e300}}, "message.rejected_envelope"},
      {"no generation", json{{"generation", nullptr}}, "message.rejected_envelope"},
      {"other generation", json{{"generation", std::string(64, 'a')}}, "message.rejected_envelope"},
      {"no call id", json{{"callId", nullptr}}, "message.rejected_envelope"},
      {"negative call id", json{{"callId", -1}}, "message.rejected_envelope"},
      {"fractional call id", json{{"callId", 1.5}}, "message.rejected_envelope"},
      {"call id 0", json{{"callId", 0}}, nullptr},
      {"call id 2^53", json{{"callId", 9007199254740992ULL}}, nullptr},
      {"text version", json{{"version", "1"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig rig;
    rig.attach();
    rig.milestones.clear();
    // Attaching may already have posted events, so the check below compares with this count and
    // not with zero.
    const std::size_t posted = rig.peer()->events().size();
    json message = {{"method", "diagnostic"}, {"params", {{"phase", "x"}}}, {"callId", 50}};
    // Overwrites the named fields of a call that would otherwise be accepted, so each case differs
    // from a good message in one field.
    for (auto it = c.message.begin(); it != c.message.end(); ++it) message[it.key()] = it.value();
    rig.peer()->callHostWith(message);
    rig.settle();
    // Looks under the usual id and under the two out-of-range ids, since a wrong reply would carry
    // the id that was sent.
    for (std::uint64_t id : {50ull, 0ull, 9007199254740992ull}) EXPECT_EQ(rig.peer()->repliesTo(id), 0u);
    EXPECT_EQ(rig.peer()->events().size(), posted);
    if (c.milestone) {
      ASSERT_EQ(rig.milestones.size(), 1u);
      EXPECT_EQ(rig.milestones[0].name, c.milestone);
    } else {
      EXPECT_TRUE(rig.milestones.empty());
    }
    // The underlying call is "diagnostic", which would leave a record here if it had been carried
    // out.
    EXPECT_TRUE(rig.observer->diagnostics.empty());
  }
  // Another source, even this page with another generation.
  BridgeRig rig;
  rig.attach();
  rig.milestones.clear();
  const std::u16string url = rig.host->pageUrl();
  // Keeps the URL up to and including the '#' and puts 64 other characters after it. The message
  // has no generation either, but the source is checked first, so that is the milestone expected.
  rig.peer()->context()->postMessageFrom(url.substr(0, url.rfind(u'#') + 1) + std::u16string(64, u'b'),
                                         u"{\"version\":1,\"callId\":60,\"method\":\"ready\",\"params\":{}}");
  rig.settle();
  EXPECT_EQ(rig.peer()->repliesTo(60), 0u);
  ASSERT_EQ(rig.milestones.size(), 1u);
  EXPECT_EQ(rig.milestones[0].name, "message.rejected_source");
}

TEST(AuthBridgeTest, AcceptedCallsGetExactlyOneReply) {
  BridgeRig rig;
  rig.attach();
  auto peer = rig.peer();
  struct Case {
    const char* name;
    json message;
    bool error;
    json result;
  };
  // An error with a null result is what the page sees whenever handling throws, be it for the
  // method, the parameters or the request id. The rows with false or null and no error were
  // handled: a missing hook or receiver answers false, and a response for an unknown request is
  // accepted and ignored.
  const std::vector<Case> cases = {
      {"largest call id", json{{"callId", 9007199254740991ULL}, {"method", "diagnostic"}, {"params", json::object()}},
       false, nullptr},
      {"params an array", json{{"method", "diagnostic"}, {"params", json::array()}}, true, nullptr},
      {"unknown method", json{{"method", "shell.exec"}, {"params", json::object()}}, true, nullptr},
      {"page commit", json{{"method", "desktop.storage.commit"}, {"params", json::object()}}, true, nullptr},
      {"storage call", json{{"method", "cache.get"}, {"params", json::object()}}, true, nullptr},
      {"browser sign-in message", json{{"method", "desktop.options"}, {"params", json::object()}}, true, nullptr},
      {"tone without a hook", json{{"method", "tone.enabled"}, {"params", {{"userId", "user_1"}}}}, false, false},
      {"registration without a receiver", json{{"method", "registration"}, {"params", {{"requestId", 1}}}}, false,
       false},
      {"response without status",
       json{{"method", "response"}, {"params", {{"requestId", 9}, {"result", json::object()}}}}, true, nullptr},
      {"response with a numeric status",
       json{{"method", "response"}, {"params", {{"requestId", 9}, {"result", {{"status", 1}}}}}}, true, nullptr},
      {"response for an unknown request",
       json{{"method", "response"}, {"params", {{"requestId", 99}, {"result", {{"status", "ok"}}}}}}, false, nullptr},
      // A request id is a JSON integer that is not negative; a fraction beyond any integer's range
      // must not be converted at all.
      {"response with a huge fractional request id",
       json{{"method", "response"}, {"params", {{"requestId", 1e300}, {"result", {{"status", "ok"}}}}}}, true, nullptr},
      {"response with a fractional request id",
       json{{"method", "response"}, {"params", {{"requestId", 9.5}, {"result", {{"status", "ok"}}}}}}, true, nullptr},
      {"response with a negative request id",
       json{{"method", "response"}, {"params", {{"requestId", -1}, {"result", {{"status", "ok"}}}}}}, true, nullptr},
      {"registration with a huge fractional request id",
       json{{"method", "registration"}, {"params", {{"requestId", -1e300}}}}, true, nullptr},
      {"version 1.9 reads as 1", json{{"version", 1.9}, {"method", "diagnostic"}, {"params", json::object()}}, false,
       nullptr},
      {"http cancel of nothing", json{{"method", "desktop.http.cancel"}, {"params", {{"httpCallId", 5}}}}, false,
       nullptr},
  };
  std::vector<std::uint64_t> ids;
  // All calls are sent before any reply is awaited, so the worker's storage answer may arrive
  // after those of later calls. Replies are matched by id and not by order.
  for (const auto& c : cases) ids.push_back(peer->callHostWith(c.message));
  // Storage answers come from the worker: waited for until every call has its reply (a count of
  // turns ran out first on a busy machine, with a storage call still unanswered).
  const auto answered = [&] {
    for (const auto id : ids) {
      if (!peer->replyTo(id)) return false;
    }
    return true;
  };
  const auto bound = platform::realSteadyNow() + 20s;
  while (!answered() && platform::realSteadyNow() < bound) {
    rig.settle();
    // Gives the worker a chance to run on a busy machine instead of spinning through UI turns.
    std::this_thread::yield();
  }
  ASSERT_TRUE(answered()) << "every accepted call is answered within 20 s";
  // A further turn lets a surplus reply arrive before the replies are counted.
  rig.settle();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(peer->repliesTo(ids[i]), 1u);
    const auto reply = *peer->replyTo(ids[i]);
    EXPECT_EQ(reply["error"], cases[i].error);
    EXPECT_EQ(reply["result"], cases[i].result);
    // The page learns that a call failed but gets no code for it, so this stays empty for failed
    // calls too.
    EXPECT_EQ(reply["errorCode"], "");
  }
}

// Sends the largest message that fits and one a single byte longer. The text is all ASCII, so
// characters and bytes agree.
TEST(AuthBridgeTest, TheMessageSizeLimitCountsUtf8Bytes) {
  BridgeRig rig;
  rig.attach();
  auto peer = rig.peer();
  const std::string head = "{\"version\":1,\"generation\":\"" + peer->generation() +
                           "\",\"callId\":70,\"method\":\"diagnostic\",\"params\":{\"pad\":\"";
  const std::string tail = "\"}}";
  // The padding is whatever the head and the tail leave of 262144, so the total comes out exact
  // however long the generation is.
  const std::string fits = head + std::string(262144 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size(), 262144u);
  peer->postRaw(platform::utf8ToUtf16(fits).value());
  std::string over = fits;
  // The text replaced and its replacement both have 11 characters, so the length is unchanged and
  // head.size() still marks the start of the padding.
  over.replace(over.find("\"callId\":70"), 11, "\"callId\":71");
  // Adds the one byte that makes 262145, inside the padding, so the message stays valid JSON and
  // size is the only reason to drop it.
  over.insert(head.size(), "y");
  peer->postRaw(platform::utf8ToUtf16(over).value());
  rig.settle();
  EXPECT_EQ(peer->repliesTo(70), 1u);
  EXPECT_EQ(peer->repliesTo(71), 0u);
}

// The hooks write down their arguments, which shows that user, code and ticket arrive in the right
// places and that their result becomes the reply.
TEST(AuthBridgeTest, ToneHooksAnswerThePage) {
  BridgeRig rig;
  std::vector<std::string> seen;
  rig.host->setToneHooks(
      [&](const std::string& user) {
        seen.push_back(user);
        return true;
      },
      [&](const std::string& user, const std::string& code, const std::string& ticket) {
        seen.push_back(user + "/" + code + "/" + ticket);
        return true;
      });
  rig.attach();
  const auto a = rig.peer()->callHost("tone.enabled", {{"userId", "user_1"}});
  const auto b = rig.peer()->callHost("tone.share", {{"userId", "user_1"}, {"code", "c"}, {"ticket", "t"}});
  rig.settle();
  EXPECT_EQ((*rig.peer()->replyTo(a))["result"], true);
  EXPECT_EQ((*rig.peer()->replyTo(b))["result"], true);
  EXPECT_EQ(seen, (std::vector<std::string>{"user_1", "user_1/c/t"}));
}

TEST(AuthBridgeTest, ReopenPostsTheBrowserRequestAndAFailingPostStopsTheHost) {
  BridgeRig rig;
  rig.attach();
  rig.host->reopenBrowserSignIn();
  rig.settle();
  // The reopen event is the only event on this page, and its request id of 0 belongs to no call.
  ASSERT_EQ(rig.peer()->events().size(), 1u);
  EXPECT_EQ(rig.peer()->events()[0]["event"], "desktop.reopen");
  EXPECT_EQ(rig.peer()->events()[0]["requestId"], 0);

  // From here on posting fails. The reply to the next call cannot be sent, nor can the error reply
  // that receive tries after it, and this second failure shuts the host down.
  rig.runtime.script().postResult = platform::hr::fail;
  const auto id = rig.peer()->callHost("diagnostic", json::object());
  rig.settle();
  EXPECT_EQ(rig.peer()->repliesTo(id), 0u);
  EXPECT_TRUE(rig.host->isClosed());
}

// After the browser process fails, a second page must take over with a new generation, and later
// calls must go to it alone.
TEST(AuthBridgeTest, RecoveryReplacesThePageAndTheOldPagesMessagesAreRefused) {
  BridgeRig rig({true, answerEcho});
  rig.attach();
  // Held separately because peer() returns the replacement after the recovery.
  auto old = rig.peer();
  old->context()->failProcess(platform::webview::ProcessFailedKind::browserProcessExited, 1);
  rig.settle();
  // The replacement is expected within this second of the host's time.
  rig.advance(1000ms);
  ASSERT_EQ(rig.peers.size(), 2u);
  // The host reports 0 again when the page is lost and 1 when the new page is ready.
  EXPECT_EQ(rig.observer->states, (std::vector<std::int32_t>{0, 1, 0, 1}));
  EXPECT_NE(rig.peer()->generation(), old->generation());
  const auto result = rig.onWorker([&] { return rig.host->call("updateProfile", json::object(), {}); });
  EXPECT_TRUE(result);
  // The call succeeded, so the new page answered it; the old one must not have been asked.
  EXPECT_EQ(old->requests().size(), 0u);
}

}  // namespace
}  // namespace murmurquill
