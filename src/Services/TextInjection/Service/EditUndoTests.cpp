// Voice edits and their undo against a stand-in field, on manual time: the undo record an edit
// leaves, when the service still honours it, and the selection capture's bounded wait.

#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <thread>

#include "Services/TextInjection/Service/TextInjectionService.h"
#include "Services/TextInjection/Service/TextInjectionServiceTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using testing::Answers;

SessionId undoSession(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = 0xE0;
  id.bytes[1] = n;
  return id;
}

class UndoWatcher final : public IEditUndoAvailabilityObserver {
 public:
  explicit UndoWatcher(Answers& answers) : answers_(answers) {}
  void onEditUndoExpired(SessionId sessionId) override {
    {
      std::lock_guard guard(answers_.mutex);
      expired.push_back({sessionId, platform::steadyNow()});
    }
    answers_.changed.notify_all();
  }
  std::vector<std::pair<SessionId, std::chrono::steady_clock::time_point>> expired;

 private:
  Answers& answers_;
};

class EditUndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordingDiagnosticSink.store(diagnostics);
    targets.before = u"Dear ";
    targets.after = u" Sam";
    targets.field = u"Dear Bob Sam";
    targets.fieldBeforeEdit = targets.field;
    // The key record needs an edit that was confirmed without the whole field text: one whose text
    // had to be rendered at once, so that no request of the target could be seen.
    targets.confirmsWholeText = false;
    clipboard.delayedStagesFailing = 1;
  }
  void TearDown() override {
    service.reset();
    recordingDiagnosticSink.store(nullptr);
  }

  // Waits jump the manual clock to their deadline, until the clipboard has been put back
  // `freezeAfterRestores` times: from then on time stands still unless the test moves it, so that a
  // held undo record cannot age by itself while the worker looks at it again and again.
  void start() {
    service = std::make_unique<TextInjectionService>(
        clipboard, targets, TextInjectionTiming{},
        [this](std::unique_lock<std::mutex>& lock, std::condition_variable& wake, testing::Time deadline) {
          bool frozen = false;
          {
            std::lock_guard guard(clipboard.mutex);
            frozen = clipboard.restores.size() >= freezeAfterRestores;
          }
          if (frozen) {
            wake.wait_for(lock, std::chrono::milliseconds(1));
            return;
          }
          const auto now = clock.steadyNow();
          if (deadline > now) clock.advance(deadline - now);
        });
    watcher = std::make_shared<UndoWatcher>(answers);
    connection = service->addObserver(std::weak_ptr<IEditUndoAvailabilityObserver>(watcher));
  }

  EditPlan plan(std::uint8_t n, std::u16string replacement) {
    EditPlan p;
    p.sessionId = undoSession(n);
    p.target = targets.target;
    p.target.sessionId = p.sessionId;
    p.selection = EditSelection{EditSelectionSource::Uia, "Bob", 5, 3, true, "", ""};
    p.replacement = std::move(replacement);
    return p;
  }
  EditApplyResult applyAndWait(EditPlan p) {
    const std::size_t before = answersOf().edits.size();
    service->applyEdit(std::move(p), std::make_unique<testing::EditCallback>(answers));
    EXPECT_TRUE(answers.waitFor([before](Answers& a) { return a.edits.size() > before; }));
    std::lock_guard guard(answers.mutex);
    return answers.edits.back();
  }
  bool undoAndWait(EditUndoRecord record) {
    const std::size_t before = answersOf().undos.size();
    service->undoEdit(std::move(record), std::make_unique<testing::UndoCallback>(answers));
    EXPECT_TRUE(answers.waitFor([before](Answers& a) { return a.undos.size() > before; }));
    std::lock_guard guard(answers.mutex);
    return answers.undos.back();
  }
  Answers& answersOf() { return answers; }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<testing::CollectedDiagnosticLines> diagnostics =
      std::make_shared<testing::CollectedDiagnosticLines>();
  testing::FakeClipboard clipboard;
  testing::FakeTargets targets{clipboard};
  Answers answers;
  std::size_t freezeAfterRestores = std::numeric_limits<std::size_t>::max();
  std::shared_ptr<UndoWatcher> watcher;
  ObserverConnection connection;
  std::unique_ptr<TextInjectionService> service;
};

TEST_F(EditUndoTest, KeyRecordUndoesOnceWhileNothingElseHappened) {
  freezeAfterRestores = 1;
  start();
  const auto result = applyAndWait(plan(1, u"tom"));
  ASSERT_TRUE(result.applied);
  EXPECT_EQ(result.method, EditMethod::paste);
  EXPECT_EQ(result.telemetry.evidence, std::optional<std::string>("probe_unavailable"));
  EXPECT_EQ(targets.field, u"Dear tom Sam");
  ASSERT_TRUE(result.undo);
  ASSERT_TRUE(result.undo->activityGeneration);
  EXPECT_EQ(result.undo->textAfterEdit, u"tom");
  EXPECT_EQ(result.undo->textAfterUndo, u"Bob");
  EXPECT_FALSE(diagnostics->matching("reported=success method=paste failure=-1 undo_available=1").empty());

  EXPECT_TRUE(undoAndWait(*result.undo));
  EXPECT_EQ(targets.undos, 1);
  EXPECT_EQ(targets.field, u"Dear Bob Sam");
  // The first undo used the record up.
  EXPECT_FALSE(undoAndWait(*result.undo));
  EXPECT_EQ(targets.undos, 1);
}

