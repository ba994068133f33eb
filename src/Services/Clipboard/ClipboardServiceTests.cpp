/*
 * Drives the clipboard service through whole paste cycles (capture, stage, a paste by another
 * process, restore) and checks what the clipboard holds and what the service reports after each
 * step. The service is built on a helper thread that keeps dispatching messages, while the test
 * thread calls it and plays the other applications through ClipboardTestControl. Each window made
 * there carries a process id, by which the service tells a target's request from a bystander's or
 * its own. The clipboard's sequence number links the steps: a restore or staging based on an
 * outdated number must fail and leave the newer content alone.
 */
#include "Services/Clipboard/ClipboardService.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "Services/Clipboard/WindowsClipboardPayload.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill {
namespace {

namespace cb = platform::clipboard;
using cb::ClipboardTestControl;
using cb::OfferedFormat;

// The thread that owns the service's window and pumps its messages, as the UI thread does.
class OwnerThread {
 public:
  // Returns only once the service exists. The promise is a local of this constructor, captured by
  // reference, which works because the wait on its future keeps the constructor from returning
  // before the thread has set the value.
  OwnerThread() {
    std::promise<WindowsClipboardService*> ready;
    auto future = ready.get_future();
    thread_ = std::jthread([this, &ready](std::stop_token stop) {
      auto queue = platform::winmsg::MessageQueue::forCurrentThread();
      // Stored before the promise is set, so the constructing thread sees the queue as soon as its
      // wait ends.
      this->queue = queue;
      service_ = std::make_unique<WindowsClipboardService>();
      ready.set_value(service_.get());
      while (!stop.stop_requested()) queue->waitAndDispatch(std::chrono::milliseconds(5));
      // Runs what was posted after the last wait returned, so a stop request does not drop
      // messages already queued.
      queue->dispatchPending();
    });
    service = future.get();
  }
  // Destroys the service from the calling thread while the owner thread still pumps.
  void destroyService() { service_.reset(); }
  // The order matters: the service goes first, while its constructing thread still dispatches
  // messages, as its contract asks for as long as it lives. Only then is the loop told to stop.
  ~OwnerThread() {
    service_.reset();
    thread_.request_stop();
    thread_.join();
  }
  // Not owned, and not cleared by destroyService: after that call neither this pointer nor the
  // fixture's reference may be used.
  WindowsClipboardService* service = nullptr;
  std::shared_ptr<platform::winmsg::MessageQueue> queue;  // the owner thread's

 private:
  std::unique_ptr<WindowsClipboardService> service_;
  std::jthread thread_;
};

// Reads as this process, without an owner window. Nothing comes back both when the clipboard
// cannot be opened and when it holds no text. It asks for the data, so an offered text would be
// rendered for us; tests that need a target's request use pasteText instead.
std::optional<std::u16string> clipboardText() {
  if (!cb::openClipboard(0)) return std::nullopt;
  auto text = ClipboardTestControl::textOf(cb::getClipboardData(cb::cfUnicodeText));
  cb::closeClipboard();
  return text;
}

// Member order is a rule here: the control is built before the owner thread and outlives it, and
// the service reference binds to a pointer that is set once the owner's constructor has returned.
class ClipboardServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordingDiagnosticSink.store(sink);
    // The process ids come back in the checks: 5200 is expected as requester_pid in the render
    // line and as the owner of a copy the target made.
    user = control.otherApplicationWindow(5100);
    target = control.otherApplicationWindow(5200);
  }
  void TearDown() override { recordingDiagnosticSink.store(nullptr); }

  std::shared_ptr<testing::CollectedDiagnosticLines> sink = std::make_shared<testing::CollectedDiagnosticLines>();
  ClipboardTestControl control;
  OwnerThread owner;
  WindowsClipboardService& service = *owner.service;
  cb::WindowId user = 0;
  cb::WindowId target = 0;
};

