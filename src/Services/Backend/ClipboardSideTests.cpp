#include "Services/Backend/ClipboardSide.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Services/Backend/BackendTestSupport.h"
#include "platform/fs/FsTestSupport.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using standins::BackendRestStandin;
using standins::ScriptedResponse;
using testing::ScriptedTokenProvider;

// The failure text of `action`, or "" when it succeeded.
template <typename Action>
std::string failureOf(Action&& action) {
  // Only std::runtime_error becomes text; an exception of another type leaves here and fails the
  // test. A value the action returns is dropped, so this suits calls where only the refusal
  // matters.
  try {
    action();
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// The side is declared last and so destroyed first: it holds references and callbacks into the
// members above it, and a pin list read may still be running when the test body ends.
struct SideFixture : ::testing::Test {
  BackendRestStandin standin;
  ScriptedTokenProvider tokens;
  std::stop_source stop;
  platform::testing::TempFolder folder;
  std::shared_ptr<ClipboardRuntimePolicy> policy = std::make_shared<ClipboardRuntimePolicy>();
  // Filled by the retryPause callback in place of sleeping, so a test can check how long a retry
  // would have waited without taking that time.
  std::vector<std::chrono::milliseconds> pauses;
  std::unique_ptr<ClipboardSide> side;

  void SetUp() override {
    policy->enabled = true;
    policy->syncActive = true;
    side = make(policy);
  }
  // Builds a further side on the same server, folder and tokens. Passing ownStop lets a test stop
  // that side alone; without it the side shares the fixture's stop source. A null policy is
  // allowed.
  std::unique_ptr<ClipboardSide> make(std::shared_ptr<ClipboardRuntimePolicy> shared,
                                      std::optional<std::stop_token> ownStop = std::nullopt) {
    ClipboardSideSettings settings;
    settings.restBase = standin.restBase();
    settings.stop = ownStop ? *ownStop : stop.get_token();
    settings.policy = std::move(shared);
    settings.exchange.overallLimitMs = 5000;
    settings.directory = folder.path();
    settings.retryPause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    return std::make_unique<ClipboardSide>(tokens, std::move(settings), ClipboardStore::QueuedRestoreCheck{});
  }
  // Counts requests since the start of the test, across all sides, so expectations are running
  // totals or differences from an earlier reading.
  std::size_t sent() const { return standin.requests().size(); }
};

// The guards form a ladder: each later guard also refuses whatever an earlier one refuses, with
// the earlier one's text. For the "paused" row the session and enabled guards pass, while the sync
// and generation guards both answer "Clipboard sync paused".
TEST_F(SideFixture, GuardsFollowTheFlagsAndTheGeneration) {
  struct Case {
    const char* name;
    bool sessionEnded, enabled, syncActive;
    std::uint64_t generation;
    const char* session;
    const char* enabledGuard;
    const char* sync;
    const char* generationGuard;
  };
  const Case cases[] = {
      {"all open", false, true, true, 3, "", "", "", ""},
      {"session ended", true, true, true, 3, "Clipboard session ended", "Clipboard session ended",
       "Clipboard session ended", "Clipboard session ended"},
      {"disabled", false, false, true, 3, "", "Clipboard disabled", "Clipboard disabled", "Clipboard disabled"},
      {"paused", false, true, false, 3, "", "", "Clipboard sync paused", "Clipboard sync paused"},
      {"moved on", false, true, true, 4, "", "", "", "Clipboard policy changed"},
  };
  // All four policy fields are set in each row, so no state carries over from the row before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    policy->sessionEnded = c.sessionEnded;
    policy->enabled = c.enabled;
    policy->syncActive = c.syncActive;
    policy->generation = c.generation;
    EXPECT_EQ(failureOf([&] { side->requireSession(); }), c.session);
    EXPECT_EQ(failureOf([&] { side->requireEnabled(); }), c.enabledGuard);
    EXPECT_EQ(failureOf([&] { side->requireSync(); }), c.sync);
    // The expected generation stays at 3 while the policy's varies, so only the "moved on" row,
    // with 4, gets as far as the generation check and fails there.
    EXPECT_EQ(failureOf([&] { side->requireGeneration(3); }), c.generationGuard);
  }
}

// With no policy there is no generation to compare, so an arbitrary number passes. The stop token
// still counts as the end of the session.
TEST_F(SideFixture, WithoutAPolicyEveryGuardPassesUntilTheClientStops) {
  auto bare = make(nullptr);
  EXPECT_EQ(failureOf([&] { bare->requireGeneration(12345); }), "");
  stop.request_stop();
  EXPECT_EQ(failureOf([&] { bare->requireSession(); }), "Clipboard session ended");
}

TEST_F(SideFixture, ThePolicyStaysReadableWhileHistoryIsOff) {
  policy->enabled = false;
  standin.answerNextOn("/api/clipboard-sync", ScriptedResponse::json(200, R"({"revision":3})"));
  EXPECT_EQ(side->readResource("/clipboard-sync", false, 4194304), R"({"revision":3})");
  EXPECT_EQ(failureOf([&] { side->readResource("/clipboard-sync/clips/x", true, 100); }), "Clipboard disabled");
  // The total stays at 1 because the refused clip read failed before it sent a request; only the
  // policy read reached the server.
  EXPECT_EQ(sent(), 1u);
}

// A tolerant read turns "gone", "busy" and "unreachable" into an empty body, while a strict read
// throws for them. A 403 or a missing token throws in both modes, since waiting or absence does
// not explain it.
TEST_F(SideFixture, TolerantAndStrictReadsFollowTheStatusTable) {
  struct Case {
    const char* name;
    std::optional<ScriptedResponse> reply;
    const char* tolerant;  // body, or the failure text
    const char* strict;
  };
  const Case cases[] = {
      {"200", ScriptedResponse::json(200, "body"), "body", "body"},
      {"404", ScriptedResponse::json(404, "x"), "", "Clipboard read failed"},
      {"410", ScriptedResponse::json(410, "x"), "", "Clipboard read failed"},
      {"429", ScriptedResponse::json(429, "x"), "", "Clipboard read failed"},
      {"503", ScriptedResponse::json(503, "x"), "", "Clipboard read failed"},
      {"dropped", ScriptedResponse::dropConnection(), "", "Clipboard read failed"},
      {"403", ScriptedResponse::json(403, "x"), "Clipboard read failed", "Clipboard read failed"},
      {"no token", std::nullopt, "Clipboard read failed", "Clipboard read failed"},
  };
  // The table runs once per mode. Each row queues its own reply again, because a queued reply
  // serves a single request.
  for (const bool tolerant : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tolerant ? " tolerant" : " strict"));
      if (c.reply) {
        standin.answerNextOn("/api/clipboard-sync/clips/abc", *c.reply);
      } else {
        // This row queues no server reply: the read is to fail for want of a token, and a reply
        // left over could answer a later row.
        tokens.script({ScriptedTokenProvider::Next::none});
      }
      std::string outcome;
      try {
        outcome = side->readResource("/clipboard-sync/clips/abc", tolerant, 1000);
      } catch (const std::runtime_error& e) {
        outcome = e.what();
      }
      // Body and failure text share one string, so a tolerant read that threw, or a strict one
      // that returned, shows up as a mismatch.
      EXPECT_EQ(outcome, tolerant ? c.tolerant : c.strict);
    }
  }
}

