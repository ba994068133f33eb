#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/FocusTestSupport.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "Services/Pairs/Observation/WindowsPairObservationService.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/input/Input.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill::pairs {
namespace {

namespace uia = platform::uia;
namespace input = platform::input;
using focustest::ScriptedDesktop;

class EventLog final : public IPairObservationObserver {
 public:
  void onObservation(const PairObservationEvent& e) override {
    std::lock_guard lock(mutex);
    events.push_back(e);
    changed.notify_all();
  }
  // Waits in real time (the test's safety net) for an event that `match` accepts.
  std::optional<PairObservationEvent> waitFor(const std::function<bool(const PairObservationEvent&)>& match,
                                              std::size_t from = 0) {
    std::unique_lock lock(mutex);
    const auto until = platform::realSteadyNow() + std::chrono::seconds(10);
    for (;;) {
      for (std::size_t i = from; i < events.size(); ++i) {
        if (match(events[i])) return events[i];
      }
      if (platform::realSteadyNow() >= until) return std::nullopt;
      changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  std::size_t count(const std::function<bool(const PairObservationEvent&)>& match) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), match));
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PairObservationEvent> events;
};

auto kindIs(PairObservationKind kind) {
  return [kind](const PairObservationEvent& e) { return e.kind == kind; };
}
auto readKindIs(FieldReadKind kind) {
  return
      [kind](const PairObservationEvent& e) { return e.kind == PairObservationKind::fieldRead && e.read.kind == kind; };
}

// Holds the worker in one step until released, or throws once from a step.
struct StepGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::string holdAt;
  std::string throwAt;
  bool held = false;
  bool thrown = false;
  bool released = false;
  void step(std::string_view name) {
    std::unique_lock lock(mutex);
    if (!throwAt.empty() && name == throwAt) {
      throwAt.clear();
      thrown = true;
      changed.notify_all();
      throw std::runtime_error("scripted failure in " + std::string(name));
    }
    if (holdAt.empty() || name != holdAt || released) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  bool waitHeld() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return held; });
  }
  bool waitThrown() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return thrown; });
  }
  void throwOnceAt(std::string step) {
    std::lock_guard lock(mutex);
    throwAt = std::move(step);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class ObservationTest : public ::testing::Test {
 protected:
  void SetUp() override { tree.setProviderClock(&clock); }
  void TearDown() override {
    gate->release();
    service.reset();
  }

  void start() {
    service =
        std::make_unique<WindowsPairObservationService>([gate = gate](std::string_view step) { gate->step(step); });
    connection = service->addObserver(log);
  }
  // A scripted chat application in front with a focused text field holding `text`.
  TargetSnapshot chatField(std::u16string text) {
    ScriptedDesktop::AppWindow app;
    app.processId = chatProcess;
    app.imagePath = u"C:\\Apps\\chat.exe";
    app.rect = uia::Rect{100, 100, 900, 700};
    window = desktop.createWindow(app);
    desktop.focusInside(window, window);
    desktop.input.setForegroundWindow(window);
    uia::ScriptedElement e;
    e.runtimeId = {42, 1};
    e.processId = chatProcess;
    e.keyboardFocus = true;
    e.hasTextPattern = true;
    e.text = std::move(text);
    e.selections = {{e.text.size(), 0}};
    e.automationId = u"body";
    e.bounds = uia::Rect{120, 150, 520, 350};
    element = tree.addElement(std::move(e));
    tree.setWindowElement(window, element);
    tree.setFocusedElement(element);
    TargetSnapshot s;
    s.application = resolveApplicationIdentity(window);
    s.window = window;
    s.targetId = formatTargetId(s.application.processId, window);
    s.elementKey = "uia:42.1";
    s.traits.editability = Editability::editable;
    s.nativeFocus = readNativeFocusState(window);
    return s;
  }
  // Binds the field and waits for its baseline read.
  void bindChat(std::u16string text = u"hello world") {
    service->observe("field-1", 1, chatField(std::move(text)), std::nullopt, u"world");
    ASSERT_TRUE(log->waitFor(kindIs(PairObservationKind::bound))) << "bound";
    ASSERT_TRUE(log->waitFor(readKindIs(FieldReadKind::readFinished))) << "baseline read";
  }
  void tick() { clock.advance(pairWatchTick); }
  // A stop that waits for a stuck worker waits on the platform clock: it is moved on meanwhile.
  void stopWhileTheClockRuns() {
    std::promise<void> stopped;
    auto done = stopped.get_future();
    std::thread stopper([&] {
      service->stop();
      stopped.set_value();
    });
    // The clock moves on a step each time the stop has not returned within 2 ms of real time.
    const auto until = platform::realSteadyNow() + std::chrono::seconds(10);
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready &&
           platform::realSteadyNow() < until)
      clock.advance(std::chrono::milliseconds(50));
    const bool returned = done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    stopper.join();
    EXPECT_TRUE(returned) << "the stop did not return within 10 s while the clock ran";
  }
  // After the gate let a stuck worker go: it ends, and services start again (bounded, real time).
  static bool newServicesStartAgain() {
    // The retired worker's end is seen only through the start it no longer blocks: tried in turn.
    return platform::becomesTrue([] { return WindowsPairObservationService().isAvailable(); },
                                 std::chrono::seconds(10), std::chrono::milliseconds(5));
  }

  std::uint32_t chatProcess = 4242;
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  ScriptedDesktop desktop;
  uia::AutomationTestControl tree;
  WindowHandle window = 0;
  uia::ElementId element = 0;
  // Shared with the worker, which a stuck-worker test leaves running past the fixture.
  std::shared_ptr<StepGate> gate = std::make_shared<StepGate>();
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  ObserverConnection connection;
  std::unique_ptr<WindowsPairObservationService> service;
};