TEST_F(EditUndoTest, KeyRecordIsRefusedWithoutKeysOnceItLapsed) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
  };
  const std::vector<Case> cases = {
      {"a keystroke after the edit",
       [&] {
         std::lock_guard guard(targets.mutex);
         targets.generation = *targets.generation + 1;
       }},
      {"31 s after the edit", [&] { clock.advance(31s); }},
  };
  std::uint8_t n = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard.delayedStagesFailing = 1;
    targets.field = targets.fieldBeforeEdit;
    {
      std::lock_guard guard(clipboard.mutex);
      freezeAfterRestores = clipboard.restores.size() + 1;
    }
    start();
    const auto result = applyAndWait(plan(n++, u"tom"));
    ASSERT_TRUE(result.undo && result.undo->activityGeneration);
    const int undosBefore = targets.undos;
    // Whether the worker notices the lapse by itself first or only at the request, no key is sent.
    c.meanwhile();
    EditUndoRecord record = *result.undo;
    EXPECT_FALSE(undoAndWait(record));
    EXPECT_EQ(targets.undos, undosBefore);
    service.reset();
  }
}

TEST_F(EditUndoTest, ObserversHearTheLapseWithinATenthOfASecondOfAKeystroke) {
  // The worker's waits while the undo may still be asked for: none may outlast 100 ms, so that a
  // keystroke is noticed at the next look.
  std::mutex waitsMutex;
  bool watching = false;
  std::chrono::nanoseconds longestWait{0};
  service = std::make_unique<TextInjectionService>(
      clipboard, targets, TextInjectionTiming{},
      [&](std::unique_lock<std::mutex>&, std::condition_variable&, testing::Time deadline) {
        const auto now = clock.steadyNow();
        {
          std::lock_guard guard(waitsMutex);
          if (watching) longestWait = std::max(longestWait, std::chrono::nanoseconds(deadline - now));
        }
        if (deadline > now) clock.advance(deadline - now);
      });
  watcher = std::make_shared<UndoWatcher>(answers);
  connection = service->addObserver(std::weak_ptr<IEditUndoAvailabilityObserver>(watcher));
  const auto result = applyAndWait(plan(4, u"tom"));
  ASSERT_TRUE(result.undo && result.undo->activityGeneration);
  // The clipboard comes back after the grace that follows the report; from then on the worker
  // only watches the record.
  ASSERT_TRUE(focustest::waitFor([&] {
    std::lock_guard guard(clipboard.mutex);
    return !clipboard.restores.empty();
  }));
  {
    std::lock_guard guard(waitsMutex);
    watching = true;
  }
  {
    std::lock_guard guard(targets.mutex);
    targets.generation = *targets.generation + 1;
  }
  ASSERT_TRUE(answers.waitFor([this](Answers&) { return !watcher->expired.empty(); }));
  {
    std::lock_guard guard(answers.mutex);
    EXPECT_EQ(watcher->expired[0].first, undoSession(4));
  }
  std::lock_guard guard(waitsMutex);
  EXPECT_LE(longestWait, 100ms);
}

// The worker thread lives only while something is queued or an applied edit may still be undone:
// it ends once the undo lapsed, and the next request starts another that answers it.
TEST_F(EditUndoTest, TheWorkerThreadRunsOnlyWhileWorkIsQueuedOrAnUndoMayBeAskedFor) {
  freezeAfterRestores = 1;
  start();
  ASSERT_TRUE(focustest::waitFor([this] { return !service->hasWorkerThread(); }))
      << "a worker thread waits with nothing queued and no undo to watch";
  const auto result = applyAndWait(plan(5, u"tom"));
  ASSERT_TRUE(result.undo && result.undo->activityGeneration);
  // What is checked is that the thread did not end, which no event can tell.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(service->hasWorkerThread()) << "the undo's watch ended while the undo may still be asked for";
  {
    std::lock_guard guard(targets.mutex);
    targets.generation = *targets.generation + 1;
  }
  ASSERT_TRUE(answers.waitFor([this](Answers&) { return !watcher->expired.empty(); }));
  ASSERT_TRUE(focustest::waitFor([this] { return !service->hasWorkerThread(); }))
      << "the worker thread outlived the undo";

  EXPECT_FALSE(undoAndWait(*result.undo)) << "the lapsed record was honoured";
  EXPECT_EQ(targets.undos, 0);
}

