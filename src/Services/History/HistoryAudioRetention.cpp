/*
 * Turns history entries and recording files into a sorted expiry plan, touching neither disk nor
 * database. planAudioRetention cuts full history items down to the fields the plan needs and
 * passes them to planAudioRetentionOf, which indexes them by artifact id, marks files as due or
 * unfinished, sums their sizes and sorts the result. Times and sizes clamp at the 64-bit limits
 * instead of wrapping, so an extreme input still gets a definite place in the order.
 */
#include "Services/History/HistoryAudioRetention.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

namespace murmurquill {
namespace {

constexpr std::int64_t ticksPerSecond = 10000000;
constexpr std::int64_t maxTicks = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minTicks = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  // The product's sign follows from the operands' signs, so the clamp needs no wider type.
  if (__builtin_mul_overflow(a, b, &result)) return (a < 0) != (b < 0) ? minTicks : maxTicks;
  return result;
}

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  // Subtraction overflows only when the signs differ, so comparing a with b gives the direction.
  if (__builtin_sub_overflow(a, b, &result)) return a < b ? minTicks : maxTicks;
  return result;
}

struct Naming {
  std::optional<std::int64_t> entryTime;
  bool unfinished = false;
};

}  // namespace

AudioRetentionPlan planAudioRetention(const std::vector<HistoryItem>& entries, std::vector<HistoryRecordingFile> files,
                                      const std::unordered_set<std::string>& expired,
                                      const AudioRetentionPolicy& policy, std::int64_t nowTicks) {
  std::vector<AudioRetentionEntry> naming;
  naming.reserve(entries.size());
  for (const auto& e : entries) {
    if (!e.recordingArtifactId) continue;
    // The id is a view into the entry's own string, valid because entries outlives the call below.
    naming.push_back({*e.recordingArtifactId, e.createdAt, e.transcriptionStatus != HistoryTranscriptionStatus::completed});
  }
  return planAudioRetentionOf(naming, std::move(files), expired, policy, nowTicks);
}

AudioRetentionPlan planAudioRetentionOf(const std::vector<AudioRetentionEntry>& entries,
                                      std::vector<HistoryRecordingFile> files,
                                      const std::unordered_set<std::string>& expired,
                                      const AudioRetentionPolicy& policy, std::int64_t nowTicks) {
  // One pass over the entries, so the plan stays linear in entries plus files.
  std::unordered_map<std::string, Naming> named;
  for (const auto& e : entries) {
    Naming& n = named[std::string(e.artifactId)];
    if (!n.entryTime) n.entryTime = e.createdAt;
    if (e.unfinished) n.unfinished = true;
  }
  // 14 days give 1209600 * 10000000 = 12096000000000 ticks.
  const std::int64_t maxAge = saturatingMul(policy.maxAgeSeconds, ticksPerSecond);

  AudioRetentionPlan plan;
  plan.candidates.reserve(files.size());
  for (auto& file : files) {
    AudioRetentionCandidate c;
    std::optional<std::int64_t> entryTime;
    if (const auto it = named.find(file.artifactId); it != named.end()) {
      entryTime = it->second.entryTime;
      c.unfinished = it->second.unfinished;
    }
    // A time ahead of nowTicks gives a negative age, which no non-negative maximum treats as due.
    const std::int64_t age = saturatingSub(nowTicks, entryTime.value_or(file.lastWriteTime));
    c.due = expired.count(file.artifactId) != 0 || age >= maxAge;
    // Clamped before the cast, since a larger unsigned size would turn negative.
    const auto size =
        static_cast<std::int64_t>(std::min<std::uint64_t>(file.sizeBytes, static_cast<std::uint64_t>(maxTicks)));
    if (__builtin_add_overflow(plan.totalBytes, size, &plan.totalBytes)) plan.totalBytes = maxTicks;
    c.file = std::move(file);
    plan.candidates.push_back(std::move(c));
  }
  std::sort(plan.candidates.begin(), plan.candidates.end(),
            [](const AudioRetentionCandidate& a, const AudioRetentionCandidate& b) {
              if (a.due != b.due) return a.due;
              if (a.unfinished != b.unfinished) return !a.unfinished;
              if (a.file.lastWriteTime != b.file.lastWriteTime) return a.file.lastWriteTime < b.file.lastWriteTime;
              // std::sort is not stable; ids settle equal times so the order is repeatable.
              return a.file.artifactId < b.file.artifactId;
            });
  return plan;
}

}  // namespace murmurquill