// An empty clipboard is a state of its own, not a failed capture: the snapshot has a payload
// without entries, and restoring it removes the later copy instead of leaving it.
TEST_F(ClipboardServiceTest, EmptyClipboardIsCapturedAndRestoredAsEmpty) {
  auto snapshot = service.capture();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->wasEmpty);
  EXPECT_TRUE(dynamic_cast<const WindowsClipboardPayload&>(*snapshot->payload).entries.empty());
  ASSERT_TRUE(control.copyText(user, u"later"));
  EXPECT_TRUE(service.restore(*snapshot, cb::clipboardSequenceNumber()));
  EXPECT_EQ(cb::countClipboardFormats(), 0);
}

TEST_F(ClipboardServiceTest, FormatThatFailsToRenderIsLeftOutAndTheRestComesBackInOrder) {
  const cb::Format html = cb::registerClipboardFormat(u"HTML Format");
  const cb::Format broken = cb::registerClipboardFormat(u"Broken Format");
  // The failing format sits between two good ones, so a capture that gave up at the first failure
  // would lose the text behind it.
  ASSERT_TRUE(control.copy(
      user, {OfferedFormat{html, {std::byte{1}, std::byte{2}}, false, false}, OfferedFormat{broken, {}, true, true},
             OfferedFormat{cb::cfUnicodeText, ClipboardTestControl::unicodeTextBytes(u"mine"), true, false}}));
  auto snapshot = service.capture();
  ASSERT_TRUE(snapshot);
  const auto& entries = dynamic_cast<const WindowsClipboardPayload&>(*snapshot->payload).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].format, html);
  EXPECT_EQ(entries[1].format, cb::cfUnicodeText);
  EXPECT_EQ(sink->count("stage=clipboard_capture result=read_failed win32_error=0"), 1u);

  ASSERT_TRUE(control.copyText(user, u"something else"));
  ASSERT_TRUE(service.restore(*snapshot, cb::clipboardSequenceNumber()));
  ASSERT_TRUE(cb::openClipboard(0));
  // Enumeration starts from 0 and then continues from the format it is given, so these two calls
  // check the order. It matters because a reader may take the first format it understands.
  EXPECT_EQ(cb::enumClipboardFormats(0), html);
  EXPECT_EQ(cb::enumClipboardFormats(html), cb::cfUnicodeText);
  EXPECT_EQ(ClipboardTestControl::textOf(cb::getClipboardData(cb::cfUnicodeText)), u"mine");
  cb::closeClipboard();
}

TEST_F(ClipboardServiceTest, DataProtectionMarkerSurvivesCaptureAndRestoreWithoutData) {
  const cb::Format marker = cb::registerClipboardFormat(u"EnterpriseDataProtectionId");
  // The marker is offered just as the broken format of the previous test, with no bytes and both
  // flags set. Only its registered name differs, yet no read_failed line may appear and the format
  // must come back.
  ASSERT_TRUE(
      control.copy(user, {OfferedFormat{cb::cfUnicodeText, ClipboardTestControl::unicodeTextBytes(u"x"), false, false},
                          OfferedFormat{marker, {}, true, true}}));
  auto snapshot = service.capture();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(sink->count("read_failed"), 0u);
  ASSERT_TRUE(control.copyText(user, u"y"));
  ASSERT_TRUE(service.restore(*snapshot, cb::clipboardSequenceNumber()));
  EXPECT_TRUE(cb::isClipboardFormatAvailable(marker));
}

TEST_F(ClipboardServiceTest, CopyBetweenCaptureAndStagingIsNeverOverwritten) {
  ASSERT_TRUE(control.copyText(user, u"before"));
  auto snapshot = service.capture();
  ASSERT_TRUE(snapshot);
  // This copy moves the sequence number past the one in the snapshot, so both ways of staging,
  // delayed and immediate, must refuse.
  ASSERT_TRUE(control.copyText(user, u"the user's new copy"));
  EXPECT_FALSE(service.stageText(*snapshot, u"transcript", false));
  EXPECT_FALSE(service.stageText(*snapshot, u"transcript", true));
  EXPECT_EQ(clipboardText(), u"the user's new copy");
}

