#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/Composition/ClipboardSyncRuntime.h"
#include "App/Composition/ClipboardSyncTestSupport.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

// The backend client's clipboard requests, answered by the test.
class ScriptedSyncBackend final : public IClipboardSyncBackend {
 public:
  struct Upload {
    ClipboardTransfer transfer;
    std::function<bool()> stillWanted;
    std::unique_ptr<ClipboardUploadCallback> callback;
  };
  void syncClipboardPolicyRepeating(std::shared_ptr<IClipboardPollRepeat> repeat,
                                    std::chrono::milliseconds interval) override {
    if (pollThrows > 0) {
      --pollThrows;
      throw std::runtime_error("the backend client refused the poll");
    }
    intervals.push_back(interval);
    scripted.begin(std::move(repeat));
  }
  testing::ScriptedPollRepeats scripted;
  std::vector<std::chrono::milliseconds> intervals;
  int pollThrows = 0;  // polls still to refuse by throwing
  void uploadClipboardClip(ClipboardTransfer transfer, std::function<bool()> stillWanted,
                           std::unique_ptr<ClipboardUploadCallback> callback) override {
    uploads.push_back(Upload{std::move(transfer), std::move(stillWanted), std::move(callback)});
  }
  void queueClipboardClip(ClipboardTransfer transfer) override { queued.push_back(std::move(transfer)); }
  void readOutboxClips(std::int64_t revision, std::unique_ptr<ClipboardOutboxCallback> callback) override {
    outboxReads.push_back(revision);
    outbox.push_back(std::move(callback));
  }
  void readImage(ClipboardHistoryEntry entry, std::unique_ptr<ClipboardImageCallback> callback) override {
    imageReads.push_back(entry.id);
    images.push_back(std::move(callback));
  }

  std::deque<Upload> uploads;
  std::vector<ClipboardTransfer> queued;
  std::vector<std::int64_t> outboxReads;
  std::deque<std::unique_ptr<ClipboardOutboxCallback>> outbox;
  std::vector<std::string> imageReads;
  std::deque<std::unique_ptr<ClipboardImageCallback>> images;
};

// A system clipboard under the sequence-number rule: every change raises the number.
class ScriptedSyncClipboard final : public IClipboardSyncAccess {
 public:
  std::uint32_t sequenceNumber() override { return sequence; }
  std::optional<ClipboardTransfer> captureForSync(std::uint32_t& last,
                                                  std::future<std::optional<ClipboardTransfer>>& pending) override {
    ++captures;
    if (captureThrows > 0) {
      --captureThrows;
      throw std::runtime_error("the clipboard could not be opened");
    }
    if (pending.valid() || last == sequence) return std::nullopt;
    last = sequence;
    if (!content) return std::nullopt;
    if (asynchronous) {
      promise = std::promise<std::optional<ClipboardTransfer>>();
      pending = promise.get_future();
      return std::nullopt;
    }
    return content;
  }
  bool writeText(std::uint32_t expected, std::u16string_view text) override {
    if (beforeTextWrite) beforeTextWrite();
    if (expected != sequence) return false;
    ++sequence;
    writtenTexts.emplace_back(text);
    content = std::nullopt;
    return true;
  }
  bool writeImage(std::uint32_t expected, std::string_view image) override {
    if (expected != sequence || image.empty()) return false;
    ++sequence;
    writtenImages.emplace_back(image);
    content = std::nullopt;
    return true;
  }
  void setChangeHandler(std::function<void()> h) override { handler = std::move(h); }
  void scheduleChangeHandler(std::chrono::milliseconds delay) override { scheduled = delay; }
  std::function<void()> changeHandlerWaker() override {
    return [wakes = wakes] { ++*wakes; };
  }

  // Another application copies a text.
  void copy(std::string text) {
    ++sequence;
    content = ClipboardTransfer{
        "", text.rfind("http", 0) == 0 ? "link" : "text", "text/plain", std::move(text), "", 0, false};
  }

  std::uint32_t sequence = 100;
  int captureThrows = 0;  // captures still to fail by throwing
  std::optional<ClipboardTransfer> content;
  bool asynchronous = false;
  std::promise<std::optional<ClipboardTransfer>> promise;
  int captures = 0;
  std::vector<std::u16string> writtenTexts;
  std::vector<std::string> writtenImages;
  std::function<void()> handler;
  // The deadline the last tick left (none: it left none), and how often an answer woke the ticks.
  std::optional<std::chrono::milliseconds> scheduled;
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  // Runs between the caller's read of the sequence number and the write.
  std::function<void()> beforeTextWrite;
};

struct WidgetRecorder final : IClipboardWidgetObserver {
  void onClipboardHistoryChanged() override { calls.push_back("changed"); }
  void onClipboardTransferPending() override { calls.push_back("pending"); }
  void onClipboardContentDelivered(const std::string& platform) override { calls.push_back("delivered:" + platform); }
  std::vector<std::string> calls;
};

constexpr const char* hereDevice = "device-here";

ClipboardHistoryEntry remoteEntry(std::int64_t sequence, std::u16string text, std::string receivedAt,
                                  std::string device = "device-other", std::string platform = "mac") {
  ClipboardHistoryEntry entry;
  entry.id = "clip-" + std::to_string(sequence);
  entry.text = std::move(text);
  entry.platform = std::move(platform);
  entry.cloudId = sequence;
  entry.deviceId = std::move(device);
  entry.receivedAt = std::move(receivedAt);
  return entry;
}

std::string propertyOf(const MetricEvent& event, const std::string& key) {
  const auto found = event.properties.find(key);
  return found == event.properties.end() ? std::string() : std::get<std::string>(found->second);
}

class ClipboardSyncRuntimeTest : public ::testing::Test {
 public:
  void SetUp() override {
    policy->enabled = true;
    policy->syncActive = true;
    clock.advance(1s);
    runtime = ClipboardSyncRuntime::create({backend, clipboard, [this] { return busy; }, policy, metrics});
    connection = runtime->addWidgetObserver(widget);
    runtime->start();
  }
  void TearDown() override { runtime.reset(); }

