// Escape cancels a dictation from any application while the service is armed.

#include "Services/Hotkeys/Service/EscapeCancellationService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"

namespace murmurquill {
namespace {

namespace in = platform::input;
namespace keys = platform::input::keys;

// Drives a bare filter, with no hook or thread, through scripted steps and compares the decision
// after each key event, so the swallow rules are pinned apart from message timing.
TEST(EscapeKeyFilter, APressIsSwallowedAndAnnouncedOnceWithItsRepeatsAndRelease) {
  enum Op { arm, disarm, down, sysDown, up, sysUp, otherDown, injectedDown };
  // For `arm` and `disarm` the two flags are placeholders: those steps never reach `onKey`, so
  // nothing is compared with them.
  struct Expect {
    Op op;
    bool swallow;
    bool announce;
  };
  struct Case {
    std::string_view name;
    std::vector<Expect> steps;
  };
  const Case cases[] = {
      {"armed: press, repeats, release",
       {{arm, false, false}, {down, true, true}, {down, true, false}, {down, true, false}, {up, true, false}}},
      {"disarmed: Escape passes", {{down, false, false}, {up, false, false}}},
      {"a swallowed press keeps its release after disarming",
       {{arm, false, false},
        {down, true, true},
        {disarm, false, false},
        {down, true, false},
        {up, true, false},
        {down, false, false}}},
      {"a press that began disarmed is taken at its next repeat",
       {{down, false, false}, {arm, false, false}, {down, true, true}, {down, true, false}, {up, true, false}}},
      {"Alt+Escape counts like Escape", {{arm, false, false}, {sysDown, true, true}, {sysUp, true, false}}},
      {"another program's injected Escape counts like Escape",
       {{arm, false, false}, {injectedDown, true, true}, {up, true, false}}},
      {"other keys are never swallowed",
       {{arm, false, false}, {otherDown, false, false}, {down, true, true}, {otherDown, false, false}}},
      {"each new press is announced", {{arm, false, false}, {down, true, true}, {up, true, false}, {down, true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each case, because some scripts end with Escape still held; a shared one
    // would treat the next case's first press as an auto-repeat and not announce it.
    EscapeKeyFilter filter;
    int index = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(index++);
      in::KeyboardHookEvent event;
      // Escape is the default for every step; only `otherDown` changes the key.
      event.vkCode = in::vk::escape;
      event.scanCode = 0x01;
      std::uint32_t message = 0;
      switch (step.op) {
        case arm:
          filter.setArmed(true);
          // Continues the loop over the steps, not just the switch, so the expectations below are
          // skipped.
          continue;
        case disarm:
          filter.setArmed(false);
          continue;
        case down:
          message = in::wmKeyDown;
          break;
        case sysDown:
          message = in::wmSysKeyDown;
          break;
        case up:
          message = in::wmKeyUp;
          break;
        case sysUp:
          message = in::wmSysKeyUp;
          break;
        case otherDown:
          message = in::wmKeyDown;
          event.vkCode = 0x41;
          break;
        case injectedDown:
          message = in::wmKeyDown;
          // The filter reads only `vkCode`, so neither the flag nor the zero scan code changes the
          // result: an armed injected press still gives swallow and announce.
          event.flags = in::llkhfInjected;
          event.scanCode = 0;
          break;
      }
      const auto decision = filter.onKey(message, event);
      EXPECT_EQ(decision.swallow, step.swallow);
      EXPECT_EQ(decision.announce, step.announce);
    }
  }
}

// `thread` can be a plain field because the callback runs inside the test thread's own message
// loop, the same thread that later reads it.
class CountingObserver final : public IEscapeCancellationObserver {
 public:
  void onEscapePressed() override {
    ++calls;
    thread = platform::currentThreadId();
  }
  std::atomic<int> calls{0};
  std::uint32_t thread = 0;
};

// Follows one service through its whole life: armed too early, started, pressed while disarmed,
// pressed while armed, then stopped twice.
TEST(EscapeCancellationService, ArmedEscapeIsSwallowedAndReachesObserversOnTheStartingThread) {
  in::InputTestControl control;
  const in::WindowHandle editor = control.createWindow({4242, 4243});
  control.setForegroundWindow(editor);
  WindowsEscapeCancellationService service;
  auto observer = std::make_shared<CountingObserver>();
  auto connection = service.addObserver(observer);
  // The input thread is not running yet, so the call is applied directly and returns because
  // `window_` is still false; nothing is remembered for `start`.
  service.setArmed(true);  // before start: no effect
  service.start();
  EXPECT_FALSE(control.keyDown(keys::escape)) << "a started service begins disarmed";
  EXPECT_FALSE(control.keyUp(keys::escape));
  service.setArmed(true);  // reaches the hook thread before the next key does
  EXPECT_TRUE(control.keyDown(keys::escape));
  EXPECT_TRUE(control.keyDown(keys::escape)) << "auto-repeat";
  EXPECT_TRUE(control.keyUp(keys::escape));
  EXPECT_FALSE(control.keyDown(keys::a));
  control.keyUp(keys::a);
  // The announcement is posted from the hook thread to this thread's queue, so it arrives only
  // while this thread pumps messages.
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return observer->calls >= 1; }));
  EXPECT_EQ(observer->thread, platform::currentThreadId());
  const auto delivered = control.deliveredKeys();
  // The disarmed press gives two delivered events, its down and its up. The armed press made three
  // (down, repeat, up), all swallowed, and the other key is left out by its code.
  EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(),
                          [](const auto& key) { return key.event.vkCode == in::vk::escape; }),
            2)
      << "only the press made while disarmed reached the application";
  service.stop();
  // The second stop finds the input thread ended and only repeats the teardown, which has nothing
  // left to release.
  service.stop();
  EXPECT_FALSE(control.keyDown(keys::escape)) << "after stop Escape passes";
  control.keyUp(keys::escape);
  const int before = observer->calls;
  auto queue = platform::winmsg::MessageQueue::forCurrentThread();
  // Dispatches whatever is still queued without waiting, so a late announcement would show up in
  // the count compared next.
  queue->waitAndDispatch(std::chrono::milliseconds(0));
  EXPECT_EQ(observer->calls, before);
}