TEST_F(ObservationTest, ABoundFieldIsReadAndAStoppedServiceRefusesBinds) {
  start();
  bindChat();
  const auto read = log->waitFor(readKindIs(FieldReadKind::readFinished));
  ASSERT_TRUE(read && read->read.reading);
  EXPECT_EQ(read->key, "field-1");
  EXPECT_EQ(read->read.reading->status, 0);
  EXPECT_EQ(read->read.reading->text, u"hello world");
  EXPECT_EQ(read->read.reading->reason, "baseline");
  EXPECT_EQ(log->waitFor(kindIs(PairObservationKind::bound))->appBundle, "chat.exe");

  service->stop();
  EXPECT_FALSE(service->isAvailable());
  // Its observers were let go at the stop: a late bind is refused without a word to them.
  const auto events = log->size();
  service->observe("field-2", 7, TargetSnapshot{}, std::nullopt, u"x");
  EXPECT_EQ(log->size(), events);
}

// The system refuses one of the service's two threads: the construction fails with the refusal
// and leaves no thread behind (the process goes on), and the next service starts whole.
TEST(ObservationThreads, ARefusedThreadFailsTheConstructionAndTheNextServiceStarts) {
  for (const std::uint32_t refused : {1u, 2u}) {  // the worker, then the watcher
    SCOPED_TRACE(refused == 1 ? "the worker refused" : "the watcher refused");
    {
      platform::ThreadStartRefusals refusals;
      refusals.everyNth = refused;
      refusals.everyNthOf = platform::ThreadRole::worker;
      platform::ScopedThreadStartRefusals scope(refusals);
      EXPECT_THROW(WindowsPairObservationService(), std::system_error);
      EXPECT_EQ(platform::threadStartCounts().refused, 1u);
    }
    WindowsPairObservationService next;
    EXPECT_TRUE(next.isAvailable());
  }
}

TEST_F(ObservationTest, AReadOver300MsIsAFailedRead) {
  start();
  bindChat();
  tree.update(element, [](uia::ScriptedElement& e) { e.latency = std::chrono::milliseconds(301); });
  const auto before = log->size();
  service->requestRead("field-1", "after_input", 0);
  const auto slow = log->waitFor(
      [](const PairObservationEvent& e) {
        return e.kind == PairObservationKind::fieldRead && e.read.kind == FieldReadKind::readFinished &&
               e.read.reading && e.read.reading->reason == "after_input";
      },
      before);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->read.reading->status, 3);
  EXPECT_EQ(slow->read.reading->statusReason, "read_timeout");
  EXPECT_TRUE(slow->read.reading->text.empty());
}

