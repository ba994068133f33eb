/*
 * Drives the session through scripted fakes: reads wait in a queue until the test answers them,
 * and the clock moves when told, so each step runs on the test's own thread without sleeping. The
 * first tests cover when a summary read starts, what a failure leaves in place and what observers
 * are told, the later ones how one day's words are worked out from up to three reads. Replies go
 * to the oldest waiting read, so a test must give them in the order the session asked. The count
 * of reads so far is the main evidence that something was, or was not, fetched.
 */
#include "Services/Home/HomeDataSession.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>

#include "Services/Home/HomeTestSupport.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using hometest::historyEntries;
using namespace std::chrono_literals;

// 2026-03-10T15:30:00Z: late in a UTC day, so local zones cannot be what decides "today".
constexpr std::int64_t kNowMs = 1773156600000;

// Keeps a copy of each snapshot in the order told, so tests can check both the number of notices
// and the state each one carried.
class SnapshotRecorder final : public IHomeDataObserver {
 public:
  void onHomeDataChanged(const HomeSnapshot& snapshot) override {
    std::lock_guard lock(mutex);
    seen.push_back(snapshot);
  }
  std::vector<HomeSnapshot> all() const {
    std::lock_guard lock(mutex);
    return seen;
  }
  mutable std::mutex mutex;
  std::vector<HomeSnapshot> seen;
};

// Writes into a vector the test owns, because the session takes the callback itself. The vector
// must outlive the request; its length also shows that an answer came exactly once.
class WordsRecorder final : public IDailyWordsCallback {
 public:
  explicit WordsRecorder(std::vector<std::optional<std::int64_t>>& answers) : answers_(answers) {}
  void complete(std::optional<std::int64_t> words) override { answers_.push_back(words); }

 private:
  std::vector<std::optional<std::int64_t>>& answers_;
};

// Counts back from `kNowMs`, not from the manual clock, so the result stays put when a test moves
// the time. `dayBack(0)` is 2026-03-10, `dayBack(181)` is 2025-09-10, and a negative count gives a
// future day.
std::string dayBack(int days) {
  const auto today =
      date::floor<date::days>(std::chrono::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{kNowMs}});
  return date::format("%F", today - date::days{days});
}

// The single heatmap entry stands for the start of the window, which the session checks before it
// uses a total for a day's words. A window of n days ending today starts at `dayBack(n - 1)`, so a
// 182-day reply uses `dayBack(181)`.
HomeSummary summaryFrom(const std::string& firstDay, std::int64_t totalWords,
                        std::optional<std::string> statsUpdatedAt = std::string("s1")) {
  HomeSummary summary;
  summary.totalWords = totalWords;
  summary.statsUpdatedAt = std::move(statsUpdatedAt);
  summary.heatmap.push_back({firstDay, 1, 1});
  summary.recentEntries = historyEntries(2);  // never meant to reach observers
  summary.recentEntries[0].id = "from-backend";
  return summary;
}

class HomeDataSessionTest : public ::testing::Test {
 protected:
  // Time and entries are set before the session is created, since `setEntries` tells no observer
  // and the session could not learn of them later. The recorder joins last.
  HomeDataSessionTest() : override_(clock) {
    clock.setSystemTimeMs(kNowMs);
    history.setEntries(historyEntries(12));
    session = HomeDataSession::create(summaries, history);
    connection = session->addObserver(recorder);
  }

  std::optional<std::int64_t> askWords(const std::string& day) {
    answers.clear();
    session->requestDailyWords(day, std::make_unique<WordsRecorder>(answers));
    // -999 means no answer had come when the call returned, which keeps that case apart from an
    // answer of nothing.
    return answers.empty() ? std::optional<std::int64_t>(-999) : answers.front();
  }

  // Before the service: reads it still holds at the end answer into it as they go.
  std::vector<std::optional<std::int64_t>> answers;
  platform::ManualClock clock;
  platform::ScopedClockOverride override_;
  hometest::ScriptedHomeSummaryService summaries;
  hometest::PublishingHistoryStore history;
  // Declared after the two fakes it refers to, so it is destroyed before them.
  std::shared_ptr<HomeDataSession> session;
  std::shared_ptr<SnapshotRecorder> recorder = std::make_shared<SnapshotRecorder>();
  ObserverConnection connection;
};

TEST_F(HomeDataSessionTest, StartsWithTheTenNewestEntriesAndReadsNothing) {
  const auto snapshot = session->snapshot();
  EXPECT_FALSE(snapshot.summary);
  EXPECT_FALSE(snapshot.loading);
  EXPECT_EQ(snapshot.lastOutcome, HomeSummaryOutcome::succeeded);
  // The store holds twelve entries, so this shows the cut to ten and not just a short list.
  ASSERT_EQ(snapshot.recentEntries.size(), 10u);
  EXPECT_EQ(snapshot.recentEntries.front().id, "e0");
  EXPECT_TRUE(summaries.days().empty());
  EXPECT_TRUE(recorder->all().empty());
}

