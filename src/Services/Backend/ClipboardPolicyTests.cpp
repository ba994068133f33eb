// The clipboard policy pass and the history list against the backend stand-in.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/fs/FsTestSupport.h"
#include "standins/backend/BackendRestStandin.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

using nlohmann::json;
using platform::testing::readFileBytes;
using platform::testing::writeFileBytes;
using standins::ScriptedResponse;

using testing::bound;

using testing::clipId;

// Hands the one answer of a request from the service's thread to the waiting test. It keeps a
// reference, so the promise must outlive the recorder, and a second onResult would throw because a
// promise takes its value once.
struct SnapshotRecorder final : ISettingsResultCallback<std::optional<ClipboardHistorySnapshot>> {
  explicit SnapshotRecorder(std::promise<std::optional<ClipboardHistorySnapshot>>& p) : promise(p) {}
  void onResult(std::optional<ClipboardHistorySnapshot> result) override { promise.set_value(std::move(result)); }
  std::promise<std::optional<ClipboardHistorySnapshot>>& promise;
};

class ClipboardPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void start() {
    HistoryServiceOptions options;
    options.clipboardDirectory = folder.path();
    options.clipboardPolicy = policy;
    // A pause that returns at once, so a retry costs no real time and does not depend on a clock
    // that a test has taken over.
    options.clipboardRetryPause = [](std::chrono::milliseconds) {};
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  }
  // Turns a callback request into a blocking call: the future is taken before the submit, because
  // the answer may arrive on another thread at once. After a timeout the expectation records the
  // failure and get() still waits, which keeps the promise on this stack frame alive while the
  // recorder refers to it.
  template <typename Submit>
  std::optional<ClipboardHistorySnapshot> await(Submit&& submit) {
    std::promise<std::optional<ClipboardHistorySnapshot>> promise;
    auto future = promise.get_future();
    submit(std::make_unique<SnapshotRecorder>(promise));
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready);
    return future.get();
  }
  // A refresh without a change: the default-constructed first argument carries no switch value and
  // no revision, in contrast to change().
  std::optional<ClipboardHistorySnapshot> sync() {
    return await([&](auto callback) { service->updateClipboardSettings({}, std::move(callback)); });
  }
  // The revision is the one the user's decision was based on, not the one wanted afterwards. With
  // the backend at 7, change(false, 7) is sent and ends at 8; with the backend at 9 the same call
  // is dropped.
  std::optional<ClipboardHistorySnapshot> change(bool enabled, std::int64_t revision) {
    return await([&](auto callback) {
      service->updateClipboardSettings({enabled, revision, true}, std::move(callback));
    });
  }
  // Fields left out keep their values, but a change that names no revision moves it on by one:
  // from 1, a change of deleted_clip_ids alone gives 2. Name the revision to hold it still.
  void backend(const std::string& changes) { standin.clipboard().changePolicy(changes); }
  // The policy answered as GET answers it, for scripted replies.
  std::string policyAnswer() {
    json answer = json::parse(standin.clipboard().policy());
    answer["items"] = json::array();
    return answer.dump();
  }
  // Matches method and path exactly, with the query held apart. A count for /api/clipboard-sync
  // therefore leaves out /api/clipboard-sync/default and the paths of single clips.
  std::vector<standins::RecordedRequest> requests(const std::string& method, const std::string& path) {
    std::vector<standins::RecordedRequest> out;
    for (auto& r : standin.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  // The outcomes of setting changes in the order they were reported. An event without a string
  // "result" throws here and fails the test, so a missing property cannot pass unnoticed.
  std::vector<std::string> settingResults() {
    std::vector<std::string> out;
    for (const auto& event : metrics.events()) {
      if (event.name == "clipboard_setting_changed")
        out.push_back(std::get<std::string>(event.properties.at("result")));
    }
    return out;
  }
  // Reads and parses the file anew on each call, so two calls can see two states. Indexing the
  // returned copy with a missing key yields null and leaves the file alone; a missing or malformed
  // file throws.
  json onDisk() { return json::parse(readFileBytes(folder / "preferences.json")); }
  // Puts a clip on the backend as if another device had sent it. byteCount is passed apart from
  // the content so that a test can make the two disagree.
  void item(int n, const std::string& kind, const std::string& content, std::int64_t byteCount,
            const std::string& device = "device-b") {
    // The number n fixes the order and the ids: item 4 is captured at 09:54 and has the backend id
    // 104. The minute uses n % 10, so items 1 and 11 would share a capture time.
    standin.clipboard().putClip(json{{"clip_id", clipId(n)},
                                     {"platform", "windows"},
                                     {"device_id", device},
                                     {"received_at", "2025-03-01T09:59:00Z"},
                                     {"mime", kind == "image" ? "image/png" : "text/plain"},
                                     {"id", 100 + n},
                                     {"replay", false},
                                     {"captured_at", "2025-03-01T09:5" + std::to_string(n % 10) + ":00Z"},
                                     {"kind", kind},
                                     {"byte_count", byteCount}}
                                    .dump(),
                                content);
  }

  standins::BackendRestStandin standin;
  testing::ScriptedTokenProvider tokens;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
  platform::testing::TempFolder folder;
  // Shared with the service: tests read its flags to see what a pass decided, and two tests write
  // to it to stand for a change from outside.
  std::shared_ptr<ClipboardRuntimePolicy> policy = std::make_shared<ClipboardRuntimePolicy>();
  std::unique_ptr<HistoryService> service;
};

TEST_F(ClipboardPolicyTest, TurningHistoryOffIsSentAndSettledWhenTheBackendShowsIt) {
  backend(R"({"revision":7,"enabled":true})");
  // This first pass stores a confirmed policy at revision 7, so the change that follows starts
  // from a state the backend has already shown.
  ASSERT_TRUE(sync());
  const auto snapshot = change(false, 7);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->enabled);
  EXPECT_EQ(snapshot->revision, 8);
  EXPECT_FALSE(snapshot->policyPending);
  const auto puts = requests("PUT", "/api/clipboard-sync");
  ASSERT_EQ(puts.size(), 1u);
  // Compared as text, which works because the JSON library writes object keys in sorted order. The
  // revision sent is the base, 7; the 8 in the snapshot comes from the backend's reply.
  EXPECT_EQ(puts[0].body, R"({"allow_local_only":true,"enabled":false,"revision":7})");
  EXPECT_FALSE(policy->localDisablePending.load());
  EXPECT_FALSE(policy->enabled.load());
  // Settled means gone from the disk as well: a pending_policy left behind would still count as an
  // open change for a later pass.
  EXPECT_FALSE(onDisk().contains("pending_policy"));
  EXPECT_EQ(onDisk()["confirmed_policy"], (json{{"data_sync", true}, {"enabled", false}, {"revision", 8}}));
  EXPECT_EQ(settingResults(), std::vector<std::string>{"success"});
}

TEST_F(ClipboardPolicyTest, ChangeBasedOnAnOldRevisionIsDroppedWithoutAPut) {
  backend(R"({"revision":9,"enabled":true})");
  // No refresh comes first, so the change request has to read the policy itself to find that 7 is
  // behind 9. It then gives up the change and answers with what it read.
  const auto snapshot = change(false, 7);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(requests("PUT", "/api/clipboard-sync").empty());
  EXPECT_TRUE(snapshot->enabled) << "the backend's policy shows";
  EXPECT_FALSE(onDisk().contains("pending_policy"));
  EXPECT_EQ(settingResults(), std::vector<std::string>{"failure"});
}

TEST_F(ClipboardPolicyTest, ConflictKeepsTheChangePending) {
  backend(R"({"revision":7,"enabled":true})");
  // Scripted replies on one path are used up in order, whatever the method. The change first reads
  // the policy and then puts its own, so the ordinary answer has to be queued ahead of the 409; a
  // lone 409 would hit the GET.
  standin.answerNextOn("/api/clipboard-sync", ScriptedResponse::json(200, policyAnswer()));
  standin.answerNextOn("/api/clipboard-sync", ScriptedResponse::json(409, "{}"));
  const auto snapshot = change(false, 7);
  ASSERT_TRUE(snapshot);
  // While the change waits, the user's choice is shown over the backend's: the backend still says
  // enabled, yet the snapshot reports history and data sync off and marks the policy as pending.
  EXPECT_FALSE(snapshot->enabled);
  EXPECT_FALSE(snapshot->dataSyncEnabled);
  EXPECT_TRUE(snapshot->policyPending);
  // The base revision stays with the pending change, so a later pass can still tell whether the
  // backend has moved past it.
  EXPECT_EQ(onDisk()["pending_policy"], (json{{"enabled", false}, {"revision", 7}}));
  EXPECT_EQ(settingResults(), std::vector<std::string>{"pending"});
  EXPECT_FALSE(policy->syncActive.load());
}

