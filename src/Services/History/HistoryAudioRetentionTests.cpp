/*
 * Checks the order of the plan, its saturating arithmetic and the walk that spends it against a
 * byte budget. The first three tests build plans through planAudioRetention with a fixed now, so
 * no clock is involved; the last one fills a plan by hand to test runAudioRetention apart from the
 * planning.
 */
#include "Services/History/HistoryAudioRetention.h"

#include <limits>

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

// 86400 seconds of 10000000 ticks each.
constexpr std::int64_t day = 864000000000;  // ticks
constexpr std::int64_t now = 20000 * day;

HistoryItem namedBy(const std::string& recording, std::int64_t createdAt,
                    HistoryTranscriptionStatus status = HistoryTranscriptionStatus::completed) {
  HistoryItem item;
  item.id = recording + "-entry";
  item.recordingArtifactId = recording;
  item.createdAt = createdAt;
  item.transcriptionStatus = status;
  return item;
}

std::vector<std::string> order(const AudioRetentionPlan& plan) {
  std::vector<std::string> ids;
  for (const auto& c : plan.candidates) ids.push_back(c.file.artifactId);
  return ids;
}

TEST(HistoryAudioRetentionPlan, OrdersDueThenFinishedThenOlderThenId) {
  const std::vector<HistoryItem> entries = {
      namedBy("unfinished", now - day, HistoryTranscriptionStatus::failedRetryable),
      namedBy("finished", now - day),
      namedBy("old", now - 15 * day),
  };
  const std::vector<HistoryRecordingFile> files = {
      {"unfinished", 10, now - 9 * day},
      {"finished", 10, now - 2 * day},
      {"tie-b", 10, now - 2 * day},
      {"tie-a", 10, now - 2 * day},
      {"old", 10, now},
      {"listed", 10, now},
  };
  // The 15-day entry passes the default 14-day maximum although its file time is now, and the
  // expired set alone makes "listed" due. Their file times are equal, so the smaller id goes
  // first.
  const auto plan = planAudioRetention(entries, files, {"listed"}, AudioRetentionPolicy{}, now);
  EXPECT_EQ(order(plan), (std::vector<std::string>{"listed", "old", "finished", "tie-a", "tie-b", "unfinished"}));
  EXPECT_EQ(plan.totalBytes, 60);
  EXPECT_TRUE(plan.candidates[1].due) << "the entry's time counts, not the file's";
}

TEST(HistoryAudioRetentionPlan, FirstEntryNamingARecordingGivesItsAgeAndAnyUnfinishedOneMarksIt) {
  // The first entry is one day old and decides the age; the second, 30 days old, only adds the
  // unfinished mark.
  const std::vector<HistoryItem> entries = {
      namedBy("r", now - day),
      namedBy("r", now - 30 * day, HistoryTranscriptionStatus::pendingRetry),
  };
  const auto plan = planAudioRetention(entries, {{"r", 1, now - 30 * day}}, {}, AudioRetentionPolicy{}, now);
  ASSERT_EQ(plan.candidates.size(), 1u);
  EXPECT_FALSE(plan.candidates[0].due);
  EXPECT_TRUE(plan.candidates[0].unfinished);
}

TEST(HistoryAudioRetentionPlan, ExtremeValuesSaturateInsteadOfOverflowing) {
  AudioRetentionPolicy policy;
  policy.maxAgeSeconds = std::numeric_limits<std::int64_t>::max();
  const std::vector<HistoryRecordingFile> files = {
      {"a", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min()},
      {"b", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max()},
  };
  // The maximum age saturates to the largest value. For "a", now minus the smallest time saturates
  // to that same value, and the >= test makes it due; for "b" the age is negative.
  const auto plan = planAudioRetention({}, files, {}, policy, now);
  // Each size is clamped to the maximum, so adding the second overflows and clamps again.
  EXPECT_EQ(plan.totalBytes, std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(order(plan), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(plan.candidates[0].due) << "a file from the earliest time is as old as can be";
  EXPECT_FALSE(plan.candidates[1].due) << "a file from the future is not old";
}

TEST(HistoryAudioRetentionRun, StopsOnceWithinBudgetAndCountsRefusedRecordings) {
  AudioRetentionPolicy policy;
  policy.maxTotalBytes = 100;
  AudioRetentionPlan plan;
  plan.candidates = {{{"due", 5, 0}, true, false},
                     {{"leased", 40, 1}, false, false},
                     {{"a", 40, 2}, false, false},
                     {{"b", 40, 3}, false, false}};
  plan.totalBytes = 125;
  std::vector<std::string> asked;
  // The total falls from 125 to 120 after "due", stays there when "leased" is refused, and falls
  // to 80 after "a"; that is within 100, so "b" is not asked.
  runAudioRetention(plan, policy, [&](const std::string& id) {
    asked.push_back(id);
    return id != "leased";
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"due", "leased", "a"}));
}

}  // namespace
}  // namespace murmurquill