TEST_F(ClipboardServiceTest, PasteRendersTheStagedTextAndRestoreBringsTheUsersClipboardBack) {
  ASSERT_TRUE(control.copyText(user, u"mine"));
  auto snapshot = service.capture();
  ASSERT_TRUE(snapshot);
  const auto stagedAt = platform::steadyNow();
  auto receipt = service.stageText(*snapshot, u"transcript", false);
  ASSERT_TRUE(receipt);
  // Tokens start at 1 for a new service, which is also the ownership number in the render line
  // checked below.
  EXPECT_EQ(receipt->ownershipToken, 1u);
  // An empty time point is the clock's epoch, so it sets no lower bound and asks whether the text
  // was requested at all.
  EXPECT_FALSE(service.wasTextRequested(*receipt, {}));
  EXPECT_TRUE(service.holdsStagedText(*receipt));

  const auto pasted = control.pasteText(target);
  EXPECT_EQ(pasted.text, u"transcript");
  EXPECT_TRUE(service.wasTextRequested(*receipt, stagedAt));
  // A bound one hour ahead lies after the request, which shows that the time of the request is
  // compared and not just its existence.
  EXPECT_FALSE(service.wasTextRequested(*receipt, platform::steadyNow() + std::chrono::hours(1)));
  EXPECT_EQ(sink->count("stage=clipboard_render ownership=1 requester_known=1 requester_pid=5200"), 1u);
  EXPECT_TRUE(service.holdsStagedText(*receipt)) << "rendering does not change the clipboard's content";

  EXPECT_TRUE(service.restoreIfStaged(*snapshot, *receipt));
  EXPECT_EQ(clipboardText(), u"mine");
  EXPECT_TRUE(service.wasTextRequested(*receipt, {})) << "the answer survives the restore";
  // A repeated restore finds no staging to replace, so a late second call cannot write over what
  // the clipboard holds by then.
  EXPECT_FALSE(service.restoreIfStaged(*snapshot, *receipt)) << "the staging is forgotten";
}

// A clipboard manager reads every new content as soon as it appears. Before the paste input went
// out its read is declined and the text stays offered, so the target's own request is still seen;
// after it, the manager gets the text but its read never counts as the paste's. A staging meant
// for nobody in particular answers and counts every other process, as before.
TEST_F(ClipboardServiceTest, AStagingForOneProcessTellsItsRequestFromABystandersRead) {
  // One paste attempt and what must hold right after it; the reads of a case share one staging, so
  // each builds on the state the earlier ones left.
  struct Read {
    bool afterInput;  // notePasteSent before this read
    bool byTarget;    // the target's process (5200) reads; otherwise the manager's (7300)
    std::optional<std::u16string> gets;
    bool requestedAfter;  // wasTextRequested once it read
  };
  struct Case {
    const char* name;
    std::uint32_t meantFor;
    std::vector<Read> reads;
    bool takenUncounted;  // the text went to the manager after the input, unseen as a request
  };
  // In the second case the manager's read puts the text itself on the clipboard, so the target's
  // read afterwards gets it without a request to the service. That is why requestedAfter stays
  // false for the target too, and takenUncounted is true to tell the caller that the missing
  // request proves nothing.
  const std::vector<Case> cases = {
      {"the manager before the input, then the target",
       5200,
       {{false, false, std::nullopt, false}, {true, true, u"transcript", true}},
       false},
      {"the manager after the input, then the target",
       5200,
       {{true, false, u"transcript", false}, {true, true, u"transcript", false}},
       true},
      {"meant for nobody in particular", 0, {{false, false, u"transcript", true}}, false},
  };
  const cb::WindowId manager = control.otherApplicationWindow(7300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(control.copyText(user, u"mine"));
    auto snapshot = service.capture();
    ASSERT_TRUE(snapshot);
    auto receipt = service.stageTextFor(*snapshot, u"transcript", false, c.meantFor);
    ASSERT_TRUE(receipt);
    for (const auto& read : c.reads) {
      // The second case calls this twice for one staging, so a repeated note must not undo what
      // was recorded.
      if (read.afterInput) service.notePasteSent(*receipt);
      EXPECT_EQ(control.pasteText(read.byTarget ? target : manager).text, read.gets);
      EXPECT_EQ(service.wasTextRequested(*receipt, {}), read.requestedAfter);
      EXPECT_TRUE(service.holdsStagedText(*receipt)) << "a read, declined or not, changes no content";
    }
    EXPECT_EQ(service.wasTextTakenUncounted(*receipt), c.takenUncounted);
    EXPECT_TRUE(service.restoreIfStaged(*snapshot, *receipt));
    EXPECT_EQ(clipboardText(), u"mine");
  }
  // Only the first case can produce this line: in the second the manager reads after the input and
  // is served, and in the third its read is counted. The sink keeps the lines of all cases, hence
  // the check after the loop.
  EXPECT_GE(sink->count("requester_pid=7300 counted=0 bystander=1 declined=1"), 1u);
}