  // One pass of the clipboard timer.
  // Answers the one poll out (the client's side of a repetition).
  void answer(std::optional<ClipboardHistorySnapshot> snapshot) {
    ASSERT_EQ(backend.scripted.polls.size(), 1U);
    auto callback = std::move(backend.scripted.polls.front());
    backend.scripted.polls.pop_front();
    callback->onResult(std::move(snapshot));
  }
  void tick() {
    ASSERT_TRUE(clipboard.handler);
    clipboard.scheduled.reset();
    clipboard.handler();
  }
  ClipboardHistorySnapshot state(std::int64_t revision, std::string serverTime,
                                 std::vector<ClipboardHistoryEntry> entries = {}, bool dataSync = true) {
    ClipboardHistorySnapshot s;
    s.enabled = true;
    s.dataSyncEnabled = dataSync;
    s.revision = revision;
    s.entries = std::move(entries);
    s.deviceId = hereDevice;
    s.serverTime = std::move(serverTime);
    s.sequence = ++snapshotSequence;
    s.generation = policy->generation;
    return s;
  }
  // Sends the next poll when none is in flight (waiting out the poll interval), answers it and
  // lets a tick 10 ms later take the answer.
  void roundTrip(std::optional<ClipboardHistorySnapshot> answer) {
    if (backend.scripted.polls.empty()) {
      clock.advance(1990ms);
      tick();
    }
    ASSERT_FALSE(backend.scripted.polls.empty());
    auto callback = std::move(backend.scripted.polls.front());
    backend.scripted.polls.pop_front();
    callback->onResult(std::move(answer));
    clock.advance(10ms);
    tick();
  }
  // Two answered polls of revision 7: the receive cursor is set and the next poll may deliver.
  void establish() {
    tick();
    roundTrip(state(7, "2026-03-01T08:15:30.000Z"));
    ASSERT_EQ(backend.outboxReads, std::vector<std::int64_t>{7});
  }
  void answerUpload(ClipboardUploadResult result) {
    ASSERT_FALSE(backend.uploads.empty());
    auto upload = std::move(backend.uploads.front());
    backend.uploads.pop_front();
    upload.callback->onResult(result);
  }
  std::vector<MetricEvent> syncEvents() const {
    std::vector<MetricEvent> found;
    for (auto& event : metrics.events()) {
      if (event.name == "clipboard_sync_result") found.push_back(event);
    }
    return found;
  }
  std::vector<std::string> stagesOf(const std::vector<MetricEvent>& events) const {
    std::vector<std::string> stages;
    for (const auto& event : events) {
      stages.push_back(propertyOf(event, "stage") + ":" + propertyOf(event, "result") + ":" +
                       propertyOf(event, "content_type") + ":" + propertyOf(event, "source_platform") + ":" +
                       propertyOf(event, "delivery_mode"));
    }
    return stages;
  }

  platform::ManualClock clock{1772352930000};
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<ClipboardRuntimePolicy> policy = std::make_shared<ClipboardRuntimePolicy>();
  ScriptedSyncBackend backend;
  ScriptedSyncClipboard clipboard;
  testing::RecordingMetrics metrics;
  bool busy = false;
  std::uint64_t snapshotSequence = 0;
  std::shared_ptr<WidgetRecorder> widget = std::make_shared<WidgetRecorder>();
  ObserverConnection connection;
  std::shared_ptr<ClipboardSyncRuntime> runtime;
};

