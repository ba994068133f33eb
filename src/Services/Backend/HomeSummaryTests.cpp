#include "Services/Backend/HomeSummary.h"

#include <gtest/gtest.h>

#include <future>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using standins::BackendRestStandin;
using standins::ScriptedResponse;
using testing::bound;

// Returns the valid reply with the first occurrence of `replace` exchanged for `by`; an empty
// `replace` leaves it as it is. The base text already holds awkward but acceptable values: a
// fractional count, negative numbers and a heatmap count above the level cap.
std::string summaryWith(const std::string& replace, const std::string& by) {
  std::string body = R"({"window_days":7,"stats_updated_at":"2024-05-06T07:08:09Z",
    "totals":{"dictation_count":12.9,"total_words":100,"total_duration_sec":-2.5,"time_saved_sec":30.5},
    "source_breakdown":[{"source":"windows","dictation_count":3,"words":-4,"duration_sec":0}],
    "streak":{"current_days":2},
    "heatmap":[{"date":"2024-05-06","count":9},{"date":"2024-05-07","count":2},{"date":"2024-05-08","count":-1}]})";
  if (!replace.empty()) {
    const auto at = body.find(replace);
    // Without this throw, a misspelt fragment would leave the reply valid and the case would test
    // something else than its name says.
    if (at == std::string::npos) throw std::logic_error("fixture text not found: " + replace);
    body.replace(at, replace.size(), by);
  }
  return body;
}

TEST(HomeSummaryFormat, ClampsCountsAndLevels) {
  const HomeSummary summary = parseHomeSummary(summaryWith("", ""));
  EXPECT_EQ(summary.windowDays, 7);
  EXPECT_EQ(summary.statsUpdatedAt, "2024-05-06T07:08:09Z");
  // 12.9 in the reply, truncated rather than rounded to 13.
  EXPECT_EQ(summary.dictationCount, 12);
  EXPECT_EQ(summary.totalWords, 100);
  EXPECT_EQ(summary.totalDurationSeconds, 0);
  EXPECT_EQ(summary.timeSavedSeconds, 30.5);
  ASSERT_EQ(summary.sources.size(), 1u);
  EXPECT_EQ(summary.sources[0].words, 0);
  EXPECT_EQ(summary.currentStreakDays, 2);
  ASSERT_EQ(summary.heatmap.size(), 3u);
  // The count 9 is capped only in the level; the next line shows the count itself untouched.
  EXPECT_EQ(summary.heatmap[0].level, 4);
  EXPECT_EQ(summary.heatmap[0].count, 9);
  EXPECT_EQ(summary.heatmap[1].level, 2);
  EXPECT_EQ(summary.heatmap[2].count, 0);
  EXPECT_EQ(summary.heatmap[2].level, 0);
  EXPECT_TRUE(summary.recentEntries.empty());

  EXPECT_EQ(parseHomeSummary(summaryWith(R"("window_days":7)", R"("window_days":-5)")).windowDays, 0);
  // The quotes belong to the replaced fragment, so the reply holds a JSON null and not the text
  // "null".
  EXPECT_FALSE(parseHomeSummary(summaryWith(R"("2024-05-06T07:08:09Z")", "null")).statsUpdatedAt);
  // A null list reads as an empty one, in contrast to the missing list refused in the next test.
  const HomeSummary empty = parseHomeSummary(
      summaryWith(R"([{"source":"windows","dictation_count":3,"words":-4,"duration_sec":0}])", "null"));
  EXPECT_TRUE(empty.sources.empty());
}

TEST(HomeSummaryFormat, RefusesIncompleteReplies) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Renaming a key, as in "totals" to "other", is how a required member goes missing while the
  // JSON stays well formed. 1e30 is a valid JSON number but lies far above the 64-bit maximum of
  // about 9.2e18.
  const Case cases[] = {
      {"no stats time", summaryWith(R"("stats_updated_at":"2024-05-06T07:08:09Z",)", "")},
      {"short heatmap date", summaryWith(R"("2024-05-07")", R"("2024-5-6")")},
      {"heatmap count a text", summaryWith(R"("count":2)", R"("count":"2")")},
      {"no totals", summaryWith(R"("totals")", R"("other")")},
      {"duration a text", summaryWith(R"("time_saved_sec":30.5)", R"("time_saved_sec":"30")")},
      {"count beyond 64 bits", summaryWith(R"("total_words":100)", R"("total_words":1e30)")},
      {"no source breakdown", summaryWith(R"("source_breakdown")", R"("sources")")},
      {"source without name", summaryWith(R"("source":"windows",)", "")},
      {"no streak", summaryWith(R"("streak")", R"("streaks")")},
  };
  // Accepts any exception type, because missing members raise the JSON library's errors and the
  // parser's own checks raise `std::runtime_error`.
  for (const Case& c : cases) EXPECT_ANY_THROW(parseHomeSummary(c.body)) << c.name;
  // The table above already shows that this body throws; here the message pins down which check
  // refused it.
  try {
    parseHomeSummary(summaryWith(R"("2024-05-07")", R"("2024-5-6")"));
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid heatmap date");
  }
}