// A 429 is handled differently by path: the pinned list is asked for a second time after a pause,
// whereas the tolerant policy read returns empty at once.
TEST_F(SideFixture, PinnedListAnswered429IsRetriedOnceAfterASecondButThePolicyIsNot) {
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(429, "{}"));
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, R"({"items":[]})"));
  EXPECT_EQ(side->readPinnedList(), R"({"items":[]})");
  // Exactly one entry proves a single retry; the wait itself was only recorded.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
  EXPECT_TRUE(standin.requests().at(0).target.starts_with("/api/pinned-phrases?include_images=true&"));
  EXPECT_EQ(sent(), 2u);

  standin.answerNextOn("/api/clipboard-sync", ScriptedResponse::json(429, "{}"));
  EXPECT_EQ(side->readResource("/clipboard-sync", true, 4194304), "");
  EXPECT_EQ(sent(), 3u);
  // Still the one pause from the pinned list, so the policy read neither waited nor tried again.
  EXPECT_EQ(pauses.size(), 1u);
}

// The sent flag tells a caller whether the write may have taken effect. A clear refusal such as
// 422 leaves it false, but 408 and 503 set it although the call throws, because the server may
// have acted before it answered. A DELETE answered 404 counts as success, yet the flag stays false
// as nothing was changed by it.
TEST_F(SideFixture, WritesFollowTheStatusTableAndTheSentFlag) {
  struct Case {
    const char* name;
    const char16_t* method;
    unsigned status;
    const char* outcome;  // body, or the failure text
    bool sentAfter;
  };
  const Case cases[] = {
      {"200", u"PUT", 200, "done", true},
      {"DELETE 404 is already gone", u"DELETE", 404, "done", false},
      {"PUT 404", u"PUT", 404, "Clipboard update failed", false},
      {"POST 422 refused", u"POST", 422, "Clipboard update failed", false},
      {"POST 408 may have landed", u"POST", 408, "Clipboard update failed", true},
      {"POST 503 may have landed", u"POST", 503, "Clipboard update failed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answerNextOn("/api/pinned-phrases/p", ScriptedResponse::json(c.status, "done"));
    // Starts false for each row, so a true value can only come from this call.
    bool sentFlag = false;
    std::string outcome;
    try {
      outcome = side->sendWrite("/pinned-phrases/p", c.method, std::string("{}"), u"application/json", &sentFlag);
    } catch (const std::runtime_error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(sentFlag, c.sentAfter);
  }
}

// The two failures differ in form: a missing token throws before any request goes out, while a 401
// makes putJson return false and hands the token to the provider for recovery.
TEST_F(SideFixture, WriteWithoutATokenSendsNothingAndA401ReportsTheToken) {
  tokens.script({ScriptedTokenProvider::Next::none});
  bool sentFlag = false;
  EXPECT_EQ(failureOf([&] { side->sendWrite("/pinned-phrases/p", u"DELETE", std::nullopt, u"", &sentFlag); }),
            "Clipboard unavailable");
  EXPECT_FALSE(sentFlag);
  EXPECT_EQ(sent(), 0u);

  standin.answerNextOn("/api/clipboard-sync", ScriptedResponse::json(401, "{}"));
  EXPECT_FALSE(side->putJson("/clipboard-sync", std::string(R"({"enabled":false})")));
  EXPECT_EQ(tokens.recovered(), std::vector<std::uint64_t>{1});
  standin.answerNextOn("/api/clipboard-sync/default", ScriptedResponse::json(200, "{}"));
  // The next write succeeds after the recovery. Having no body, it must not carry a Content-Type
  // header either, which the last recorded request shows.
  EXPECT_TRUE(side->putJson("/clipboard-sync/default", std::nullopt));
  EXPECT_FALSE(standin.requests().back().header("Content-Type")) << "no body, no content type";
}

// A poll never waits for the network: it hands back the body of a finished read if that is still
// current, and starts the next read when none is in flight. A body is current only if the read
// began for the same revision and generation and no invalidation came between.
TEST_F(SideFixture, PinPollHandsBackOnlyBodiesStillCurrent) {
  // A read still in flight answers empty and starts nothing; its side's own stop ends it.
  {
    // A separate stop source ends the stalled read without stopping the fixture's own side, which
    // is used further down.
    std::stop_source own;
    std::unique_ptr<ClipboardSide> stalled = make(policy, own.get_token());
    standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::stallConnection());
    EXPECT_EQ(stalled->pollPinList(7, 0), "") << "the first call only starts a read";
    ASSERT_TRUE(standin.waitForRequests(1, bound));
    EXPECT_EQ(stalled->pollPinList(7, 0), "") << "a read still in flight answers empty";
    EXPECT_EQ(sent(), 1u) << "and starts nothing";
    own.request_stop();
    stalled->awaitPinPoll();
    EXPECT_EQ(stalled->pollPinList(7, 0), "") << "a read the stop ended is no news";
    stalled->awaitPinPoll();
  }
  // Taken once the stalled side has nothing in flight, so its requests stay out of the count
  // checked at the end.
  const std::size_t before = sent();
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, "first"));
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, "second"));
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, "third"));
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, "fourth"));
  EXPECT_EQ(side->pollPinList(7, 0), "");
  side->awaitPinPoll();
  // This call does two things: it returns the finished body and starts the read that is to be
  // answered with "second".
  EXPECT_EQ(side->pollPinList(7, 0), "first");
  side->awaitPinPoll();
  // The "second" body has arrived by now but is not yet handed out; invalidating it makes the next
  // poll answer empty and read again.
  side->invalidatePinPoll();  // a write overtook the read
  EXPECT_EQ(side->pollPinList(7, 0), "");
  side->awaitPinPoll();
  // The finished read was started for revision 7, so its body is dropped and a new read begins for
  // revision 8. The following call repeats this with the generation moved from 0 to 1.
  EXPECT_EQ(side->pollPinList(8, 0), "") << "started for another revision";
  side->awaitPinPoll();
  EXPECT_EQ(side->pollPinList(8, 1), "") << "started for another generation";
  side->awaitPinPoll();
  // The polls with (7, 0) three times, (8, 0) and (8, 1) make five reads. Only four replies were
  // queued, as the fifth read's result is never looked at.
  EXPECT_EQ(sent() - before, 5u) << "one read per call that found none in flight";
}

