// The Wayland session's routes on a real compositor (scripts/desktop start --wayland): the
// recording shortcut through the desktop's shortcuts service (its stand-in on the session's bus),
// and keys typed through the virtual keyboard into a native Wayland terminal.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/DesktopShortcutKeys.h"
#include "platform/input/Input.h"
#include "platform/input/X11InputTestSupport.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/wayland/CompositorFocus.h"
#include "platform/wayland/DesktopSession.h"
#include "platform/wayland/DesktopShortcuts.h"
#include "platform/wayland/PortalShortcuts.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/winmsg/MessageQueue.h"
#include "standins/shortcuts_portal/ShortcutsPortalStandin.h"

namespace murmurquill::platform::wayland {
namespace {

using platform::testing::ScopedDesktopSession;
using platform::testing::shellQuoted;

constexpr auto bound = std::chrono::seconds(10);

// The keyboard hooks the recording hotkey service installs, as the keys they see.
class SeenKeys {
 public:
  SeenKeys() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      auto queue = winmsg::MessageQueue::forCurrentThread();
      hook_ = input::installKeyboardHook([this](int, std::uint32_t message, const input::KeyboardHookEvent& event) {
        {
          std::lock_guard lock(mutex_);
          const bool down = message == input::wmKeyDown || message == input::wmSysKeyDown;
          seen_.push_back(std::to_string(event.vkCode) + (down ? " down" : " up"));
          marks_.push_back((event.flags & input::llkhfInjected) ? event.extraInfo : 0);
        }
        changed_.notify_all();
        return false;
      });
      ready.set_value();
      while (!stop_.load()) queue->waitAndDispatch(std::chrono::milliseconds(20));
      hook_->unhook();
      queue->dispatchPending();
    });
    started.wait();
  }
  ~SeenKeys() {
    stop_ = true;
    thread_.join();
  }
  // The keys seen once there are `count` of them, or what there is when `bound` passed.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return seen_.size() >= count; });
    return seen_;
  }
  // Each seen key's own-input marker: its extra information when injected, else 0.
  std::vector<std::uint64_t> marks() {
    std::lock_guard lock(mutex_);
    return marks_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::unique_ptr<input::Hook> hook_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::vector<std::uint64_t> marks_;
  std::thread thread_;
};

const input::ShortcutKey rightAltKey{input::vk::rMenu, 0x38, true};
const std::string rightAltDown = std::to_string(input::vk::rMenu) + " down";
const std::string rightAltUp = std::to_string(input::vk::rMenu) + " up";

DesktopSessionChoice portalChoice() {
  DesktopSessionChoice choice;
  choice.kind = SessionKind::wayland;
  choice.hotkey = HotkeyRoute::portal;
  return choice;
}

// Another peer of the session bus that sends the service's signal in its own name; the bus has
// passed it on when this returns (a call of the bus after it was answered).
void impostorSignal(const std::string& session, const char* member) {
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_user(&bus), 0);
  sd_bus_emit_signal(bus, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", member,
                     "osta{sv}", session.c_str(), "recording", std::uint64_t{5}, 0);
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", &error,
                     &reply, "");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
}

// What a listener of the service heard, in order.
class HeardShortcuts {
 public:
  PortalShortcuts::Listener listener() {
    return [this](const std::string& id, bool activated) {
      {
        std::lock_guard lock(mutex_);
        heard_.push_back(id + (activated ? " activated" : " deactivated"));
      }
      changed_.notify_all();
    };
  }
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return heard_.size() >= count; });
    return heard_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> heard_;
};

// The text a program wrote to `file`, once it is there (empty after `bound`).
std::string readWhenWritten(const std::filesystem::path& file) {
  std::string text;
  // Another process's file: looked at again until it holds something.
  (void)platform::becomesTrue(
      [&] {
        std::ifstream in(file);
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
        return !text.empty();
      },
      bound, std::chrono::milliseconds(50));
  return text;
}

// Whether the key state has the key up within `bound`: the hooks see a key before the state
// follows it.
bool keyUpWithin(std::uint32_t vk) {
  // The key state follows the compositor's keyboard on the desktop's thread and tells no one.
  return platform::becomesTrue([&] { return !input::asyncKeyState(vk); }, bound, std::chrono::milliseconds(5));
}