TEST_F(HomeDataSessionTest, RefreshReadsOnceWhileLoadingAndWithinAMinuteOfASuccess) {
  session->refresh();
  session->refresh();
  EXPECT_EQ(summaries.days(), (std::vector<std::int32_t>{182}));
  // Zero is the limit the session asked for; the fake returns -1 when no read waits.
  EXPECT_EQ(summaries.pendingRecentLimit(), 0);
  ASSERT_EQ(recorder->all().size(), 1u);
  EXPECT_TRUE(recorder->all()[0].loading);

  ASSERT_TRUE(summaries.succeed(summaryFrom(dayBack(181), 10)));
  ASSERT_EQ(recorder->all().size(), 2u);
  EXPECT_FALSE(recorder->all()[1].loading);

  // Together with the later single nanosecond this makes exactly 60 s: a summary of that age is
  // already stale.
  clock.advance(59'999'999'999ns);
  session->refresh();
  EXPECT_EQ(summaries.days().size(), 1u) << "still fresh at one nanosecond under a minute";
  EXPECT_EQ(recorder->all().size(), 2u) << "a refresh that reads nothing tells nobody";
  clock.advance(1ns);
  session->refresh();
  EXPECT_EQ(summaries.days().size(), 2u);
}

// The first call starts a read, the next two share one pending flag, and the refresh adds nothing
// because a read is in flight.
TEST_F(HomeDataSessionTest, ReloadsDuringAReadCollapseIntoOneMoreRead) {
  session->reload();
  session->reload();
  session->reload();
  session->refresh();
  EXPECT_EQ(summaries.days().size(), 1u);
  // The follow-up read is queued inside this call: the fake releases its lock before completing
  // the callback, so the session can ask again from there.
  ASSERT_TRUE(summaries.fail(HomeSummaryOutcome::networkFailure));
  EXPECT_EQ(summaries.days().size(), 2u) << "the pending reload runs whatever the outcome";
  ASSERT_TRUE(summaries.succeed(summaryFrom(dayBack(181), 10)));
  // The pending flag was used up by the second read, so its success starts no third.
  EXPECT_EQ(summaries.days().size(), 2u);
  // started, failed, started again, succeeded
  const auto seen = recorder->all();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].lastOutcome, HomeSummaryOutcome::networkFailure);
  EXPECT_FALSE(seen[1].loading);
  EXPECT_TRUE(seen[2].loading);
  EXPECT_EQ(seen[3].lastOutcome, HomeSummaryOutcome::succeeded);
}

TEST_F(HomeDataSessionTest, AFailedReadKeepsTheOldSummaryAndItsAge) {
  session->refresh();
  summaries.succeed(summaryFrom(dayBack(181), 10));
  for (const auto outcome :
       {HomeSummaryOutcome::notAuthorised, HomeSummaryOutcome::networkFailure, HomeSummaryOutcome::failed}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    // A refresh would be skipped here, as the kept summary is still fresh.
    session->reload();
    summaries.fail(outcome);
    const auto snapshot = session->snapshot();
    ASSERT_TRUE(snapshot.summary);
    EXPECT_EQ(snapshot.summary->totalWords, 10);
    EXPECT_EQ(snapshot.lastOutcome, outcome);
    EXPECT_FALSE(snapshot.loading);
  }
  // Still fresh: the failures did not reset the age of the kept summary.
  session->refresh();
  // One first read and three reloads make four; the refresh added none.
  EXPECT_EQ(summaries.days().size(), 4u);
  clock.advance(60s);
  session->refresh();
  EXPECT_EQ(summaries.days().size(), 5u);
  summaries.succeed(summaryFrom(dayBack(181), 11));
  EXPECT_EQ(session->snapshot().lastOutcome, HomeSummaryOutcome::succeeded);
}

// Freshness is counted from a success, so with none yet the next refresh reads at once, although
// the clock has not moved.
TEST_F(HomeDataSessionTest, WithoutASummaryAFailedReadIsRetriedByTheNextRefresh) {
  session->refresh();
  summaries.fail(HomeSummaryOutcome::failed);
  session->refresh();
  EXPECT_EQ(summaries.days().size(), 2u);
}

TEST_F(HomeDataSessionTest, ObserversSeeTheLocalEntriesNeverTheBackendsOwn) {
  session->refresh();
  summaries.succeed(summaryFrom(dayBack(181), 10));
  const auto snapshot = session->snapshot();
  ASSERT_TRUE(snapshot.summary);
  EXPECT_EQ(snapshot.summary->recentEntries, snapshot.recentEntries);
  // The scripted reply begins with "from-backend"; seeing "e0" proves the local entries replaced
  // the backend's.
  EXPECT_EQ(recorder->all().back().summary->recentEntries.front().id, "e0");
}