// The clipboard's timer is one-shot: a pass that throws must still arm the next one, or the sync
// stops for good. Whatever threw, the tick returns, a deadline is left (never at once, so a fault
// that stays cannot spin the thread), the failure is logged once however often it repeats, and
// once the fault is gone the polls and the uploads go on.
TEST_F(ClipboardSyncRuntimeTest, ATickThatThrowsStillArmsTheNextAndTheSyncGoesOn) {
  struct Case {
    const char* name;
    int failingPasses;                                     // ticks in a row that throw
    std::function<void(ClipboardSyncRuntimeTest&)> fault;  // arms the fault for them
    std::function<void(ClipboardSyncRuntimeTest&)> clear;
  };
  const Case cases[] = {
      {"the backend client throws on the poll", 3, [](ClipboardSyncRuntimeTest& t) { t.backend.pollThrows = 3; },
       [](ClipboardSyncRuntimeTest& t) { t.backend.pollThrows = 0; }},
      {"the clipboard throws on a capture", 3,
       [](ClipboardSyncRuntimeTest& t) {
         t.clipboard.captureThrows = 3;
         t.clipboard.copy("copied while it fails");
       },
       [](ClipboardSyncRuntimeTest& t) { t.clipboard.captureThrows = 0; }},
      {"the presentation's listener throws", 1,
       [](ClipboardSyncRuntimeTest& t) {
         t.runtime->presentation()->listener = [] { throw std::runtime_error("a page's listener failed"); };
         t.policy->generation = t.policy->generation + 1;  // a new generation tells the listener
       },
       [](ClipboardSyncRuntimeTest& t) { t.runtime->presentation()->listener = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    backend = ScriptedSyncBackend{};
    clipboard.captureThrows = 0;
    SetUp();
    auto lines = std::make_shared<testing::CollectedDiagnosticLines>();
    recordingDiagnosticSink.store(lines);
    establish();
    backend.scripted.polls.clear();
    c.fault(*this);
    for (int pass = 0; pass < c.failingPasses; ++pass) {
      clock.advance(2s);
      EXPECT_NO_THROW(tick());
      ASSERT_TRUE(clipboard.scheduled) << "pass " << pass << " left no deadline: the sync would stop";
      EXPECT_GE(*clipboard.scheduled, 200ms) << "pass " << pass;
    }
    int logged = 0;
    for (const auto& line : lines->lines())
      logged += line.find("stage=clipboard_sync_tick_failed") != std::string::npos;
    EXPECT_EQ(logged, 1) << "one line for the run of failures";
    for (const auto& line : lines->lines()) {
      EXPECT_EQ(line.find("copied while it fails"), std::string::npos) << "no clip in a log line";
    }

    c.clear(*this);
    backend.scripted.polls.clear();
    clock.advance(*clipboard.scheduled + 2s);
    tick();
    ASSERT_FALSE(backend.scripted.polls.empty()) << "the polls go on";
    roundTrip(state(7, "2026-03-01T08:16:30.000Z"));
    clipboard.copy("after the fault");
    clock.advance(1s);
    tick();
    ASSERT_FALSE(backend.queued.empty()) << "and so do the captures";
    EXPECT_EQ(backend.queued.back().content, "after the fault");
    recordingDiagnosticSink.store(nullptr);
  }
}

TEST_F(ClipboardSyncRuntimeTest, LocalCopyIsHandedToTheClientAndUploadedLiveOnce) {
  establish();
  clipboard.copy("hello");
  clock.advance(200ms);
  tick();
  ASSERT_EQ(backend.queued.size(), 1U);
  const ClipboardTransfer& queued = backend.queued[0];
  EXPECT_TRUE(isLowerCaseUuidText(queued.transferId));
  EXPECT_EQ(queued.transferId[14], '4');
  EXPECT_NE(std::string("89ab").find(queued.transferId[19]), std::string::npos);
  EXPECT_EQ(queued.content, "hello");
  EXPECT_EQ(queued.revision, 7);
  EXPECT_FALSE(queued.replay);
  // Server time of the answer plus the steady time since its poll began.
  EXPECT_EQ(queued.capturedAt, "2026-03-01T08:15:30.210Z");
  ASSERT_EQ(backend.uploads.size(), 1U);
  EXPECT_EQ(backend.uploads[0].transfer, queued);
  EXPECT_TRUE(backend.uploads[0].stillWanted());
  EXPECT_EQ(widget->calls, std::vector<std::string>{"pending"});

  answerUpload(ClipboardUploadResult::Uploaded);
  clock.advance(200ms);
  tick();
  tick();
  const auto events = syncEvents();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(stagesOf(events), std::vector<std::string>{"upload:success:text:windows:live"});
  EXPECT_EQ(propertyOf(events[0], "event_id"), "clip-" + queued.transferId + "-" + hereDevice + "-upload-success");
  EXPECT_EQ(propertyOf(events[0], "$insert_id"), propertyOf(events[0], "event_id"));
  EXPECT_EQ(propertyOf(events[0], "transfer_id"), queued.transferId);
  clock.advance(2s);
  tick();
  EXPECT_TRUE(backend.uploads.empty()) << "an uploaded clip leaves the queue";
}

// The ticks run when something is due, not on a beat: each tick leaves the deadline of the next
// step (the next poll, also while the last one is out; the next upload; a 200 ms look again at a
// change it could not take yet) or none while only answers are awaited, and each answer that
// brings news, or finds no tick armed, wakes a tick.
TEST_F(ClipboardSyncRuntimeTest, TicksOnlyWhileAStepIsDue) {
  EXPECT_EQ(clipboard.scheduled, std::optional(0ms)) << "the first poll goes at once";
  tick();
  ASSERT_EQ(backend.scripted.polls.size(), 1U);
  EXPECT_EQ(clipboard.scheduled, std::optional(2000ms)) << "the next poll's time, which takes an answer of no news";
  const int wakes = *clipboard.wakes;
  roundTrip(state(7, "2026-03-01T08:15:30.000Z"));
  EXPECT_EQ(*clipboard.wakes, wakes + 1) << "the answer woke a tick";
  EXPECT_EQ(clipboard.scheduled, std::optional(1990ms)) << "the next poll, 2 s after the last one went";

  // A copy is uploaded at once; the next upload may go a second after it.
  clipboard.copy("first");
  tick();
  ASSERT_EQ(backend.uploads.size(), 1U);
  EXPECT_EQ(clipboard.scheduled, std::optional(1990ms));
  answerUpload(ClipboardUploadResult::Uploaded);
  EXPECT_EQ(*clipboard.wakes, wakes + 2);
  clock.advance(100ms);
  clipboard.copy("second");
  tick();
  EXPECT_TRUE(backend.uploads.empty());
  EXPECT_EQ(clipboard.scheduled, std::optional(900ms)) << "the second upload's turn";
  clock.advance(900ms);
  tick();
  ASSERT_EQ(backend.uploads.size(), 1U);
  EXPECT_EQ(clipboard.scheduled, std::optional(990ms));

  // A delivery holds the clipboard: the change is looked at again 200 ms later.
  busy = true;
  clipboard.copy("during a delivery");
  tick();
  const auto queued = backend.queued.size();
  EXPECT_EQ(clipboard.scheduled, std::optional(200ms));
  busy = false;
  clock.advance(200ms);
  tick();
  EXPECT_EQ(backend.queued.size(), queued + 1);
  EXPECT_EQ(clipboard.scheduled, std::optional(790ms));

  // A picture still being read is looked at every 200 ms until it is in.
  clipboard.asynchronous = true;
  clipboard.copy("a picture");
  tick();
  EXPECT_EQ(clipboard.scheduled, std::optional(200ms));
  clock.advance(200ms);
  tick();
  EXPECT_EQ(clipboard.scheduled, std::optional(200ms));
  clipboard.promise.set_value(clipboard.content);
  clock.advance(200ms);
  tick();
  EXPECT_EQ(backend.queued.size(), queued + 2);
  EXPECT_EQ(clipboard.scheduled, std::optional(390ms));

  // The poll and an upload are out and nothing changed: the next poll's time only, and once that
  // has passed with the poll still out, no deadline at all.
  clock.advance(390ms);
  tick();
  EXPECT_EQ(backend.scripted.polls.size(), 1U);
  EXPECT_EQ(backend.uploads.size(), 1U);
  EXPECT_EQ(clipboard.scheduled, std::optional(2000ms));
  clock.advance(2000ms);
  tick();
  EXPECT_EQ(backend.scripted.polls.size(), 1U);
  EXPECT_EQ(backend.uploads.size(), 1U);
  EXPECT_EQ(clipboard.scheduled, std::nullopt);
}

// At rest every poll answers the same state. Such an answer wakes no tick: the one armed for the
// next poll takes it, so the UI thread runs once per poll. A first answer, one that brings
// anything new (a failure included) and one that finds no tick armed wake a tick at once, and a
// remote clip still reaches the clipboard after answers taken late.
TEST_F(ClipboardSyncRuntimeTest, AnAnswerWithoutNewsWaitsForTheTickAlreadyArmed) {
  tick();
  int wakes = *clipboard.wakes;
  answer(state(7, "2026-03-01T08:15:30.000Z"));
  EXPECT_EQ(*clipboard.wakes, ++wakes) << "the first answer";
  clock.advance(10ms);
  tick();
  EXPECT_EQ(clipboard.scheduled, std::optional(1990ms));

  // The same state at a later server time and with a new number: no news.
  clock.advance(1990ms);
  tick();
  EXPECT_EQ(clipboard.scheduled, std::optional(2000ms));
  answer(state(7, "2026-03-01T08:15:32.000Z"));
  EXPECT_EQ(*clipboard.wakes, wakes) << "an answer of no news woke a tick";
  clock.advance(2000ms);
  tick();  // takes it and sends the next poll
  EXPECT_EQ(clipboard.scheduled, std::optional(2000ms));

  // A clip from another device is news, and is written as it would be after an answer taken at once.
  answer(state(7, "2026-03-01T08:15:34.000Z", {remoteEntry(5, u"from the phone", "2026-03-01T08:15:33.000Z")}));
  EXPECT_EQ(*clipboard.wakes, ++wakes);
  clock.advance(10ms);
  tick();
  EXPECT_EQ(clipboard.writtenTexts, std::vector<std::u16string>{u"from the phone"});

  // A failure after an answer is news; the same failure again is not.
  clock.advance(1990ms);
  tick();
  answer(std::nullopt);
  EXPECT_EQ(*clipboard.wakes, ++wakes) << "a failure after an answer";
  clock.advance(10ms);
  tick();
  clock.advance(1990ms);
  tick();
  answer(std::nullopt);
  EXPECT_EQ(*clipboard.wakes, wakes) << "a second failure";

  // An answer slower than the poll interval finds no tick armed: it wakes one.
  clock.advance(2000ms);
  tick();  // takes the failure and polls again
  clock.advance(2000ms);
  tick();  // the poll's time with the poll still out
  EXPECT_EQ(clipboard.scheduled, std::nullopt);
  answer(std::nullopt);
  EXPECT_EQ(*clipboard.wakes, ++wakes) << "nothing else would take the late answer";
}

// Where the client polls again by itself, an answer of no news is kept in the mailbox without a
// tick, and the UI thread keeps no poll deadline while the polls go on; whatever tick comes next
// takes the last answer kept before anything newer, so a remote clip after a run of such polls is
// still delivered as fresh, and a poll the client cannot go on with hands the polls back.
TEST_F(ClipboardSyncRuntimeTest, PollsOfNoNewsGoOnWithoutTheUiThread) {
  backend.scripted.repeats = true;
  // The client's own next poll, two seconds after the last one began.
  const auto clientPolls = [&] {
    clock.advance(2000ms);
    ASSERT_TRUE(backend.scripted.beginNext()) << "the runtime let the client poll again";
  };
  tick();
  EXPECT_EQ(backend.intervals, std::vector<std::chrono::milliseconds>{2000ms});
  int wakes = *clipboard.wakes;
  answer(state(7, "2026-03-01T08:15:30.000Z"));
  EXPECT_EQ(*clipboard.wakes, ++wakes) << "the first answer is news";
  EXPECT_TRUE(backend.scripted.kept.empty()) << "news is the UI thread's to act on";
  clock.advance(10ms);
  tick();
  EXPECT_EQ(backend.outboxReads, std::vector<std::int64_t>{7});
  clock.advance(1990ms);
  tick();  // the next poll, a repetition of its own
  ASSERT_EQ(backend.intervals.size(), 2U);

  // No news: kept, no tick woken, and the poll deadline already armed finds the client polling.
  answer(state(7, "2026-03-01T08:15:32.000Z"));
  EXPECT_EQ(*clipboard.wakes, wakes);
  ASSERT_EQ(backend.scripted.kept.size(), 1U);
  clock.advance(2000ms);
  tick();
  EXPECT_TRUE(backend.scripted.polls.empty()) << "no poll of the UI thread beside the client's";
  EXPECT_EQ(clipboard.scheduled, std::nullopt) << "nothing left for the UI thread to wake for";
  for (int i = 0; i < 5; ++i) {
    clientPolls();
    answer(state(7, "2026-03-01T08:15:3" + std::to_string(4 + i) + ".000Z"));
  }
  EXPECT_EQ(*clipboard.wakes, wakes) << "five polls at rest, no tick";
  EXPECT_EQ(backend.intervals.size(), 2U);

  // A copy here wakes a tick, which takes the last answer kept and uploads, polling nothing.
  clock.advance(500ms);
  clipboard.copy("copied here");
  tick();
  ASSERT_EQ(backend.uploads.size(), 1U);
  EXPECT_TRUE(backend.scripted.polls.empty());
  answerUpload(ClipboardUploadResult::Uploaded);
  ++wakes;
  clock.advance(10ms);
  tick();

  // A clip from another device ends the run, a poll after the copy: it is delivered as fresh (the
  // answer kept before it was taken first), and the next poll is the UI thread's again.
  clientPolls();
  answer(state(7, "2026-03-01T08:15:40.000Z"));
  clientPolls();
  const auto phone = remoteEntry(5, u"from the phone", "2026-03-01T08:15:41.000Z");
  answer(state(7, "2026-03-01T08:15:42.000Z", {phone}));
  EXPECT_EQ(*clipboard.wakes, ++wakes);
  EXPECT_TRUE(backend.scripted.kept.empty());
  clock.advance(10ms);
  tick();
  EXPECT_EQ(clipboard.writtenTexts, std::vector<std::u16string>{u"from the phone"});
  EXPECT_EQ(clipboard.scheduled, std::optional(1990ms)) << "two seconds after the poll that brought it began";
  clock.advance(1990ms);
  tick();
  ASSERT_EQ(backend.intervals.size(), 3U);

  // A poll the client cannot finish (it is ending) hands the polls back at once.
  answer(state(7, "2026-03-01T08:15:44.000Z", {phone}));
  ASSERT_EQ(backend.scripted.kept.size(), 1U);
  clientPolls();
  backend.scripted.polls.clear();
  EXPECT_EQ(*clipboard.wakes, ++wakes) << "the end of the repetition";
  tick();
  EXPECT_EQ(backend.intervals.size(), 4U) << "polled again by the UI thread";

  // Once the runtime is gone, its repetition takes no more polls.
  answer(state(7, "2026-03-01T08:15:46.000Z", {phone}));
  ASSERT_EQ(backend.scripted.kept.size(), 1U);
  runtime.reset();
  clock.advance(2000ms);
  EXPECT_FALSE(backend.scripted.beginNext());
}

// A client that kept an answer but could not time its next poll (no thread to time it on) ends
// the repetition with no poll out: the UI thread takes the polls back at the client's own pace,
// never at once, or a refusal that stays would have it poll and fail without a pause.
TEST_F(ClipboardSyncRuntimeTest, ARepetitionEndedAfterAKeptAnswerPollsAgainAtTheInterval) {
  backend.scripted.repeats = true;
  // The client's next poll cannot be timed: dropped unrun, it ends the repetition.
  const auto clientCannotGoOn = [&] {
    ASSERT_EQ(backend.scripted.kept.size(), 1U);
    auto repeat = std::move(backend.scripted.kept.front());
    backend.scripted.kept.pop_front();
    repeat->ended();
  };
  tick();
  answer(std::nullopt);  // the first answer, a failure: news
  clock.advance(2000ms);
  tick();
  ASSERT_EQ(backend.intervals.size(), 2U);
  for (int round = 0; round < 3; ++round) {
    answer(std::nullopt);  // the same failure: no news, kept
    clock.advance(10ms);
    clientCannotGoOn();
    tick();
    EXPECT_EQ(backend.intervals.size(), 2U + round) << "no poll at once after the kept answer";
    EXPECT_EQ(clipboard.scheduled, std::optional(1990ms)) << "two seconds after the kept poll began";
    clock.advance(1990ms);
    tick();
    ASSERT_EQ(backend.intervals.size(), 3U + round) << "the UI thread polls at the interval";
  }
  // A poll the client began and could not finish is still made again at once.
  answer(std::nullopt);
  ASSERT_EQ(backend.scripted.kept.size(), 1U);
  clock.advance(2000ms);
  ASSERT_TRUE(backend.scripted.beginNext());
  backend.scripted.polls.clear();
  tick();
  EXPECT_EQ(backend.intervals.size(), 6U);
}

TEST_F(ClipboardSyncRuntimeTest, ClipCopiedWhileTheCursorIsEmptyGoesAsReplay) {
  establish();
  roundTrip(std::nullopt);  // a failed poll forgets the cursor
  clipboard.copy("copied after the failure");
  tick();
  ASSERT_EQ(backend.queued.size(), 1U);
  EXPECT_TRUE(backend.queued[0].replay);
  EXPECT_TRUE(backend.uploads.empty()) << "no upload before an answered poll";
  roundTrip(state(7, "2026-03-01T08:15:34.000Z"));
  ASSERT_EQ(backend.uploads.size(), 1U);
  EXPECT_TRUE(backend.uploads[0].transfer.replay);
  answerUpload(ClipboardUploadResult::Uploaded);
  tick();
  EXPECT_EQ(stagesOf(syncEvents()), std::vector<std::string>{"upload:success:text:windows:replay"});
}

TEST_F(ClipboardSyncRuntimeTest, CopiesWhileSyncIsOffAreNeverUploadedLater) {
  tick();
  roundTrip(state(7, "2026-03-01T08:15:30.000Z"));
  policy->enabled = false;
  clipboard.copy("private");
  tick();
  EXPECT_TRUE(backend.queued.empty());
  policy->enabled = true;
  tick();
  tick();
  EXPECT_TRUE(backend.queued.empty()) << "the copy made while sync was off is not picked up";
}

TEST_F(ClipboardSyncRuntimeTest, RemoteClipIsWrittenOnceAndNotCapturedBack) {
  establish();
  const auto entry = remoteEntry(41, u"from the laptop", "2026-03-01T08:15:31.000Z");
  roundTrip(state(7, "2026-03-01T08:15:32.000Z", {entry}));
  EXPECT_EQ(clipboard.writtenTexts, std::vector<std::u16string>{u"from the laptop"});
  EXPECT_EQ(widget->calls, std::vector<std::string>{"delivered:mac"});
  EXPECT_EQ(stagesOf(syncEvents()), (std::vector<std::string>{"content_received:success:text:mac:live",
                                                              "system_clipboard_written:success:text:mac:live"}));
  tick();
  tick();
  EXPECT_TRUE(backend.queued.empty()) << "the written clip is not captured as the user's copy";
  roundTrip(state(7, "2026-03-01T08:15:34.000Z", {entry}));
  EXPECT_EQ(clipboard.writtenTexts.size(), 1U) << "a clip already seen is not written again";
}

// What keeps a remote clip out of the local clipboard, each against a delivery that would
// otherwise take place.
TEST_F(ClipboardSyncRuntimeTest, RemoteClipsThatMustNotBeWritten) {
  struct Case {
    const char* name;
    std::function<void(ClipboardHistoryEntry&)> entry;
    std::function<void(ClipboardSyncRuntimeTest&)> between;
  };
  const std::vector<Case> cases = {
      {"delivered", [](ClipboardHistoryEntry&) {}, [](ClipboardSyncRuntimeTest&) {}},
      {"own device", [](ClipboardHistoryEntry& e) { e.deviceId = hereDevice; }, [](ClipboardSyncRuntimeTest&) {}},
      {"pinned", [](ClipboardHistoryEntry& e) { e.pinned = true; }, [](ClipboardSyncRuntimeTest&) {}},
      {"replay", [](ClipboardHistoryEntry& e) { e.replay = true; }, [](ClipboardSyncRuntimeTest&) {}},
      {"received before the earlier poll", [](ClipboardHistoryEntry& e) { e.receivedAt = "2026-03-01T08:15:29.999Z"; },
       [](ClipboardSyncRuntimeTest&) {}},
      {"received before the earlier poll, in another zone",
       [](ClipboardHistoryEntry& e) { e.receivedAt = "2026-03-01T10:15:29.999+02:00"; },
       [](ClipboardSyncRuntimeTest&) {}},
      {"local copy between the polls", [](ClipboardHistoryEntry&) {},
       [](ClipboardSyncRuntimeTest& t) {
         t.clipboard.copy("mine");
         t.tick();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    backend = ScriptedSyncBackend();
    clipboard = ScriptedSyncClipboard();
    widget->calls.clear();
    SetUp();
    establish();
    auto entry = remoteEntry(41, u"remote", "2026-03-01T08:15:31.000Z");
    c.entry(entry);
    c.between(*this);
    roundTrip(state(7, "2026-03-01T08:15:32.000Z", {entry}));
    const bool expected = std::string(c.name) == "delivered";
    EXPECT_EQ(clipboard.writtenTexts.size(), expected ? 1U : 0U);
  }
}

TEST_F(ClipboardSyncRuntimeTest, ClipboardChangedSinceThePollBeganBlocksTheDelivery) {
  establish();
  clock.advance(1990ms);
  tick();  // the poll starts
  clipboard.copy("mine");
  busy = true;  // nothing captured, so only the sequence number tells
  auto callback = std::move(backend.scripted.polls.front());
  backend.scripted.polls.pop_front();
  callback->onResult(state(7, "2026-03-01T08:15:32.000Z", {remoteEntry(41, u"remote", "2026-03-01T08:15:31.000Z")}));
  busy = false;
  clock.advance(10ms);
  tick();
  EXPECT_TRUE(clipboard.writtenTexts.empty());
}

TEST_F(ClipboardSyncRuntimeTest, OfTwoNewRemoteClipsOnlyTheLaterIsWrittenAndLinksAreNamed) {
  struct Case {
    std::u16string text;
    const char* kind;
  };
  const std::vector<Case> cases = {{u"http://example.com", "link"},
                                   {u"https://example.com", "link"},
                                   {u"HTTP://example.com", "text"},
                                   {u"plain", "text"}};
  for (const auto& c : cases) {
    TearDown();
    backend = ScriptedSyncBackend();
    clipboard = ScriptedSyncClipboard();
    SetUp();
    establish();
    const auto before = syncEvents().size();
    roundTrip(state(7, "2026-03-01T08:15:32.000Z",
                    {remoteEntry(42, c.text, "2026-03-01T08:15:31.000Z", "device-other", "linux"),
                     remoteEntry(41, u"older", "2026-03-01T08:15:31.000Z")}));
    EXPECT_EQ(clipboard.writtenTexts, std::vector<std::u16string>{c.text});
    const auto events = syncEvents();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(propertyOf(events[before], "content_type"), c.kind);
    EXPECT_EQ(propertyOf(events[before], "source_platform"), "unknown");
  }
}

TEST_F(ClipboardSyncRuntimeTest, TheTwentyFirstQueuedClipPushesOutTheOldest) {
  tick();
  // History is on but data sync is not yet: captures queue, nothing is sent.
  roundTrip(state(7, "2026-03-01T08:15:30.000Z", {}, false));
  for (int n = 1; n <= 21; ++n) {
    clipboard.copy("clip " + std::to_string(n));
    tick();
  }
  ASSERT_EQ(backend.queued.size(), 21U) << "every capture reaches the client's outbox";
  roundTrip(state(7, "2026-03-01T08:15:40.000Z"));
  std::vector<std::string> sent;
  for (int n = 0; n < 25 && !backend.uploads.empty(); ++n) {
    sent.push_back(backend.uploads.front().transfer.content);
    answerUpload(ClipboardUploadResult::Uploaded);
    clock.advance(1s);
    tick();
    if (!backend.scripted.polls.empty()) {
      auto poll = std::move(backend.scripted.polls.front());
      backend.scripted.polls.pop_front();
      poll->onResult(state(7, "2026-03-01T08:15:40.000Z"));
    }
  }
  ASSERT_EQ(sent.size(), 20U);
  EXPECT_EQ(sent.front(), "clip 2");
  EXPECT_EQ(sent.back(), "clip 21");
}

TEST_F(ClipboardSyncRuntimeTest, ClipExactlyADayOldIsDroppedAndAMillisecondYoungerIsSent) {
  for (const auto& [serverTime, sent] : std::vector<std::pair<std::string, bool>>{{"2026-03-02T08:15:30.210Z", false},
                                                                                  {"2026-03-02T08:15:30.209Z", true}}) {
    SCOPED_TRACE(serverTime);
    TearDown();
    backend = ScriptedSyncBackend();
    clipboard = ScriptedSyncClipboard();
    SetUp();
    tick();
    roundTrip(state(7, "2026-03-01T08:15:30.000Z", {}, false));
    clipboard.copy("old news");
    clock.advance(200ms);
    tick();
    ASSERT_EQ(backend.queued.size(), 1U);
    ASSERT_EQ(backend.queued[0].capturedAt, "2026-03-01T08:15:30.210Z");
    // The answer is taken at the instant its poll began, so server now is its time exactly.
    clock.advance(2s);
    tick();
    auto poll = std::move(backend.scripted.polls.front());
    backend.scripted.polls.pop_front();
    poll->onResult(state(7, serverTime));
    tick();
    EXPECT_EQ(backend.uploads.size(), sent ? 1U : 0U);
  }
}

TEST_F(ClipboardSyncRuntimeTest, WhileDeliveryHoldsTheClipboardNothingIsCapturedAndImagesWait) {
  establish();
  auto image = remoteEntry(41, u"", "2026-03-01T08:15:31.000Z");
  image.image = true;
  roundTrip(state(7, "2026-03-01T08:15:32.000Z", {image}));
  ASSERT_EQ(backend.imageReads, std::vector<std::string>{"clip-41"});
  backend.images.front()->onResult("PNG bytes");
  busy = true;
  clipboard.copy("typed while delivering");
  const int capturesBefore = clipboard.captures;
  tick();
  EXPECT_EQ(clipboard.captures, capturesBefore);
  EXPECT_TRUE(clipboard.writtenImages.empty()) << "the image waits in the mailbox";
  busy = false;
  tick();
  EXPECT_EQ(clipboard.writtenImages.size(), 0U) << "the user's copy came after the poll began";
  ASSERT_EQ(backend.queued.size(), 1U) << "the next tick captures what the clipboard holds";
  EXPECT_EQ(backend.queued[0].content, "typed while delivering");
  EXPECT_EQ(stagesOf(syncEvents()), (std::vector<std::string>{"content_received:success:image:mac:live",
                                                              "system_clipboard_written:failure:image:mac:live"}));
}

TEST_F(ClipboardSyncRuntimeTest, ReceivedImageIsWrittenInALaterTick) {
  establish();
  auto image = remoteEntry(41, u"", "2026-03-01T08:15:31.000Z");
  image.image = true;
  roundTrip(state(7, "2026-03-01T08:15:32.000Z", {image}));
  backend.images.front()->onResult("PNG bytes");
  tick();
  EXPECT_EQ(clipboard.writtenImages, std::vector<std::string>{"PNG bytes"});
  EXPECT_EQ(widget->calls, std::vector<std::string>{"delivered:mac"});
}

TEST_F(ClipboardSyncRuntimeTest, PendingCaptureIsDroppedWhenItsGroundsChanged) {
  struct Case {
    const char* name;
    std::function<void(ClipboardSyncRuntimeTest&)> change;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](ClipboardSyncRuntimeTest&) {}, true},
      {"generation", [](ClipboardSyncRuntimeTest& t) { ++t.policy->generation; }, false},
      {"revision", [](ClipboardSyncRuntimeTest& t) { t.roundTrip(t.state(8, "2026-03-01T08:15:34.000Z")); }, false},
      {"data sync", [](ClipboardSyncRuntimeTest& t) { t.policy->syncActive = false; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    backend = ScriptedSyncBackend();
    clipboard = ScriptedSyncClipboard();
    SetUp();
    establish();
    clipboard.asynchronous = true;
    clipboard.copy("a picture");
    tick();
    ASSERT_TRUE(backend.queued.empty());
    c.change(*this);
    clipboard.promise.set_value(clipboard.content);
    tick();
    EXPECT_EQ(backend.queued.size(), c.kept ? 1U : 0U);
  }
}

TEST_F(ClipboardSyncRuntimeTest, GenerationChangeEmptiesTheQueueAndResetsTheCursor) {
  tick();
  roundTrip(state(7, "2026-03-01T08:15:30.000Z", {}, false));
  clipboard.copy("queued");
  tick();
  ASSERT_EQ(backend.queued.size(), 1U);
  // The runtime's end (after this body) tells the listener too: the flag outlives the body.
  const auto listened = std::make_shared<bool>(false);
  runtime->presentation()->listener = [listened] { *listened = true; };
  ++policy->generation;
  tick();
  EXPECT_EQ(widget->calls.back(), "changed");
  EXPECT_TRUE(*listened);
  EXPECT_FALSE(runtime->presentation()->hasSnapshot);
  EXPECT_EQ(runtime->presentation()->current.generation, 1U);
  // The poll of the old generation is answered: its answer is dropped.
  roundTrip(state(7, "2026-03-01T08:15:32.000Z"));
  EXPECT_TRUE(backend.uploads.empty());
  // A fresh answer of the new generation sets the cursor again; the queue stayed empty.
  roundTrip(state(7, "2026-03-01T08:15:34.000Z"));
  EXPECT_TRUE(backend.uploads.empty());
}

TEST_F(ClipboardSyncRuntimeTest, RetryLaterKeepsTheClipAndASecondFailureSendsNoSecondEvent) {
  establish();
  clipboard.copy("flaky");
  tick();
  ASSERT_EQ(backend.uploads.size(), 1U);
  answerUpload(ClipboardUploadResult::RetryLater);
  tick();
  roundTrip(state(7, "2026-03-01T08:15:34.000Z"));  // the cursor comes back
  ASSERT_EQ(backend.uploads.size(), 1U) << "the clip stayed queued";
  EXPECT_TRUE(backend.uploads[0].transfer.replay);
  answerUpload(ClipboardUploadResult::RetryLater);
  tick();
  EXPECT_EQ(stagesOf(syncEvents()), std::vector<std::string>{"upload:failure:text:windows:live"});
}

TEST_F(ClipboardSyncRuntimeTest, OutboxClipsJoinTheQueueOnceAndOnlyForTheirRevision) {
  tick();
  roundTrip(state(7, "2026-03-01T08:15:30.000Z"));
  ASSERT_EQ(backend.outbox.size(), 1U);
  const auto clip = [](std::string id, std::int64_t revision) {
    return ClipboardTransfer{std::move(id), "text", "text/plain", "kept", "2026-03-01T08:15:29.000Z", revision, true};
  };
  backend.outbox.front()->onResult({clip("a", 7), clip("b", 6), clip("a", 7), clip("c", 7)});
  tick();
  std::vector<std::string> sent;
  for (int n = 0; n < 5 && !backend.uploads.empty(); ++n) {
    sent.push_back(backend.uploads.front().transfer.transferId);
    answerUpload(ClipboardUploadResult::Uploaded);
    clock.advance(1s);
    tick();
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"a", "c"}));
}

TEST_F(ClipboardSyncRuntimeTest, DestructionEndsTheSessionAndLetsThePresentationGo) {
  establish();
  clipboard.copy("in flight");
  clock.advance(2s);
  tick();
  ASSERT_EQ(backend.uploads.size(), 1U);
  ASSERT_EQ(backend.scripted.polls.size(), 1U);
  auto presentation = runtime->presentation();
  int heard = 0;
  presentation->listener = [&] { ++heard; };
  const std::uint64_t generation = policy->generation;
  runtime.reset();
  EXPECT_TRUE(policy->sessionEnded);
  EXPECT_EQ(policy->generation, generation + 1);
  EXPECT_FALSE(clipboard.handler);
  EXPECT_EQ(heard, 1);
  EXPECT_FALSE(presentation->listener);
  EXPECT_FALSE(presentation->hasSnapshot);
  EXPECT_FALSE(backend.uploads[0].stillWanted()) << "a queued upload refuses to run";
  backend.scripted.polls.front()->onResult(state(7, "2026-03-01T08:15:32.000Z"));  // touches only the mailbox
}

TEST(ClipboardTimeText, ParsesZonesAndFractions) {
  const std::int64_t base = 1772352930000;  // 2026-03-01T08:15:30Z
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2026-03-01T08:15:30Z", base},
      {"2026-03-01T08:15:30.250Z", base + 250},
      {"2026-03-01T08:15:30.2509", base + 250},
      {"2026-03-01T10:15:30+02:00", base},
      {"2026-03-01T03:15:30.5-0500", base + 500},
      {"2026-03-01T08:15:30", base},
      {"2026-03-01 08:15:30Z", std::nullopt},
      {"2026-13-01T08:15:30Z", std::nullopt},
      {"2026-03-01T08:15:30+2", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseClipboardTimeMs(text), expected) << text;
  }
}

// What a copy's completion and the analytics heard.
struct CopyOutcome {
  std::shared_ptr<std::vector<bool>> results = std::make_shared<std::vector<bool>>();
  SettingsCompletion<bool> completion() {
    return SettingsCompletion<bool>::of([results = results](bool ok) { results->push_back(ok); });
  }
};

std::vector<std::string> copyEvents(const testing::RecordingMetrics& metrics) {
  std::vector<std::string> found;
  for (const auto& event : metrics.events()) {
    if (event.name != "clipboard_action_result") continue;
    found.push_back(propertyOf(event, "entry") + ":" + propertyOf(event, "action") + ":" + propertyOf(event, "result"));
  }
  return found;
}

TEST_F(ClipboardSyncRuntimeTest, TextCopyIsWrittenAtOnceAndNotCapturedBack) {
  establish();
  CopyOutcome outcome;
  const auto entry = remoteEntry(3, u"from the page", "2026-03-01T08:15:00.000Z");
  EXPECT_TRUE(runtime->copyEntry(entry, outcome.completion(), ClipboardSyncRuntime::CopyOrigin::settings));
  EXPECT_EQ(clipboard.writtenTexts, std::vector<std::u16string>{u"from the page"});
  EXPECT_EQ(*outcome.results, std::vector<bool>{true});
  EXPECT_TRUE(runtime->copyEntry(entry, outcome.completion(), ClipboardSyncRuntime::CopyOrigin::ballMenu));
  EXPECT_EQ(copyEvents(metrics), (std::vector<std::string>{"settings:copy:success", "ball_menu:copy:success"}));
  clipboard.content = ClipboardTransfer{"", "text", "text/plain", "from the page", "", 0, false};
  tick();
  EXPECT_TRUE(backend.queued.empty()) << "our own write is not taken for the user's copy";
}

TEST_F(ClipboardSyncRuntimeTest, CopiesAreRefusedWhileTheClipboardMustNotBeWritten) {
  establish();
  struct Case {
    const char* what;
    std::function<void(ClipboardSyncRuntimeTest&, bool)> arrange;  // true: arrange, false: undo
  };
  const Case cases[] = {
      {"delivery holds the clipboard", [](ClipboardSyncRuntimeTest& t, bool on) { t.busy = on; }},
      {"switch-off pending",
       [](ClipboardSyncRuntimeTest& t, bool on) {
         t.runtime->presentation()->policyWritePending = on;
         t.runtime->presentation()->desiredEnabled = false;
       }},
      {"policy forbids it", [](ClipboardSyncRuntimeTest& t, bool on) { t.policy->enabled = !on; }},
      {"history off in the accepted state",
       [](ClipboardSyncRuntimeTest& t, bool on) {
         auto answer = t.state(7, "2026-03-01T08:15:32.000Z");
         answer.enabled = !on;
         t.roundTrip(answer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(*this, true);
    const auto before = copyEvents(metrics).size();
    CopyOutcome outcome;
    EXPECT_FALSE(runtime->copyEntry(remoteEntry(3, u"t", "2026-03-01T08:15:00.000Z"), outcome.completion(),
                                    ClipboardSyncRuntime::CopyOrigin::settings));
    EXPECT_EQ(*outcome.results, std::vector<bool>{false});
    EXPECT_TRUE(clipboard.writtenTexts.empty());
    const auto events = copyEvents(metrics);
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
              std::vector<std::string>{"settings:copy:failure"});
    c.arrange(*this, false);
  }
  CopyOutcome allowed;
  EXPECT_TRUE(runtime->copyEntry(remoteEntry(3, u"t", "2026-03-01T08:15:00.000Z"), allowed.completion(),
                                 ClipboardSyncRuntime::CopyOrigin::settings))
      << "each case was undone";
}

TEST_F(ClipboardSyncRuntimeTest, ACopyRacingAnotherApplicationsWriteFails) {
  establish();
  clipboard.beforeTextWrite = [this] { clipboard.copy("someone else"); };
  CopyOutcome outcome;
  EXPECT_FALSE(runtime->copyEntry(remoteEntry(3, u"mine", "2026-03-01T08:15:00.000Z"), outcome.completion(),
                                  ClipboardSyncRuntime::CopyOrigin::ballMenu));
  EXPECT_EQ(*outcome.results, std::vector<bool>{false});
  EXPECT_TRUE(clipboard.writtenTexts.empty());
  EXPECT_EQ(copyEvents(metrics), std::vector<std::string>{"ball_menu:copy:failure"});
}

TEST_F(ClipboardSyncRuntimeTest, ImageCopyAnswersLaterAndATextCopyMakesItInapplicable) {
  ClipboardHistoryEntry image = remoteEntry(4, u"", "2026-03-01T08:15:00.000Z");
  image.image = true;
  tick();
  roundTrip(state(7, "2026-03-01T08:15:30.000Z", {image}));
  runtime->presentation();
  CopyOutcome first;
  EXPECT_FALSE(runtime->copyEntry(image, first.completion(), ClipboardSyncRuntime::CopyOrigin::settings));
  EXPECT_TRUE(first.results->empty()) << "the image answers later";
  ASSERT_EQ(backend.imageReads.back(), image.id);
  backend.images.back()->onResult("png-bytes");
  tick();
  EXPECT_EQ(*first.results, std::vector<bool>{true});
  EXPECT_EQ(clipboard.writtenImages, std::vector<std::string>{"png-bytes"});

  CopyOutcome second;
  runtime->copyEntry(image, second.completion(), ClipboardSyncRuntime::CopyOrigin::settings);
  CopyOutcome text;
  EXPECT_TRUE(runtime->copyEntry(remoteEntry(3, u"t", "2026-03-01T08:15:00.000Z"), text.completion(),
                                 ClipboardSyncRuntime::CopyOrigin::settings));
  backend.images.back()->onResult("png-bytes");
  tick();
  EXPECT_EQ(*second.results, std::vector<bool>{false}) << "the text copy came after the image request";
  EXPECT_EQ(clipboard.writtenImages.size(), 1U);
  EXPECT_EQ(copyEvents(metrics),
            (std::vector<std::string>{"settings:copy:success", "settings:copy:success", "settings:copy:failure"}));
}

TEST_F(ClipboardSyncRuntimeTest, ImageCopyFinishingAfterTheRuntimeIsGoneStillCompletes) {
  ClipboardHistoryEntry image = remoteEntry(4, u"", "2026-03-01T08:15:00.000Z");
  image.image = true;
  tick();
  roundTrip(state(7, "2026-03-01T08:15:30.000Z", {image}));
  CopyOutcome outcome;
  runtime->copyEntry(image, outcome.completion(), ClipboardSyncRuntime::CopyOrigin::ballMenu);
  auto callback = std::move(backend.images.back());
  runtime.reset();
  callback.reset();  // the client drops the unperformed request with its callback
  EXPECT_TRUE(outcome.results->empty()) << "a dropped request never completes";
  EXPECT_TRUE(copyEvents(metrics).empty());
}

TEST_F(ClipboardSyncRuntimeTest, PresentationIsBroughtToTheCurrentGeneration) {
  tick();
  roundTrip(state(7, "2026-03-01T08:15:30.000Z"));
  ASSERT_TRUE(runtime->presentation()->hasSnapshot);
  ++policy->generation;
  const auto presentation = runtime->presentation();
  EXPECT_FALSE(presentation->hasSnapshot);
  EXPECT_EQ(presentation->current.generation, policy->generation.load());
}

TEST_F(ClipboardSyncRuntimeTest, UseFromAnotherThreadIsCaughtInDebugBuilds) {
#ifndef NDEBUG
  tick();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([this] { (void)runtime->presentation(); }).join(), "UI thread only");
#else
  GTEST_SKIP() << "the check is a debug build's";
#endif
}

}  // namespace
}  // namespace murmurquill