TEST_F(ClipboardPolicyTest, SwitchOnThisDeviceWaitsForTheBackendToTurnOffElsewhere) {
  backend(R"({"revision":12,"enabled":true})");
  // Records the switch for this device against revision 12. The call is answered directly, and the
  // refresh after it shows the effect.
  ASSERT_TRUE(service->setClipboardSyncEnabled(false, 12));
  auto snapshot = sync();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->enabled);
  EXPECT_TRUE(snapshot->awaitingServerDisable);
  EXPECT_TRUE(requests("PUT", "/api/clipboard-sync").empty()) << "a change on this device is never sent";
  // The backend turning off is what settles the wait: the following refresh finds both sides off
  // and drops the pending record, again without a PUT.
  backend(R"({"enabled":false})");
  snapshot = sync();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->awaitingServerDisable);
  EXPECT_FALSE(snapshot->policyPending);
  EXPECT_FALSE(onDisk().contains("pending_policy"));
}

// An outage, either as an error status or as a lost connection, must not change what the user
// sees. The confirmed policy from the first refresh is shown again and marked offline.
TEST_F(ClipboardPolicyTest, UnreachableBackendIsAnsweredFromTheConfirmedPolicy) {
  backend(R"({"revision":4,"enabled":true})");
  ASSERT_TRUE(sync());
  for (auto reply : {ScriptedResponse::json(503, "{}"), ScriptedResponse::dropConnection()}) {
    // Cleared by hand so that the later check proves the offline pass set it. Left true by the
    // first refresh, it would pass even if the outage path did nothing.
    policy->syncActive = false;
    standin.answerNextOn("/api/clipboard-sync", reply);
    const auto snapshot = sync();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->offline);
    EXPECT_TRUE(snapshot->enabled);
    EXPECT_EQ(snapshot->revision, 4);
    EXPECT_TRUE(policy->syncActive.load()) << "nothing is pending";
  }
}

// The same 503 as above, but with no earlier refresh: without a confirmed policy there is nothing
// truthful to show, so the answer is empty instead of a guessed default.
TEST_F(ClipboardPolicyTest, UnreachableBackendWithoutAConfirmedPolicyIsUnavailable) {
  standin.answerNextOn("/api/clipboard-sync", ScriptedResponse::json(503, "{}"));
  EXPECT_FALSE(sync());
}

TEST_F(ClipboardPolicyTest, NullClipboardSwitchCountsAsOff) {
  // A null differs from a missing key. It turns the history off although "enabled" is true, and
  // because the key is present the service does not ask for the default either.
  backend(R"({"clipboard_enabled":null,"enabled":true})");
  const auto snapshot = sync();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->enabled);
  EXPECT_FALSE(policy->enabled.load());
  EXPECT_TRUE(requests("PUT", "/api/clipboard-sync/default").empty()) << "present, so not a default";
}

TEST_F(ClipboardPolicyTest, BackendThatMayEnableByDefaultIsAskedAndReadAgain) {
  backend(R"({"enabled":false,"can_enable_by_default":true})");
  const auto snapshot = sync();
  ASSERT_TRUE(snapshot);
  // One PUT asks for the default and the policy is then read a second time, hence two GETs. The
  // snapshot shows enabled from that second read, not from the assumption that the PUT worked.
  EXPECT_EQ(requests("PUT", "/api/clipboard-sync/default").size(), 1u);
  EXPECT_EQ(requests("GET", "/api/clipboard-sync").size(), 2u);
  EXPECT_TRUE(snapshot->enabled);
  EXPECT_TRUE(policy->syncActive.load());
}

// --- the list ---------------------------------------------------------------------------------

TEST_F(ClipboardPolicyTest, TextClipsAreListedOnlyWhenWholeAndShowTheirEdits) {
  // The count matches the five bytes of the content, so this clip is whole. Item 2 has six bytes
  // against a declared five and is left out of the list.
  item(1, "text", "hello", 5);
  item(2, "text", "hello!", 5);  // the byte count disagrees
  item(3, "text", "draft", 5);
  // Declared as 0 bytes with real content, and still listed: the count check concerns text, since
  // an image's bytes are not read for the list.
  item(4, "image", "\x89PNG", 0);
  // The edit carries the capture time of item 3, 09:53, and is keyed by its clip id. The listed
  // text then becomes "final", while the backend's "draft" stays as it is.
  writeFileBytes(folder / "preferences.json",
                 json{{"device_id", clipId(99)},
                      {"edits", {{clipId(3), {{"value", "final"}, {"captured_at", "2025-03-01T09:53:00Z"}}}}}}
                     .dump());
  const auto snapshot = sync();
  ASSERT_TRUE(snapshot);
  std::vector<std::string> ids;
  for (const auto& entry : snapshot->entries) ids.push_back(entry.id);
  // Newest capture first: 09:54, 09:53 and 09:51. Item 2, at 09:52, is missing because its byte
  // count failed the check.
  EXPECT_EQ(ids, (std::vector<std::string>{clipId(4), clipId(3), clipId(1)}));
  EXPECT_EQ(snapshot->entries[1].text, u"final");
  EXPECT_EQ(snapshot->entries[0].cloudId, 104);
  EXPECT_TRUE(requests("GET", "/api/clipboard-sync/clips/" + clipId(4)).empty()) << "image bytes are read when shown";
  const json lastRecent = onDisk()["last_recent"];
  // Just the three listed clips are remembered on disk, together with the revision the list was
  // built for, which later passes need to judge whether the list still applies.
  EXPECT_EQ(lastRecent.size(), 3u);
  EXPECT_EQ(lastRecent[clipId(4)]["device"], "device-b");
  EXPECT_EQ(onDisk()["recent_revision"], 1);
}

TEST_F(ClipboardPolicyTest, EditsExpireADayAfterTheirCaptureByTheBackendsClock) {
  writeFileBytes(folder / "preferences.json",
                 json{{"device_id", clipId(99)},
                      {"edits",
                       {{clipId(1), {{"value", "old"}, {"captured_at", "2025-02-28T09:00:00Z"}}},
                        {clipId(2), {{"value", "new"}, {"captured_at", "2025-02-28T11:00:00Z"}}}}}}
                     .dump());
  ASSERT_TRUE(sync());  // the backend's time is 2025-03-01T10:00:00Z
  const json edits = onDisk()["edits"];
  EXPECT_FALSE(edits.contains(clipId(1))) << "25 hours old";
  EXPECT_TRUE(edits.contains(clipId(2))) << "23 hours old";
}

TEST_F(ClipboardPolicyTest, PinnedListOutageFallsBackToTheCachedPins) {
  standin.clipboard().putPinnedPhrase(
      json{{"item_id", clipId(7)}, {"version", 1}, {"created_at", "2025-03-01T08:00:00Z"}, {"text", "pinned"}}.dump());
  // A successful read is needed first: it both shows the pin as fresh and stores it, which is what
  // the outage below falls back on.
  auto snapshot = sync();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->entries.size(), 1u);
  EXPECT_TRUE(snapshot->pinListFresh);
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(503, "{}"));
  snapshot = sync();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->entries.size(), 1u);
  // The flag is the caller's way to tell a kept list from one just read; the entries themselves
  // look the same in both cases.
  EXPECT_FALSE(snapshot->pinListFresh);
  EXPECT_EQ(snapshot->entries[0].text, u"pinned");
  EXPECT_TRUE(snapshot->entries[0].pinned);
}

TEST_F(ClipboardPolicyTest, DueDeletionIsSentOnceAndNotWhileARestoreWaits) {
  platform::ManualClock clock(1740823200000);  // 2025-03-01T10:00:00Z
  platform::ScopedClockOverride useClock(clock);
  item(1, "text", "gone", 4);
  item(2, "text", "kept", 4);
  // Three seconds after the overridden clock's time, so both deletions are still open when the
  // requests below are queued and fall due before the worker gets to them.
  const std::int64_t due = 1740823200000 + 3000;
  writeFileBytes(folder / "preferences.json", json{{"device_id", clipId(99)},
                                                   {"deletions",
                                                    {{clipId(1), {{"due", due}, {"pinned", false}, {"revision", 1}}},
                                                     {clipId(2), {{"due", due}, {"pinned", false}, {"revision", 1}}}}}}
                                                  .dump());
  std::promise<void> gate;
  // Holds the worker so that the next requests pile up in a known order. The shared future makes
  // the lambda copyable, which a plain future would not allow.
  service->runOnWorker([future = gate.get_future().share()] { future.wait(); });
  std::promise<std::optional<ClipboardHistorySnapshot>> first;
  service->updateClipboardSettings({}, std::make_unique<SnapshotRecorder>(first));
  ClipboardHistoryEntry entry;
  entry.id = clipId(2);
  // The null callback means that no one waits for this action. What counts is when it was queued:
  // at 10:00:00, three seconds before due, although it runs after the clock has passed due.
  service->applyClipboardAction(ClipboardHistoryAction::Restore, entry, 1, nullptr);  // queued before "due"
  // Moves the time to 10:00:04, one second past due, before the worker is let go. The refresh thus
  // finds both deletions due and the Restore for clip 2 still waiting behind it.
  clock.advance(std::chrono::seconds(4));
  gate.set_value();
  ASSERT_EQ(first.get_future().wait_for(bound), std::future_status::ready);
  EXPECT_TRUE(requests("DELETE", "/api/clipboard-sync/clips/" + clipId(2)).empty())
      << "a Restore queued before due holds the deletion back";
  // Queued behind the refresh and the Restore, so once it answers, the deletion of clip 1 that
  // follows the first answer has been carried out.
  ASSERT_TRUE(sync());
  const auto deletes = requests("DELETE", "/api/clipboard-sync/clips/" + clipId(1));
  ASSERT_EQ(deletes.size(), 1u) << "committed after the first answer";
  EXPECT_TRUE(deletes[0].query.starts_with("revision=1"));
  EXPECT_EQ(onDisk()["deletions"][clipId(1)]["committed"], true);
  EXPECT_FALSE(standin.clipboard().hasClip(clipId(1)));
}

