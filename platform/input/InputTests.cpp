#include "platform/input/Input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadStart.h"
#include "platform/input/DesktopShortcutKeys.h"
#include "platform/input/InputTestControl.h"
#include "platform/input/KeyboardLayouts.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform::input {
namespace {

// A thread that pumps its message queue, as a hook thread does, and runs set-up work there.
class PumpThread {
 public:
  PumpThread() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      queue_ = winmsg::MessageQueue::forCurrentThread();
      ready.set_value();
      while (!stop_.load()) queue_->waitAndDispatch(std::chrono::milliseconds(20));
      queue_->dispatchPending();
    });
    started.wait();
  }
  ~PumpThread() {
    stop_ = true;
    thread_.join();
  }
  template <typename F>
  auto run(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    queue_->post([&task] { task(); });
    return result.get();
  }
  void block(std::future<void> until) {
    queue_->post([until = std::make_shared<std::future<void>>(std::move(until))] { until->wait(); });
  }

 private:
  std::atomic<bool> stop_{false};
  std::shared_ptr<winmsg::MessageQueue> queue_;
  std::thread thread_;
};

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, KeyboardHookEvent>> events;
  void add(std::uint32_t message, const KeyboardHookEvent& event) {
    std::lock_guard lock(mutex);
    events.emplace_back(message, event);
  }
  std::vector<std::pair<std::uint32_t, KeyboardHookEvent>> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// A keyboard hook installed on `thread` that records every event in `seen` and passes it on.
auto recordingKeyboardHook(PumpThread& thread, const std::shared_ptr<Seen>& seen) {
  return thread.run([&] {
    return installKeyboardHook([seen](int, std::uint32_t message, const KeyboardHookEvent& event) {
      seen->add(message, event);
      return false;
    });
  });
}

TEST(InputHooks, NewestHookSwallowsBeforeOlderHooksAndTheForegroundWindow) {
  InputTestControl control;
  PumpThread thread;
  auto olderSeen = std::make_shared<Seen>();
  auto older = thread.run([&] {
    return installKeyboardHook([olderSeen](int, std::uint32_t message, const KeyboardHookEvent& event) {
      olderSeen->add(message, event);
      return false;
    });
  });
  auto newer = thread.run([&] {
    return installKeyboardHook(
        [](int, std::uint32_t, const KeyboardHookEvent& event) { return event.vkCode == vk::f9; });
  });
  ASSERT_TRUE(older && newer);

  EXPECT_TRUE(control.keyDown(keys::f9));
  EXPECT_FALSE(asyncKeyState(vk::f9)) << "a swallowed key never reaches the key state";
  EXPECT_FALSE(control.keyDown(keys::a, 1234));
  EXPECT_TRUE(asyncKeyState(0x41));
  EXPECT_FALSE(control.keyUp(keys::a, 1240));
  EXPECT_FALSE(asyncKeyState(0x41));

  const auto seen = olderSeen->copy();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, wmKeyDown);
  EXPECT_EQ(seen[0].second.scanCode, 0x1Eu);
  EXPECT_EQ(seen[0].second.time, 1234u);
  EXPECT_EQ(seen[1].first, wmKeyUp);
  EXPECT_EQ(seen[1].second.flags & llkhfUp, llkhfUp);
  EXPECT_EQ(control.deliveredKeys().size(), 2u);
  thread.run([&] { return newer->unhook() && older->unhook(); });
}

