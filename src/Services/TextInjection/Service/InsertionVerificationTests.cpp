/*
 * Drives the readback comparison, the observation loop and the undo record's expiry with made-up
 * field texts and a hand-moved clock, so the time limits are tested without real waiting. The
 * fixture builds the service's Impl directly, which starts no worker thread, and the test thread
 * calls its methods itself. Each check passed to the loop is timed in a shared list, which the
 * tests then read for counts and distances.
 */
#include "Services/TextInjection/Service/InsertionVerification.h"

#include <gtest/gtest.h>

#include "Services/TextInjection/Service/TextInjectionServiceTestSupport.h"
#include "platform/uia/Automation.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using Selection = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// A selection is a start and a length: {4, 3} in "one two" is "two", and {1, 0} in "ab" is a caret
// between the letters. Without one, the insertion may lie anywhere, but only once.
TEST(ReadbackComparison, InsertionAtOnePlaceOrReplacementOfTheSelection) {
  struct Case {
    const char* name;
    std::u16string baseline;
    std::u16string read;
    std::u16string inserted;
    Selection selection;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"inside", u"ab", u"aXb", u"X", std::nullopt, true},
      {"at the end", u"ab", u"abX", u"X", std::nullopt, true},
      {"at the start", u"ab", u"Xab", u"X", std::nullopt, true},
      {"twice", u"ab", u"aXXb", u"X", std::nullopt, false},
      {"unchanged", u"ab", u"ab", u"X", std::nullopt, false},
      {"nothing inserted", u"ab", u"ab", u"", std::nullopt, false},
      {"selection replaced", u"one two", u"one six", u"six", Selection{{4, 3}}, true},
      {"selection replaced, the field dropped the inserted line break", u"one two", u"one six", u"six\r\n",
       Selection{{4, 3}}, true},
      {"line breaks compared by form", u"one two", u"one six\n", u"six\r\n", Selection{{4, 3}}, true},
      {"text before the selection changed", u"one two", u"ona six", u"six", Selection{{4, 3}}, false},
      {"caret: inserted elsewhere", u"ab", u"Xab", u"X", Selection{{1, 0}}, false},
      {"caret: inserted there", u"ab", u"aXb", u"X", Selection{{1, 0}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readbackMatchesInsertion(c.baseline, c.read, c.inserted, c.selection), c.matches);
  }
}

class ObservationLoopTest : public ::testing::Test {
 protected:
  // Passes the check its own number, counted from 1, with 50 ms between checks and 50 ms of
  // stability required. The list is cleared first, so it describes the last run alone.
  ObservationResult observe(const std::function<bool(int)>& check, std::int64_t budgetMs = 500) {
    checks.clear();
    return impl.observeUntilStable(
        budgetMs, 50, 50,
        [&] {
          checks.push_back(clock.steadyNow());
          return check(static_cast<int>(checks.size()));
        },
        [] { return false; }, session);
  }

  // Declared first because the override, the wait and the fakes below refer to it or to one
  // another: members are built in this order and destroyed in reverse.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  testing::FakeClipboard clipboard;
  testing::FakeTargets targets{clipboard};
  TextInjectionService::Impl impl{clipboard, targets, TextInjectionTiming{}, testing::manualTimeWait(clock)};
  SessionId session = [] {
    SessionId id;
    id.bytes[0] = 1;
    return id;
  }();
  std::vector<std::chrono::steady_clock::time_point> checks;
};

TEST_F(ObservationLoopTest, ConfirmsOnlyAfterTwoSuccessfulChecksTheStableIntervalApart) {
  EXPECT_EQ(observe([](int n) { return n >= 2; }), ObservationResult::Confirmed);
  // Check 1 fails, check 2 holds and starts the stable interval, check 3 holds 50 ms later and
  // confirms.
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[2] - checks[1], 50ms);

  // Holding once and then failing never confirms.
  EXPECT_EQ(observe([](int n) { return n == 1; }), ObservationResult::TimedOut);

  // A check that never holds is tried about ten times within the budget.
  EXPECT_EQ(observe([](int) { return false; }), ObservationResult::TimedOut);
  // 500 ms at one check per 50 ms gives ten, or eleven when one still falls on the deadline
  // itself.
  EXPECT_GE(checks.size(), 10u);
  EXPECT_LE(checks.size(), 11u);
  EXPECT_LE(checks.back() - checks.front(), 500ms);
}

