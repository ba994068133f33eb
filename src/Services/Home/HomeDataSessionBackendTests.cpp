// The home data against the real backend client and the backend stand-in: what the summary and
// the day counts read travels the whole way.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Home/HomeDataSession.h"
#include "Services/Home/HomeTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using standins::BackendRestStandin;
using testing::bound;

// 2026-03-10T15:30:00Z.
constexpr std::int64_t kBackendNowMs = 1773156600000;

class HomeDataOverTheBackendTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, session included, so the time is fixed before the
  // first read but not before `create`.
  HomeDataOverTheBackendTest() : override_(clock) { clock.setSystemTimeMs(kBackendNowMs); }
  void TearDown() override {
    session.reset();
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  }

  std::optional<std::int64_t> wordsOf(const std::string& day) {
    struct Answer final : IDailyWordsCallback {
      std::promise<std::optional<std::int64_t>> done;
      void complete(std::optional<std::int64_t> words) override { done.set_value(words); }
    };
    auto answer = std::make_unique<Answer>();
    // Taken before the move: afterwards the session owns the callback and `answer` is empty.
    auto future = answer->done.get_future();
    session->requestDailyWords(day, std::move(answer));
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready);
    return future.get();
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride override_;
  BackendRestStandin standin;
  testing::ScriptedTokenProvider tokens;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
  std::unique_ptr<HistoryService> service =
      std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token());
  hometest::PublishingHistoryStore history;
  std::shared_ptr<HomeDataSession> session = HomeDataSession::create(*service, history);
};

TEST_F(HomeDataOverTheBackendTest, TheSummaryAndEachDaysWordsComeFromTheAccountsDictations) {
  // The last number in each row is its words: 40 + 7 + 100 + 11 = 158, and the 500 of 2025-09-09
  // stay out. 2026-03-08 has no row, which ends the streak at two days.
  standin.setDictationDays({{"2026-03-10", 2, 40},
                            {"2026-03-09", 1, 7},
                            {"2026-03-07", 3, 100},
                            {"2025-09-10", 1, 11},
                            {"2025-09-09", 5, 500}},
                           "2026-03-10T15:00:00Z");
  struct Seen final : IHomeDataObserver {
    std::promise<HomeSnapshot> done;
    bool set = false;
    void onHomeDataChanged(const HomeSnapshot& snapshot) override {
      // Skips the notice that the read began and takes the first finished one; a promise can be
      // set once, hence the flag.
      if (!snapshot.loading && !set) {
        set = true;
        done.set_value(snapshot);
      }
    }
  };
  auto seen = std::make_shared<Seen>();
  auto future = seen->done.get_future();
  auto connection = session->addObserver(seen);
  session->refresh();
  ASSERT_EQ(future.wait_for(bound), std::future_status::ready);
  const auto snapshot = future.get();
  ASSERT_TRUE(snapshot.summary);
  EXPECT_EQ(snapshot.summary->totalWords, 158) << "the day 182 days back is outside the window";
  ASSERT_EQ(snapshot.summary->heatmap.size(), 182u);
  EXPECT_EQ(snapshot.summary->heatmap.front().date, "2025-09-10");
  EXPECT_EQ(snapshot.summary->heatmap.back().date, "2026-03-10");
  EXPECT_EQ(snapshot.summary->heatmap.back().level, 2);
  EXPECT_EQ(snapshot.summary->currentStreakDays, 2);

  EXPECT_EQ(wordsOf("2026-03-10"), 40);
  EXPECT_EQ(wordsOf("2026-03-09"), 7);
  // A day without dictations is a known zero, not an empty answer: the windows of two and three
  // days both total 47.
  EXPECT_EQ(wordsOf("2026-03-08"), 0);
  EXPECT_EQ(wordsOf("2026-03-07"), 100);
  EXPECT_EQ(wordsOf("2025-09-10"), 11) << "181 days back: the windows of 181, 182 and 181 days";
  EXPECT_EQ(wordsOf("2025-09-09"), std::nullopt);
}

}  // namespace
}  // namespace murmurquill