// The destructor runs on another thread so that this one can watch it block. The read has to have
// reached the server first, otherwise there would be nothing to wait for.
TEST_F(SideFixture, DestructionWaitsForAPinListReadStillInFlight) {
  std::stop_source own;
  std::unique_ptr<ClipboardSide> stalled = make(policy, own.get_token());
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::stallConnection());
  stalled->pollPinList(1, 0);
  ASSERT_TRUE(standin.waitForRequests(1, bound));
  auto destroyed = std::async(std::launch::async, [&] { stalled.reset(); });
  // A timeout is the expected result here: after 200 ms the destructor must still be waiting. Only
  // the stop request that follows lets the read end and the destruction finish.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the side went while its read was in flight";
  own.request_stop();
  // The read's completion touches its side: a destruction that did not wait frees it first.
  ASSERT_EQ(destroyed.wait_for(bound), std::future_status::ready);
}

// Both polls return before either result is awaited, so neither side has to wait for the other's
// read.
TEST_F(SideFixture, PinListReadsOfEveryClientAreInFlightTogetherOnNoThreadOfTheirOwn) {
  std::unique_ptr<ClipboardSide> other = make(policy);
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, "first"));
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, "second"));
  EXPECT_EQ(side->pollPinList(1, 0), "");
  EXPECT_EQ(other->pollPinList(1, 0), "");
  side->awaitPinPoll();
  other->awaitPinPoll();
  // Compared as a set because either request may reach the server first and take the reply
  // "first". These two polls also start further reads, which is why both sides are awaited again
  // below.
  std::set<std::string> bodies{side->pollPinList(1, 0), other->pollPinList(1, 0)};
  EXPECT_EQ(bodies, (std::set<std::string>{"first", "second"}));
  side->awaitPinPoll();
  other->awaitPinPoll();

  // A side made after the others were gone still polls.
  other.reset();
  side.reset();
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, "fifth"));
  side = make(policy);
  EXPECT_EQ(side->pollPinList(2, 0), "") << "a new side has no read of its own yet";
  side->awaitPinPoll();
  EXPECT_EQ(side->pollPinList(2, 0), "fifth");
  side->awaitPinPoll();
  // The token is taken where the poll runs; the read itself needs no thread of its own.
  for (const auto& thread : tokens.callThreads()) EXPECT_EQ(thread, std::this_thread::get_id());
}