// The thread that made the service (the UI thread) may be busy laying out and drawing for longer
// than a target waits for its paste: the paste is answered all the same, and counts as requested.
TEST_F(ClipboardServiceTest, APasteIsAnsweredWhileTheThreadThatMadeTheServiceIsBusy) {
  ASSERT_TRUE(control.copyText(user, u"mine"));
  auto snapshot = service.capture();
  ASSERT_TRUE(snapshot);
  auto receipt = service.stageText(*snapshot, u"transcript", false);
  ASSERT_TRUE(receipt);
  // The owner thread's task holds its own share of both states: it may still be leaving its wait
  // when the test ends.
  auto busy = std::make_shared<std::promise<void>>();
  auto isBusy = busy->get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  owner.queue->post([busy, released] {
    busy->set_value();
    released.wait();
  });
  // Without this wait the paste could finish before the task had started, and the test would pass
  // without the thread ever being busy.
  isBusy.wait();
  const auto pasted = control.pasteText(target);
  // Must come before the fixture is torn down: its destructor joins the owner thread, which would
  // otherwise wait in this task forever.
  release.set_value();
  EXPECT_EQ(pasted.text, u"transcript");
  EXPECT_TRUE(service.wasTextRequested(*receipt, {}));
  EXPECT_TRUE(service.restoreIfStaged(*snapshot, *receipt));
  EXPECT_EQ(clipboardText(), u"mine");
}

TEST_F(ClipboardServiceTest, TargetThatNeverAsksStillGetsTheClipboardRestored) {
  ASSERT_TRUE(control.copyText(user, u"mine"));
  auto snapshot = service.capture();
  auto receipt = service.stageText(*snapshot, u"transcript", false);
  ASSERT_TRUE(receipt);
  // No request is an answer, not an error: the restore depends on the staging still being on the
  // clipboard, not on anybody having read it.
  EXPECT_FALSE(service.wasTextRequested(*receipt, {}));
  EXPECT_TRUE(service.restoreIfStaged(*snapshot, *receipt));
  EXPECT_EQ(clipboardText(), u"mine");
}

TEST_F(ClipboardServiceTest, CopyAfterStagingReleasesItAndIsKept) {
  ASSERT_TRUE(control.copyText(user, u"mine"));
  auto snapshot = service.capture();
  auto receipt = service.stageText(*snapshot, u"transcript", false);
  ASSERT_TRUE(receipt);
  // The new copy takes the clipboard from the service, so the staging ends there and the restore
  // has to leave the user's newer text in place.
  ASSERT_TRUE(control.copyText(user, u"copied meanwhile"));
  EXPECT_FALSE(service.holdsStagedText(*receipt));
  EXPECT_FALSE(service.restoreIfStaged(*snapshot, *receipt));
  EXPECT_EQ(clipboardText(), u"copied meanwhile");
}

TEST_F(ClipboardServiceTest, SecondStagingSupersedesTheFirst) {
  ASSERT_TRUE(control.copyText(user, u"mine"));
  auto snapshot = service.capture();
  auto first = service.stageText(*snapshot, u"one", false);
  ASSERT_TRUE(first);
  control.pasteText(target);
  ASSERT_TRUE(service.wasTextRequested(*first, {}));
  // Staging changed the clipboard, so the first snapshot no longer matches its sequence number; a
  // second staging needs a fresh capture, which now holds the text "one".
  auto again = service.capture();
  ASSERT_TRUE(again);
  auto second = service.stageText(*again, u"two", false);
  ASSERT_TRUE(second);
  EXPECT_GT(second->ownershipToken, first->ownershipToken);
  EXPECT_FALSE(service.holdsStagedText(*first));
  // It was true a few lines above. The answer outlives a restore but not a newer staging: only the
  // latest one is remembered.
  EXPECT_FALSE(service.wasTextRequested(*first, {}));
  EXPECT_TRUE(service.holdsStagedText(*second));
}