TEST_F(ObservationTest, AnOperationOver2000MsFailsTheServiceOnceAndAStuckWorkerDoesNotHoldShutdown) {
  gate->holdAt = "read";
  start();
  service->observe("field-1", 1, chatField(u"hello"), std::nullopt, u"hello");
  ASSERT_TRUE(gate->waitHeld()) << "the baseline read is running";
  clock.advance(std::chrono::milliseconds(pairOperationLimitMs));
  tick();  // 2,025 ms into the read
  const auto lost = log->waitFor(kindIs(PairObservationKind::observationLost));
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, "observation_unavailable");
  ASSERT_TRUE(lost->fault);
  EXPECT_EQ(lost->fault->operation, "read");
  EXPECT_TRUE(lost->fault->timedOut);
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(log->count(kindIs(PairObservationKind::observationLost)), 1u) << "reported once";
  EXPECT_FALSE(service->isAvailable());

  // The worker is still held in the target: shutdown gives it 500 ms and returns.
  stopWhileTheClockRuns();
  const auto events = log->size();

  // While it is stuck, a new service does not bind the hung target again beside it.
  WindowsPairObservationService successor;
  EXPECT_FALSE(successor.isAvailable());
  const auto successorLog = std::make_shared<EventLog>();
  const auto successorConnection = successor.addObserver(successorLog);
  successor.observe("field-2", 2, chatField(u"hello"), std::nullopt, u"hello");
  const auto refused = successorLog->waitFor(kindIs(PairObservationKind::bindFailed));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, "observation_unavailable");

  gate->release();
  EXPECT_TRUE(newServicesStartAgain()) << "the predecessor's worker ended";
  EXPECT_EQ(log->size(), events) << "the stopped service told its observers nothing more";
}

TEST_F(ObservationTest, AnExceptionInTheWorkerFailsTheServiceInsteadOfTheApplication) {
  start();
  bindChat();
  gate->throwOnceAt("read");
  service->requestRead("field-1", "after_input", 0);
  const auto lost = log->waitFor(kindIs(PairObservationKind::observationLost));
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, "observation_unavailable");
  ASSERT_TRUE(lost->fault);
  EXPECT_EQ(lost->fault->operation, "read");
  EXPECT_FALSE(lost->fault->timedOut);
  EXPECT_FALSE(service->isAvailable());
  service->observe("field-2", 7, TargetSnapshot{}, std::nullopt, u"x");
  const auto refused = log->waitFor(
      [](const PairObservationEvent& e) { return e.kind == PairObservationKind::bindFailed && e.key == "field-2"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, "observation_unavailable");
  EXPECT_EQ(refused->fieldSequence, 7u);
  service->stop();  // the worker left on its own: joined without a wait
  EXPECT_TRUE(WindowsPairObservationService().isAvailable()) << "a failed worker is no stuck predecessor";
}

TEST_F(ObservationTest, AFailedTickIsDroppedAndTheNextOneRuns) {
  start();
  bindChat();
  gate->throwOnceAt("tick");
  tick();
  ASSERT_TRUE(gate->waitThrown());
  const auto ticks = log->count(readKindIs(FieldReadKind::tick));
  tick();
  const auto until = platform::realSteadyNow() + std::chrono::seconds(10);
  while (log->count(readKindIs(FieldReadKind::tick)) == ticks && platform::realSteadyNow() < until) {
    std::this_thread::yield();
  }
  EXPECT_GT(log->count(readKindIs(FieldReadKind::tick)), ticks) << "the watch thread ticks on";
  EXPECT_TRUE(service->isAvailable());
}