TEST(EscapeCancellationService, EscapeIsHeldFromTheApplicationsForExactlyTheArmedTime) {
  // Where hooks cannot swallow (a real display), the hold is what keeps Escape from the focused
  // application; each way the armed time ends must give the key back.
  enum class End { disarm, stop, destroy };
  // Each ending gets its own control and service, so a hold left over from one ending cannot hide
  // or cause a failure in the next.
  for (const End end : {End::disarm, End::stop, End::destroy}) {
    SCOPED_TRACE(static_cast<int>(end));
    in::InputTestControl control;
    auto service = std::make_unique<WindowsEscapeCancellationService>();
    service->setArmed(true);
    service->start();
    EXPECT_FALSE(control.isKeyHeld(in::vk::escape)) << "arming before start has no effect";
    service->setArmed(true);
    // Arming is only posted to the hook thread, so the hold appears some time after the call
    // returns.
    ASSERT_TRUE(hotkeytest::pumpUntil([&] { return control.isKeyHeld(in::vk::escape); }));
    // `holdEscape` returns early when a hold exists, so arming does not count up: two arms and one
    // disarm leave the key free.
    service->setArmed(true);  // armed again: still one hold, which one disarm ends
    switch (end) {
      case End::disarm:
        service->setArmed(false);
        // Disarming is posted like arming and has to be waited for, whereas `stop` and destruction
        // tear down before they return and are checked straight away below.
        EXPECT_TRUE(hotkeytest::pumpUntil([&] { return !control.isKeyHeld(in::vk::escape); }));
        service->stop();
        break;
      case End::stop:
        service->stop();
        EXPECT_FALSE(control.isKeyHeld(in::vk::escape)) << "stop returns with the key given back";
        break;
      case End::destroy:
        service.reset();
        EXPECT_FALSE(control.isKeyHeld(in::vk::escape));
        break;
    }
    // Null after the `destroy` ending, where no service is left to arm.
    if (service) {
      service->setArmed(true);
      control.waitUntilIdle();
      EXPECT_FALSE(control.isKeyHeld(in::vk::escape)) << "arming after stop has no effect";
    }
  }
}

// What the observers hear, in order: a press, and the refused hold's start and end.
class HoldRefusalObserver final : public IEscapeCancellationObserver {
 public:
  void onEscapePressed() override { heard.push_back("press"); }
  void onEscapeHoldRefused(bool refused) override { heard.push_back(refused ? "refused" : "cleared"); }
  // Counts presses alone, so a test can wait for its own press whether or not refusal notices
  // arrived in between.
  int presses() const { return static_cast<int>(std::count(heard.begin(), heard.end(), "press")); }
  std::vector<std::string> heard;  // the starting thread only
};

