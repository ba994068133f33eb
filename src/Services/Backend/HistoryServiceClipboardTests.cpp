#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using nlohmann::json;
using platform::testing::readFileBytes;
using platform::testing::writeFileBytes;

using testing::bound;

using testing::clipId;

// Counts its results; every result type of the clipboard requests.
template <typename T>
struct Recorder {
  // Guards both fields below, which callbacks write on a client thread. Tests read them without
  // the lock, but only after `drain()` or after the client is gone.
  std::mutex mutex;
  std::vector<T> results;
  int destroyed = 0;
  struct Callback final : ISettingsResultCallback<T> {
    explicit Callback(Recorder& r) : owner(r) {}
    // Counted apart from the result, so a test can tell a callback that was completed from one
    // that was also released.
    ~Callback() override {
      std::lock_guard lock(owner.mutex);
      ++owner.destroyed;
    }
    void onResult(T result) override {
      std::lock_guard lock(owner.mutex);
      owner.results.push_back(std::move(result));
    }
    Recorder& owner;
  };
  // The callback keeps a reference to this recorder, which must therefore outlive every request it
  // was handed to.
  std::unique_ptr<ISettingsResultCallback<T>> callback() { return std::make_unique<Callback>(*this); }
};

class ClipboardHistoryClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy->enabled = true;
    policy->syncActive = true;
    HistoryServiceOptions options;
    options.clipboardDirectory = folder.path();
    options.clipboardPolicy = policy;
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  }

  // Holds the worker until the returned promise is set.
  std::promise<void> holdWorker() {
    std::promise<void> gate;
    // `share()` is needed because `std::function` wants a copyable target and a plain future can
    // only be moved. Should a test return early, the destroyed promise makes the shared state
    // ready, so the worker is still let go.
    service->runOnWorker([future = gate.get_future().share()] { future.wait(); });
    return gate;
  }
  // Every request queued before has run once this returns.
  void drain() {
    std::promise<void> reached;
    service->runOnWorker([&] { reached.set_value(); });
    ASSERT_EQ(reached.get_future().wait_for(bound), std::future_status::ready);
  }
  json onDisk() { return json::parse(readFileBytes(folder / "preferences.json")); }
  ClipboardTransfer clip(int n, std::string text, std::string capturedAt, std::int64_t revision = 7) {
    return ClipboardTransfer{clipId(n), "text", "text/plain", std::move(text), std::move(capturedAt), revision, false};
  }

  standins::BackendRestStandin standin;
  testing::ScriptedTokenProvider tokens;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
  platform::testing::TempFolder folder;
  std::shared_ptr<ClipboardRuntimePolicy> policy = std::make_shared<ClipboardRuntimePolicy>();
  std::unique_ptr<HistoryService> service;
};

TEST_F(ClipboardHistoryClientTest, EveryClipboardCallbackIsCompletedOnce) {
  Recorder<std::optional<ClipboardHistorySnapshot>> snapshots;
  Recorder<std::string> images;
  Recorder<ClipboardUploadResult> uploads;
  ClipboardHistoryEntry entry;
  entry.id = clipId(1);
  service->updateClipboardSettings({true, 3, true}, snapshots.callback());
  service->syncClipboardPolicy(snapshots.callback());
  service->savePinnedPhrase(entry, u"phrase", snapshots.callback());
  service->applyClipboardAction(ClipboardHistoryAction::Restore, entry, 3, snapshots.callback());
  service->readPinnedImage(entry, images.callback());
  service->uploadClipboardClip(
      clip(1, "t", "2025-03-01T10:00:00Z", 1), [] { return true; }, uploads.callback());
  service.reset();  // performs everything queued
  // The fourth result, from the restore action, is only counted; its content is not checked.
  ASSERT_EQ(snapshots.results.size(), 4u);
  EXPECT_TRUE(snapshots.results[0].has_value()) << "the policy requests reach the backend";
  EXPECT_TRUE(snapshots.results[1].has_value());
  EXPECT_TRUE(snapshots.results[2].has_value()) << "the phrase was saved";
  EXPECT_EQ(snapshots.destroyed, 4);
  EXPECT_EQ(images.results, std::vector<std::string>{""});
  EXPECT_EQ(uploads.results, std::vector<ClipboardUploadResult>{ClipboardUploadResult::Uploaded});
}

