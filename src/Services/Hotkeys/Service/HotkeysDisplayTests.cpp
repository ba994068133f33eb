// The hotkey services on a real X display, in a private desktop session, with another X client as
// the application the user types into: an armed Escape cancels and reaches no application, a
// disarmed or stopped service lets Escape through, a mouse-button shortcut records, shortcut
// capture records a click, and a shortcut another client grabbed is a conflict.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "Services/Hotkeys/Service/EscapeCancellationService.h"
#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/input/X11InputTestSupport.h"
#include "platform/input/X11Keyboard.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
namespace in = platform::input;

// A hang guard for waits on the real server, never what a test checks.
constexpr auto displayServerLimit = 30s;

class HotkeysOnTheDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    keyboard = in::X11Keyboard::connect();
    ASSERT_TRUE(keyboard);
    scoped.emplace(keyboard);
    user = in::testing::X11OtherClient::connect();
    ASSERT_TRUE(user);
    ASSERT_TRUE(user->showFocusedWindow(displayServerLimit)) << "the application's window was not shown";
    // Newest, so it sees each key before the services' hooks, which have handled every earlier key
    // by then: a key this hook saw can no longer race a later change of the services.
    sentinelHook = in::installKeyboardHook([this](int, std::uint32_t message, const in::KeyboardHookEvent& event) {
      if (event.vkCode == 'Q' && (message == in::wmKeyUp || message == in::wmSysKeyUp)) ++sentinelsSeen;
      return false;
    });
    ASSERT_TRUE(sentinelHook);
  }

  std::uint8_t code(std::uint32_t vk) { return static_cast<std::uint8_t>(keyboard->keycodeOf(vk)); }

  // The user presses and releases a key, then a sentinel key: the presses (true) and releases of
  // the key that reached the application's window before the sentinel, once the hooks have seen
  // the sentinel too.
  std::optional<std::vector<bool>> typedIntoTheApplication(std::uint32_t vk) {
    user->key(code(vk), true);
    user->key(code(vk), false);
    const std::uint8_t sentinel = code('Q');
    user->key(sentinel, true);
    user->key(sentinel, false);
    const int sentinels = ++sentinelsSent;
    if (!hotkeytest::pumpUntil([&] { return sentinelsSeen >= sentinels; })) return std::nullopt;
    const auto keys = user->keysUntilPressOf(sentinel, displayServerLimit);
    if (!keys) return std::nullopt;
    std::vector<bool> reached;
    for (const auto& key : *keys) {
      if (key.keycode == code(vk)) reached.push_back(key.down);
    }
    return reached;
  }

  // Whether Escape is held by a client other than the user's within the limit, as `held` says.
  // The wait is on the keyboard's own hold: a probe's grab of the key at the moment the service
  // takes it would itself refuse the hold. Once the hold is in place (or gone), the server is asked.
  bool escapeHeldBecomes(bool held) {
    auto probe = in::testing::X11OtherClient::connect();
    return probe && hotkeytest::pumpUntil([&] { return keyboard->holdsKey(in::vk::escape) == held; }) &&
           probe->grabbedElsewhere(0, code(in::vk::escape)) == held;
  }

  ScopedDesktopSession session;
  in::InputTestControl control;
  std::shared_ptr<in::X11Keyboard> keyboard;
  std::optional<in::ScopedX11Keyboard> scoped;
  std::unique_ptr<in::testing::X11OtherClient> user;
  std::unique_ptr<in::Hook> sentinelHook;
  int sentinelsSent = 0;
  int sentinelsSeen = 0;
};

class EscapeCounter final : public IEscapeCancellationObserver {
 public:
  void onEscapePressed() override { ++presses; }
  int presses = 0;
};

TEST_F(HotkeysOnTheDisplay, AnArmedEscapeCancelsAndReachesNoApplicationAndOnlyWhileArmed) {
  WindowsEscapeCancellationService service;
  auto observer = std::make_shared<EscapeCounter>();
  auto connection = service.addObserver(observer);
  service.start();
  const std::vector<bool> pressAndRelease = {true, false};
  EXPECT_EQ(typedIntoTheApplication(in::vk::escape), pressAndRelease) << "a started service begins disarmed";

  service.setArmed(true);
  ASSERT_TRUE(escapeHeldBecomes(true));
  EXPECT_EQ(typedIntoTheApplication(in::vk::escape), std::vector<bool>{}) << "armed: neither press nor release";
  EXPECT_TRUE(hotkeytest::pumpUntil([&] { return observer->presses == 1; })) << "the press cancels";

  service.setArmed(false);
  ASSERT_TRUE(escapeHeldBecomes(false)) << "disarming gives the key back";
  EXPECT_EQ(typedIntoTheApplication(in::vk::escape), pressAndRelease);

  service.setArmed(true);
  ASSERT_TRUE(escapeHeldBecomes(true));
  EXPECT_EQ(typedIntoTheApplication(in::vk::escape), std::vector<bool>{});
  // Announcements keep their order: had the disarmed press been announced, this would be the third.
  EXPECT_TRUE(hotkeytest::pumpUntil([&] { return observer->presses >= 2; }));
  EXPECT_EQ(observer->presses, 2);

  service.stop();  // while armed, as the runtime stops
  auto probe = in::testing::X11OtherClient::connect();
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->grabbedElsewhere(0, code(in::vk::escape))) << "stop gave the key back before it returned";
  EXPECT_EQ(typedIntoTheApplication(in::vk::escape), pressAndRelease);
}