// Every change shows the newest ten entries; the summary is read again (forced, although fresh)
// only when a completed transcript arrived, which is what it counts.
TEST_F(HomeDataSessionTest, HistoryChangesKeepTenAndReadAgainOnlyForACompletedRow) {
  // Makes the summary fresh, so that a later read can come only from a forced one.
  session->refresh();
  summaries.succeed(summaryFrom(dayBack(181), 10));
  const auto before = recorder->all().size();

  history.publish(historyEntries(25), HistoryUpdateReason::reloaded);
  ASSERT_EQ(recorder->all().size(), before + 1);
  auto snapshot = recorder->all().back();
  ASSERT_EQ(snapshot.recentEntries.size(), 10u);
  EXPECT_EQ(snapshot.summary->recentEntries, snapshot.recentEntries);
  EXPECT_EQ(summaries.days().size(), 1u) << "a reload reads nothing";

  using Status = HistoryTranscriptionStatus;
  struct Case {
    const char* name;
    HistoryUpdateReason reason;
    std::string entryId;
    std::optional<Status> status;
    bool reads;
  };
  // Both the reason and the status decide: a completed row reads again when saved or transcribed,
  // but not when its feedback changes or the reason is `reloaded`.
  const Case cases[] = {
      {"a completed row saved", HistoryUpdateReason::saved, "e0", Status::completed, true},
      {"a transcript completed on retry", HistoryUpdateReason::transcriptionUpdated, "e0", Status::completed, true},
      {"a pending row saved", HistoryUpdateReason::saved, "e0", Status::pendingRetry, false},
      {"a failed transcription", HistoryUpdateReason::transcriptionUpdated, "e0", Status::failedRetryable, false},
      {"a cancelled row", HistoryUpdateReason::saved, "e0", Status::cancelled, false},
      {"feedback", HistoryUpdateReason::feedbackChanged, "e0", Status::completed, false},
      {"a deletion", HistoryUpdateReason::deleted, "e0", std::nullopt, false},
      {"an id or metadata attached", HistoryUpdateReason::reloaded, "e0", Status::completed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reads = summaries.days().size();
    history.publish(historyEntries(3), HistoryChange{c.reason, c.entryId, c.status});
    EXPECT_EQ(summaries.days().size(), reads + (c.reads ? 1 : 0));
    // The read must be finished before the next case; left in flight, it would turn a further
    // reload into a pending one and the count would not rise.
    if (c.reads) summaries.succeed(summaryFrom(dayBack(181), 10));
    EXPECT_EQ(session->snapshot().recentEntries.size(), 3u);
  }
}

// Today is a window of its own, so its total is the answer and nothing needs subtracting.
TEST_F(HomeDataSessionTest, DailyWordsForTodayTakeOneRead) {
  answers.clear();
  session->requestDailyWords(dayBack(0), std::make_unique<WordsRecorder>(answers));
  EXPECT_EQ(summaries.days(), (std::vector<std::int32_t>{1}));
  summaries.succeed(summaryFrom(dayBack(0), 42));
  EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{42}));
}

// The day 181 back is reached by the 181-day window that starts after it and the 182-day window
// that includes it: 130 - 100 = 30. The third read repeats the first to show that no total moved
// in between.
TEST_F(HomeDataSessionTest, DailyWordsForAnEarlierDayAreTheDifferenceOfAgreeingWindows) {
  answers.clear();
  session->requestDailyWords(dayBack(181), std::make_unique<WordsRecorder>(answers));
  summaries.succeed(summaryFrom(dayBack(180), 100));
  summaries.succeed(summaryFrom(dayBack(181), 130));
  summaries.succeed(summaryFrom(dayBack(180), 100));
  EXPECT_EQ(summaries.days(), (std::vector<std::int32_t>{181, 182, 181}));
  EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{30}));
}