TEST_F(ClipboardPolicyTest, DueDeletionIsCommittedWhenTheBackendTookItOrNeverHadIt) {
  platform::ManualClock clock(1740823200000);
  platform::ScopedClockOverride useClock(clock);
  item(1, "text", "known", 5);
  // Due one millisecond ago and not committed, so the first refresh has to send all three. The
  // clips differ in what the backend says: clip 1 exists, clip 2 is unknown to it, and clip 3 gets
  // the scripted 503.
  const json record = {{"due", 1740823200000 - 1}, {"pinned", false}, {"revision", 1}};
  writeFileBytes(
      folder / "preferences.json",
      json{{"device_id", clipId(99)}, {"deletions", {{clipId(1), record}, {clipId(2), record}, {clipId(3), record}}}}
          .dump());
  standin.answerNextOn("/api/clipboard-sync/clips/" + clipId(3), ScriptedResponse::json(503, "{}"));
  ASSERT_TRUE(sync());
  const json deletions = onDisk()["deletions"];
  // The default false covers a record without the key, so "not yet committed" reads the same
  // whether it is absent or false.
  EXPECT_EQ(deletions[clipId(1)].value("committed", false), true) << "answered 200";
  EXPECT_EQ(deletions[clipId(2)].value("committed", false), true) << "answered 404: the backend has none";
  EXPECT_EQ(deletions[clipId(3)].value("committed", false), false) << "answered 503: sent again later";
  ASSERT_TRUE(sync());
  EXPECT_EQ(requests("DELETE", "/api/clipboard-sync/clips/" + clipId(1)).size(), 1u);
  EXPECT_EQ(requests("DELETE", "/api/clipboard-sync/clips/" + clipId(3)).size(), 2u);
  EXPECT_EQ(onDisk()["deletions"][clipId(3)].value("committed", false), true);
}

TEST_F(ClipboardPolicyTest, BackgroundRefreshLeavesThePinnedListReadToTheSideAndShowsTheCachedPins) {
  standin.clipboard().putPinnedPhrase(
      json{{"item_id", clipId(7)}, {"version", 1}, {"created_at", "2025-03-01T08:00:00Z"}, {"text", "cached"}}.dump());
  ASSERT_TRUE(sync());
  standin.clipboard().putPinnedPhrase(
      json{{"item_id", clipId(8)}, {"version", 1}, {"created_at", "2025-03-01T09:00:00Z"}, {"text", "new"}}.dump());
  // Scripted after the first refresh, so that the stall hits the background pass's own read and
  // not the one that filled the cache.
  standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::stallConnection());
  const auto background = [&] {
    return await([&](auto callback) { service->syncClipboardPolicy(std::move(callback)); });
  };
  const std::size_t beforeBackground = standin.requests().size();
  auto snapshot = background();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->pinListFresh) << "the read runs on its own and the refresh does not wait for it";
  ASSERT_EQ(snapshot->entries.size(), 1u);
  EXPECT_EQ(snapshot->entries[0].text, u"cached");
  // Two further requests than before the pass. This has to be waited for, because the pass is
  // answered without waiting for the pinned list, whose request may arrive later.
  ASSERT_TRUE(standin.waitForRequests(beforeBackground + 2, bound)) << "the policy and the pinned list were read";
  snapshot = background();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->pinListFresh);
  // One read belongs to the first refresh and one is the stalled read. A third would mean that the
  // second pass had started another while the first was still open.
  EXPECT_EQ(requests("GET", "/api/pinned-phrases").size(), 2u) << "no second read while one runs";
  stop.request_stop();  // ends the stalled read
}

TEST_F(ClipboardPolicyTest, BackgroundPinnedListReadGoesOutBesideThePolicysAndCountsOnlyForItsRevision) {
  standin.clipboard().putPinnedPhrase(
      json{{"item_id", clipId(7)}, {"version", 1}, {"created_at", "2025-03-01T08:00:00Z"}, {"text", "pinned"}}.dump());
  ASSERT_TRUE(sync());
  const auto background = [&] {
    return await([&](auto callback) { service->syncClipboardPolicy(std::move(callback)); });
  };
  const auto sentInOrder = [&](std::size_t from) {
    std::vector<std::string> paths;
    const auto all = standin.requests();
    for (std::size_t i = from; i < all.size(); ++i) paths.push_back(all[i].method + " " + all[i].path);
    return paths;
  };
  const auto pinPolls = [&] { return requests("GET", "/api/pinned-phrases").size(); };

  // The first pass after the sync knows its revision: the pinned list goes out before the policy.
  std::size_t before = standin.requests().size();
  std::size_t pinsBefore = pinPolls();
  auto snapshot = background();
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(standin.waitForRequests(before + 2, bound));
  EXPECT_EQ(sentInOrder(before), (std::vector<std::string>{"GET /api/pinned-phrases", "GET /api/clipboard-sync"}));
  EXPECT_EQ(pinPolls(), pinsBefore + 1);
  // A later pass takes an answer read for the same revision (each pass takes the one before's,
  // once it came).
  // The read ends on the worker, which tells no one: passes go out again in turn.
  bool fresh = false;
  // Repeats passes until one takes the answer of a read before it. It also stops on a failed pass,
  // so that the assertion below reports the failure at once instead of after ten seconds.
  platform::becomesTrue([&] {
    snapshot = background();
    fresh = snapshot && snapshot->pinListFresh;
    return !snapshot || fresh;
  }, std::chrono::seconds(10), std::chrono::milliseconds(20));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(fresh) << "no pass took the pinned list read beside the policy";

  // A revision that moved in between makes the answer read for the old one no news.
  backend(R"({"revision":9})");
  snapshot = background();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->revision, 9);
  EXPECT_FALSE(snapshot->pinListFresh) << "an answer read for the revision before counted";
  ASSERT_EQ(snapshot->entries.size(), 1u) << "the pins the client keeps are shown meanwhile";
}

// A background pass and the thread its answer came on.
struct ThreadedAnswer {
  std::optional<ClipboardHistorySnapshot> snapshot;
  std::thread::id thread;
};
// Besides the answer it records the thread onResult runs on, which is how the quiet-pass tests
// tell a reply from the worker apart from one given elsewhere.
struct ThreadedRecorder final : ISettingsResultCallback<std::optional<ClipboardHistorySnapshot>> {
  explicit ThreadedRecorder(std::promise<ThreadedAnswer>& p) : promise(p) {}
  void onResult(std::optional<ClipboardHistorySnapshot> result) override {
    promise.set_value({std::move(result), std::this_thread::get_id()});
  }
  std::promise<ThreadedAnswer>& promise;
};

class ClipboardQuietPassTest : public ClipboardPolicyTest {
 protected:
  ThreadedAnswer background() {
    std::promise<ThreadedAnswer> promise;
    auto future = promise.get_future();
    service->syncClipboardPolicy(std::make_unique<ThreadedRecorder>(promise));
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready);
    return future.get();
  }
  // Runs a task on the worker to learn its id. That is itself a request to the worker and ends the
  // quiet passes, so tests call this before settle().
  std::thread::id workerThread() {
    std::promise<std::thread::id> id;
    service->runOnWorker([&] { id.set_value(std::this_thread::get_id()); });
    auto future = id.get_future();
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready);
    return future.get();
  }
  // Background passes until one takes the pinned list it read: the pass after it may be quiet.
  void settle() {
    // The read ends on the worker, which tells no one: passes go out again in turn.
    bool answered = true;
    bool fresh = false;
    platform::becomesTrue([&] {
      const ThreadedAnswer answer = background();
      // Set anew on each pass, so after the loop both flags describe the last one. A missing
      // snapshot ends the loop early and fails the assertion, apart from the case where the list
      // merely stays stale.
      answered = static_cast<bool>(answer.snapshot);
      fresh = answered && answer.snapshot->pinListFresh;
      return !answered || fresh;
    }, std::chrono::seconds(10), std::chrono::milliseconds(20));
    ASSERT_TRUE(answered);
    EXPECT_TRUE(fresh) << "no background pass took the pinned list it read";
  }
  std::size_t sentSince(std::size_t from, const std::string& method, const std::string& path) {
    const auto all = standin.requests();
    return static_cast<std::size_t>(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                                                  [&](const auto& r) { return r.method == method && r.path == path; }));
  }
  void pin(int n, const std::string& text) {
    standin.clipboard().putPinnedPhrase(
        json{{"item_id", clipId(n)}, {"version", 1}, {"created_at", "2025-03-01T08:00:00Z"}, {"text", text}}.dump());
  }
};

