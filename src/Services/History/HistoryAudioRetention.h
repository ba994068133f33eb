#pragma once
// Which recordings the history's audio retention pass offers for expiry, and in what order.
// Pure: the store runs the plan against the artifact store, which may refuse leased recordings.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Services/History/HistoryItem.h"
#include "Services/History/HistoryRecordings.h"

namespace murmurquill {

struct AudioRetentionPolicy {
  std::int64_t maxAgeSeconds = 1209600;  // 14 days
  std::int64_t maxTotalBytes = 1000000000;
};

struct AudioRetentionCandidate {
  HistoryRecordingFile file;
  bool due = false;         // listed as expired already, or at least the maximum age old
  bool unfinished = false;  // an entry whose transcription is not completed names it
};

struct AudioRetentionPlan {
  // Due before not due; finished before unfinished; older file first; smaller id first.
  std::vector<AudioRetentionCandidate> candidates;
  std::int64_t totalBytes = 0;  // the sum of every file's size (saturating)
};

// What the plan needs of an entry that names a recording.
struct AudioRetentionEntry {
  std::string_view artifactId;
  std::int64_t createdAt = 0;
  bool unfinished = false;  // its transcription is not completed
};

// A recording's age counts from the `createdAt` of the first entry (in list order) that names it,
// or from its file time when none does. `nowTicks` is 100-ns ticks since 1970.
AudioRetentionPlan planAudioRetentionOf(const std::vector<AudioRetentionEntry>& entries,
                                      std::vector<HistoryRecordingFile> files,
                                      const std::unordered_set<std::string>& expired,
                                      const AudioRetentionPolicy& policy, std::int64_t nowTicks);
// The same, for the entries that name a recording among `entries`.
AudioRetentionPlan planAudioRetention(const std::vector<HistoryItem>& entries, std::vector<HistoryRecordingFile> files,
                                      const std::unordered_set<std::string>& expired,
                                      const AudioRetentionPolicy& policy, std::int64_t nowTicks);

// Walks the plan: a candidate is expired when it is due or the running total is above the
// budget; `expire` returns true when the file was deleted, which takes its size off the total.
template <class Expire>
void runAudioRetention(const AudioRetentionPlan& plan, const AudioRetentionPolicy& policy, Expire&& expire) {
  std::int64_t total = plan.totalBytes;
  for (const auto& c : plan.candidates) {
    if (!c.due && policy.maxTotalBytes >= total) continue;
    if (expire(c.file.artifactId)) {
      const auto size =
          c.file.sizeBytes < static_cast<std::uint64_t>(total) ? static_cast<std::int64_t>(c.file.sizeBytes) : total;
      total -= size;
    }
  }
}

}  // namespace murmurquill