TEST_F(ClipboardHistoryClientTest, TurningHistoryOffActsOnThePolicyBeforeTheRequestIsQueued) {
  // With the worker held, the values checked below can only come from the calling thread, not from
  // a backend answer.
  std::promise<void> gate = holdWorker();
  policy->generation = 5;
  service->updateClipboardSettings({false, 7, true}, nullptr);
  EXPECT_EQ(policy->generation.load(), 6u);
  EXPECT_TRUE(policy->localDisablePending.load());
  EXPECT_FALSE(policy->enabled.load());

  // Turning history on raises the generation as well, from 6 to 7, and withdraws the pending
  // disable of the call before.
  service->updateClipboardSettings({true, 7, true}, nullptr);
  EXPECT_EQ(policy->generation.load(), 7u);
  EXPECT_FALSE(policy->localDisablePending.load());

  // The third member tells a user change from a refresh. With false there, even a change that says
  // "off" leaves the generation at 7.
  service->updateClipboardSettings({false, 7, false}, nullptr);
  service->syncClipboardPolicy(nullptr);
  EXPECT_EQ(policy->generation.load(), 7u) << "a refresh changes nothing before it runs";
  gate.set_value();
}

TEST_F(ClipboardHistoryClientTest, SwitchOnThisDeviceIsStoredAndPausesSyncAtOnce) {
  EXPECT_TRUE(service->setClipboardSyncEnabled(false, 12));
  EXPECT_FALSE(policy->enabled.load());
  EXPECT_FALSE(policy->syncActive.load());
  // Read without `drain()`: the switch is written before the call returns. The second argument,
  // 12, is stored as the reversal revision.
  EXPECT_EQ(onDisk()["pending_policy"], (json{{"enabled", false}, {"revision", -1}, {"reversal_revision", 12}}));
}

TEST_F(ClipboardHistoryClientTest, SwitchThatCannotBeStoredAnswersFalseAndLaterSavesStoreIt) {
  {
    // The fault ends with this block, so the save further down can succeed.
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(platform::fs::FileOperation::write, platform::win32::diskFull));
    EXPECT_FALSE(service->setClipboardSyncEnabled(true, 4));
  }
  // The call asked for sync to be on, yet it pauses: a flip of the switch clears `syncActive` in
  // either direction.
  EXPECT_FALSE(policy->syncActive.load()) << "the flags change even so";
  policy->syncActive = true;
  service->updateClipboardNotices(false);  // any save of the state document
  drain();
  // The choice stayed in memory after its failed write, so an unrelated save carries it to disk.
  EXPECT_EQ(onDisk()["pending_policy"]["reversal_revision"], 4);
  EXPECT_EQ(onDisk()["intro_seen"], true);
}

TEST_F(ClipboardHistoryClientTest, CaptureGoesToTheOutboxOnlyWhileSyncIsActive) {
  service->queueClipboardClip(clip(1, "shared", "2025-03-01T10:00:00Z"));
  drain();
  policy->syncActive = false;
  service->queueClipboardClip(clip(2, "kept here", "2025-03-01T10:00:01Z"));
  drain();
  const json document = onDisk();
  EXPECT_TRUE(document["local_recent"].contains(clipId(1)));
  EXPECT_TRUE(document["local_recent"].contains(clipId(2)));
  ASSERT_TRUE(document.contains("outbox"));
  EXPECT_TRUE(document["outbox"].contains(clipId(1)));
  EXPECT_FALSE(document["outbox"].contains(clipId(2)));
  // "shared" is 6 bytes long. The content itself lies in a file named after the clip id, which the
  // clip kept out of the outbox does not get.
  EXPECT_EQ(document["outbox"][clipId(1)]["length"], 6);
  EXPECT_EQ(readFileBytes(folder / clipId(1)), "shared");
  EXPECT_FALSE(std::filesystem::exists(folder / clipId(2)));
}