// The transfer only notes the 401. The next poll, on the caller's thread, recovers the token and
// then starts a read with it, so the body arrives one poll later.
TEST_F(SideFixture, PinListReadAnswered401RecoversTheTokenBeforeTheNextRead) {
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(401, "{}"));
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(200, "after"));
  EXPECT_EQ(side->pollPinList(3, 0), "");
  side->awaitPinPoll();
  EXPECT_TRUE(tokens.recovered().empty()) << "nothing is recovered on the transfer thread";
  EXPECT_EQ(side->pollPinList(3, 0), "") << "a refused read is no news";
  EXPECT_EQ(tokens.recovered(), std::vector<std::uint64_t>{1});
  side->awaitPinPoll();
  EXPECT_EQ(side->pollPinList(3, 0), "after");
  side->awaitPinPoll();
}

// Replaces the history refresh with a local function that counts its calls and builds a snapshot
// from the fields here, so these tests need no scripted replies.
struct SnapshotFixture : SideFixture {
  int refreshes = 0;
  bool dataSync = true;
  // When set, the policy generation moves on while the refresh is running, as it would if the
  // policy changed in the middle of a request.
  bool bumpDuringRefresh = false;
  void SetUp() override {
    // Must come first, since the base SetUp creates the side whose callback is set next.
    SideFixture::SetUp();
    side->refreshHistory = [this] {
      ++refreshes;
      if (bumpDuringRefresh) ++policy->generation;
      ClipboardHistorySnapshot snapshot;
      snapshot.enabled = true;
      snapshot.dataSyncEnabled = dataSync;
      snapshot.revision = 7;
      return snapshot;
    };
  }
};

