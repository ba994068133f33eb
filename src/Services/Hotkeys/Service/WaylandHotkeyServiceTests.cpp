// The recording hotkey service in a Wayland session, where no application's key reaches the X
// display: the desktop's shortcuts service (its stand-in on the session's bus) presses and
// releases the recording shortcut, and the service records while it is held.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/InputTestControl.h"
#include "platform/wayland/DesktopShortcuts.h"
#include "standins/shortcuts_portal/ShortcutsPortalStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;

// Collects the kinds of the service's events in arrival order. Nothing locks the list, so events
// must arrive on the thread that reads the counts.
class WaylandGestureRecorder final : public IRecordingHotkeyObserver {
 public:
  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override { kinds.push_back(event.kind); }
  long count(RecordingHotkeyEventKind kind) const { return std::count(kinds.begin(), kinds.end(), kind); }
  std::vector<RecordingHotkeyEventKind> kinds;
};

TEST(WaylandRecordingHotkey, TheDesktopsShortcutsServiceHoldsTheRecordingShortcut) {
  ScopedDesktopSession session(ScopedDesktopSession::WindowManager::wayland);
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a Wayland session";
  platform::input::InputTestControl control;
  standins::ShortcutsPortalStandin portal;
  ASSERT_TRUE(portal.started());

  WindowsRecordingHotkeyService service(50, nullptr);
  auto observer = std::make_shared<WaylandGestureRecorder>();
  auto connection = service.addObserver(observer);
  service.start();
  service.setActivationEnabled(true);
  const RecordingShortcut rightAlt{{RecordingShortcutInput{0x38, 1, 0}}};
  service.setConfiguration({{rightAlt}, {}});
  // The new setting is not in force when setConfiguration returns, so the test pumps until the
  // service reports it. A press sent earlier could meet the old configuration.
  ASSERT_TRUE(
      hotkeytest::pumpUntil([&] { return service.effectiveConfiguration().dictation == std::vector{rightAlt}; }));

  platform::wayland::DesktopSessionChoice choice;
  choice.kind = platform::wayland::SessionKind::wayland;
  choice.hotkey = platform::wayland::HotkeyRoute::portal;
  // The key must stay in step with rightAlt above: both name scan code 0x38 with its flag set, or
  // the portal would press a key the service does not listen for.
  auto shortcut = platform::wayland::DesktopRecordingShortcut::start(
      choice, {platform::wayland::shortcutKeyOfScanCode(0x38, true)}, nullptr);
  ASSERT_TRUE(shortcut->bound()) << platform::wayland::hotkeyNoticeName(shortcut->settingsNotice().kind);
  const auto bound = portal.waitForBoundSession(10s);
  ASSERT_TRUE(bound);

  // The observer's counts add up over the rounds, so round 2 waits for the second start and the
  // second stop. The times passed are 100 and 160, then 200 and 260, so they keep rising.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    portal.activate(*bound, "recording", 100u * static_cast<unsigned>(round));
    EXPECT_TRUE(hotkeytest::pumpUntil([&] {
      return observer->count(RecordingHotkeyEventKind::pushToTalkStart) == round;
    })) << "the held shortcut starts a recording";
    portal.deactivate(*bound, "recording", 100u * static_cast<unsigned>(round) + 60);
    EXPECT_TRUE(hotkeytest::pumpUntil([&] {
      return observer->count(RecordingHotkeyEventKind::recordingStop) == round;
    })) << "its release stops it";
  }
  // Taken down in reverse order of starting: the source of the presses goes before the service
  // that listens.
  shortcut.reset();
  service.stop();
}

}  // namespace
}  // namespace murmurquill