TEST_F(EditUndoTest, ANewerEditsRecordReplacesTheFirst) {
  freezeAfterRestores = 2;
  start();
  const auto first = applyAndWait(plan(5, u"tom"));
  targets.field = targets.fieldBeforeEdit;
  clipboard.delayedStagesFailing = 1;
  const auto second = applyAndWait(plan(6, u"ann"));
  ASSERT_TRUE(first.undo && second.undo);
  EXPECT_FALSE(undoAndWait(*first.undo));
  EXPECT_EQ(targets.undos, 0);
}

TEST_F(EditUndoTest, ReadbackUndoOfAFieldTheUserChangedSendsNoUndo) {
  targets.confirmsWholeText = true;
  clipboard.delayedStagesFailing = 0;
  start();
  const auto result = applyAndWait(plan(7, u"tom"));
  ASSERT_TRUE(result.applied);
  ASSERT_TRUE(result.undo);
  EXPECT_FALSE(result.undo->activityGeneration);
  EXPECT_EQ(result.undo->textAfterEdit, u"Dear tom Sam");
  EXPECT_EQ(result.undo->textAfterUndo, u"Dear Bob Sam");

  {
    std::lock_guard guard(targets.mutex);
    targets.field = u"Dear tom Sam!";
  }
  EXPECT_FALSE(undoAndWait(*result.undo));
  EXPECT_EQ(targets.undos, 0);

  {
    std::lock_guard guard(targets.mutex);
    targets.field = u"Dear tom Sam";
  }
  EXPECT_TRUE(undoAndWait(*result.undo));
  EXPECT_EQ(targets.undos, 1);
  EXPECT_EQ(targets.field, u"Dear Bob Sam");
}

TEST_F(EditUndoTest, PasteThatWasNeverSentIsAFailureWhileAPartialOneIsUnconfirmed) {
  struct Case {
    const char* name;
    DispatchStatus status;
    bool applied;
    bool unconfirmed;
    std::optional<InsertionFailureReason> failure;
    EditMethod method;
  };
  const std::vector<Case> cases = {
      {"not dispatched", DispatchStatus::notDispatched, false, false, InsertionFailureReason::pasteDispatchFailed,
       EditMethod::skipped},
      {"failed", DispatchStatus::failed, false, false, InsertionFailureReason::pasteDispatchFailed,
       EditMethod::skipped},
      {"partial", DispatchStatus::partial, false, true, std::nullopt, EditMethod::paste},
      {"unknown", DispatchStatus::unknown, false, true, std::nullopt, EditMethod::paste},
  };
  clipboard.delayedStagesFailing = 0;
  start();
  std::uint8_t n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    targets.dispatchStatus = c.status;
    const auto result = applyAndWait(plan(n++, u"tom"));
    EXPECT_EQ(result.applied, c.applied);
    EXPECT_EQ(result.unconfirmed, c.unconfirmed);
    EXPECT_FALSE(result.deliveredUnverified);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.method, c.method);
    EXPECT_FALSE(result.undo);
  }
  EXPECT_EQ(targets.field, u"Dear Bob Sam");
}

TEST_F(EditUndoTest, SelectionCaptureGivesUpAfterItsBudgetWhileTheWorkerIsBusy) {
  // The worker may still be leaving its wait when this body has ended: the latches are shared.
  const auto dispatching = std::make_shared<std::latch>(1);
  const auto release = std::make_shared<std::latch>(1);
  targets.onDispatch = [dispatching, release](const CancelPredicate&) {
    dispatching->count_down();
    release->wait();
  };
  start();
  DeliveryRequest r;
  r.sessionId = undoSession(20);
  r.target = targets.target;
  r.text = "long";
  service->deliver(std::move(r), std::make_unique<testing::DeliveryCallback>(answers));
  dispatching->wait();
  TargetSnapshot snapshot = targets.target;
  snapshot.sessionId = undoSession(21);
  snapshot.traits.acceptsKeyboard = true;
  const auto askedAt = clock.steadyNow();
  EXPECT_FALSE(service->captureSelection(snapshot));
  EXPECT_EQ(clock.steadyNow() - askedAt, 600ms);
  EXPECT_EQ(diagnostics->matching("stage=edit_selection_capture_timeout session=").size(), 1u);
  EXPECT_EQ(diagnostics->matching(" budget_ms=600").size(), 1u);
  release->count_down();

  // Snapshots that can give no selection never reach the worker.
  TargetSnapshot withSelection = snapshot;
  withSelection.selection = EditSelection{};
  TargetSnapshot manual = snapshot;
  manual.manualRequired = true;
  EXPECT_FALSE(service->captureSelection(withSelection));
  EXPECT_FALSE(service->captureSelection(manual));
  EXPECT_EQ(diagnostics->matching("stage=edit_selection_capture_timeout").size(), 1u);
}

}  // namespace
}  // namespace murmurquill
