// A signed-in account's history at rest, put together as the runtime does (the store and the
// playback on pooled executors over the real recording store and database): once settled, nothing
// runs that opens a recording, writes a file or starts a thread, however long the history.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "Services/History/HistoryRecordingsAdapter.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/core/ThreadStart.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::FolderActivity;

std::string artifactId(int i) {
  std::string id = "00000000-0000-4000-8000-000000000000";
  const std::string digits = std::to_string(i);
  id.replace(id.size() - digits.size(), digits.size(), digits);
  return id;
}

class HistoryAtRest : public ::testing::TestWithParam<int> {
 protected:
  platform::LookedAtClock clock{historytest::nowMs};
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<platform::audio::AudioSystem> system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemScope{system};
  platform::testing::TempFolder folder;
};

TEST_P(HistoryAtRest, ASettledHistoryOpensWritesAndStartsNothingForAMinute) {
  const int recordings = GetParam();
  const auto recordingsFolder = folder / "Recordings";
  const auto historyFolder = folder / "History";
  std::filesystem::create_directories(historyFolder);
  {
    // Finished recordings the store adopts at open, as a lived-in profile holds them.
    RecordingArtifactStore writer(recordingsFolder);
    const std::vector<std::int16_t> second(16000, 100);
    for (int i = 0; i < recordings; ++i) {
      auto file = writer.createWriter(artifactId(i), 16000, 1, 16);
      ASSERT_TRUE(file && file->append(second) && file->commit()) << i;
    }
  }

  RecordingArtifactStore artifacts(recordingsFolder);
  HistoryRecordingsAdapter adapter(artifacts);
  historytest::FakeBackend backend;
  PooledSerialExecutor executor;
  auto store = HistoryStore::create(executor, historyFolder / "history.sqlite3", "scope", adapter, backend,
                                    AudioRetentionPolicy{1209600, 1000000000});
  auto playback = HistoryAudioPlayback::create(*store, artifacts);

  // Settled: every recording listed and offered for playback. The store's load comes after the
  // playback's first look, so its rebuild waits for the refresh's pace.
  const auto settled = [&] {
    return store->entries().size() == static_cast<std::size_t>(recordings) &&
           playback->state().playableEntryIds.size() == static_cast<std::size_t>(recordings);
  };
  for (const auto until = platform::realSteadyNow() + 20s; !settled() && platform::realSteadyNow() < until;) {
    clock.advance(100ms);
    (void)clock.lookedAtAgain(4, 1s);
  }
  ASSERT_TRUE(settled()) << store->entries().size() << " listed, " << playback->state().playableEntryIds.size()
                         << " offered";
  // A cycle still finishing its rebuild ends before the counts start. Nothing tells that none is
  // under way (asking the playback for a cycle would start one): a tenth of a second without one
  // is taken for rest, looked for within a bound (past it, the counts below fail).
  for (auto [done, until] = std::pair{playback->completedCycles(), platform::realSteadyNow() + 20s};
       platform::realSteadyNow() < until;) {
    std::this_thread::sleep_for(100ms);
    const std::uint64_t now = playback->completedCycles();
    if (now == done) break;
    done = now;
  }

  FolderActivity activity;
  ASSERT_TRUE(activity.watch(recordingsFolder) && activity.watch(historyFolder));
  const auto threadsBefore = platform::threadStartCounts().started;
  const auto cyclesBefore = playback->completedCycles();
  // A minute of the platform clock, a second at a time, each seen by the waiters on the clock
  // before the next: a deadline that came due has been taken by then.
  for (int second = 0; second < 60; ++second) {
    clock.advance(1s);
    ASSERT_TRUE(clock.lookedAtAgain()) << "nothing waits on the clock at rest";
  }
  const auto events = activity.drain();
  EXPECT_TRUE(events.empty()) << events.size() << " file events, the first: " << events.front();
  EXPECT_EQ(platform::threadStartCounts().started - threadsBefore, 0u);
  EXPECT_EQ(playback->completedCycles(), cyclesBefore) << "the playback's worker ran at rest";
  EXPECT_EQ(playback->state().playableEntryIds.size(), static_cast<std::size_t>(recordings));

  playback->shutdown();
}

// The cost at rest does not grow with the history.
INSTANTIATE_TEST_SUITE_P(Histories, HistoryAtRest, ::testing::Values(3, 40));

}  // namespace
}  // namespace murmurquill