TEST(CompositorHotkeyEvents, AForwardedEventPressesTheLiveShortcutsKeysAndNothingWithoutOne) {
  EXPECT_FALSE(deliverCompositorHotkeyEvent(true)) << "no shortcut is started yet";
  SeenKeys seen;
  DesktopSessionChoice choice;
  choice.kind = SessionKind::wayland;
  choice.hotkey = HotkeyRoute::compositorBinding;
  std::vector<std::string> lines;
  // The program names the command that prints its bindings (the installation's launcher).
  setPrintCompositorBindingsCommand("'/opt/Murmur Quill/MurmurQuill.exe' --print-compositor-bindings");
  std::atomic<int> lineChanges{0};
  auto shortcut = DesktopRecordingShortcut::start(
      choice, {rightAltKey}, [&](const std::string& line) { lines.push_back(line); }, std::chrono::seconds(2),
      [&] { ++lineChanges; });
  setPrintCompositorBindingsCommand(printCompositorBindingsCommand);
  EXPECT_EQ(lines, (std::vector<std::string>{"stage=desktop_shortcut route=compositor_binding bound=0"}));
  EXPECT_EQ(shortcut->settingsNotice(),
            (HotkeyNotice{HotkeyNoticeKind::addCompositorBinding,
                          "'/opt/Murmur Quill/MurmurQuill.exe' --print-compositor-bindings"}))
      << "the settings say what to add to the compositor, with the command that prints it";
  EXPECT_TRUE(deliverCompositorHotkeyEvent(true));
  // The binding works: the line says so from its first event on, and the page is told once.
  EXPECT_EQ(shortcut->settingsNotice(), (HotkeyNotice{HotkeyNoticeKind::compositorBound, {}}));
  EXPECT_EQ(lineChanges.load(), 1);
  EXPECT_EQ(lines.back(), "stage=desktop_shortcut_notice kind=compositor_bound") << "the log says so too";
  EXPECT_TRUE(deliverCompositorHotkeyEvent(false));
  EXPECT_EQ(lineChanges.load(), 1);
  EXPECT_EQ(seen.waitFor(2), (std::vector<std::string>{rightAltDown, rightAltUp}));
  // A quick tap whose release overtook its press on the way here is still a tap, not a held key.
  EXPECT_TRUE(deliverCompositorHotkeyEvent(false));
  EXPECT_TRUE(deliverCompositorHotkeyEvent(true));
  EXPECT_EQ(seen.waitFor(4), (std::vector<std::string>{rightAltDown, rightAltUp, rightAltDown, rightAltUp}));
  shortcut.reset();
  EXPECT_FALSE(deliverCompositorHotkeyEvent(true)) << "the ended shortcut takes no more events";
}

class WaylandSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.started()) << "scripts/desktop could not start a Wayland session"; }
  ScopedDesktopSession session_{ScopedDesktopSession::WindowManager::wayland};
};