// With renderNow the clipboard holds the text from the start and a paste asks the service for
// nothing, so false here says nothing about whether the paste arrived.
TEST_F(ClipboardServiceTest, TextPlacedAtOnceIsNeverReportedAsRequested) {
  auto snapshot = service.capture();
  auto receipt = service.stageText(*snapshot, u"now", true);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(control.pasteText(target).text, u"now");
  EXPECT_FALSE(service.wasTextRequested(*receipt, {}));
}

TEST_F(ClipboardServiceTest, ReadCopiedTextOnlyAfterANewCopy) {
  ASSERT_TRUE(control.copyText(user, u"old"));
  const auto known = cb::clipboardSequenceNumber();
  EXPECT_FALSE(service.readCopiedText(known));

  ASSERT_TRUE(control.copyText(target, u"selected"));
  auto copied = service.readCopiedText(known);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->text, u"selected");
  EXPECT_EQ(copied->ownerProcessId, 5200u);
  EXPECT_EQ(copied->sequenceNumber, cb::clipboardSequenceNumber());
  // Checks that the optional holds no value, meaning the copy did not say; it is not a check for a
  // stored false.
  EXPECT_FALSE(copied->selectionCopy);

  // The four bytes are the UTF-16 units "a" and "b" with no room for a terminator. The copy still
  // counts as new, so the result is present and only its text is missing.
  ASSERT_TRUE(control.copy(
      target,
      {OfferedFormat{cb::cfUnicodeText, {std::byte{'a'}, std::byte{0}, std::byte{'b'}, std::byte{0}}, false, false}}));
  copied = service.readCopiedText(known);
  ASSERT_TRUE(copied);
  EXPECT_FALSE(copied->text) << "a block without a terminating NUL has no text";
}

// A restore must hand the clipboard duplicates and keep the snapshot's own data, or the second
// restore from the same snapshot would have nothing to give.
TEST_F(ClipboardServiceTest, SnapshotRestoresTwiceButNotOverANewerCopy) {
  ASSERT_TRUE(control.copyText(user, u"mine"));
  auto snapshot = service.capture();
  ASSERT_TRUE(control.copyText(user, u"x"));
  ASSERT_TRUE(service.restore(*snapshot, cb::clipboardSequenceNumber()));
  ASSERT_TRUE(control.copyText(user, u"y"));
  ASSERT_TRUE(service.restore(*snapshot, cb::clipboardSequenceNumber()));
  EXPECT_EQ(clipboardText(), u"mine");
  // The number is taken before the next copy, so it is outdated by one change when restore
  // compares it.
  const auto stale = cb::clipboardSequenceNumber();
  ASSERT_TRUE(control.copyText(user, u"z"));
  EXPECT_FALSE(service.restore(*snapshot, stale));
  EXPECT_EQ(clipboardText(), u"z");
}

TEST_F(ClipboardServiceTest, FailedDuplicationLeavesTheClipboardUntouched) {
  ASSERT_TRUE(control.copyText(user, u"mine"));
  auto snapshot = service.capture();
  ASSERT_TRUE(control.copyText(user, u"current"));
  control.failDuplicationOf(cb::cfUnicodeText, true);
  const auto sequence = cb::clipboardSequenceNumber();
  EXPECT_FALSE(service.restore(*snapshot, sequence));
  // An unchanged number shows that duplication comes before the clipboard is emptied; emptying
  // first would lose the current copy when duplication fails.
  EXPECT_EQ(cb::clipboardSequenceNumber(), sequence);
  EXPECT_EQ(clipboardText(), u"current");
}