TEST(InputHooks, InjectedInputComesBackMarkedWithItsExtraInformation) {
  InputTestControl control;
  PumpThread thread;
  auto seen = std::make_shared<Seen>();
  auto hook = recordingKeyboardHook(thread, seen);
  const KeyboardInput inputs[] = {
      {static_cast<std::uint16_t>(vk::rMenu), 0, keyeventfExtendedKey, 0, 0x5A5A},
      {static_cast<std::uint16_t>(vk::rMenu), 0, keyeventfExtendedKey | keyeventfKeyUp, 0, 0x5A5A}};
  EXPECT_EQ(sendKeyboardInput(inputs), 2u);
  control.waitUntilIdle();
  const auto events = seen->copy();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, wmSysKeyDown);
  EXPECT_EQ(events[0].second.flags & (llkhfInjected | llkhfExtended), llkhfInjected | llkhfExtended);
  EXPECT_EQ(events[0].second.extraInfo, 0x5A5Au);
  EXPECT_EQ(events[0].second.scanCode, 0u) << "an injected key without a scan code reports none";
  EXPECT_NE(events[0].second.time, 0u) << "the system stamps injected input that carries no time";
  EXPECT_EQ(events[1].first, wmSysKeyUp);

  const KeyboardInput typed[] = {{0, u'\u00E9', keyeventfUnicode, 0, 0}};
  EXPECT_EQ(sendKeyboardInput(typed), 1u);
  control.waitUntilIdle();
  const auto all = seen->copy();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].second.vkCode, vk::packet) << "typed characters travel as VK_PACKET with the character";
  EXPECT_EQ(all[2].second.scanCode, 0xE9u);
  EXPECT_FALSE(asyncKeyState(vk::packet));
}

// Real time bounds it only as a safety net.
bool desktopThreadEnds(std::uint32_t tid) { return platform::threadHasEnded(tid, std::chrono::seconds(10)); }

// The desktop's input thread lives while events wait: at rest it holds none, and each burst of
// input after the rest still reaches the hooks and the window whole and in order.
TEST(InputDesktop, BetweenBurstsNoInputThreadStaysAndEachBurstKeepsItsOrder) {
  InputTestControl control;
  PumpThread thread;
  auto seen = std::make_shared<Seen>();
  auto hook = recordingKeyboardHook(thread, seen);
  std::mutex mutex;
  std::vector<std::uint32_t> deliveringThreads;
  control.setKeyDeliveryListener([&](const DeliveredKey&) {
    std::lock_guard lock(mutex);
    deliveringThreads.push_back(currentThreadId());
  });
  struct Step {
    std::uint16_t vk;
    bool up;
  };
  struct Burst {
    const char* name;
    std::vector<Step> steps;
  };
  const Burst bursts[] = {
      {"a press and its release", {{0x41, false}, {0x41, true}}},
      {"a held key's repeats and its release", {{0x42, false}, {0x42, false}, {0x42, false}, {0x42, true}}},
      {"a chord released in reverse", {{0xA2, false}, {0x43, false}, {0x43, true}, {0xA2, true}}},
  };
  for (const auto& burst : bursts) {
    SCOPED_TRACE(burst.name);
    const std::size_t before = seen->copy().size();
    std::vector<KeyboardInput> inputs;
    for (const auto& step : burst.steps) inputs.push_back({step.vk, 0, step.up ? keyeventfKeyUp : 0u, 0, 0});
    ASSERT_EQ(sendKeyboardInput(inputs), inputs.size());
    control.waitUntilIdle();
    const auto events = seen->copy();
    ASSERT_EQ(events.size() - before, burst.steps.size());
    for (std::size_t i = 0; i < burst.steps.size(); ++i) {
      EXPECT_EQ(events[before + i].second.vkCode, burst.steps[i].vk) << "event " << i;
      EXPECT_EQ((events[before + i].second.flags & llkhfUp) != 0, burst.steps[i].up) << "event " << i;
    }
    std::vector<std::uint32_t> threads;
    {
      std::lock_guard lock(mutex);
      threads.swap(deliveringThreads);
    }
    ASSERT_EQ(threads.size(), burst.steps.size());
    EXPECT_TRUE(desktopThreadEnds(threads.back())) << "the input thread stayed after the burst was taken";
  }
  EXPECT_FALSE(asyncKeyState(0x41));
  EXPECT_FALSE(asyncKeyState(0xA2));
  thread.run([&] { return hook->unhook(); });
}