TEST_F(SnapshotFixture, ConfirmedSnapshotIsRefreshedOncePerGeneration) {
  EXPECT_EQ(side->ensureConfirmedSnapshot(0).revision, 7);
  side->ensureConfirmedSnapshot(0);
  EXPECT_EQ(refreshes, 1) << "the cached snapshot serves the second call";
  policy->generation = 1;
  // Generation 0 is refused before any refresh. The counter therefore reaches 2 only through the
  // call for generation 1 that follows.
  EXPECT_EQ(failureOf([&] { side->ensureConfirmedSnapshot(0); }), "Clipboard policy changed");
  side->ensureConfirmedSnapshot(1);
  EXPECT_EQ(refreshes, 2);
}

// A refresh that returns is still checked: the snapshot must have data sync on, and the policy
// must not have moved on meanwhile.
TEST_F(SnapshotFixture, RefreshThatIsNotUsableFails) {
  dataSync = false;
  EXPECT_EQ(failureOf([&] { side->ensureConfirmedSnapshot(0); }), "Clipboard sync paused");
  dataSync = true;
  bumpDuringRefresh = true;
  // The generation is 0 on entry and 1 once the refresh returns, so the check after the refresh is
  // the one that refuses.
  EXPECT_EQ(failureOf([&] { side->ensureConfirmedSnapshot(0); }), "Clipboard policy changed");
}

// Confirming takes a new, higher sequence number each time, and so does serving from the cache. A
// receiver can thus order snapshots by number, and the cached copy carries servedAfterFailure to
// tell it apart.
TEST_F(SnapshotFixture, SequencesGrowAndTheCacheServesOnlyItsOwnOpenGeneration) {
  const ClipboardHistorySnapshot first = side->confirmSnapshot({}, 0);
  const ClipboardHistorySnapshot second = side->confirmSnapshot({}, 0);
  EXPECT_LT(first.sequence, second.sequence);
  const std::optional<ClipboardHistorySnapshot> cached = side->cachedSnapshot(0);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->servedAfterFailure);
  EXPECT_GT(cached->sequence, second.sequence);

  EXPECT_FALSE(side->cachedSnapshot(1)) << "another generation";
  // From here each condition is closed alone and opened again before the next, so every refusal
  // has a single cause. The stop comes last because it cannot be taken back.
  policy->syncActive = false;
  EXPECT_FALSE(side->cachedSnapshot(0)) << "sync paused";
  policy->syncActive = true;
  policy->sessionEnded = true;
  EXPECT_FALSE(side->cachedSnapshot(0)) << "session over";
  policy->sessionEnded = false;
  stop.request_stop();
  EXPECT_FALSE(side->cachedSnapshot(0)) << "client stopping";
}

}  // namespace
}  // namespace murmurquill