TEST_F(WaylandSession, TheShortcutsServicePressesAndReleasesTheRecordingKeysForTheHooks) {
  standins::ShortcutsPortalStandin portal;
  ASSERT_TRUE(portal.started());
  ASSERT_TRUE(PortalShortcuts::available(std::chrono::milliseconds(3000)));
  SeenKeys seen;
  auto shortcut = DesktopRecordingShortcut::start(portalChoice(), {rightAltKey}, nullptr);
  ASSERT_TRUE(shortcut->bound()) << hotkeyNoticeName(shortcut->settingsNotice().kind);
  EXPECT_EQ(shortcut->settingsNotice(), (HotkeyNotice{HotkeyNoticeKind::desktopBound, "ALT_R"}));
  const auto session = portal.waitForBoundSession(bound);
  ASSERT_TRUE(session);
  const auto shortcuts = portal.boundShortcuts();
  ASSERT_EQ(shortcuts.size(), 1u);
  EXPECT_EQ(shortcuts[0].id, "recording");
  EXPECT_EQ(shortcuts[0].preferredTrigger, "ALT_R");

  portal.activate(*session, "recording", 7);
  portal.deactivate(*session, "recording", 8);
  EXPECT_EQ(seen.waitFor(2), (std::vector<std::string>{rightAltDown, rightAltUp}));
  EXPECT_TRUE(keyUpWithin(input::vk::rMenu));

  // A second round, to be sure the first was not the only one the service's signals could give.
  portal.activate(*session, "recording", 9);
  portal.deactivate(*session, "recording", 10);
  EXPECT_EQ(seen.waitFor(4), (std::vector<std::string>{rightAltDown, rightAltUp, rightAltDown, rightAltUp}));

  // The user changes the recording shortcut while it is held: the release lifts what was pressed,
  // the next press is the new shortcut's.
  portal.activate(*session, "recording", 11);
  ASSERT_EQ(seen.waitFor(5).size(), 5u) << "the press reached the hooks";
  shortcut->setKeys({{input::vk::rControl, 0x1D, true}});
  portal.deactivate(*session, "recording", 12);
  portal.activate(*session, "recording", 13);
  portal.deactivate(*session, "recording", 14);
  const std::string rightCtrl = std::to_string(input::vk::rControl);
  EXPECT_EQ(seen.waitFor(8), (std::vector<std::string>{rightAltDown, rightAltUp, rightAltDown, rightAltUp, rightAltDown,
                                                       rightAltUp, rightCtrl + " down", rightCtrl + " up"}));
  EXPECT_TRUE(keyUpWithin(input::vk::rMenu) && keyUpWithin(input::vk::rControl));

  shortcut.reset();
  EXPECT_TRUE(portal.waitForClosed(*session, bound)) << "the session is closed with the shortcut";
}

TEST_F(WaylandSession, OnlyTheServiceItselfPressesOnlyOurShortcut) {
  standins::ShortcutsPortalStandin portal;
  ASSERT_TRUE(portal.started());
  portal.setTrigger("recording", "Right Alt");
  HeardShortcuts heard;
  std::string why;
  auto shortcuts = PortalShortcuts::start({{"recording", "Hold to dictate", "ALT_R"}}, heard.listener(),
                                          std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(shortcuts) << why;
  EXPECT_EQ(shortcuts->triggers(), (std::map<std::string, std::string>{{"recording", "Right Alt"}}));
  const auto session = portal.waitForBoundSession(bound);
  ASSERT_TRUE(session);

  // Another peer's signals in the service's form, the service's for another session and for a
  // shortcut that is not ours: none is heard. Then the service's own for ours.
  impostorSignal(*session, "Activated");
  impostorSignal(*session, "Deactivated");
  portal.activate("/org/freedesktop/portal/desktop/session/1_1/other", "recording", 6);
  portal.activate(*session, "somebody-elses", 6);
  portal.activate(*session, "recording", 7);
  portal.deactivate(*session, "recording", 8);
  EXPECT_EQ(heard.waitFor(2), (std::vector<std::string>{"recording activated", "recording deactivated"}));
}

TEST_F(WaylandSession, AShortcutTheUserBindsInTheDesktopsDialogCountsOnceTheyAnswer) {
  standins::ShortcutsPortalStandin portal;
  ASSERT_TRUE(portal.started());
  portal.holdBindAnswers();
  std::mutex linesMutex;
  std::vector<std::string> lines;
  const auto write = [&](const std::string& line) {
    std::lock_guard lock(linesMutex);
    lines.push_back(line);
  };
  SeenKeys seen;
  // The settings page follows the line: it is told each change, on the desktop's thread.
  platform::TestCount lineChanges;
  auto shortcut = DesktopRecordingShortcut::start(portalChoice(), {rightAltKey}, write, std::chrono::milliseconds(300),
                                                  [&] { lineChanges.add(); });
  EXPECT_FALSE(shortcut->bound());
  EXPECT_EQ(shortcut->settingsNotice(), (HotkeyNotice{HotkeyNoticeKind::desktopAsking, {}}));
  const int changesWhileAsking = lineChanges.value();

  // The user answers the dialog long after the wait.
  portal.releaseBindAnswer();
  const auto session = portal.waitForBoundSession(bound);
  ASSERT_TRUE(session);
  // Told just after the line is set, on the desktop's thread, once the desktop's answer is taken.
  ASSERT_TRUE(lineChanges.reaches(changesWhileAsking + 1, bound)) << "the answer's new line was never told";
  ASSERT_TRUE(shortcut->bound());
  EXPECT_EQ(shortcut->settingsNotice(), (HotkeyNotice{HotkeyNoticeKind::desktopBound, "ALT_R"}));
  EXPECT_EQ(lineChanges.value(), changesWhileAsking + 1) << "the answer's new line was told once";
  {
    std::lock_guard lock(linesMutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"stage=desktop_shortcut route=portal bound=pending",
                                               "stage=desktop_shortcut route=portal bound=1 trigger=\"ALT_R\""}));
  }
  portal.activate(*session, "recording", 1);
  portal.deactivate(*session, "recording", 2);
  EXPECT_EQ(seen.waitFor(2), (std::vector<std::string>{rightAltDown, rightAltUp}));
}