// The system refuses the thread that takes the desktop's events. A key the display told waits
// for the next event to start the thread again, on the very thread that read it (which must not
// end); input the program sends is not inserted, and its sender hears why.
TEST(InputDesktop, ARefusedInputThreadKeepsTheDisplaysKeysForTheNextEventAndRefusesSentInput) {
  InputTestControl control;
  PumpThread thread;
  auto seen = std::make_shared<Seen>();
  auto hook = recordingKeyboardHook(thread, seen);
  const ShortcutKey key{0x41, 0x1E, false};
  {
    ScopedThreadStartRefusals refusals({.role = ThreadRole::inputEvents});
    EXPECT_NO_THROW(deliverDesktopShortcut(std::span(&key, 1), true));
    const KeyboardInput sent[] = {{0x42, 0, 0, 0, 0}, {0x42, 0, keyeventfKeyUp, 0, 0}};
    win32Error error = 0;
    std::uint32_t inserted = 1;
    EXPECT_NO_THROW(inserted = sendKeyboardInput(sent, &error));
    EXPECT_EQ(inserted, 0u);
    EXPECT_EQ(error, win32::notEnoughMemory);
    control.waitUntilIdle();  // returns: nothing can take the waiting key
    EXPECT_TRUE(seen->copy().empty());
  }
  deliverDesktopShortcut(std::span(&key, 1), false);
  control.waitUntilIdle();
  const auto events = seen->copy();
  ASSERT_EQ(events.size(), 2u) << "the key told while the thread was refused was lost, or sent input was kept";
  EXPECT_EQ(events[0].second.vkCode, 0x41u);
  EXPECT_EQ(events[0].second.flags & llkhfUp, 0u);
  EXPECT_EQ(events[1].second.vkCode, 0x41u);
  EXPECT_NE(events[1].second.flags & llkhfUp, 0u);
  thread.run([&] { return hook->unhook(); });
}

// A key told while the thread was refused, taken up again only after longer than a hook may
// take: the hooks do not get it as if pressed now (a hotkey held then would start a dictation at
// the next key); the key state still follows it, and the next key reaches the hooks.
TEST(InputDesktop, AKeyThatWaitedForARefusedThreadPastTheHookTimeoutPassesTheHooksBy) {
  ManualClock clock;
  ScopedClockOverride time(clock);
  InputTestControl control;
  PumpThread thread;
  auto seen = std::make_shared<Seen>();
  auto hook = recordingKeyboardHook(thread, seen);
  const ShortcutKey past{0x41, 0x1E, false};
  {
    ScopedThreadStartRefusals refusals({.role = ThreadRole::inputEvents});
    deliverDesktopShortcut(std::span(&past, 1), true);
    deliverDesktopShortcut(std::span(&past, 1), false);
    control.waitUntilIdle();
  }
  clock.advance(std::chrono::milliseconds(1500));  // the hooks may take 1000
  const ShortcutKey now{0x42, 0x30, false};
  deliverDesktopShortcut(std::span(&now, 1), true);
  deliverDesktopShortcut(std::span(&now, 1), false);
  control.waitUntilIdle();
  const auto events = seen->copy();
  ASSERT_EQ(events.size(), 2u) << "the hooks got the key that waited, or missed the new one";
  EXPECT_EQ(events[0].second.vkCode, 0x42u);
  EXPECT_EQ(events[1].second.vkCode, 0x42u);
  EXPECT_FALSE(asyncKeyState(0x41)) << "the key that waited went up all the same";
  thread.run([&] { return hook->unhook(); });
}

TEST(InputHooks, ALimitedSendInputQueuesOnlyWhatItReports) {
  InputTestControl control;
  control.limitNextSendInput(1, win32::accessDenied);
  const KeyboardInput inputs[] = {{0x41, 0, 0, 0, 0}, {0x41, 0, keyeventfKeyUp, 0, 0}};
  win32Error error = 0;
  EXPECT_EQ(sendKeyboardInput(inputs, &error), 1u);
  EXPECT_EQ(error, win32::accessDenied);
  control.waitUntilIdle();
  EXPECT_EQ(control.deliveredKeys().size(), 1u);
  EXPECT_EQ(sendKeyboardInput(std::span(inputs).subspan(1), &error), 1u) << "the limit applies once";
  EXPECT_EQ(error, win32::success);
}

TEST(InputHooks, AHookThreadThatDoesNotPumpCostsOneTimeOutAndPassesTheKeyOn) {
  InputTestControl control;
  control.setHookTimeout(std::chrono::milliseconds(50));
  PumpThread thread;
  auto hook =
      thread.run([] { return installKeyboardHook([](int, std::uint32_t, const KeyboardHookEvent&) { return true; }); });
  std::promise<void> release;
  thread.block(release.get_future());
  EXPECT_FALSE(control.keyDown(keys::a)) << "an unanswered hook counts as passing the key on";
  EXPECT_TRUE(asyncKeyState(0x41));
  release.set_value();
  EXPECT_TRUE(control.keyUp(keys::a)) << "once the thread pumps again, its hook decides";
  thread.run([&] { return hook->unhook(); });
}