TEST_F(ClipboardHistoryClientTest, CaptureKeepsTheOutboxAtTwenty) {
  // Clips 0 to 20 make 21, one over the limit, so the oldest, clip 0, leaves the outbox together
  // with its file.
  for (int i = 0; i < 21; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2025-03-01T10:00:%02dZ", i);
    service->queueClipboardClip(clip(i, "text " + std::to_string(i), at));
  }
  drain();
  const json outbox = onDisk().value("outbox", json::object());
  EXPECT_EQ(outbox.size(), 20u);
  EXPECT_FALSE(outbox.contains(clipId(0)));
  EXPECT_FALSE(std::filesystem::exists(folder / clipId(0)));
  EXPECT_TRUE(outbox.contains(clipId(20)));
}

TEST_F(ClipboardHistoryClientTest, OutboxReadReturnsTheRevisionsWholeClipsOldestFirstAsReplays) {
  // A capture clears the outbox of other revisions, so the old revision's clip comes first.
  service->queueClipboardClip(clip(3, "other revision", "2025-03-01T10:00:00Z", 8));
  // Queued out of capture order, so the order of the answer has to come from the timestamps.
  service->queueClipboardClip(clip(2, "later", "2025-03-01T10:00:05Z"));
  service->queueClipboardClip(clip(1, "earlier", "2025-03-01T10:00:01Z"));
  service->queueClipboardClip(clip(4, "cut short", "2025-03-01T10:00:03Z"));
  drain();
  // The file now holds 3 bytes where 9 were stored, so the read leaves this clip out and returns
  // two of the three.
  writeFileBytes(folder / clipId(4), "cut");
  Recorder<std::vector<ClipboardTransfer>> read;
  service->readOutboxClips(7, read.callback());
  service->readOutboxClips(8, read.callback());
  drain();
  ASSERT_EQ(read.results.size(), 2u);
  ASSERT_EQ(read.results[0].size(), 2u);
  EXPECT_EQ(read.results[0][0].transferId, clipId(1));
  EXPECT_EQ(read.results[0][0].content, "earlier");
  EXPECT_TRUE(read.results[0][0].replay);
  EXPECT_EQ(read.results[0][1].transferId, clipId(2));
  EXPECT_TRUE(read.results[1].empty());
}

TEST_F(ClipboardHistoryClientTest, CaptureSeenWithSyncPausedWhenQueuedStaysLocal) {
  // Holding the worker guarantees that the flag is switched back while the capture still waits. A
  // check made only on the worker would see sync active and fill the outbox.
  std::promise<void> gate = holdWorker();
  policy->syncActive = false;
  service->queueClipboardClip(clip(1, "paused", "2025-03-01T10:00:00Z"));
  policy->syncActive = true;  // resumed before the worker got to it
  gate.set_value();
  drain();
  EXPECT_TRUE(onDisk()["local_recent"].contains(clipId(1)));
  EXPECT_FALSE(onDisk().contains("outbox"));
}

TEST_F(ClipboardHistoryClientTest, CaptureAfterTheSessionEndedStoresNothing) {
  policy->sessionEnded = true;
  service->queueClipboardClip(clip(1, "late", "2025-03-01T10:00:00Z"));
  drain();
  // Not even the local list is written, and constructing the client creates no state document
  // either.
  EXPECT_FALSE(std::filesystem::exists(folder / "preferences.json"));
}

}  // namespace
}  // namespace murmurquill