// At rest the backend answers every background pass alike. Such a pass is answered where its
// reads end, on the transfer thread, with the last pass's snapshot at the new server time, and
// the worker only takes the tokens; anything new goes to the worker, which goes on with the reads
// already made (the policy is read once per pass either way).
TEST_F(ClipboardQuietPassTest, APassThatReadsWhatTheLastOneReadIsAnsweredOffTheWorker) {
  pin(7, "pinned");
  item(1, "text", "hello", 5);
  ASSERT_TRUE(sync());
  // Has to come before settle(): the step "another request ran on the worker" shows that such a
  // request sends the next pass to the worker.
  const std::thread::id worker = workerThread();
  settle();
  // `between` changes the scene before a pass, and the other two fields say where the pass is
  // answered and how many entries it shows.
  struct Step {
    const char* what;
    std::function<void()> between;
    bool onWorker;
    std::size_t entries;
  };
  // The steps build on each other and cannot be reordered. The list starts with one pin and one
  // clip, grows to 3 with the new clip and to 4 with the second phrase. That phrase appears one
  // pass late, because a pass uses the pinned list read by the pass before it.
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, false, 2},
      {"only the server's clock moved", [&] { backend(R"({"revision":1,"server_time":"2025-03-01T10:00:02Z"})"); },
       false, 2},
      {"a clip arrived", [&] { item(2, "text", "world", 5); }, true, 3},
      {"nothing changed after it", [] {}, false, 3},
      {"another request ran on the worker", [&] { service->runOnWorker([] {}); }, true, 3},
      // Each pass takes the pinned list the pass before read, beside its own policy read.
      {"a phrase was pinned elsewhere", [&] { pin(8, "second"); }, false, 3},
      {"the pass after it", [] {}, true, 4},
      {"nothing changed after that", [] {}, false, 4},
      {"the policy read failed",
       [&] { standin.answerNextOn("/api/clipboard-sync", ScriptedResponse::json(503, "{}")); }, true, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.between();
    // Taken after `between` and before the pass, so the counts below cover this pass alone.
    const std::size_t before = standin.requests().size();
    const ThreadedAnswer answer = background();
    ASSERT_TRUE(answer.snapshot);
    EXPECT_EQ(answer.thread != worker, !step.onWorker) << "answered on the worker: " << (answer.thread == worker);
    EXPECT_EQ(answer.snapshot->entries.size(), step.entries);
    const std::size_t policyReads = sentSince(before, "GET", "/api/clipboard-sync");
    // One policy read is the rule whichever thread answers. In the failure step the refused read
    // is followed by a second one, so two are expected there.
    EXPECT_EQ(policyReads, std::string(step.what) == "the policy read failed" ? 2u : 1u);
    // The exact request count holds for quiet passes. A pass on the worker may read more, such as
    // the content of a clip that has just arrived.
    if (!step.onWorker) {
      EXPECT_EQ(standin.requests().size(), before + 2) << "the policy and the pinned list, nothing else";
      EXPECT_TRUE(answer.snapshot->pinListFresh);
    }
  }
  const ThreadedAnswer moved = background();
  ASSERT_TRUE(moved.snapshot);
  EXPECT_EQ(moved.snapshot->serverTime, "2025-03-01T10:00:02Z") << "a quiet answer carries its own server time";
}

// Times a thread of this process gave up the processor of its own accord (each wait that blocked),
// once it sleeps; nothing when it is still awake after `bound`.
std::optional<std::uint64_t> switchesAsleep(std::uint32_t threadId) {
  // Linux keeps a directory for each thread of the process here. Its stat line has the form "id
  // (name) state ...".
  const std::string task = "/proc/self/task/" + std::to_string(threadId);
  // Whether a thread sleeps only the kernel's list tells: it is looked at in turn.
  const bool asleep = platform::becomesTrue([&] {
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in the parentheses may itself contain spaces or ")", so the last one is searched
    // for. In "42 (a) b) S 1" the state is two characters after that last bracket.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
  }, bound, std::chrono::milliseconds(1));
  // The count is read once the thread is seen asleep, because a thread still on its way to sleep
  // is about to add one more switch.
  if (!asleep) return std::nullopt;
  return platform::voluntarySwitches(threadId);
}

// With both tokens at hand without waiting, a quiet pass is sent from the caller's thread and the
// worker is not woken at all; whatever needs the worker (a token to fetch, news, a refused token
// to recover, a request it is still running) still goes to it, in order.
TEST_F(ClipboardQuietPassTest, WithTokensAtHandAQuietPassLeavesTheWorkerAsleep) {
  pin(7, "pinned");
  item(1, "text", "hello", 5);
  ASSERT_TRUE(sync());
  // Asked before the passes settle: a request the worker runs ends the quiet passes.
  std::promise<std::pair<std::thread::id, std::uint32_t>> ids;
  // Both ids are needed: the standard one to compare with the answering thread, the system's to
  // look the worker up in /proc.
  service->runOnWorker([&] { ids.set_value({std::this_thread::get_id(), platform::currentThreadId()}); });
  const auto [worker, workerTid] = ids.get_future().get();
  settle();
  // A full pass sends its pinned-list read last, beside its answer; a quiet one sends it before
  // its policy read, so that its answer is in before the pass is answered.
  ASSERT_TRUE(background().snapshot);
  // Lets the test decide when the worker's long request ends. The request waits on it with a
  // bound, so a test that fails early does not leave the worker blocked for good.
  std::promise<void> busyRelease;
  std::shared_future<void> released = busyRelease.get_future().share();
  // tokensAtHand decides whether the token provider can hand out tokens without a fetch, and
  // workerWakes whether the worker must take part. The two are separate: tokens at hand do not
  // keep the worker asleep when there is news.
  struct Step {
    const char* what;
    std::function<void()> between;
    bool tokensAtHand;
    bool workerWakes;
    std::size_t entries;
  };
  // The order matters, as each step inherits the last one's state. News from the pinned list comes
  // a pass late: the pass during which the phrase is added, or the token refused, stays quiet, and
  // the next one wakes the worker.
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, true, false, 2},
      {"nothing changed again", [] {}, true, false, 2},
      {"tokens must be fetched", [] {}, false, true, 2},
      {"nothing changed with tokens at hand", [] {}, true, false, 2},
      {"a clip arrived", [&] { item(2, "text", "world", 5); }, true, true, 3},
      {"nothing changed after it", [] {}, true, false, 3},
      {"the worker still runs a request",
       [&] { service->runOnWorker([released] { released.wait_for(bound); }); }, true, true, 3},
      {"a phrase was pinned elsewhere", [&] { pin(8, "second"); }, true, false, 3},
      {"the pass that takes that list", [] {}, true, true, 4},
      {"the pinned list refused the token",
       [&] { standin.answerNextOn("/api/pinned-phrases", ScriptedResponse::json(401, "{}")); }, true, false, 4},
      {"the pass that finds the refusal", [] {}, true, true, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Set before `between`, so both the change and the pass run with the step's token setting.
    tokens.handOutReadyTokens(step.tokensAtHand);
    step.between();
    const int getCalls = tokens.getCalls();
    const std::size_t recovered = tokens.recovered().size();
    std::optional<std::uint64_t> before;
    // Taken last before the pass, so that requests made by `between` have already been counted. In
    // the busy step the worker is in the middle of a request, so there is no resting count to
    // compare with.
    if (std::string(step.what) != "the worker still runs a request") before = switchesAsleep(workerTid);
    std::promise<ThreadedAnswer> promise;
    auto future = promise.get_future();
    service->syncClipboardPolicy(std::make_unique<ThreadedRecorder>(promise));
    if (std::string(step.what) == "the worker still runs a request") {
      // Shows the order is kept: even with tokens at hand the pass is not answered past the
      // running request. The release follows, since otherwise the wait below would depend on the
      // request's own time limit.
      EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
          << "the pass waits behind the request the worker runs";
      busyRelease.set_value();
    }
    ASSERT_EQ(future.wait_for(bound), std::future_status::ready);
    const ThreadedAnswer answer = future.get();
    ASSERT_TRUE(answer.snapshot);
    EXPECT_EQ(answer.snapshot->entries.size(), step.entries);
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << "the answer comes from the reads, not the call";
    const std::optional<std::uint64_t> after = switchesAsleep(workerTid);
    ASSERT_TRUE(after) << "the worker went back to sleep";
    if (step.workerWakes) {
      // Any one of three signs will do, since the worker may take part without giving the answer:
      // a token fetched, a token recovered, or the answer coming from its thread.
      EXPECT_TRUE(tokens.getCalls() > getCalls || tokens.recovered().size() > recovered || answer.thread == worker)
          << "the worker took the pass";
      if (before) {
        EXPECT_GT(*after, *before);
      }
    } else {
      ASSERT_TRUE(before);
      // An unchanged count means that the worker did not wake and go back to sleep in between.
      // Comparing the answering thread alone would miss a short wake-up.
      EXPECT_EQ(*after, *before) << "the worker slept through the pass";
      EXPECT_EQ(tokens.getCalls(), getCalls) << "no token was fetched";
      EXPECT_TRUE(answer.snapshot->pinListFresh);
    }
  }
  EXPECT_EQ(tokens.recovered().size(), 1u) << "the refused token was recovered once, on the worker";
}