TEST(InputHooks, InstallationCanBeRefusedAndUnhookIsOnce) {
  InputTestControl control;
  control.refuseHookInstallation(win32::accessDenied);
  win32Error error = 0;
  EXPECT_EQ(installMouseHook([](int, std::uint32_t, const MouseHookEvent&) { return false; }, &error), nullptr);
  EXPECT_EQ(error, win32::accessDenied);
  control.refuseHookInstallation(0);
  EXPECT_EQ(installKeyboardHook({}, &error), nullptr);
  EXPECT_EQ(error, win32::invalidParameter);
  auto hook = installKeyboardHook([](int, std::uint32_t, const KeyboardHookEvent&) { return false; });
  ASSERT_TRUE(hook);
  EXPECT_TRUE(hook->unhook());
  EXPECT_FALSE(hook->unhook());
}

TEST(InputHooks, MouseButtonsReachMouseHooksWithTheirButton) {
  InputTestControl control;
  PumpThread thread;
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  auto hook = thread.run([&] {
    return installMouseHook([&](int, std::uint32_t message, const MouseHookEvent& event) {
      std::lock_guard lock(mutex);
      seen.emplace_back(message, event.mouseData >> 16);
      return message == wmXButtonDown;
    });
  });
  EXPECT_FALSE(control.mouseDown(3));
  EXPECT_TRUE(asyncKeyState(vk::mButton));
  EXPECT_FALSE(control.mouseUp(3));
  EXPECT_TRUE(control.mouseDown(5));
  EXPECT_FALSE(asyncKeyState(vk::xButton2));
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], std::make_pair(wmXButtonDown, 2u));
  thread.run([&] { return hook->unhook(); });
}

TEST(InputDesktop, ForegroundChangesReachForegroundHooksOnTheirThread) {
  InputTestControl control;
  PumpThread thread;
  std::promise<std::pair<WindowHandle, std::uint32_t>> changed;
  auto hook = thread.run([&] {
    return installForegroundEventHook([&](WindowHandle window) { changed.set_value({window, currentThreadId()}); });
  });
  const std::uint32_t hookThread = thread.run([] { return currentThreadId(); });
  const WindowHandle editor = control.createWindow({4000, 4001, germanLayout});
  control.setForegroundWindow(editor);
  auto future = changed.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(editor, hookThread));
  EXPECT_EQ(foregroundWindow(), editor);
  const auto owner = windowThreadProcessId(editor);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->processId, 4000u);
  EXPECT_EQ(keyboardLayout(owner->threadId), germanLayout);
  EXPECT_EQ(keyboardLayout(0), usEnglishLayout);
  thread.run([&] { return hook->unhook(); });
}

TEST(InputDesktop, RightAltOnAnAltGrLayoutArrivesAfterTheDriversLeftCtrl) {
  InputTestControl control;
  control.setForegroundWindow(control.createWindow({4000, 4001, germanLayout}));
  control.keyDown(keys::rightAlt, 500);
  control.keyUp(keys::rightAlt, 600);
  const auto keysSeen = control.deliveredKeys();
  ASSERT_EQ(keysSeen.size(), 4u);
  EXPECT_EQ(keysSeen[0].event.vkCode, vk::lControl);
  EXPECT_EQ(keysSeen[0].event.scanCode, 0x21Du);
  EXPECT_EQ(keysSeen[0].event.time, 500u);
  EXPECT_EQ(keysSeen[1].event.vkCode, vk::rMenu);
  EXPECT_EQ(keysSeen[1].message, wmKeyDown) << "AltGr holds Ctrl, so it is no system key";
  EXPECT_EQ(keysSeen[2].event.vkCode, vk::lControl);
  control.clearDeliveredKeys();
  control.setForegroundWindow(control.createWindow({4100, 4101, usEnglishLayout}));
  control.keyDown(keys::rightAlt);
  ASSERT_EQ(control.deliveredKeys().size(), 1u);
  EXPECT_EQ(control.deliveredKeys()[0].message, wmSysKeyDown);
}

