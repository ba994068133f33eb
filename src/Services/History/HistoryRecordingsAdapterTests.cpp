/*
 * Runs the adapter against a real artifact store in a temporary folder, with the retention planner
 * on top. Recordings are written as files and back-dated, then expired through the same nested
 * callbacks that the history store uses. The tests check which files go, which commits are
 * recorded, and that a lease, a veto or a missing commit keeps the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/History/HistoryAudioRetention.h"
#include "Services/History/HistoryRecordingsAdapter.h"
#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;
using platform::testing::writeFileBytes;

constexpr std::int64_t ticksPerSecond = 10'000'000;
constexpr std::int64_t daySeconds = 86400;

// A well-formed recording of `samples` zero samples.
std::string recordingBytes(std::uint64_t samples) {
  // The header is made for the same sample count as the data, two bytes per sample, so the file
  // counts as a committed recording.
  const auto header = *committedRecordingHeader(samples);
  return std::string(reinterpret_cast<const char*>(header.data()), header.size()) + std::string(samples * 2, '\0');
}

std::string idFor(int n) {
  std::string id = "00000000-0000-0000-0000-000000000000";
  // Replaces the last of the 36 characters with one digit, so n must be 0 to 9; ids then sort in
  // the order of n.
  id[35] = static_cast<char>('0' + n);
  return id;
}

class HistoryRecordingsAdapterTest : public ::testing::Test {
 protected:
  TempFolder root;
  fs::path dir = root / "Recordings";
  // Members are built in this order: the store needs `dir`, and the adapter refers to the store.
  RecordingArtifactStore store{dir};
  HistoryRecordingsAdapter recordings{store};
  std::int64_t now = platform::systemTimeMs() / 1000;

  // A committed recording file written `ageDays` ago.
  void addRecording(int n, std::uint64_t samples, std::int64_t ageDays) {
    const auto path = dir / recordingFileName(idFor(n));
    writeFileBytes(path, recordingBytes(samples));
    // Moves the file's own time back instead of setting one, so the age is exact relative to the
    // moment of writing.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(ageDays * daySeconds));
  }

  std::vector<std::string> runRetention(const AudioRetentionPolicy& policy, std::vector<std::string>& committed) {
    // The empty arguments stand for no history entries and no earlier expiries: the plan rests on
    // the files alone.
    const auto plan = planAudioRetention({}, recordings.listRetentionEntries(), {}, policy, now * ticksPerSecond);
    std::vector<std::string> deleted;
    runAudioRetention(plan, policy, [&](const std::string& id) {
      const bool gone = recordings.expire(id, [&](const std::string& expiring) {
        committed.push_back(expiring);
        return true;
      });
      if (gone) deleted.push_back(id);
      return gone;
    });
    return deleted;
  }
};

TEST_F(HistoryRecordingsAdapterTest, RetentionExpiresByAgeAndBudgetButNeverALeasedRecording) {
  addRecording(1, 1000, 30);  // past the maximum age
  addRecording(2, 1000, 20);  // past the maximum age, but leased
  addRecording(3, 1000, 3);   // oldest within the age: first to go for the budget
  addRecording(4, 1000, 2);
  addRecording(5, 1000, 1);
  const auto entries = recordings.listRetentionEntries();
  ASSERT_EQ(entries.size(), 5u);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.artifactId);
    // 1000 samples of 2 bytes are 2000, and the header adds 44.
    EXPECT_EQ(e.sizeBytes, 2044u);
    EXPECT_LT(e.lastWriteTime, now * ticksPerSecond) << "file times reach the history in 100 ns ticks since 1970";
  }

  // Held in a local until the test ends; a lease dropped at once would let recording 2 expire by
  // age.
  const auto lease = store.lease(idFor(2));
  AudioRetentionPolicy policy;
  policy.maxAgeSeconds = 14 * daySeconds;
  policy.maxTotalBytes = 2 * 2044;  // room for two recordings
  std::vector<std::string> committed;
  auto deleted = runRetention(policy, committed);
  std::sort(deleted.begin(), deleted.end());

  // After recording 1 goes by age, four remain with 8176 bytes against a budget of 4088. Recording
  // 2 cannot go, so 3 brings the total to 6132 and 4 to 4088, which fits.
  EXPECT_EQ(deleted, (std::vector<std::string>{idFor(1), idFor(3), idFor(4)}))
      << "the leased recording stays over age, so the budget takes the next oldest as well";
  // `committed` is not sorted, so this also checks that the commits came in the order 1, 3, 4.
  EXPECT_EQ(committed, deleted) << "an expiry is recorded only when the store lets it go ahead";
  EXPECT_TRUE(recordings.exists(idFor(2)));
  std::vector<std::string> left;
  for (const auto& info : recordings.listArtifacts()) left.push_back(info.artifactId);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{idFor(2), idFor(5)}));
}

TEST_F(HistoryRecordingsAdapterTest, ExpiryVetoedOrWithoutACommitKeepsTheRecording) {
  addRecording(1, 10, 0);
  EXPECT_FALSE(recordings.expire(idFor(1), [](const std::string&) { return false; }));
  EXPECT_FALSE(recordings.expire(idFor(1), {}));
  EXPECT_TRUE(recordings.exists(idFor(1)));
  recordings.remove(idFor(1));
  EXPECT_FALSE(recordings.exists(idFor(1)));
  EXPECT_TRUE(recordings.listArtifacts().empty());
}

}  // namespace
}  // namespace murmurquill
