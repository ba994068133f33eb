#pragma once
// The home page's dictation statistics from the backend's dashboard: totals, per-source totals,
// the current streak and the day-by-day heatmap.
//
// Contract
// 1. `parseHomeSummary` reads the whole reply or throws: a missing required member, a wrong type,
//    a number that does not fit or a heatmap date that is not 10 characters long fails it all.
//    Counts below 1 and negative durations read as 0; fractional counts are truncated.
// 2. `fetchHomeSummary` never throws: every failure is an outcome without a summary.
// 3. The recent entries are never read from the reply; the home data fills them from local
//    history.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Services/History/HistoryItem.h"

namespace murmurquill {

class IAccessTokenProvider;
struct BackendExchangeSettings;

struct HomeSourceTotals {
  std::string source;
  std::int64_t dictationCount = 0;
  std::int64_t words = 0;
  double durationSeconds = 0;
};

struct HomeHeatmapDay {
  std::string date;  // exactly 10 characters, as the reply gives it
  std::int64_t count = 0;
  std::int32_t level = 0;  // the count capped at 4
};

struct HomeSummary {
  std::int32_t windowDays = 0;
  std::optional<std::string> statsUpdatedAt;
  std::int64_t dictationCount = 0;
  std::int64_t totalWords = 0;
  double totalDurationSeconds = 0;
  double timeSavedSeconds = 0;
  std::vector<HomeSourceTotals> sources;
  std::int64_t currentStreakDays = 0;
  std::vector<HomeHeatmapDay> heatmap;
  std::vector<HistoryItem> recentEntries;  // always empty here
};

enum class HomeSummaryOutcome : std::int32_t {
  succeeded = 0,
  notAuthorised = 1,   // no usable token, or 401/403 after the one retry
  networkFailure = 2,  // the exchange did not complete
  failed = 3,          // another status, a reply that does not read, any other failure
};

struct HomeSummaryResult {
  std::optional<HomeSummary> summary;  // present only with `succeeded`
  HomeSummaryOutcome outcome = HomeSummaryOutcome::failed;
};

class IHomeSummaryCallback {
 public:
  virtual ~IHomeSummaryCallback() = default;
  // Called once, on the backend client's worker thread.
  virtual void complete(HomeSummaryResult result) = 0;
};

class IHomeSummaryService {
 public:
  virtual ~IHomeSummaryService() = default;
  // Queues the read and returns; checks nothing.
  virtual void readHomeSummary(std::int32_t days, std::int32_t recentLimit,
                               std::unique_ptr<IHomeSummaryCallback> callback) = 0;
};

HomeSummary parseHomeSummary(std::string_view body);

// "/dashboard/home-summary?days=<days>&recent_limit=<limit>", both in signed decimal.
std::string homeSummaryPath(std::int32_t days, std::int32_t recentLimit);

// One read of the summary through the authorised GET (one retry after a rejected token).
HomeSummaryResult fetchHomeSummary(IAccessTokenProvider& tokens, const std::string& restBase, std::int32_t days,
                                   std::int32_t recentLimit, std::stop_token stop,
                                   const BackendExchangeSettings& settings);

}  // namespace murmurquill