class HomeSummaryServiceTest : public ::testing::Test {
 protected:
  // gtest destroys the fixture's members only after TearDown, so the service has to be released by
  // hand before the sessions are counted.
  void TearDown() override {
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  }

  HomeSummaryResult read(std::int32_t days, std::int32_t limit) {
    struct Callback final : IHomeSummaryCallback {
      // A promise can be set once, so a second `complete` would throw.
      std::promise<HomeSummaryResult> done;
      void complete(HomeSummaryResult result) override { done.set_value(std::move(result)); }
    };
    auto callback = std::make_unique<Callback>();
    // Taken before the callback is moved into the service, after which the local pointer is null.
    // If the service dropped the callback uncalled, `get` would throw a broken promise instead of
    // waiting forever.
    auto future = callback->done.get_future();
    service->readHomeSummary(days, limit, std::move(callback));
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready);
    return future.get();
  }

  BackendRestStandin standin;
  testing::ScriptedTokenProvider tokens;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
  // Declared last because its initialiser uses the four members above, which therefore also
  // outlive it.
  std::unique_ptr<HistoryService> service =
      std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token());
};

TEST_F(HomeSummaryServiceTest, AsksForItsWindowBeforeTheClientParameters) {
  standin.setHomeSummary(summaryWith("", ""));
  const HomeSummaryResult result = read(7, 10);
  EXPECT_EQ(result.outcome, HomeSummaryOutcome::succeeded);
  ASSERT_TRUE(result.summary);
  EXPECT_EQ(result.summary->heatmap.size(), 3u);
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/dashboard/home-summary");
  // The trailing "&" proves that further parameters follow the two from `homeSummaryPath`.
  EXPECT_TRUE(requests[0].query.starts_with("days=7&recent_limit=10&")) << requests[0].query;

  // Out-of-range arguments are sent unchanged: neither the service nor the path builder corrects
  // -1 or 0.
  EXPECT_TRUE(read(-1, 0).summary);
  EXPECT_TRUE(standin.requests()[1].query.starts_with("days=-1&recent_limit=0&"));
}

TEST_F(HomeSummaryServiceTest, MapsFailuresToTheirOutcomes) {
  struct Case {
    const char* name;
    // A function rather than a ready answer, so each case scripts its failure just before its own
    // read and cannot disturb the others.
    std::function<void()> arrange;
    HomeSummaryOutcome expected;
  };
  const Case cases[] = {
      {"forbidden", [&] { standin.answerNextWith(ScriptedResponse::json(403, "{}")); },
       HomeSummaryOutcome::notAuthorised},
      {"rejected twice",
       [&] {
         standin.answerNextWith(ScriptedResponse::json(401, "{}"));
         standin.answerNextWith(ScriptedResponse::json(401, "{}"));
       },
       HomeSummaryOutcome::notAuthorised},
      {"no token", [&] { tokens.script({testing::ScriptedTokenProvider::Next::none}); },
       HomeSummaryOutcome::notAuthorised},
      {"server error", [&] { standin.answerNextWith(ScriptedResponse::json(500, "{}")); }, HomeSummaryOutcome::failed},
      {"dropped connection", [&] { standin.answerNextWith(ScriptedResponse::dropConnection()); },
       HomeSummaryOutcome::networkFailure},
      {"provider offline", [&] { tokens.script({testing::ScriptedTokenProvider::Next::networkError}); },
       HomeSummaryOutcome::networkFailure},
      {"bad heatmap date",
       [&] { standin.answerNextWith(ScriptedResponse::json(200, summaryWith(R"("2024-05-07")", R"("2024-5-6")"))); },
       HomeSummaryOutcome::failed},
  };
  for (const Case& c : cases) {
    c.arrange();
    const HomeSummaryResult result = read(7, 10);
    EXPECT_EQ(result.outcome, c.expected) << c.name;
    EXPECT_FALSE(result.summary) << c.name;
  }
}

}  // namespace
}  // namespace murmurquill