TEST_F(WaylandSession, AShortcutTheDesktopDidNotBindSaysSoInPlainWords) {
  standins::ShortcutsPortalStandin portal;
  ASSERT_TRUE(portal.started());
  portal.setBindResponse(1);
  std::vector<std::string> lines;
  auto shortcut = DesktopRecordingShortcut::start(portalChoice(), {rightAltKey},
                                                  [&](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(shortcut->bound());
  EXPECT_EQ(shortcut->settingsNotice(),
            (HotkeyNotice{HotkeyNoticeKind::desktopRefused, "the user declined the shortcut at BindShortcuts"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "stage=desktop_shortcut route=portal bound=0 reason=\"the user declined the shortcut at BindShortcuts\"");
}

TEST_F(WaylandSession, AnXWaylandWindowInFrontGetsTheDisplaysKeysMarkedAsOurs) {
  std::string why;
  auto desktop = WaylandDesktop::connect(std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(desktop) << why;
  auto keyboard = input::X11Keyboard::connect();
  auto display = input::X11Display::connect();
  ASSERT_TRUE(keyboard && display);
  input::ScopedX11Keyboard scopedKeyboard(keyboard);
  input::ScopedX11Display scopedDisplay(display);
  // An X terminal under XWayland that writes the line it reads.
  const auto typed = session_.folder() / "x-typed.txt";
  ASSERT_TRUE(ScopedDesktopSession::run("xterm -e sh -c 'read line; printf %s \"$line\" > " +
                                        shellQuoted(typed.string()) + "' >/dev/null 2>&1 &"));
  // The compositor's choice of window, published through XWayland: the server is asked in turn.
  const bool active =
      platform::becomesTrue([&] { return display->activeWindow() != 0; }, bound, std::chrono::milliseconds(20));
  ASSERT_TRUE(active) << "the compositor made the X window active";
  // The compositor gives the window its tiled size as it maps it, and xterm lays its terminal
  // window out anew only when it has read that: a key sent before lands on the top-level window
  // beside the terminal (where the pointer is), and xterm drops it as it would a key typed there.
  // Its terminal window filling the top-level is xterm's own answer that it can take keys.
  auto other = input::testing::X11OtherClient::connect();
  ASSERT_TRUE(other);
  const auto window = static_cast<xcb_window_t>(display->activeWindow());
  ASSERT_TRUE(platform::becomesTrue([&] { return other->childCovers(window); }, bound, std::chrono::milliseconds(5)))
      << "xterm laid its terminal out in the window the compositor sized";

  SeenKeys seen;
  input::setDesktopKeyboardInjector(waylandKeyboardInjector(desktop));
  const std::uint64_t ours = 0x4D51;
  const auto press = [&](std::uint16_t vk, bool down) {
    return input::KeyboardInput{vk, 0, down ? 0u : input::keyeventfKeyUp, 0, ours};
  };
  const std::vector<input::KeyboardInput> keys = {press('O', true),
                                                  press('O', false),
                                                  press('K', true),
                                                  press('K', false),
                                                  press(input::vk::returnKey, true),
                                                  press(input::vk::returnKey, false)};
  win32Error error = 0;
  EXPECT_EQ(input::sendKeyboardInput(keys, &error), keys.size());
  input::setDesktopKeyboardInjector(nullptr);
  // The hooks see the keys as the ones we sent (the compositor's would come back unmarked), and
  // the terminal has them.
  EXPECT_EQ(seen.waitFor(keys.size()).size(), keys.size());
  EXPECT_EQ(seen.marks(), std::vector<std::uint64_t>(keys.size(), ours));
  EXPECT_EQ(readWhenWritten(typed), "ok");
}

TEST_F(WaylandSession, TheCompositorRunsThePrintedBindingsOnThePressAndTheRelease) {
  std::string why;
  auto desktop = WaylandDesktop::connect(std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(desktop) << why;
  // A stand-in for the program that writes each hotkey event it was started with. The compositor
  // runs it as the session's user, as a user's desktop runs a binding's command.
  const auto events = session_.folder() / "hotkey-events.txt";
  { std::ofstream(events).flush(); }
  const std::vector<std::string> command = {"sh", "-c", "echo $1 >> " + events.string(), "sh"};
  const std::string lines = compositorBindingLines(command, std::span(&rightAltKey, 1));
  ASSERT_FALSE(lines.empty());
  std::istringstream each(lines);
  for (std::string line; std::getline(each, line);) {
    const auto answer = ScopedDesktopSession::run("swaymsg -- " + shellQuoted(line));
    ASSERT_TRUE(answer && answer->find("\"success\": true") != std::string::npos)
        << line << ": " << answer.value_or("");
  }
  const std::vector<input::KeyboardInput> keys = {
      {static_cast<std::uint16_t>(input::vk::rMenu), 0, 0, 0, 0},
      {static_cast<std::uint16_t>(input::vk::rMenu), 0, input::keyeventfKeyUp, 0, 0}};
  win32Error error = 0;
  EXPECT_EQ(desktop->sendKeys(keys, &error), keys.size());
  ASSERT_TRUE(desktop->sync(std::chrono::milliseconds(5000)));
  std::string written;
  // Each binding's command writes the file from a process of its own: looked at again until both did.
  (void)platform::becomesTrue(
      [&] {
        written = readWhenWritten(events);
        return std::count(written.begin(), written.end(), '\n') >= 2;
      },
      bound, std::chrono::milliseconds(50));
  // Each binding's command is a process of its own: a quick tap's two can write in either order
  // (the program puts them back in order, CompositorHotkeyOrder); each ran once.
  std::vector<std::string> ran;
  std::istringstream writes(written);
  for (std::string event; std::getline(writes, event);) ran.push_back(event);
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"--hotkey-event=press", "--hotkey-event=release"})) << written;
}

TEST_F(WaylandSession, KeysForACompositorThatWentAwayAreNotSent) {
  std::string why;
  auto desktop = WaylandDesktop::connect(std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(desktop) << why;
  ASSERT_TRUE(
      ScopedDesktopSession::run(shellQuoted(MQ_DESKTOP_SCRIPT) + " stop " + shellQuoted(session_.folder().string())));
  const std::vector<input::KeyboardInput> keys = {{'A', 0, 0, 0, 0}, {'A', 0, input::keyeventfKeyUp, 0, 0}};
  win32Error error = 0;
  std::uint32_t sent = 0;
  // The connection learns of the end when it next reads; a few tries give it the chance.
  (void)platform::becomesTrue(
      [&] {
        sent = desktop->sendKeys(keys, &error);
        return sent == 0;
      },
      bound, std::chrono::milliseconds(20));
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(error, win32::invalidHandle);
}

// The focus watch's calls run on the desktop's event thread. Were a call to own the desktop, a
// watch (the desktop's last owner) let go while the call runs would leave the call the last owner
// and the desktop would end on that thread, its end joining the thread it runs on. So while a call
// runs, the watch stays the desktop's only owner, and the desktop ends with the watch.
TEST_F(WaylandSession, AFocusWatchsCallsOwnNothingOfTheDesktopWhichEndsWithTheWatch) {
  std::string why;
  auto desktop = WaylandDesktop::connect(std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(desktop) << why;
  ASSERT_TRUE(desktop->offersToplevels());
  const std::weak_ptr<WaylandDesktop> weak = desktop;
  std::mutex mutex;
  std::vector<long> ownersDuringCalls;
  auto watch = CompositorFocusWatch::start(
      std::move(desktop),
      [&] {
        std::lock_guard lock(mutex);
        ownersDuringCalls.push_back(weak.use_count());
      },
      &why);
  ASSERT_TRUE(watch) << why;
  ASSERT_TRUE(ScopedDesktopSession::run("foot --title='focus watch' sh -c 'sleep 60' >/dev/null 2>&1 &"));
  ASSERT_TRUE(platform::becomesTrue(
      [&] {
        std::lock_guard lock(mutex);
        return !ownersDuringCalls.empty();
      },
      bound, std::chrono::milliseconds(20)))
      << "the terminal's coming to the front is a move the watch hears";
  watch.reset();
  std::lock_guard lock(mutex);
  for (const long owners : ownersDuringCalls) EXPECT_EQ(owners, 1) << "owners of the desktop while a call ran";
  EXPECT_TRUE(weak.expired()) << "the desktop ended with the watch, on the thread that let it go";
}

TEST_F(WaylandSession, TheVirtualKeyboardTypesAndPastesIntoANativeWaylandTerminal) {
  std::string why;
  auto desktop = WaylandDesktop::connect(std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(desktop) << why;
  ASSERT_TRUE(desktop->offersVirtualKeyboard());
  ASSERT_TRUE(desktop->offersToplevels());
  const auto typed = session_.folder() / "typed.txt";
  // The terminal writes the line it reads, then ends; its title tells the test it is there.
  ASSERT_TRUE(ScopedDesktopSession::run("foot --title='dictation target' sh -c 'read line; printf %s \"$line\" > " +
                                        shellQuoted(typed.string()) + "' >" +
                                        shellQuoted((session_.folder() / "foot.log").string()) + " 2>&1 &"));
  std::optional<ToplevelWindow> active;
  // Each look is a round trip to the compositor, which tells the list of windows as it changes;
  // the terminal's window comes when that other process has made it.
  (void)platform::becomesTrue(
      [&] {
        desktop->sync(std::chrono::milliseconds(500));
        active = desktop->activeToplevel();
        return active && active->appId == "foot";
      },
      bound, std::chrono::milliseconds(50));
  ASSERT_TRUE(active) << "no toplevel window became active";
  EXPECT_EQ(active->appId, "foot");
  EXPECT_EQ(active->title, "dictation target");

  // The text on the clipboard as a delivery leaves it; then the keys, as sendKeyboardInput gets
  // them: "Hi" typed, then the terminal's paste chord (Ctrl+Shift+V), then Return.
  ASSERT_TRUE(ScopedDesktopSession::run("printf ' pasted 42' | wl-copy"));
  input::setDesktopKeyboardInjector([desktop](std::span<const input::KeyboardInput> inputs, win32Error* error) {
    return desktop->sendKeys(inputs, error);
  });
  const auto key = [](std::uint32_t vk, bool down) {
    return input::KeyboardInput{static_cast<std::uint16_t>(vk), 0, down ? 0u : input::keyeventfKeyUp, 0, 0};
  };
  const std::vector<input::KeyboardInput> keys = {key(input::vk::lShift, true),
                                                  key('H', true),
                                                  key('H', false),
                                                  key(input::vk::lShift, false),
                                                  key('I', true),
                                                  key('I', false),
                                                  key(input::vk::lControl, true),
                                                  key(input::vk::lShift, true),
                                                  key('V', true),
                                                  key('V', false),
                                                  key(input::vk::lShift, false),
                                                  key(input::vk::lControl, false)};
  win32Error error = 0;
  EXPECT_EQ(input::sendKeyboardInput(keys, &error), keys.size());
  ASSERT_TRUE(desktop->sync(std::chrono::milliseconds(5000)));
  // The paste has to reach the terminal before the line ends; the terminal tells no one that it
  // read the clipboard, so it is given a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<input::KeyboardInput> enter = {key(input::vk::returnKey, true), key(input::vk::returnKey, false)};
  EXPECT_EQ(input::sendKeyboardInput(enter, &error), enter.size());
  // A character key is not a key code: refused, and said so.
  const input::KeyboardInput character{0, 'x', input::keyeventfUnicode, 0, 0};
  EXPECT_EQ(input::sendKeyboardInput(std::span(&character, 1), &error), 0u);
  EXPECT_EQ(error, win32::invalidParameter);
  input::setDesktopKeyboardInjector(nullptr);

  EXPECT_EQ(readWhenWritten(typed), "Hi pasted 42");
}

}  // namespace
}  // namespace murmurquill::platform::wayland