// A client that ends while a quiet pass's policy read is out still answers that pass once (as a
// failed poll when its worker takes no more), and its destruction waits for the read.
TEST_F(ClipboardQuietPassTest, APassStillOutWhenTheClientEndsIsAnsweredOnce) {
  pin(7, "pinned");
  ASSERT_TRUE(sync());
  settle();
  // Counts the destructions as well as the answers, so the test catches both a callback answered
  // twice and one that is dropped or kept without an answer.
  struct Counting final : ISettingsResultCallback<std::optional<ClipboardHistorySnapshot>> {
    Counting(std::atomic<int>& r, std::atomic<int>& d) : results(r), destroyed(d) {}
    ~Counting() override { ++destroyed; }
    void onResult(std::optional<ClipboardHistorySnapshot> result) override {
      EXPECT_FALSE(result) << "a pass cut short by the end is a failed one";
      ++results;
    }
    std::atomic<int>& results;
    std::atomic<int>& destroyed;
  };
  std::atomic<int> results = 0;
  std::atomic<int> destroyed = 0;
  // With the policy read stalled the pass cannot finish by itself, so its answer has to come from
  // the client's end.
  standin.answerNextOn("/api/clipboard-sync", ScriptedResponse::stallConnection());
  const std::size_t before = standin.requests().size();
  service->syncClipboardPolicy(std::make_unique<Counting>(results, destroyed));
  ASSERT_TRUE(standin.waitForRequests(before + 2, bound)) << "the pinned list and the policy went out";
  // The stop comes while the destruction already waits for the read.
  platform::BlockedCall destroying;
  std::thread stopper([&] {
    EXPECT_TRUE(destroying.waitsInside()) << "the destruction never waited for the read";
    stop.request_stop();
  });
  // Marks this thread as about to enter the call, so it stands directly before reset(), with
  // nothing between that could block.
  destroying.calling();
  service.reset();
  stopper.join();
  // Checked after the service is gone and the stopper has joined, so no thread of either can still
  // change the counts.
  EXPECT_EQ(results.load(), 1);
  EXPECT_EQ(destroyed.load(), 1);
  standin.server().releaseStalled();
}

// A repetition as the clipboard sync keeps one: records where each poll began and was answered,
// and keeps answers while told to.
class RecordedRepeat final : public IClipboardPollRepeat {
 public:
  struct Answer {
    std::optional<ClipboardHistorySnapshot> snapshot;
    std::thread::id thread;
    bool willRepeat = false;
  };
  // Called when a poll begins, on the thread that starts it: the caller's for the first poll, the
  // transfer thread's for later ones at rest. This recorder returns true each time.
  bool beginning() override {
    std::lock_guard lock(mutex_);
    begun_.push_back(std::this_thread::get_id());
    changed_.notify_all();
    return true;
  }
  // The answer is recorded before keep_ decides, so the poll that ends the repetition still shows
  // up in answers_. The lock covers both, so a keep(false) takes effect for an answer that comes
  // after it.
  bool answered(std::optional<ClipboardHistorySnapshot> result, bool willRepeat) override {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(result), std::this_thread::get_id(), willRepeat});
    changed_.notify_all();
    return keep_;
  }
  void ended() override {
    std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }
  void keep(bool on) {
    std::lock_guard lock(mutex_);
    keep_ = on;
  }
  // Waits until `n` polls were answered; the answer, or none after the bound.
  std::optional<Answer> answer(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, bound, [&] { return answers_.size() >= n; })) return std::nullopt;
    return answers_[n - 1];
  }
  // Waits until `n` polls began; the thread of the last, or none after `wait`.
  std::optional<std::thread::id> begun(std::size_t n, std::chrono::milliseconds wait = bound) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return begun_.size() >= n; })) return std::nullopt;
    return begun_[n - 1];
  }
  int endedCount() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  // Guards the fields below it: the callbacks come on the transfer thread, the worker or the
  // caller, while the test reads from its own thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> begun_;
  std::vector<Answer> answers_;
  bool keep_ = true;
  int ended_ = 0;
};

// At rest a repeated poll goes on by itself: each next one begins on the transfer thread an
// interval after the one before began (the platform clock's), is answered there, and neither the
// caller nor the worker takes part; news for the worker is still the worker's, the repetition goes
// on after it, and it ends when an answer is not kept or the client ends.
TEST_F(ClipboardQuietPassTest, ARepeatedPollAtRestGoesOnFromTheTransferThread) {
  platform::ManualClock clock(1740823200000);  // 2025-03-01T10:00:00Z
  platform::ScopedClockOverride useClock(clock);
  pin(7, "pinned");
  item(1, "text", "hello", 5);
  ASSERT_TRUE(sync());
  const std::thread::id worker = workerThread();
  settle();
  // Without tokens at hand the worker would have to fetch them, and the polls could not go on
  // without it.
  tokens.handOutReadyTokens(true);
  auto repeat = std::make_shared<RecordedRepeat>();
  service->syncClipboardPolicyRepeating(repeat, std::chrono::milliseconds(2000));
  ASSERT_EQ(repeat->begun(1), std::this_thread::get_id()) << "the first poll begins in the call";
  auto first = repeat->answer(1);
  ASSERT_TRUE(first && first->snapshot);
  EXPECT_TRUE(first->willRepeat);
  EXPECT_NE(first->thread, worker);
  // The manual clock stands still, so however much real time passes the interval of 2000 ms has
  // not run out.
  EXPECT_EQ(repeat->begun(2, std::chrono::milliseconds(200)), std::nullopt) << "not before the interval";

  struct Step {
    const char* what;
    std::function<void()> between;
    bool onWorker;
    std::size_t entries;
  };
  // As in the tests above the steps depend on their order. The one that goes to the worker is
  // followed by a quiet one, which shows that the repetition survives the change of thread.
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, false, 2},
      {"nothing changed again", [] {}, false, 2},
      {"a clip arrived", [&] { item(2, "text", "world", 5); }, true, 3},
      {"nothing changed after it", [] {}, false, 3},
  };
  std::size_t n = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.between();
    // Read before the clock moves, because the advance itself sets off the next poll; a count
    // taken later might already include its requests.
    const std::size_t before = standin.requests().size();
    clock.advance(std::chrono::milliseconds(2000));
    ++n;
    const auto began = repeat->begun(n);
    ASSERT_TRUE(began);
    EXPECT_NE(*began, std::this_thread::get_id());
    EXPECT_NE(*began, worker);
    const auto answer = repeat->answer(n);
    ASSERT_TRUE(answer && answer->snapshot);
    EXPECT_EQ(answer->thread == worker, step.onWorker);
    EXPECT_EQ(answer->snapshot->entries.size(), step.entries);
    if (!step.onWorker) {
      EXPECT_EQ(standin.requests().size(), before + 2) << "the policy and the pinned list, nothing else";
      EXPECT_TRUE(answer->snapshot->pinListFresh) << "the pinned list the pass before read, asked for";
    }
  }

  // An answer not kept ends it.
  repeat->keep(false);
  clock.advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(repeat->answer(++n));
  clock.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(repeat->begun(n + 1, std::chrono::milliseconds(200)), std::nullopt);
  // ended() is not the signal for this case: the recorder itself ended the repetition by its
  // return value. The last check below shows the case where it is called.
  EXPECT_EQ(repeat->endedCount(), 0);

  // A client that ends between two polls begins none after it.
  auto next = std::make_shared<RecordedRepeat>();
  service->syncClipboardPolicyRepeating(next, std::chrono::milliseconds(2000));
  ASSERT_TRUE(next->answer(1));
  // The client ends while the next poll is still waiting for its time. The clock is advanced
  // afterwards, when that poll would have been due.
  stop.request_stop();
  service.reset();
  clock.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(next->begun(2, std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_EQ(next->endedCount(), 1) << "the poll the end dropped was never told: the caller's polls at rest stop";
}

// What the store holds falls due by the clock, not by an answer: a deletion's undo period ending
// sends the next pass to the worker, which sends the deletion, although the backend answers as
// before; so does the minute after which a full pass runs anyway.
TEST_F(ClipboardQuietPassTest, ARecordFallingDueEndsTheQuietPasses) {
  platform::ManualClock clock(1740823200000);  // 2025-03-01T10:00:00Z
  platform::ScopedClockOverride useClock(clock);
  pin(7, "pinned");
  item(1, "text", "gone", 4);
  writeFileBytes(folder / "preferences.json",
                 json{{"device_id", clipId(99)},
                      {"deletions", {{clipId(1), {{"due", 1740823200000 + 3000}, {"pinned", false}, {"revision", 1}}}}}}
                     .dump());
  // Done two ways by these passes: the clip due for deletion at 10:00:03 is loaded from the disk,
  // and settle() then brings the client to rest with that deletion still open.
  ASSERT_TRUE(sync());
  const std::thread::id worker = workerThread();
  settle();
  ThreadedAnswer answer = background();
  EXPECT_NE(answer.thread, worker) << "before the deletion is due";
  EXPECT_TRUE(requests("DELETE", "/api/clipboard-sync/clips/" + clipId(1)).empty());

  // Now 10:00:04, a second past due. The backend has said nothing new, so the pass reaches the
  // worker by the due time alone.
  clock.advance(std::chrono::seconds(4));
  answer = background();
  EXPECT_EQ(answer.thread, worker) << "the deletion fell due";
  EXPECT_EQ(requests("DELETE", "/api/clipboard-sync/clips/" + clipId(1)).size(), 1u);
  answer = background();
  EXPECT_EQ(answer.thread, worker) << "the backend's list without the clip is news once";
  answer = background();
  EXPECT_NE(answer.thread, worker) << "the committed deletion waits a day before it expires";

  // Over a minute since the last full pass on the worker. Nothing else has changed, so this limit
  // is what ends the quiet stretch.
  clock.advance(std::chrono::seconds(61));
  answer = background();
  EXPECT_EQ(answer.thread, worker) << "a minute without a full pass";

  // That minute counts on the steady clock: the system's clock set back a day does not stretch it.
  answer = background();
  EXPECT_NE(answer.thread, worker);
  // 86400000 ms is one day. Measured by the system's clock, the time since the last full pass
  // would now be about minus a day, and the 61 seconds added next would not reach the minute.
  clock.setSystemTimeMs(1740823200000 - 86400000);
  clock.advance(std::chrono::seconds(61));
  answer = background();
  EXPECT_EQ(answer.thread, worker) << "a minute by the steady clock without a full pass";
}

// --- uploads and pinned phrases ----------------------------------------------------------------

struct UploadRecorder final : ISettingsResultCallback<ClipboardUploadResult> {
  explicit UploadRecorder(std::promise<ClipboardUploadResult>& p) : promise(p) {}
  void onResult(ClipboardUploadResult result) override { promise.set_value(result); }
  std::promise<ClipboardUploadResult>& promise;
};

class ClipboardClipsTest : public ClipboardPolicyTest {
 protected:
  ClipboardTransfer clip(int n, std::int64_t revision = 1, bool replay = false) {
    return ClipboardTransfer{clipId(n), "text", "text/plain", "clip " + std::to_string(n), "2025-03-01T10:00:00.000Z",
                             revision,  replay};
  }
  // `wanted` is handed to the service to ask whether the clip is still to be sent. The default
  // says yes; an empty function is allowed and has a meaning of its own.
  ClipboardUploadResult upload(
      const ClipboardTransfer& transfer, std::function<bool()> wanted = [] { return true; }) {
    std::promise<ClipboardUploadResult> promise;
    auto future = promise.get_future();
    service->uploadClipboardClip(transfer, std::move(wanted), std::make_unique<UploadRecorder>(promise));
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready);
    return future.get();
  }
  bool queued(int n) {
    // One read serves both checks, and contains() comes before the index because indexing a const
    // JSON object with a missing key is not allowed.
    const json document = onDisk();
    return document.contains("outbox") && document["outbox"].contains(clipId(n));
  }
  // A default entry stands for a new phrase, and an entry with an id for one the caller already
  // knows. The answer is the list after the save, or nothing when it was refused.
  std::optional<ClipboardHistorySnapshot> savePhrase(ClipboardHistoryEntry entry, std::u16string text) {
    return await([&](auto callback) { service->savePinnedPhrase(entry, std::move(text), std::move(callback)); });
  }
};