// Our own read renders the text, but only the target's request may stand for a paste.
TEST_F(ClipboardServiceTest, CaptureWhileOwnTextIsOfferedRendersItIntoTheSnapshotWithoutCountingAsARequest) {
  auto basis = service.capture();
  auto receipt = service.stageText(*basis, u"offered", false);
  ASSERT_TRUE(receipt);
  auto snapshot = service.capture();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(service.wasTextRequested(*receipt, {}));
  const auto self = std::to_string(platform::currentProcessId());
  // The read is answered and logged under our own process id with counted=0, which keeps a capture
  // during a paste from passing for the target's request.
  EXPECT_EQ(sink->count("requester_pid=" + self + " counted=0"), 1u);
  const auto& entries = dynamic_cast<const WindowsClipboardPayload&>(*snapshot->payload).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(ClipboardTestControl::textOf(entries[0].handle), u"offered");
}

// An offered text exists only as a promise of the service's window, so it must be turned into real
// data before that window goes, or the clipboard would be left without it.
TEST_F(ClipboardServiceTest, DestroyingTheServiceRendersAnOfferedText) {
  auto basis = service.capture();
  ASSERT_TRUE(service.stageText(*basis, u"keep me", false));
  owner.destroyService();
  EXPECT_EQ(clipboardText(), u"keep me");
}

TEST_F(ClipboardServiceTest, ClipboardHeldByAnotherApplicationCannotBeCaptured) {
  ASSERT_TRUE(control.holdOpen(user));
  std::optional<ClipboardSnapshot> snapshot;
  std::thread([&] { snapshot = service.capture(); }).join();
  control.release();
  EXPECT_FALSE(snapshot);
  // Error 5 is the Windows code for access denied, reported when another window has the clipboard
  // open.
  EXPECT_EQ(sink->count("stage=clipboard_capture result=open_failed win32_error=5"), 1u);
}

TEST_F(ClipboardServiceTest, ClipboardHeldBrieflyIsOpenedByTheRetriesAndHeldLongerIsNot) {
  // Time is moved by the waits themselves, so the durations below are exact and no real time needs
  // to pass.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  control.setSleepClock(&clock);
  struct Case {
    std::string_view name;
    std::chrono::milliseconds held;
    bool captured;
    std::chrono::milliseconds waited;
  };
  // Attempts fall at 0, 10, 20 ms and so on. Held for 50 ms, the sixth attempt succeeds after 50
  // ms of waiting; held for 200 ms, the eleventh fails at 100 ms and capture gives up.
  const Case cases[] = {
      {"held for 50 ms", std::chrono::milliseconds(50), true, std::chrono::milliseconds(50)},
      {"held for 200 ms", std::chrono::milliseconds(200), false, std::chrono::milliseconds(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(control.copyText(user, u"user text"));
    ASSERT_TRUE(control.holdOpenFor(user, c.held));
    const auto before = platform::steadyNow();
    std::optional<ClipboardSnapshot> snapshot;
    std::thread([&] { snapshot = service.capture(); }).join();
    EXPECT_EQ(snapshot.has_value(), c.captured);
    EXPECT_EQ(platform::steadyNow() - before, c.waited) << "10 ms between attempts, 11 attempts at most";
    // The sink is not cleared between cases, so the counts add up: a case placed after the failing
    // one would still see its line.
    EXPECT_EQ(sink->count("stage=clipboard_capture result=open_failed"), c.captured ? 0u : 1u);
    // In the second case the hold has 100 ms left when capture gives up, so it is ended here by
    // hand.
    control.release();
  }
}

TEST_F(ClipboardServiceTest, CopyTextReplacesTheClipboardAndEndsAStaging) {
  auto basis = service.capture();
  auto receipt = service.stageText(*basis, u"offered", false);
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(service.copyText(u"kept text"));
  EXPECT_FALSE(service.holdsStagedText(*receipt));
  EXPECT_EQ(clipboardText(), u"kept text");
  // With allocation failing, copyText must fail before it empties the clipboard, which the earlier
  // text still being there shows.
  control.failAllocations(true);
  EXPECT_FALSE(service.copyText(u"no memory"));
  EXPECT_EQ(clipboardText(), u"kept text");
}

}  // namespace
}  // namespace murmurquill
