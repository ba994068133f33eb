/*
 * Turns the dashboard's JSON reply into a `HomeSummary` and sorts the ways the request can end
 * into outcomes. `fetchHomeSummary` builds the path, sends it through `authorizedGet` and hands
 * only a 200 body to `parseHomeSummary`. The parser and its helpers report a broken rule by
 * throwing, and the catch-all in the fetch turns that into `failed`, so a reply is taken whole or
 * not at all. Nothing is kept between calls.
 */
#include "Services/Backend/HomeSummary.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Services/Backend/AuthorizedGet.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;
constexpr std::size_t summaryResponseLimit = 4194304;

// A required count: below 1 reads as 0.
std::int64_t countOf(const Json& object, const char* member, bool acceptBoolean = false) {
  // Truncation comes first, then the clamp: 12.9 gives 12, 0.9 gives 0 and -4 gives 0. A missing
  // member throws from `at`.
  return std::max<std::int64_t>(truncatedInt64(object.at(member), acceptBoolean), 0);
}

// A required duration: negative reads as 0.
double durationOf(const Json& object, const char* member) {
  const Json& value = object.at(member);
  // A text such as "30" fails here instead of being converted; fractions, unlike in the counts,
  // are kept.
  if (!value.is_number()) throw std::runtime_error("Invalid JSON number");
  return std::max(value.get<double>(), 0.0);
}

// The reference points into `parent`, so it is good only while the parsed document lives;
// `parseHomeSummary` keeps `reply` until it returns.
const Json& requiredSummaryObject(const Json& parent, const char* member) {
  const Json& value = parent.at(member);
  if (!value.is_object()) throw std::runtime_error("Invalid home summary");
  return value;
}

// Arrays are walked in order; null holds nothing.
const Json& requiredList(const Json& parent, const char* member) {
  const Json& value = parent.at(member);
  // The type test is needed because a range-for over a JSON object would walk its values. Null
  // passes and loops zero times, while an absent member throws one line earlier.
  if (!value.is_array() && !value.is_null()) throw std::runtime_error("Invalid home summary");
  return value;
}

}  // namespace

HomeSummary parseHomeSummary(std::string_view body) {
  const Json reply = Json::parse(body);
  if (!reply.is_object()) throw std::runtime_error("Invalid home summary");
  HomeSummary summary;
  // The only number read here that may also be a boolean; `countOf` refuses one by default.
  // Negative windows become 0.
  summary.windowDays =
      static_cast<std::int32_t>(std::max<std::int32_t>(truncatedInt32(reply.at("window_days"), true), 0));
  const Json& updated = reply.at("stats_updated_at");
  // Null leaves the optional empty, but the member itself has to be present.
  if (!updated.is_null()) summary.statsUpdatedAt = updated.get<std::string>();

  const Json& totals = requiredSummaryObject(reply, "totals");
  summary.dictationCount = countOf(totals, "dictation_count");
  summary.totalWords = countOf(totals, "total_words");
  summary.totalDurationSeconds = durationOf(totals, "total_duration_sec");
  summary.timeSavedSeconds = durationOf(totals, "time_saved_sec");

  for (const Json& element : requiredList(reply, "source_breakdown")) {
    if (!element.is_object()) throw std::runtime_error("Invalid home summary");
    HomeSourceTotals source;
    source.source = element.at("source").get<std::string>();
    source.dictationCount = countOf(element, "dictation_count");
    source.words = countOf(element, "words");
    source.durationSeconds = durationOf(element, "duration_sec");
    summary.sources.push_back(std::move(source));
  }

  summary.currentStreakDays = countOf(requiredSummaryObject(reply, "streak"), "current_days");

  for (const Json& element : requiredList(reply, "heatmap")) {
    if (!element.is_object()) throw std::runtime_error("Invalid home summary");
    HomeHeatmapDay day;
    day.date = element.at("date").get<std::string>();
    // "2024-5-6" has 8 characters, so that one day fails the whole reply.
    if (day.date.size() != 10) throw std::runtime_error("Invalid heatmap date");
    if (!element.at("count").is_number()) throw std::runtime_error("Invalid JSON number");
    day.count = countOf(element, "count");
    // Taken from the clamped count, so the level stays within 0 to 4 and the narrowing cast cannot
    // overflow: 9 gives 4, 2 gives 2.
    day.level = static_cast<std::int32_t>(std::min<std::int64_t>(day.count, 4));
    summary.heatmap.push_back(std::move(day));
  }
  return summary;
}

std::string homeSummaryPath(std::int32_t days, std::int32_t recentLimit) {
  return "/dashboard/home-summary?days=" + std::to_string(days) + "&recent_limit=" + std::to_string(recentLimit);
}

HomeSummaryResult fetchHomeSummary(IAccessTokenProvider& tokens, const std::string& restBase, std::int32_t days,
                                   std::int32_t recentLimit, std::stop_token stop,
                                   const BackendExchangeSettings& settings) {
  HomeSummaryResult result;
  try {
    const RequestOutcome outcome =
        authorizedGet(tokens, restBase + homeSummaryPath(days, recentLimit), summaryResponseLimit, stop, settings);
    // Tested before the response, since a missing token would otherwise be taken for a network
    // failure.
    if (outcome.missingToken) {
      result.outcome = HomeSummaryOutcome::notAuthorised;
    } else if (!outcome.response) {
      result.outcome = HomeSummaryOutcome::networkFailure;
    } else if (outcome.response->status == 401 || outcome.response->status == 403) {
      result.outcome = HomeSummaryOutcome::notAuthorised;
    } else if (outcome.response->status == 200) {
      result.summary = parseHomeSummary(outcome.response->body);
      result.outcome = HomeSummaryOutcome::succeeded;
    } else {
      result.outcome = HomeSummaryOutcome::failed;
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=home_summary_failed reason=", platform::currentExceptionKind());
    // Keeps the rule that a summary comes only with `succeeded`, whichever step threw.
    result.summary.reset();
    result.outcome = HomeSummaryOutcome::failed;
  }
  return result;
}

}  // namespace murmurquill