// The focus and foreground hooks run on the watch thread too: one that throws costs that one
// event, not the thread (and with it the application).
TEST_F(ObservationTest, AFailedFocusOrForegroundEventIsDroppedAndTheWatchThreadGoesOn) {
  struct Case {
    const char* step;
    std::function<void()> raise;
  };
  const Case cases[] = {
      {"focus_event", [this] { desktop.windows.raiseFocusEvent(window, -4, 0); }},
      {"foreground_event",
       [this] {
         ScriptedDesktop::AppWindow other;
         other.processId = 4343;
         desktop.input.setForegroundWindow(desktop.createWindow(other));
       }},
  };
  start();
  bindChat();
  service->watchAppReturn(PairAppReturnWatch{"pair-1", 1, 4242, 1, 0});
  tick();  // installs the hooks
  ASSERT_TRUE(log->waitFor(readKindIs(FieldReadKind::tick)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    gate->throwOnceAt(c.step);
    c.raise();
    ASSERT_TRUE(gate->waitThrown());
    {
      std::lock_guard lock(gate->mutex);
      gate->thrown = false;
    }
    const auto ticks = log->size();
    tick();
    EXPECT_TRUE(log->waitFor(readKindIs(FieldReadKind::tick), ticks)) << "the watch thread ticks on";
    EXPECT_TRUE(service->isAvailable());
  }
}

TEST_F(ObservationTest, TheFocusMovingOutOfTheFieldIsReportedAsLeavingIt) {
  start();
  bindChat();
  tick();  // installs the hooks
  ASSERT_TRUE(log->waitFor(readKindIs(FieldReadKind::tick)));
  uia::ScriptedElement other;
  other.runtimeId = {42, 2};
  other.processId = 4242;
  other.keyboardFocus = true;
  const auto otherElement = tree.addElement(std::move(other));
  tree.update(element, [](uia::ScriptedElement& e) { e.keyboardFocus = false; });
  tree.setFocusedElement(otherElement);
  desktop.windows.raiseFocusEvent(window, -4, 0);
  const auto left = log->waitFor(readKindIs(FieldReadKind::focusLeft));
  ASSERT_TRUE(left) << "the focus read saw the field lose the focus";
  EXPECT_EQ(left->key, "field-1");
}

// The focus had already moved to another field of the same window when the bind ran (the bind
// found the field through its window): no read ever saw it focused, yet each one must say that it
// is not, or the pair never closes for the focus leaving it.
TEST_F(ObservationTest, EveryReadOfAnUnfocusedFieldReportsTheFocusAsLeftUntilItComesBack) {
  start();
  const auto snapshot = chatField(u"hello world");
  uia::ScriptedElement other;
  other.runtimeId = {42, 2};
  other.processId = 4242;
  other.keyboardFocus = true;
  const auto otherElement = tree.addElement(std::move(other));
  tree.update(element, [](uia::ScriptedElement& e) { e.keyboardFocus = false; });
  tree.setFocusedElement(otherElement);
  service->observe("field-1", 1, snapshot, std::nullopt, u"world");
  ASSERT_TRUE(log->waitFor(kindIs(PairObservationKind::bound))) << "bound through its window";
  const auto readWith = [](const char* reason) {
    return [reason](const PairObservationEvent& e) {
      return e.kind == PairObservationKind::fieldRead && e.read.kind == FieldReadKind::readFinished && e.read.reading &&
             e.read.reading->reason == reason;
    };
  };
  ASSERT_TRUE(log->waitFor(readWith("baseline")));
  EXPECT_EQ(log->count(readKindIs(FieldReadKind::focusLeft)), 1u) << "the baseline read";

  auto before = log->size();
  service->requestRead("field-1", "after_input", 0);
  ASSERT_TRUE(log->waitFor(readWith("after_input"), before));
  EXPECT_EQ(log->count(readKindIs(FieldReadKind::focusLeft)), 2u) << "a later read, the focus still away";

  // Back in the field: the read says so, and no longer that it was left.
  tree.update(element, [](uia::ScriptedElement& e) { e.keyboardFocus = true; });
  tree.setFocusedElement(element);
  before = log->size();
  service->requestRead("field-1", "reconcile", 0);
  ASSERT_TRUE(log->waitFor(readWith("reconcile"), before));
  EXPECT_EQ(log->count(readKindIs(FieldReadKind::focusReturned)), 1u);
  EXPECT_EQ(log->count(readKindIs(FieldReadKind::focusLeft)), 2u);
}

// A process of this machine that carries the scripted target's number (numbers come round
// again on a busy machine), started here and ended as each case needs.
struct MachineProcess {
  pid_t pid = 0;
  MachineProcess() {
    char sleepName[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleepName, seconds, nullptr};
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) pid = 0;
  }
  void end() {
    if (pid == 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
  ~MachineProcess() { end(); }
};

TEST_F(ObservationTest, TheTargetQuitsWhenTheProcessTheDesktopNamesEndsNotAnotherWithItsNumber) {
  struct Case {
    const char* name;
    bool targetEnds;  // else the machine's process with the same number ends
  };
  const Case cases[] = {
      {"the machine's process with the target's number ends: the target runs on", false},
      {"the target ends while the machine's process runs on", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineProcess other;
    ASSERT_NE(other.pid, 0) << "sleep started";
    chatProcess = static_cast<std::uint32_t>(other.pid);
    const auto from = log->size();
    start();
    service->observe("field-1", 1, chatField(u"hello world"), std::nullopt, u"world");
    ASSERT_TRUE(log->waitFor(readKindIs(FieldReadKind::readFinished), from)) << "baseline read";
    if (c.targetEnds) {
      uia::ScriptedProcess ended{u"C:\\Apps\\chat.exe", std::nullopt};
      ended.running = false;
      desktop.windows.setProcess(chatProcess, ended);
      tick();
      EXPECT_TRUE(log->waitFor(readKindIs(FieldReadKind::processQuit), from));
    } else {
      other.end();
      // The second tick's events follow all of the first's.
      tick();
      const auto first = log->waitFor(readKindIs(FieldReadKind::tick), from);
      ASSERT_TRUE(first);
      tick();
      ASSERT_TRUE(log->waitFor(
          [&](const PairObservationEvent& e) {
            return e.kind == PairObservationKind::fieldRead && e.read.kind == FieldReadKind::tick &&
                   e.read.time > first->read.time;
          },
          from));
      std::lock_guard lock(log->mutex);
      EXPECT_TRUE(std::none_of(log->events.begin() + static_cast<std::ptrdiff_t>(from), log->events.end(),
                               readKindIs(FieldReadKind::processQuit)));
    }
    service.reset();
  }
}

TEST_F(ObservationTest, CtrlWithRightAltIsAltGrOnlyOnALayoutThatTypesWithIt) {
  struct Case {
    const char* name;
    input::KeyboardLayout layout;
    PairKeyKind kind;
  };
  const Case cases[] = {
      {"US English: a shortcut", input::usEnglishLayout, PairKeyKind::command},
      {"German: a character", input::germanLayout, PairKeyKind::typing},
  };
  start();
  bindChat();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.input.setThreadLayout(input::windowThreadProcessId(window)->threadId, c.layout);
    const auto ticks = log->count(readKindIs(FieldReadKind::tick));
    tick();  // learns the layout in front, installs the hooks
    ASSERT_TRUE(log->waitFor(readKindIs(FieldReadKind::tick), ticks));
    desktop.input.waitUntilIdle();
    const auto before = log->size();
    desktop.input.keyDown(input::keys::leftCtrl);
    desktop.input.keyDown(input::keys::rightAlt);
    desktop.input.keyDown(input::keys::q);
    desktop.input.keyUp(input::keys::q);
    desktop.input.keyUp(input::keys::rightAlt);
    desktop.input.keyUp(input::keys::leftCtrl);
    const auto key = log->waitFor(readKindIs(FieldReadKind::keyPress), before);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->read.keyKind, c.kind);
  }
}

TEST_F(ObservationTest, UserKeysReachTheFieldAndOwnInputDoesNot) {
  start();
  bindChat();
  tick();  // installs the hooks
  ASSERT_TRUE(log->waitFor(readKindIs(FieldReadKind::tick)));
  desktop.input.waitUntilIdle();
  const input::KeyboardInput own[] = {{0x41, 0x1E, 0, 0, ownInputMarker},
                                      {0x41, 0x1E, input::keyeventfKeyUp, 0, ownInputMarker}};
  input::sendKeyboardInput(own);
  desktop.input.waitUntilIdle();
  desktop.input.keyDown(input::keys::leftShift);
  desktop.input.keyUp(input::keys::leftShift);
  desktop.input.waitUntilIdle();
  EXPECT_EQ(log->count(readKindIs(FieldReadKind::keyPress)), 0u) << "own input and Shift alone are no user key";
  desktop.input.keyDown(input::keys::b);
  desktop.input.keyUp(input::keys::b);
  const auto key = log->waitFor(readKindIs(FieldReadKind::keyPress));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->read.keyKind, PairKeyKind::typing);
  EXPECT_EQ(log->count(readKindIs(FieldReadKind::keyPress)), 1u);
}