class GestureRecorder final : public IRecordingHotkeyObserver {
 public:
  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override { kinds.push_back(event.kind); }
  bool saw(RecordingHotkeyEventKind kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }
  std::vector<RecordingHotkeyEventKind> kinds;
};

TEST_F(HotkeysOnTheDisplay, AMouseButtonShortcutRecordsWhileTheButtonIsHeld) {
  WindowsRecordingHotkeyService service(50, nullptr);
  auto observer = std::make_shared<GestureRecorder>();
  auto connection = service.addObserver(observer);
  service.start();
  service.setActivationEnabled(true);
  const RecordingShortcut backButton{{RecordingShortcutInput{0, 0, 4}}};
  service.setConfiguration({{backButton}, {}});
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return service.effectiveConfiguration().dictation == std::vector{backButton}; }));

  user->button(8, true);  // X button 1, the back button
  EXPECT_TRUE(hotkeytest::pumpUntil([&] { return observer->saw(RecordingHotkeyEventKind::pushToTalkStart); }))
      << "the held button starts a recording";
  user->button(8, false);
  EXPECT_TRUE(hotkeytest::pumpUntil([&] { return observer->saw(RecordingHotkeyEventKind::recordingStop); }))
      << "its release stops it";
  service.stop();
}

TEST_F(HotkeysOnTheDisplay, ShortcutCaptureRecordsAClickOfThePointer) {
  // The settings window, the application's own, is in front.
  const in::WindowHandle own = control.createWindow({platform::currentProcessId(), platform::currentThreadId()});
  control.setForegroundWindow(own);
  WindowsRecordingHotkeyService service(200, nullptr);
  auto editor = std::make_shared<hotkeytest::CaptureRecorder>();
  service.start();
  service.setAssistedInputWindow(own);
  service.setActivationEnabled(true);
  const std::uint64_t id = service.beginCapture(editor);
  ASSERT_NE(id, 0u);
  user->key(code(in::vk::lControl), true);
  user->button(8, true);
  user->button(8, false, 150);  // a slow click: a quick one starts the capture over
  user->key(code(in::vk::lControl), false);
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return !editor->results.empty(); }));
  EXPECT_EQ(editor->results[0].captureId, id);
  EXPECT_EQ(editor->results[0].status, RecordingHotkeyCaptureStatus::captured);
  ASSERT_TRUE(editor->results[0].shortcut);
  EXPECT_EQ(editor->results[0].shortcut->inputs,
            (std::vector{RecordingShortcutInput{0x1D, 0, 0}, RecordingShortcutInput{0, 0, 4}}));
  service.stop();
}

TEST_F(HotkeysOnTheDisplay, AShortcutAnotherClientGrabbedIsAConflictAndAFreeOneIsNot) {
  const RecordingShortcut ctrlShiftK{
      {RecordingShortcutInput{0x1D, 0, 0}, RecordingShortcutInput{0x2A, 0, 0}, RecordingShortcutInput{0x25, 0, 0}}};
  EXPECT_FALSE(probeRecordingHotkeyConflict(ctrlShiftK)) << "nobody holds it";
  auto other = in::testing::X11OtherClient::connect();
  ASSERT_TRUE(other);
  constexpr std::uint16_t controlShift = 4 | 1;
  constexpr std::uint16_t numLock = 16;
  ASSERT_EQ(other->grabKey(controlShift | numLock, code('K')), 0);  // as a program grabs for a lit Num Lock
  EXPECT_TRUE(probeRecordingHotkeyConflict(ctrlShiftK));
  other->ungrabKey(controlShift | numLock, code('K'));
  EXPECT_FALSE(probeRecordingHotkeyConflict(ctrlShiftK));
  EXPECT_FALSE(user->grabbedElsewhere(controlShift, code('K'))) << "the probe holds nothing afterwards";
}

}  // namespace
}  // namespace murmurquill
