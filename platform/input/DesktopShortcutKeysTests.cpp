#include "platform/input/DesktopShortcutKeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/Desktop.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::input {
namespace {

// The hook thread of these tests: a keyboard hook that writes down every key it sees.
class ShortcutHookThread {
 public:
  // `swallowReleases`: the hook keeps every key release from the applications, as the recording
  // hotkey service keeps its shortcut's.
  explicit ShortcutHookThread(bool swallowReleases = false) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready, swallowReleases] {
      auto queue = winmsg::MessageQueue::forCurrentThread();
      hook_ = installKeyboardHook([this, swallowReleases](int, std::uint32_t message, const KeyboardHookEvent& event) {
        std::lock_guard lock(mutex_);
        const bool down = message == wmKeyDown || message == wmSysKeyDown;
        seen_.push_back(std::to_string(event.vkCode) + (down ? " down" : " up"));
        return swallowReleases && !down;
      });
      ready.set_value();
      while (!stop_.load()) queue->waitAndDispatch(std::chrono::milliseconds(20));
      hook_->unhook();
      queue->dispatchPending();
    });
    started.wait();
  }
  ~ShortcutHookThread() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> seen() {
    detail::Desktop::get().waitUntilIdle();
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::unique_ptr<Hook> hook_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

// The display's own key, as the X keyboard reports it while one of our windows has the focus.
void displayKey(const ShortcutKey& key, bool down) {
  detail::PendingEvent pending;
  pending.isKeyboard = true;
  pending.down = down;
  pending.fromDisplay = true;
  pending.keyVk = key.vk;
  pending.keyboard.vkCode = key.vk;
  pending.keyboard.scanCode = key.scan;
  pending.keyboard.flags = (key.extended ? llkhfExtended : 0u) | (down ? 0u : llkhfUp);
  detail::Desktop::get().enqueue(std::move(pending));
}

constexpr ShortcutKey rightAltKey{vk::rMenu, 0x38, true};
const std::string altDown = std::to_string(vk::rMenu) + " down";
const std::string altUp = std::to_string(vk::rMenu) + " up";

struct Step {
  bool fromShortcut;
  bool down;
};

struct ShortcutCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::string> seen;
};

TEST(DesktopShortcutKeys, APressToldByTheShortcutAndTheDisplayCountsOnce) {
  const std::vector<ShortcutCase> cases = {
      {"the shortcut alone", {{true, true}, {true, false}}, {altDown, altUp}},
      {"the display echoes the shortcut's press and release",
       {{true, true}, {false, true}, {false, false}, {true, false}},
       {altDown, altUp}},
      {"the display tells first", {{false, true}, {true, true}, {true, false}, {false, false}}, {altDown, altUp}},
      {"releases cross", {{true, true}, {false, true}, {true, false}, {false, false}}, {altDown, altUp}},
      {"the display's release comes first",
       {{false, true}, {true, true}, {false, false}, {true, false}},
       {altDown, altUp}},
      {"a release the shortcut never pressed", {{true, false}}, {}},
      {"a second activation while held", {{true, true}, {true, true}, {true, false}}, {altDown, altUp}},
      {"the display alone keeps its repeats",
       {{false, true}, {false, true}, {false, false}},
       {altDown, altDown, altUp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputTestControl control;
    ShortcutHookThread hooks;
    for (const auto& step : c.steps) {
      if (step.fromShortcut) {
        deliverDesktopShortcut(std::span(&rightAltKey, 1), step.down);
      } else {
        displayKey(rightAltKey, step.down);
      }
    }
    EXPECT_EQ(hooks.seen(), c.seen);
    EXPECT_FALSE(asyncKeyState(vk::rMenu)) << "the key is up after its release";
  }
}

// The desktop told that the key went up: a hook keeping the release from the applications does
// not leave it down, or every later press of the shortcut would count as told twice.
TEST(DesktopShortcutKeys, AReleaseAHookSwallowsStillLiftsTheKeyForTheNextPress) {
  InputTestControl control;
  ShortcutHookThread hooks(true);
  for (int round = 0; round < 2; ++round) {
    deliverDesktopShortcut(std::span(&rightAltKey, 1), true);
    deliverDesktopShortcut(std::span(&rightAltKey, 1), false);
  }
  EXPECT_EQ(hooks.seen(), (std::vector<std::string>{altDown, altUp, altDown, altUp}));
  EXPECT_FALSE(asyncKeyState(vk::rMenu));
}

// A key held from the applications is held by the desktop as well, for exactly as long as the
// hold lives; a desktop that cannot hold it leaves the hold working as before.
TEST(DesktopShortcutKeys, AKeyHoldAlsoHoldsTheKeyOnTheDesktopForItsLife) {
  InputTestControl control;
  std::vector<std::string> desktop;
  bool canHold = true;
  struct HolderReset {
    ~HolderReset() { setDesktopKeyHolder(nullptr); }
  } reset;  // before the locals it uses go, whatever ends the test
  setDesktopKeyHolder([&](std::uint32_t vk) -> std::shared_ptr<void> {
    if (!canHold) return nullptr;
    desktop.push_back("hold " + std::to_string(vk));
    return std::shared_ptr<void>(nullptr, [&desktop, vk](void*) { desktop.push_back("end " + std::to_string(vk)); });
  });
  const std::string escape = std::to_string(vk::escape);
  {
    win32Error error = 0;
    auto hold = holdKeyFromApplications(vk::escape, &error);
    ASSERT_TRUE(hold);
    EXPECT_EQ(desktop, (std::vector<std::string>{"hold " + escape}));
  }
  EXPECT_EQ(desktop, (std::vector<std::string>{"hold " + escape, "end " + escape}));
  canHold = false;
  EXPECT_TRUE(holdKeyFromApplications(vk::escape)) << "the display's hold stands without the desktop's";
  EXPECT_EQ(desktop.size(), 2u);
}

TEST(DesktopShortcutKeys, AChordGoesDownInOrderAndUpInReverse) {
  InputTestControl control;
  ShortcutHookThread hooks;
  const ShortcutKey chord[] = {{vk::lControl, 0x1D, false}, {vk::lWin, 0x5B, true}};
  deliverDesktopShortcut(chord, true);
  detail::Desktop::get().waitUntilIdle();
  EXPECT_TRUE(asyncKeyState(vk::lControl) && asyncKeyState(vk::lWin));
  deliverDesktopShortcut(chord, false);
  const auto ctrl = std::to_string(vk::lControl), win = std::to_string(vk::lWin);
  EXPECT_EQ(hooks.seen(), (std::vector<std::string>{ctrl + " down", win + " down", win + " up", ctrl + " up"}));
  EXPECT_FALSE(asyncKeyState(vk::lControl) || asyncKeyState(vk::lWin));
}

}  // namespace
}  // namespace murmurquill::platform::input