// Where another client holds Escape the user is told once for the armed time, however often the
// dictation re-arms it, and the notice goes when a hold is granted again or the armed time ends.
TEST(EscapeCancellationService, ARefusedHoldIsToldOncePerArmedTimeAndItsEndToo) {
  enum Op { refuse, allow, arm, disarm };
  struct Case {
    std::string_view name;
    // For refuse, arm, disarm, arm the flag goes true, false, true, which gives "refused",
    // "cleared", "refused", with a press after each arming.
    std::vector<Op> steps;  // each arm is followed by an Escape press, which also orders what is heard
    std::vector<std::string> heard;
    bool heldAtEnd;
  };
  const Case cases[] = {
      {"refused: told once however often armed",
       {refuse, arm, arm, arm},
       {"refused", "press", "press", "press"},
       false},
      {"a later granted hold clears it", {refuse, arm, allow, arm}, {"refused", "press", "cleared", "press"}, true},
      {"each armed time is told again",
       {refuse, arm, disarm, arm},
       {"refused", "press", "cleared", "refused", "press"},
       false},
      {"granted holds tell nothing", {arm, disarm, arm}, {"press", "press"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in::InputTestControl control;
    WindowsEscapeCancellationService service;
    auto observer = std::make_shared<HoldRefusalObserver>();
    auto connection = service.addObserver(observer);
    service.start();
    int presses = 0;
    for (const Op op : c.steps) {
      switch (op) {
        case refuse:
          // The refusal applies to holding the key only; the hook still swallows and announces,
          // which is why every armed press below is expected to be swallowed.
          control.refuseKeyHold(in::vk::escape, platform::win32::accessDenied);
          break;
        case allow:
          control.refuseKeyHold(in::vk::escape, 0);
          break;
        case disarm:
          // Not waited for: a "cleared" is posted ahead of the next arm's notices and is heard
          // while that press is pumped. A script ending in `disarm` would need its own wait before
          // `heard` is compared.
          service.setArmed(false);
          break;
        case arm:
          service.setArmed(true);
          EXPECT_TRUE(control.keyDown(keys::escape));
          // Without the release the filter would keep the press as held, take the next arm's
          // key-down for an auto-repeat and never announce it, so the wait below would fail.
          control.keyUp(keys::escape);
          ++presses;
          // Waits for the press rather than a notice, since a granted hold sends none. The hold is
          // tried before the key is handled, so once the press is heard, that arm's notice has
          // been heard too.
          ASSERT_TRUE(hotkeytest::pumpUntil([&] { return observer->presses() == presses; }));
          break;
      }
    }
    EXPECT_EQ(observer->heard, c.heard);
    // Checked before `stop`, which would drop the hold and make the cases that end held fail.
    EXPECT_EQ(control.isKeyHeld(in::vk::escape), c.heldAtEnd);
    service.stop();
  }
}

// An observer that joins while the hold is refused (the widget's page started again during a
// recording) is told at once, not only at the next armed time.
TEST(EscapeCancellationService, AnObserverJoiningDuringARefusedHoldIsTold) {
  in::InputTestControl control;
  control.refuseKeyHold(in::vk::escape, platform::win32::accessDenied);
  WindowsEscapeCancellationService service;
  auto first = std::make_shared<HoldRefusalObserver>();
  auto firstConnection = service.addObserver(first);
  service.start();
  service.setArmed(true);
  // Makes sure the refusal is already recorded; otherwise the second observer could hear the
  // ordinary notice and the joining path would go untested.
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return !first->heard.empty(); }));
  auto later = std::make_shared<HoldRefusalObserver>();
  auto laterConnection = service.addObserver(later);
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return !later->heard.empty(); }));
  // Only the joining observer's list is compared, because the repeated notice goes to every
  // observer and the first one may hear "refused" twice.
  EXPECT_EQ(later->heard, std::vector<std::string>{"refused"});
  service.setArmed(false);
  // Two entries are the retold refusal and the single notice sent when disarming changes the flag
  // back.
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return later->heard.size() == 2; }));
  EXPECT_EQ(later->heard.back(), "cleared");
  service.stop();
}

TEST(EscapeCancellationService, AFailedHookLeavesNothingBehindAndALaterStartWorks) {
  in::InputTestControl control;
  control.refuseHookInstallation(platform::win32::accessDenied);
  WindowsEscapeCancellationService service;
  // Caught by hand rather than with `EXPECT_THROW` so that the message can be checked as well.
  try {
    service.start();
    ADD_FAILURE() << "started without a hook";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to install Escape cancellation hook");
  }
  // The failed setup cleared `window_`, so arming is dropped as it is before a start.
  service.setArmed(true);
  EXPECT_FALSE(control.keyDown(keys::escape));
  control.keyUp(keys::escape);
  control.refuseHookInstallation(0);
  // The failed service is still alive here, so the later start succeeds only if the failed setup
  // itself gave up the process-wide registration, without waiting for the destructor.
  WindowsEscapeCancellationService later;
  later.start();
  later.setArmed(true);
  EXPECT_TRUE(control.keyDown(keys::escape)) << "the failed service left the single place free";
  EXPECT_TRUE(control.keyUp(keys::escape));
  later.stop();
}

// The registration is taken by compare-and-exchange in `setUp`. The loser's teardown clears it
// only if it holds the loser itself, so the first service stays registered.
TEST(EscapeCancellationService, OnlyOneServiceMayBeStarted) {
  in::InputTestControl control;
  WindowsEscapeCancellationService first;
  WindowsEscapeCancellationService second;
  first.start();
  EXPECT_THROW(second.start(), std::runtime_error);
  first.stop();
  // The same object whose start was refused can start once the first has stopped, so a refused
  // start is not final.
  second.start();
  second.stop();
}

}  // namespace
}  // namespace murmurquill