// The budget is for our own work: the time a check's automation calls wait for the field's
// application to answer them moves the deadline on, within its own bound; time spent on calls that
// timed out does not.
TEST_F(ObservationLoopTest, TheBudgetLeavesOutTheChecksAnsweredWaitsWithinTheirBound) {
  struct Case {
    const char* name;
    std::chrono::milliseconds perCheck;  // spent in each check's calls to the field
    bool answered;                       // the field answered them (else they timed out)
    bool holds;
    ObservationResult expected;
  };
  // With a budget of 250 ms, one 300 ms check already overruns it. Only the credit for answered
  // waits leaves room for the second check that confirms; without it, a single successful check is
  // not enough.
  for (const Case& c : {Case{"answered slowly", 300ms, true, true, ObservationResult::Confirmed},
                        Case{"timed out", 300ms, false, true, ObservationResult::TimedOut},
                        Case{"answered, never holding", 400ms, true, false, ObservationResult::TimedOut}}) {
    SCOPED_TRACE(c.name);
    const auto start = clock.steadyNow();
    EXPECT_EQ(observe(
                  [&](int) {
                    // As the platform's backends account a call: counted before its time passes.
                    auto* account = platform::uia::currentAnsweredWaitAccount();
                    EXPECT_NE(account, nullptr);
                    if (account && c.answered) account->add(c.perCheck);
                    clock.advance(c.perCheck);
                    return c.holds;
                  },
                  250),
              c.expected);
    if (!c.holds) {
      // Ended by the budget and the most the answered waits add to it, the last check's own time
      // besides.
      EXPECT_GE(clock.steadyNow() - start, 250ms + platform::uia::answeredWaitAllowance);
      // The slack is one 50 ms pause and one last check of 400 ms that began before the deadline.
      EXPECT_LE(clock.steadyNow() - start, 250ms + platform::uia::answeredWaitAllowance + 50ms + c.perCheck);
    }
  }
  EXPECT_EQ(platform::uia::currentAnsweredWaitAccount(), nullptr) << "the account is the loop's own";
}

TEST_F(ObservationLoopTest, CancellationEndsThePauseBetweenChecks) {
  const auto result = observe([&](int) {
    // The lock is not recursive, so this works only because the loop runs its checks without
    // holding it.
    std::lock_guard guard(impl.lock);
    impl.cancelledSessions.push_back(session);
    return false;
  });
  EXPECT_EQ(result, ObservationResult::Ended);
  EXPECT_EQ(checks.size(), 1u);
}

class ExpiryWatcher final : public IEditUndoAvailabilityObserver {
 public:
  void onEditUndoExpired(SessionId sessionId) override { expired.push_back(sessionId); }
  std::vector<SessionId> expired;
};

TEST_F(ObservationLoopTest, UndoRecordExpiresOnActivityOrAfterThirtySeconds) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool expires;
  };
  // Each record is created at the current manual time, so the advances of earlier cases do not
  // count. The age limit is one nanosecond under 30 s and must be exceeded: 30 s expires, 30 s
  // less 1 ns does not. Typing moves the generation from 7 to 8.
  const std::vector<Case> cases = {
      {"nothing happened", [] {}, false},
      {"29.9 s later", [&] { clock.advance(29900ms); }, false},
      {"30 s later", [&] { clock.advance(30s); }, true},
      {"one nanosecond short of 30 s", [&] { clock.advance(30s - 1ns); }, false},
      {"the user typed", [&] { targets.generation = *targets.generation + 1; }, true},
      {"activity tracking stopped", [&] { targets.generation.reset(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto watcher = std::make_shared<ExpiryWatcher>();
    // The registration is weak, so the local pointer must keep the observer alive until the case
    // is checked.
    auto connection = impl.undoObservers.add(std::weak_ptr<IEditUndoAvailabilityObserver>(watcher));
    targets.generation = 7;
    EditUndoRecord record;
    record.sessionId = session;
    record.createdAt = clock.steadyNow();
    record.activityGeneration = targets.generation;
    impl.undoRecord = record;
    c.meanwhile();
    impl.expireUndoRecord();
    EXPECT_EQ(impl.undoRecord.has_value(), !c.expires);
    EXPECT_EQ(watcher->expired.size(), c.expires ? 1u : 0u);
    impl.undoRecord.reset();
  }
}

}  // namespace
}  // namespace murmurquill