TEST(InputDesktop, SecureDesktopsAndElevatedProcessesAreScripted) {
  InputTestControl control;
  EXPECT_TRUE(inputDesktopIsThreadDesktop());
  control.setSecureDesktopActive(true);
  EXPECT_FALSE(inputDesktopIsThreadDesktop());
  const WindowHandle elevated = control.createWindow({4300, 4301, usEnglishLayout, true, false, integrityHigh});
  EXPECT_EQ(processIntegrityLevel(windowThreadProcessId(elevated)->processId), integrityHigh);
  EXPECT_EQ(processIntegrityLevel(currentProcessId()), integrityMedium);
  EXPECT_EQ(processIntegrityLevel(999999), std::nullopt);
}

TEST(InputHotKeys, ACombinationHeldElsewhereIsRefusedAndOwnRegistrationsAreRemovable) {
  InputTestControl control;
  control.registerOtherApplicationHotKey(modControl | modShift, 0x4B);
  EXPECT_EQ(registerHotKey(7, modControl | modShift | modNoRepeat, 0x4B), hotkeyAlreadyRegistered);
  EXPECT_EQ(registerHotKey(7, modControl | modNoRepeat, 0x4B), win32::success);
  EXPECT_EQ(registerHotKey(8, modControl, 0x4B), hotkeyAlreadyRegistered);
  EXPECT_EQ(unregisterHotKey(7), win32::success);
  EXPECT_EQ(unregisterHotKey(7), hotkeyNotRegistered);
  EXPECT_EQ(registerHotKey(8, modControl, 0), win32::invalidParameter);
}

TEST(KeyboardLayouts, ScanCodesVirtualKeysAndCharactersFollowTheLayout) {
  std::array<std::uint8_t, 256> plain{};
  std::array<std::uint8_t, 256> altGr{};
  altGr[vk::control] = altGr[vk::lControl] = altGr[vk::menu] = altGr[vk::rMenu] = 0x80;
  struct Case {
    std::string_view name;
    KeyboardLayout layout;
    std::uint32_t vk;
    const std::array<std::uint8_t, 256>* state;
    int result;
    std::u16string text;
  };
  const Case cases[] = {
      {"US q", usEnglishLayout, 0x51, &plain, 1, u"q"},
      {"US AltGr q gives nothing", usEnglishLayout, 0x51, &altGr, 0, u""},
      {"German AltGr q is the at sign", germanLayout, 0x51, &altGr, 1, u"@"},
      {"German AltGr e is the euro sign", germanLayout, 0x45, &altGr, 1, u"\u20AC"},
      {"German circumflex is a dead key", germanLayout, 0xDC, &plain, -1, u""},
      {"unknown layout has no keys", 0x04110411, 0x51, &plain, 0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t scan = mapVirtualKey(c.vk, mapvkVkToVsc, c.layout);
    const auto translated = toUnicode(c.vk, scan, *c.state, c.layout);
    EXPECT_EQ(translated.result, c.result);
    EXPECT_EQ(translated.text, c.text);
  }
  EXPECT_EQ(mapVirtualKey(0x5A, mapvkVkToVsc, usEnglishLayout), 0x2Cu);
  EXPECT_EQ(mapVirtualKey(0x5A, mapvkVkToVsc, germanLayout), 0x15u) << "QWERTZ swaps Y and Z";
  EXPECT_EQ(mapVirtualKey(vk::rControl, mapvkVkToVscEx, usEnglishLayout), 0xE01Du);
  EXPECT_EQ(mapVirtualKey(0x36, mapvkVscToVkEx, usEnglishLayout), vk::rShift);
  EXPECT_EQ(mapVirtualKey(0x36, mapvkVscToVk, usEnglishLayout), vk::shift);
  EXPECT_EQ(keyNameText(0x39 << 16, usEnglishLayout), u"Space");
  EXPECT_EQ(keyNameText(0x39 << 16, germanLayout), u"Leer");
  EXPECT_EQ(keyNameText(0x7F << 16, usEnglishLayout), u"");
}

}  // namespace
}  // namespace murmurquill::platform::input