TEST_F(ClipboardClipsTest, UploadAnswersFollowTheStatusTable) {
  ASSERT_TRUE(sync());  // history and data sync on at revision 1
  struct Case {
    const char* name;
    unsigned status;
    ClipboardUploadResult result;
    bool stays;
  };
  // Most 4xx answers would repeat and drop the clip, as 400 and 409 do here. 401, 408 and 429 may
  // pass with time or a new token, so they keep the clip as a 503 does.
  const Case cases[] = {
      {"stored", 200, ClipboardUploadResult::Uploaded, false},
      {"refused", 409, ClipboardUploadResult::Discarded, false},
      {"refused 400", 400, ClipboardUploadResult::Discarded, false},
      {"timed out", 408, ClipboardUploadResult::RetryLater, true},
      {"rate limited", 429, ClipboardUploadResult::RetryLater, true},
      {"unavailable", 503, ClipboardUploadResult::RetryLater, true},
      {"token rejected", 401, ClipboardUploadResult::RetryLater, true},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The increment happens here and later lines reuse n, so each case has its own clip, 11 to 17,
    // and a clip kept by one case does not affect another.
    service->queueClipboardClip(clip(++n));
    standin.answerNextOn("/api/clipboard-sync/clips/" + clipId(n), ScriptedResponse::json(c.status, "{}"));
    EXPECT_EQ(upload(clip(n)), c.result);
    // The result alone is not enough: a RetryLater whose clip had left the outbox would lose it,
    // and a discarded clip that stayed would be sent again.
    EXPECT_EQ(queued(n), c.stays);
  }
  EXPECT_EQ(tokens.recovered().size(), 1u) << "the 401 reported its token";
}

TEST_F(ClipboardClipsTest, UploadQueryCarriesTheClipAsItIs) {
  ASSERT_TRUE(sync());
  standin.answerNextOn("/api/clipboard-sync/clips/" + clipId(1), ScriptedResponse::json(200, "{}"));
  EXPECT_EQ(upload(clip(1, -1, true)), ClipboardUploadResult::Uploaded);
  const auto puts = requests("PUT", "/api/clipboard-sync/clips/" + clipId(1));
  ASSERT_EQ(puts.size(), 1u);
  // The id comes from the client's own file, where the refresh has left it, so the test does not
  // need to know it beforehand.
  const std::string deviceId = onDisk()["device_id"];
  EXPECT_TRUE(puts[0].query.starts_with("device_id=" + deviceId +
                                        "&platform=windows&kind=text&revision=-1&captured_at=2025-03-01T10:00:00.000Z"
                                        "&replay=true"))
      << puts[0].query;
  EXPECT_EQ(puts[0].body, "clip 1");
  EXPECT_EQ(puts[0].header("Content-Type"), "text/plain");
}

TEST_F(ClipboardClipsTest, UnwantedOrTokenlessUploadSendsNothing) {
  ASSERT_TRUE(sync());
  // Three different reasons give the same answer: the caller no longer wants it, there is no
  // function to ask, and the token provider has none to give. RetryLater leaves the decision open,
  // and nothing is sent.
  EXPECT_EQ(upload(clip(1), [] { return false; }), ClipboardUploadResult::RetryLater);
  EXPECT_EQ(upload(clip(1), {}), ClipboardUploadResult::RetryLater);
  tokens.script({testing::ScriptedTokenProvider::Next::none});
  EXPECT_EQ(upload(clip(1)), ClipboardUploadResult::RetryLater);
  EXPECT_TRUE(requests("PUT", "/api/clipboard-sync/clips/" + clipId(1)).empty());
}

TEST_F(ClipboardClipsTest, ClipDeletedByTheUserWaitsForItsUndoPeriod) {
  platform::ManualClock clock(1740823200000);
  platform::ScopedClockOverride useClock(clock);
  writeFileBytes(folder / "preferences.json",
                 json{{"device_id", clipId(99)},
                      {"deletions",
                       {{clipId(1), {{"due", 1740823200000 + 2000}, {"pinned", false}, {"revision", 1}}},
                        {clipId(2), {{"due", 1740823200000 - 1000}, {"pinned", false}, {"revision", 1}}}}}}
                     .dump());
  // The undo period is three seconds, so a due time of 10:00:02 means a deletion at 09:59:59. It
  // may still be undone, so the clip is put off, not dropped; clip 2's period ended a second ago.
  EXPECT_EQ(upload(clip(1)), ClipboardUploadResult::RetryLater) << "deleted a second ago";
  EXPECT_EQ(upload(clip(2)), ClipboardUploadResult::Discarded) << "deleted four seconds ago";
  EXPECT_TRUE(standin.requests().empty() || requests("PUT", "/api/clipboard-sync/clips/" + clipId(1)).empty());
}

