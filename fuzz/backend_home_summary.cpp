// The home page's summary as the backend's dashboard answers it, read whole or refused: refused
// only with the JSON library's error or std::runtime_error (the read then fails), and a summary
// taken keeps what the home page relies on: no negative count, day window or duration, heatmap
// dates of 10 characters and levels from 0 to 4, and no recent entries from the reply.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Services/Backend/HomeSummary.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "backend_home_summary: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  HomeSummary summary;
  try {
    summary = parseHomeSummary(body);
  } catch (const nlohmann::json::exception&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (summary.windowDays < 0 || summary.dictationCount < 0 || summary.totalWords < 0 || summary.currentStreakDays < 0) {
    finding("a negative count");
  }
  if (!(summary.totalDurationSeconds >= 0) || !(summary.timeSavedSeconds >= 0)) finding("a negative duration");
  for (const HomeSourceTotals& source : summary.sources) {
    if (source.dictationCount < 0 || source.words < 0 || !(source.durationSeconds >= 0)) {
      finding("a negative source total");
    }
  }
  for (const HomeHeatmapDay& day : summary.heatmap) {
    if (day.date.size() != 10 || day.count < 0 || day.level < 0 || day.level > 4) finding("a heatmap day out of range");
  }
  if (!summary.recentEntries.empty()) finding("recent entries taken from the reply");
  return 0;
}