TEST_F(ObservationTest, ASecureDesktopClosesForSecureInputOnEveryTickAndLeavingIsReportedOnce) {
  start();
  bindChat();
  desktop.input.setSecureDesktopActive(true);
  const auto secure = [](const PairObservationEvent& e) {
    return e.kind == PairObservationKind::fieldRead && e.read.kind == FieldReadKind::closeFor &&
           e.read.text == "secure_input";
  };
  tick();
  ASSERT_TRUE(log->waitFor(secure));
  tick();
  const auto until = platform::realSteadyNow() + std::chrono::seconds(10);
  while (log->count(secure) < 2 && platform::realSteadyNow() < until) std::this_thread::yield();
  EXPECT_EQ(log->count(secure), 2u);
  desktop.input.setSecureDesktopActive(false);

  // Another application in front: left once; the taskbar in front is passing through.
  ScriptedDesktop::AppWindow tray;
  tray.processId = 77;
  tray.className = u"Shell_TrayWnd";
  desktop.input.setForegroundWindow(desktop.createWindow(tray));
  tick();
  tick();
  desktop.input.setForegroundWindow(desktop.editor(99));
  const auto left = readKindIs(FieldReadKind::otherApplication);
  tick();
  ASSERT_TRUE(log->waitFor(left));
  tick();
  tick();
  const auto ticks = log->count(readKindIs(FieldReadKind::tick));
  while (log->count(readKindIs(FieldReadKind::tick)) == ticks && platform::realSteadyNow() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(log->count(left), 1u);
}

}  // namespace
}  // namespace murmurquill::pairs