TEST_F(ClipboardClipsTest, NewPinnedPhraseGetsAnIdAndATimeAndIsMergedFirst) {
  // The 123 ms are there to show that the creation time keeps its milliseconds.
  platform::ManualClock clock(1740823200123);  // 2025-03-01T10:00:00.123Z
  platform::ScopedClockOverride useClock(clock);
  standin.clipboard().putPinnedPhrase(
      json{{"item_id", clipId(7)}, {"version", 1}, {"created_at", "2025-03-01T08:00:00Z"}, {"text", "older"}}.dump());
  ASSERT_TRUE(sync());
  const auto snapshot = savePhrase({}, u"new phrase");
  ASSERT_TRUE(snapshot);
  ASSERT_GE(snapshot->entries.size(), 2u);
  const ClipboardHistoryEntry& saved = snapshot->entries[0];
  EXPECT_TRUE(saved.pinned);
  EXPECT_EQ(saved.text, u"new phrase");
  EXPECT_EQ(saved.version, 1);
  // In the 8-4-4-4-12 layout of a UUID, index 14 is the first digit of the third group, the
  // version, and 4 marks a random one. The next check asks for lower-case hex digits.
  EXPECT_EQ(saved.id[14], '4');
  EXPECT_EQ(saved.id.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(snapshot->entries[1].id, clipId(7));
  const auto puts = requests("PUT", "/api/pinned-phrases/" + saved.id);
  ASSERT_EQ(puts.size(), 1u);
  // Base version 0 says that the phrase is new to the backend; the stored one comes back as
  // version 1, as checked above.
  EXPECT_EQ(puts[0].body, R"({"base_version":0,"created_at":"2025-03-01T10:00:00.123Z","text":"new phrase"})");
}

TEST_F(ClipboardClipsTest, OversizedPhraseFailsBeforeAnythingIsSent) {
  ASSERT_TRUE(sync());
  const std::size_t before = standin.requests().size();
  // One more than 65536, in plain ASCII, so the length is the same in UTF-16 units and in UTF-8
  // bytes.
  EXPECT_FALSE(savePhrase({}, std::u16string(65537, u'a')));
  EXPECT_EQ(standin.requests().size(), before);
}

TEST_F(ClipboardClipsTest, RefusedReceiptAnswersTheCachedSnapshot) {
  ASSERT_TRUE(sync());
  ASSERT_TRUE(savePhrase({}, u"first"));  // confirms a snapshot for this generation
  ClipboardHistoryEntry entry;
  entry.id = clipId(3);
  // Each receipt breaks one rule while looking like a success: an image type on a text phrase, a
  // version below 1, and the id of another phrase. After a 200 the phrase may have been stored, so
  // the last known list is shown instead of a failure.
  for (const json& item :
       {json{{"item_id", clipId(3)},
             {"version", 1},
             {"created_at", "2025-03-01T10:00:00Z"},
             {"text", "t"},
             {"image_mime", "image/png"}},
        json{{"item_id", clipId(3)}, {"version", 0}, {"created_at", "2025-03-01T10:00:00Z"}, {"text", "t"}},
        json{{"item_id", clipId(4)}, {"version", 1}, {"created_at", "2025-03-01T10:00:00Z"}, {"text", "t"}}}) {
    standin.answerNextOn("/api/pinned-phrases/" + clipId(3), ScriptedResponse::json(200, json{{"item", item}}.dump()));
    const auto snapshot = savePhrase(entry, u"t");
    ASSERT_TRUE(snapshot) << item.dump();
    EXPECT_TRUE(snapshot->servedAfterFailure);
  }
  standin.answerNextOn("/api/pinned-phrases/" + clipId(3), ScriptedResponse::json(422, "{}"));
  EXPECT_FALSE(savePhrase(entry, u"t")) << "refused before it was stored: nothing to show";
}

TEST_F(ClipboardClipsTest, PhrasesCreatedAtTheSameTimeAreOrderedById) {
  ASSERT_TRUE(sync());
  ClipboardHistoryEntry later;
  later.id = clipId(9);
  later.at = "2025-03-01T10:00:00Z";
  ASSERT_TRUE(savePhrase(later, u"nine"));
  // The copy keeps the creation time, so the ids alone can decide. They ascend, 2 before 9,
  // although the times themselves run from newest to oldest.
  ClipboardHistoryEntry earlier = later;
  earlier.id = clipId(2);
  const auto snapshot = savePhrase(earlier, u"two");
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->entries.size(), 2u);
  EXPECT_EQ(snapshot->entries[0].id, clipId(2));
  EXPECT_EQ(snapshot->entries[1].id, clipId(9));
}

// --- actions and images -------------------------------------------------------------------------

struct ImageRecorder final : ISettingsResultCallback<std::string> {
  explicit ImageRecorder(std::promise<std::string>& p) : promise(p) {}
  void onResult(std::string result) override { promise.set_value(std::move(result)); }
  std::promise<std::string>& promise;
};

class ClipboardActionsTest : public ClipboardClipsTest {
 protected:
  // The base starts the service first, and the manual clock takes over afterwards. Tests here
  // therefore begin at a fixed time and move it themselves.
  void SetUp() override {
    ClipboardClipsTest::SetUp();
    useClock.emplace(clock);
  }
  // The order is needed: the service must be gone before the clock is given back. The clock
  // belongs to this derived class and is destroyed before the base's members, so a service left to
  // the base would outlive it.
  void TearDown() override {
    service.reset();
    useClock.reset();
  }
  std::optional<ClipboardHistorySnapshot> act(ClipboardHistoryAction action, const ClipboardHistoryEntry& entry,
                                              std::int64_t revision = 1) {
    return await([&](auto callback) { service->applyClipboardAction(action, entry, revision, std::move(callback)); });
  }
  // Returns the image's bytes, or an empty string when the service has none to give; the tests
  // rely on that for refused entries.
  std::string image(const ClipboardHistoryEntry& entry) {
    std::promise<std::string> promise;
    auto future = promise.get_future();
    service->readPinnedImage(entry, std::make_unique<ImageRecorder>(promise));
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready);
    return future.get();
  }
  // A clip captured here and shown by a refresh.
  ClipboardHistoryEntry captured(int n) {
    // The first refresh confirms the policy at revision 1, which the queued clip carries. The
    // second one lists it, and the test gets the entry as a caller would see it.
    EXPECT_TRUE(sync());
    service->queueClipboardClip(clip(n));
    const auto snapshot = sync();
    for (const auto& entry : snapshot->entries) {
      if (entry.id == clipId(n)) return entry;
    }
    ADD_FAILURE() << "the capture is not listed";
    return {};
  }
  // A missing snapshot also counts as "not listed". Tests that expect an absence therefore assert
  // the snapshot first, or a failed action would pass as a successful removal.
  static bool lists(const std::optional<ClipboardHistorySnapshot>& snapshot, const std::string& id) {
    return snapshot && std::any_of(snapshot->entries.begin(), snapshot->entries.end(),
                                   [&](const ClipboardHistoryEntry& e) { return e.id == id; });
  }

  platform::ManualClock clock{1740823200000};
  std::optional<platform::ScopedClockOverride> useClock;
};

TEST_F(ClipboardActionsTest, RestoreCountsWhenQueuedWithinTheUndoPeriod) {
  const ClipboardHistoryEntry entry = captured(1);
  auto deleted = act(ClipboardHistoryAction::Delete, entry);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(lists(deleted, clipId(1)));
  // Three seconds after the frozen clock: the deadline handed to the caller is the same moment
  // that decides about the Restore below.
  EXPECT_EQ(deleted->undoDeadline, 1740823200000 + 3000);
  EXPECT_FALSE(act(ClipboardHistoryAction::Delete, entry)) << "a second Delete finds it gone";
  // One millisecond before the deadline, which still counts. The second Delete then starts a new
  // period, from +2999 to +5999.
  clock.advance(std::chrono::milliseconds(2999));
  const auto restored = act(ClipboardHistoryAction::Restore, entry);
  EXPECT_TRUE(lists(restored, clipId(1)));

  ASSERT_TRUE(act(ClipboardHistoryAction::Delete, entry));
  // Brings the clock exactly to the new deadline, +5999. The Restore is refused there, so the
  // deadline itself lies outside the period.
  clock.advance(std::chrono::milliseconds(3000));
  EXPECT_FALSE(act(ClipboardHistoryAction::Restore, entry)) << "queued when the period had ended";
}

TEST_F(ClipboardActionsTest, DeleteOfAHistoryTheCallerDidNotSeeChangesNothing) {
  const ClipboardHistoryEntry entry = captured(1);
  // The caller names revision 2 while the history is at 1. Acting anyway would delete from a list
  // the caller had not been looking at, so nothing is written.
  EXPECT_FALSE(act(ClipboardHistoryAction::Delete, entry, 2));
  EXPECT_FALSE(onDisk().contains("deletions"));
}

TEST_F(ClipboardActionsTest, InvalidEditsAreRefused) {
  const ClipboardHistoryEntry entry = captured(1);
  ClipboardHistoryEntry image = entry;
  image.image = true;
  ClipboardHistoryEntry pinned = entry;
  pinned.pinned = true;
  ClipboardHistoryEntry empty = entry;
  empty.text.clear();
  // Each copy is valid but for one point: it is an image, it is pinned, or its text is empty. The
  // edit after the loop starts from the same entry and passes, so the refusals come from those
  // points.
  for (const auto& bad : {image, pinned, empty}) EXPECT_FALSE(act(ClipboardHistoryAction::Edit, bad));
  ClipboardHistoryEntry edited = entry;
  edited.text = u"edited";
  const auto answer = act(ClipboardHistoryAction::Edit, edited);
  ASSERT_TRUE(lists(answer, clipId(1)));
  EXPECT_EQ(onDisk()["edits"][clipId(1)]["value"], "edited");
}

TEST_F(ClipboardActionsTest, PinnedDeletionNeedsAValidReceiptEvenWhenAlreadyGone) {
  standin.clipboard().putPinnedPhrase(
      json{{"item_id", clipId(7)}, {"version", 1}, {"created_at", "2025-03-01T08:00:00Z"}, {"text", "p"}}.dump());
  ASSERT_TRUE(sync());
  ClipboardHistoryEntry pin;
  pin.id = clipId(7);
  pin.pinned = true;
  // A 404 with a receipt naming this phrase as deleted counts as done, because the goal is
  // reached. The bare 404 below proves nothing about the phrase and is treated as a failure.
  standin.answerNextOn("/api/pinned-phrases/" + clipId(7),
                       ScriptedResponse::json(404, json{{"item_id", clipId(7)}, {"deleted", true}}.dump()));
  const auto answer = act(ClipboardHistoryAction::Delete, pin);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(lists(answer, clipId(7)));
  standin.answerNextOn("/api/pinned-phrases/" + clipId(7), ScriptedResponse::json(404, "{}"));
  EXPECT_FALSE(act(ClipboardHistoryAction::Delete, pin));
}