// For the day three back, `shorter` and `again` are the three-day window from `next`, and `longer`
// is the four-day window from `day`. Each case breaks one condition of the plain answer 15 - 10 =
// 5, and the request must then give nothing, not a wrong number.
TEST_F(HomeDataSessionTest, DailyWordsAreEmptyWhenTheReadsDoNotAgree) {
  struct Case {
    std::string_view name;
    HomeSummary shorter;
    HomeSummary longer;
    HomeSummary again;
  };
  const std::string day = dayBack(3);
  const std::string next = dayBack(2);
  const Case cases[] = {
      {"the shorter total moved", summaryFrom(next, 10), summaryFrom(day, 15), summaryFrom(next, 11)},
      {"the stats were updated between", summaryFrom(next, 10), summaryFrom(day, 15), summaryFrom(next, 10, "s2")},
      {"the stats stamp disappeared", summaryFrom(next, 10), summaryFrom(day, 15), summaryFrom(next, 10, std::nullopt)},
      {"the longer total is smaller", summaryFrom(next, 10), summaryFrom(day, 9), summaryFrom(next, 10)},
      {"the first read starts on the wrong day", summaryFrom(day, 10), summaryFrom(day, 15), summaryFrom(next, 10)},
      {"the longer read starts on the wrong day", summaryFrom(next, 10), summaryFrom(next, 15), summaryFrom(next, 10)},
      {"a negative total", summaryFrom(next, -1), summaryFrom(day, 15), summaryFrom(next, -1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    answers.clear();
    session->requestDailyWords(day, std::make_unique<WordsRecorder>(answers));
    for (const auto* reply : {&c.shorter, &c.longer, &c.again}) {
      // The session may give up before its third read, so a reply is offered only while a read
      // waits.
      if (summaries.pending() == 0) break;
      summaries.succeed(*reply);
    }
    EXPECT_EQ(summaries.pending(), 0u);
    EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
  }
  // Both stamps absent counts as agreeing.
  answers.clear();
  session->requestDailyWords(day, std::make_unique<WordsRecorder>(answers));
  summaries.succeed(summaryFrom(next, 10, std::nullopt));
  summaries.succeed(summaryFrom(day, 15, std::nullopt));
  summaries.succeed(summaryFrom(next, 10, std::nullopt));
  EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{5}));
}

TEST_F(HomeDataSessionTest, AFailedOrEmptyReadAnswersNothing) {
  answers.clear();
  session->requestDailyWords(dayBack(1), std::make_unique<WordsRecorder>(answers));
  // Fails the first of the three reads an earlier day needs; the answer comes at once, without
  // waiting for the others.
  summaries.fail(HomeSummaryOutcome::networkFailure);
  EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
  answers.clear();
  session->requestDailyWords(dayBack(0), std::make_unique<WordsRecorder>(answers));
  // With no heatmap the window's first day cannot be checked, so the total of 4 is not passed on.
  HomeSummary empty;
  empty.totalWords = 4;
  summaries.succeed(empty);
  EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}

TEST_F(HomeDataSessionTest, DaysThatCannotBeAnsweredAreRefusedAtOnceWithoutAReads) {
  // The first two are real dates just outside the range, 182 days back and tomorrow. The rest are
  // not canonical dates: missing digits, stray spaces, wrong separators, or days and months that
  // do not exist.
  const std::string cases[] = {
      dayBack(182), dayBack(-1),  "2026-3-10", "2026-03-10 ", " 2026-03-10", "26-03-10", "2026-02-30",
      "2026-13-01", "2026/03/10", "",          "abcd-ef-gh",  "2026-03-1x",
  };
  for (const auto& day : cases) {
    SCOPED_TRACE(day);
    EXPECT_EQ(askWords(day), std::optional<std::int64_t>()) << "answered synchronously with nothing";
  }
  EXPECT_TRUE(summaries.days().empty());
}

TEST_F(HomeDataSessionTest, TodayFollowsTheUtcDayOfTheSystemClock) {
  // 15:30 plus nine hours is 00:30 UTC on 11 March, while `dayBack(0)` still names 10 March.
  clock.setSystemTimeMs(kNowMs + 9 * 3'600'000);  // past midnight UTC: the next day
  answers.clear();
  session->requestDailyWords(dayBack(0), std::make_unique<WordsRecorder>(answers));
  EXPECT_EQ(summaries.days(), (std::vector<std::int32_t>{1})) << "yesterday now: a window of one day after it";
}

// Two reads are waiting when the session goes: the summary first, then the five-day window that
// begins the request for the day five back. Both callbacks still live in the fake, so both replies
// are delivered.
TEST_F(HomeDataSessionTest, LateAnswersAfterTheSessionIsGoneAreDroppedOrEmpty) {
  session->refresh();
  answers.clear();
  session->requestDailyWords(dayBack(5), std::make_unique<WordsRecorder>(answers));
  connection.reset();
  session.reset();
  EXPECT_TRUE(summaries.succeed(summaryFrom(dayBack(181), 1)));
  EXPECT_TRUE(summaries.succeed(summaryFrom(dayBack(4), 1)));
  EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
  // The day's request asked for no second window once the session was gone.
  EXPECT_EQ(summaries.pending(), 0u);
}

// `dropAll` destroys the callbacks without calling `complete`, so the caller's empty answer has to
// come from their destruction.
TEST_F(HomeDataSessionTest, AReadTheBackendDropsStillAnswersTheCaller) {
  answers.clear();
  session->requestDailyWords(dayBack(2), std::make_unique<WordsRecorder>(answers));
  summaries.dropAll();
  EXPECT_EQ(answers, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}

}  // namespace
}  // namespace murmurquill