TEST_F(ClipboardActionsTest, UnpinTurnsThePhraseIntoAClipAndChecksTheReceipt) {
  standin.clipboard().putPinnedPhrase(
      json{{"item_id", clipId(7)}, {"version", 1}, {"created_at", "2025-03-01T08:00:00Z"}, {"text", "back"}}.dump());
  ASSERT_TRUE(sync());
  ClipboardHistoryEntry pin;
  pin.id = clipId(7);
  pin.pinned = true;
  standin.answerNextOn("/api/pinned-phrases/" + clipId(7) + "/unpin",
                       ScriptedResponse::json(200, json{{"clip_id", clipId(7)}}.dump()));
  const auto refused = act(ClipboardHistoryAction::Unpin, pin);
  ASSERT_TRUE(refused) << "the backend may have acted: the last known state";
  EXPECT_TRUE(refused->servedAfterFailure);
  const auto answer = act(ClipboardHistoryAction::Unpin, pin);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(lists(answer, clipId(7)));
  ASSERT_FALSE(answer->entries.empty());
  // The new clip has a different id, so it is recognised by its text, which the client carries
  // over from the phrase.
  EXPECT_EQ(answer->entries.back().text, u"back");
  EXPECT_FALSE(answer->entries.back().pinned);
}

TEST_F(ClipboardActionsTest, ImagesComeFromTheCacheOrAreFetchedAndCached) {
  ASSERT_TRUE(sync());
  ClipboardHistoryEntry text;
  text.id = clipId(1);
  ClipboardHistoryEntry malformed;
  malformed.id = "../preferences.json";
  malformed.image = true;
  // Both entries must be turned away before a request goes out: one is not an image, and the
  // other's id is no clip id, which matters because the id becomes part of the cached file's name.
  const std::size_t before = standin.requests().size();
  EXPECT_EQ(image(text), "");
  EXPECT_EQ(image(malformed), "");
  EXPECT_EQ(standin.requests().size(), before) << "nothing asked of the backend";

  item(2, "image", "\x89PNG fetched", 0);
  ClipboardHistoryEntry cloud;
  cloud.id = clipId(2);
  cloud.image = true;
  // A cached file of 10000001 bytes is too large to be taken. The fetched image then replaces it,
  // so the read after that is served from the disk with no request.
  writeFileBytes(folder / (clipId(2) + ".image"), std::string(10000001, 'x'));
  EXPECT_EQ(image(cloud), "\x89PNG fetched") << "an oversized cached file is fetched again";
  EXPECT_EQ(readFileBytes(folder / (clipId(2) + ".image")), "\x89PNG fetched");
  const std::size_t fetched = standin.requests().size();
  EXPECT_EQ(image(cloud), "\x89PNG fetched");
  EXPECT_EQ(standin.requests().size(), fetched) << "served from the cache";
}

TEST_F(ClipboardActionsTest, ImagePinIsTypedByItsBytes) {
  ASSERT_TRUE(sync());
  // The type sent follows from the first bytes of the cached file and not from the entry, which
  // carries no type here. Bytes that do not begin as PNG go out as image/jpeg, even the GIF of the
  // second case.
  for (const auto& [n, bytes, type] : {std::tuple{3, std::string("\x89PNG....."), "image/png"},
                                       std::tuple{4, std::string("GIF89a....."), "image/jpeg"}}) {
    ClipboardHistoryEntry entry;
    entry.id = clipId(n);
    entry.image = true;
    // The image is placed in the cache before the Pin, which takes the bytes to upload from there.
    writeFileBytes(folder / (clipId(n) + ".image"), bytes);
    const auto answer = act(ClipboardHistoryAction::Pin, entry);
    ASSERT_TRUE(answer) << type;
    EXPECT_TRUE(answer->entries.front().pinned);
    const auto puts = requests("PUT", "/api/pinned-phrases/" + clipId(n) + "/image");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].header("Content-Type"), type);
  }
}

TEST_F(ClipboardClipsTest, DeletedClipIdsApplyOnlyAtTheRevisionTheListWasBuiltFor) {
  ASSERT_TRUE(sync());  // the list is built at revision 1
  service->queueClipboardClip(clip(1));
  service->queueClipboardClip(clip(2));
  // The revision is named to keep it at 1, the one the list was built for, so the deleted id
  // applies and clip 1 leaves the local list.
  backend(json{{"revision", 1}, {"deleted_clip_ids", {clipId(1)}}}.dump());
  auto snapshot = sync();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(onDisk()["local_recent"].contains(clipId(1))) << "deleted elsewhere at the same revision";
  EXPECT_TRUE(onDisk()["local_recent"].contains(clipId(2)));
  backend(json{{"deleted_clip_ids", {clipId(2)}}}.dump());  // the revision moves on
  snapshot = sync();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->revision, 2);
  EXPECT_TRUE(onDisk()["local_recent"].contains(clipId(2))) << "ids of another revision are not applied";
}

TEST_F(ClipboardActionsTest, ActionQueuedUnderAnEarlierPolicyGenerationChangesNothing) {
  const ClipboardHistoryEntry entry = captured(1);
  std::promise<void> gate;
  // Holds the worker so that the Delete is queued under one generation and runs under the next.
  // Without the gate it might finish before the counter moves.
  service->runOnWorker([future = gate.get_future().share()] { future.wait(); });
  std::promise<std::optional<ClipboardHistorySnapshot>> answer;
  service->applyClipboardAction(ClipboardHistoryAction::Delete, entry, 1, std::make_unique<SnapshotRecorder>(answer));
  ++policy->generation;  // the user flipped the switch after the click
  gate.set_value();
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(future.get());
  EXPECT_FALSE(onDisk().contains("deletions"));
}

TEST_F(ClipboardActionsTest, UnpinReceiptMustNameAnotherWellFormedClip) {
  standin.clipboard().putPinnedPhrase(
      json{{"item_id", clipId(7)}, {"version", 1}, {"created_at", "2025-03-01T08:00:00Z"}, {"text", "p"}}.dump());
  ASSERT_TRUE(sync());
  ClipboardHistoryEntry pin;
  pin.id = clipId(7);
  pin.pinned = true;
  // The four ways to be refused: the pin's own id, text that is no id, an id one character short,
  // and no id at all.
  const std::string receipts[] = {json{{"clip_id", clipId(7)}}.dump(),
                                  json{{"clip_id", "../../preferences.json"}}.dump(),
                                  json{{"clip_id", clipId(8).substr(1)}}.dump(), "{}"};
  for (const std::string& receipt : receipts) {
    SCOPED_TRACE(receipt);
    const std::size_t before = standin.requests().size();
    standin.answerNextOn("/api/pinned-phrases/" + clipId(7) + "/unpin", ScriptedResponse::json(200, receipt));
    const auto answer = act(ClipboardHistoryAction::Unpin, pin);
    ASSERT_TRUE(answer) << "the backend may have acted: the last known state";
    EXPECT_TRUE(answer->servedAfterFailure);
    // The one request is the unpin itself. A second would mean that the client went on to read a
    // clip under an id it should not have accepted.
    EXPECT_EQ(standin.requests().size(), before + 1) << "no content read for a refused receipt";
  }
}

TEST_F(ClipboardActionsTest, UnpinnedImageMustBePngOrJpegByItsBytes) {
  ASSERT_TRUE(sync());
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime;  // nullptr: refused
  };
  // The first case has the full eight-byte PNG signature and four more bytes, 12 in all. The last
  // has just its first four bytes and is refused, although the pinning test above accepts that
  // much; GIF is refused here as well.
  const Case cases[] = {
      {"png", std::string("\x89PNG\r\n\x1A\n....", 12), "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0....", "image/jpeg"},
      {"gif", "GIF89a....", nullptr},
      {"png without its whole signature", "\x89PNG....", nullptr},
  };
  int n = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    item(n, "image", c.bytes, static_cast<std::int64_t>(c.bytes.size()));
    ClipboardHistoryEntry pin;
    // Clip and pin need different ids, or the receipt would be refused for naming the pin itself:
    // clip 21 goes with pin 71, and so on.
    pin.id = clipId(n + 50);
    pin.pinned = true;
    pin.image = true;
    standin.answerNextOn("/api/pinned-phrases/" + pin.id + "/unpin",
                         ScriptedResponse::json(200, json{{"clip_id", clipId(n)}}.dump()));
    const auto answer = act(ClipboardHistoryAction::Unpin, pin);
    ASSERT_TRUE(answer);
    if (!c.mime) {
      EXPECT_TRUE(answer->servedAfterFailure);
      // A refused image must leave no file behind, since a later read would otherwise show it from
      // the cache.
      EXPECT_FALSE(std::filesystem::exists(folder / (clipId(n) + ".image")));
      continue;
    }
    EXPECT_FALSE(answer->servedAfterFailure);
    ASSERT_FALSE(answer->entries.empty());
    EXPECT_EQ(answer->entries.back().id, clipId(n));
    EXPECT_EQ(answer->entries.back().mime, c.mime);
    EXPECT_EQ(readFileBytes(folder / (clipId(n) + ".image")), c.bytes) << "cached for showing";
  }
}

}  // namespace
}  // namespace murmurquill
