// Dictation into a native Wayland application: in a private Wayland session (a headless wlroots
// compositor with XWayland) another process's toolkit window, a native Wayland one, holds the
// focused entry. The desktop session's choice point composes the routes as the program does at
// start: the recording shortcut comes from the desktop's shortcuts service (its stand-in on the
// session's bus), the foreground window and its process from the compositor's window list and
// the accessibility bus, the paste chord goes out through the compositor's virtual keyboard and
// the clipboard through the compositor's clipboard control. Push-to-talk dictates a phrase from a
// scripted microphone; the entry shows it, the read-back over the accessibility bus confirms it,
// and the user's copy is what a native application pastes afterwards. On a desktop without the
// shortcuts service the same dictation goes through the compositor's own key binding: the lines
// the program prints, in the compositor's configuration, run the program on the key's press and
// release, and that start hands the event to the running instance.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "App/Composition/NativeApplication.h"
#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "App/NativeShell/Activation/CompositorHotkeyActivation.h"
#include "App/NativeShell/Activation/NativeInstanceGuard.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/process/ChildProcess.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/input/DesktopWindowSource.h"
#include "platform/input/Input.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/DesktopAccessibilitySwitch.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "platform/wayland/DataControlSelection.h"
#include "platform/wayland/DesktopSession.h"
#include "platform/wayland/WaylandDesktop.h"
#include "standins/shortcuts_portal/ShortcutsPortalStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::DesktopFieldsApplication;
using platform::testing::ScopedDesktopSession;
using platform::testing::shellQuoted;

// The choice point decides once per process, and the bus library keeps one connection per
// process: the suite shares one session.
class WaylandDesktopDictation : public testing::SignedInApplicationTest {
 protected:
  static void SetUpTestSuite() {
    session_ = new ScopedDesktopSession(ScopedDesktopSession::WindowManager::wayland);
    if (!session_->started()) return;
    // The desktop's shortcuts service answers before the program looks for it.
    portal_ = new standins::ShortcutsPortalStandin();
    choiceLines_ = new std::vector<std::string>();
    platform::wayland::chooseDesktopSession([](const std::string& line) { choiceLines_->push_back(line); });
    bus_ = new std::shared_ptr<platform::uia::AtspiBus>(platform::uia::AtspiBus::connect(10s));
    // As the program's start does: the applications the tests start plainly publish their fields.
    accessibilitySwitch_ = platform::uia::DesktopAccessibilitySwitch::turnOn(10s, nullptr).release();
  }
  static void TearDownTestSuite() {
    delete accessibilitySwitch_;
    accessibilitySwitch_ = nullptr;
    delete bus_;
    bus_ = nullptr;
    delete portal_;
    portal_ = nullptr;
    delete choiceLines_;
    choiceLines_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->started()) << "scripts/desktop could not start a Wayland session";
    ASSERT_TRUE(portal_->started()) << "the shortcuts service's stand-in owns its name";
    ASSERT_TRUE(bus_ && *bus_) << "the session's accessibility bus does not answer";
    previousSink_ = recordingDiagnosticSink.exchange(diagnostics_);
  }
  void TearDown() override { recordingDiagnosticSink.store(previousSink_); }

  static bool choiceSaid(const std::string& line) {
    return std::find(choiceLines_->begin(), choiceLines_->end(), line) != choiceLines_->end();
  }

  struct Outcome {
    bool recorded = false;
    std::string confirmation;
    std::string rowOutcome;
    std::optional<std::string> pastedAfter;  // what a native application pastes once it is over
    platform::input::WindowHandle target = 0;
    std::optional<std::uint32_t> targetProcess;
    bool cancelled = false;  // the dictation was cancelled while it recorded
  };

  // Dictates `phrase` into the fields application's focused field, the user's copy `usersCopy` on
  // the clipboard beforehand, push-to-talk through the desktop's shortcut.
  // `knownProcess`: whether the window's process can be told (an application on the
  // accessibility bus); the foreground is awaited until it can. `native`: the window is a native
  // Wayland one, not one of XWayland's.
  Outcome dictateInto(DesktopFieldsApplication& fields, const std::string& title, const std::string& phrase,
                      const std::string& usersCopy, bool knownProcess = true, bool native = true) {
    Outcome outcome;
    diagnostics_ = std::make_shared<testing::CollectedDiagnosticLines>();
    recordingDiagnosticSink.store(diagnostics_);
    // The compositor put the new window in front: the foreground, with its process from the bus.
    const auto display = platform::input::activeX11Display();
    EXPECT_TRUE(display) << "XWayland's display is the window backend";
    if (!display) return outcome;
    pumpUntil([&] {
      const auto window = platform::input::foregroundWindow();
      if (platform::input::isDesktopSourceWindow(window) != native || display->title(window) != title) return false;
      outcome.target = window;
      const auto owner = platform::input::windowThreadProcessId(window);
      outcome.targetProcess = owner ? std::optional<std::uint32_t>(owner->processId) : std::nullopt;
      return !knownProcess || outcome.targetProcess == static_cast<std::uint32_t>(fields.pid());
    });
    auto keyboard = platform::input::X11Keyboard::connect();
    std::string why;
    auto selection = platform::wayland::connectDataControlSelection(5s, &why);
    EXPECT_TRUE(keyboard && selection) << why;
    if (!keyboard || !selection) return outcome;
    platform::input::ScopedX11Keyboard realKeyboard(keyboard);
    platform::clipboard::ScopedX11Clipboard realClipboard(selection);
    platform::uia::ScopedAtspiBus realFields(*bus_);
    // The user copied something in a native application before dictating.
    const auto file = temp / "users-copy.txt";
    std::ofstream(file, std::ios::binary) << usersCopy;
    EXPECT_TRUE(ScopedDesktopSession::run("wl-copy < " + shellQuoted(file.string())));
    EXPECT_TRUE(pumpUntil([&] { return realClipboard.imports() >= 1; })) << "the user's copy is on the clipboard";

    const auto spoken = speak(phrase);
    EXPECT_TRUE(spoken) << "espeak-ng speaks the phrase";
    if (!spoken) return outcome;
    testing::RecognisingSpeechToText stt(temp / "stt", testing::dictationPhrases);
    platform::winmsg::ScopedNetworkProfiles network{testing::wiredNetworkProfiles(),
                                                    testing::wiredNetworkInterface(true)};
    auto audio = std::make_shared<platform::audio::AudioSystem>();
    platform::audio::ScopedAudioSystem audioOverride{audio};
    testing::addSpeakingMicrophone(*audio, u"{spoken}", *spoken);

    auto app = startSignedIn("user_a");
    EXPECT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
    EXPECT_TRUE(waitForDictationReady(*app));
    // The program bound its recording shortcut with the desktop, in a session of its own (an
    // earlier test's program closed its own).
    std::optional<std::string> bound;
    EXPECT_TRUE(pumpUntil([&] {
      bound = portal_->waitForBoundSession(0ms);
      return bound.has_value() && !usedSessions_.contains(*bound);
    })) << "the recording shortcut is bound with the desktop";
    if (!bound || usedSessions_.contains(*bound)) return outcome;
    usedSessions_.insert(*bound);

    struct CancelObserver final : IDictationStateObserver {
      std::atomic<bool> cancelled{false};
      void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
        if (snapshot.phase == ControllerPhase::cancelled) cancelled = true;
      }
    };
    auto phases = std::make_shared<CancelObserver>();
    auto connection = app->dictationController()->addObserver(std::weak_ptr<IDictationStateObserver>(phases));
    auto played = 0ms;
    eachPump = [&] {
      audio->advance(10ms);
      played += 10ms;
    };
    portal_->activate(*bound, "recording", 1);
    outcome.recorded =
        pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; });
    if (outcome.recorded && whileRecording_) whileRecording_(*bound);
    pumpUntil([&] { return played >= 2600ms || phases->cancelled.load(); });
    eachPump = nullptr;
    portal_->deactivate(*bound, "recording", 2);
    outcome.cancelled = phases->cancelled.load();
    if (outcome.recorded && !outcome.cancelled) {
      pumpUntil(
          [&] {
            return diagnostics_->contains("stage=dictation_confirmation") ||
                   diagnostics_->contains("stage=dictation_fallback");
          },
          60s);
      for (const auto& line : diagnostics_->lines()) {
        if (line.find("stage=dictation_confirmation") != std::string::npos) outcome.confirmation = line;
      }
      pumpUntil([&] {
        if (outcome.cancelled) return true;
        for (const auto& entry : app->historyStore()->entries()) {
          const auto it = entry.metadata.find("delivery_outcome");
          if (it == entry.metadata.end() || it->second == "interrupted") continue;
          outcome.rowOutcome = it->second;
          return true;
        }
        return false;
      });
    }
    // Read off this thread, which keeps pumping: a text offered for rendering on request is
    // rendered through this thread's clipboard.
    std::future<std::optional<std::string>> reading;
    pumpUntil([&] {
      if (!reading.valid()) {
        reading = std::async(std::launch::async,
                             [] { return ScopedDesktopSession::run("timeout 5 wl-paste -n 2>/dev/null"); });
      }
      if (reading.wait_for(0s) != std::future_status::ready) return false;
      outcome.pastedAfter = reading.get();
      return outcome.pastedAfter == usersCopy;
    });
    if (reading.valid()) reading.wait();
    app->shutdown();
    return outcome;
  }

  static ScopedDesktopSession* session_;
  static standins::ShortcutsPortalStandin* portal_;
  static std::vector<std::string>* choiceLines_;
  static std::shared_ptr<platform::uia::AtspiBus>* bus_;
  static platform::uia::DesktopAccessibilitySwitch* accessibilitySwitch_;
  static std::set<std::string> usedSessions_;  // the desktop's sessions earlier programs made
  // What the user does while the recording runs, given the recording shortcut's session.
  std::function<void(const std::string&)> whileRecording_;
  std::shared_ptr<testing::CollectedDiagnosticLines> diagnostics_ =
      std::make_shared<testing::CollectedDiagnosticLines>();
  std::shared_ptr<IRecordingDiagnosticSink> previousSink_;
};

ScopedDesktopSession* WaylandDesktopDictation::session_ = nullptr;
standins::ShortcutsPortalStandin* WaylandDesktopDictation::portal_ = nullptr;
std::vector<std::string>* WaylandDesktopDictation::choiceLines_ = nullptr;
std::shared_ptr<platform::uia::AtspiBus>* WaylandDesktopDictation::bus_ = nullptr;
platform::uia::DesktopAccessibilitySwitch* WaylandDesktopDictation::accessibilitySwitch_ = nullptr;
std::set<std::string> WaylandDesktopDictation::usedSessions_;

TEST_F(WaylandDesktopDictation, PushToTalkThroughTheDesktopsShortcutDictatesIntoANativeGtkEntry) {
  EXPECT_TRUE(
      choiceSaid("stage=desktop_session session=wayland hotkey=portal keys=virtual_keyboard "
                 "foreground=foreign_toplevel own_windows=xwayland"))
      << "the choice point took every route of this desktop";
  EXPECT_TRUE(choiceSaid("stage=desktop_clipboard route=data_control"));
  EXPECT_TRUE(choiceSaid("stage=desktop_primary_selection route=data_control"))
      << "the primary selection lent to a terminal's paste is the compositor's too";
  ::setenv("GDK_BACKEND", "wayland", 1);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ::unsetenv("GDK_BACKEND");
  ASSERT_TRUE(fields.started());
  ASSERT_TRUE(fields.wayland()) << "the GTK window is a native Wayland window";
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  const auto outcome = dictateInto(fields, "Desktop fields", "open the window", "the user's own words");
  EXPECT_NE(outcome.target, 0u) << "the native window is the foreground";
  EXPECT_EQ(outcome.targetProcess, std::optional<std::uint32_t>(static_cast<std::uint32_t>(fields.pid())))
      << "its process, from the accessibility bus";
  ASSERT_TRUE(outcome.recorded) << "the desktop's shortcut starts a recording\n" << diagnostics_->text();
  EXPECT_TRUE(fields.waitFor("changed entry Note: open the window", 30s).has_value()) << "the entry shows it";
  EXPECT_NE(outcome.confirmation.find("result=verified"), std::string::npos)
      << "confirmed by reading the entry back: " << outcome.confirmation << "\n"
      << diagnostics_->text();
  EXPECT_FALSE(diagnostics_->contains("stage=dictation_fallback"));
  EXPECT_EQ(outcome.rowOutcome, "delivered");
  EXPECT_EQ(outcome.pastedAfter, std::optional<std::string>("the user's own words"));
}

// Escape while recording, with a native window in front: the desktop's shortcuts service holds it
// for the dictation (a session of its own, made when the recording began) and its press cancels;
// the entry gets nothing.
TEST_F(WaylandDesktopDictation, EscapeThroughTheDesktopsShortcutCancelsAndTheEntryGetsNothing) {
  ::setenv("GDK_BACKEND", "wayland", 1);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ::unsetenv("GDK_BACKEND");
  ASSERT_TRUE(fields.started() && fields.wayland());
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  std::optional<std::string> cancelSession;
  std::vector<standins::ShortcutsPortalStandin::BoundShortcut> held;
  whileRecording_ = [&](const std::string&) {
    pumpUntil([&] {
      cancelSession = portal_->waitForBoundSession(0ms);
      return cancelSession && !usedSessions_.contains(*cancelSession);
    });
    if (!cancelSession || usedSessions_.contains(*cancelSession)) return;
    usedSessions_.insert(*cancelSession);
    held = portal_->boundShortcuts();
    portal_->activate(*cancelSession, "cancel", 3);
    portal_->deactivate(*cancelSession, "cancel", 4);
  };
  const auto outcome = dictateInto(fields, "Desktop fields", "open the window", "the user's own words");
  whileRecording_ = nullptr;
  ASSERT_TRUE(outcome.recorded) << "the desktop's shortcut starts a recording\n" << diagnostics_->text();
  ASSERT_EQ(held.size(), 1u) << "Escape is held through the desktop while recording";
  EXPECT_EQ(held[0].id, "cancel");
  EXPECT_EQ(held[0].preferredTrigger, "Escape");
  EXPECT_TRUE(outcome.cancelled) << "Escape cancels the dictation\n" << diagnostics_->text();
  EXPECT_TRUE(portal_->waitForClosed(*cancelSession, 10s)) << "the hold ends with the recording";
  ASSERT_TRUE(fields.command("focus entry"));  // a round trip: every change before it was printed
  for (const auto& line : fields.lines()) {
    if (line.starts_with("changed entry")) {
      EXPECT_EQ(line, "changed entry Note: ") << "only the test's own text";
    }
  }
  EXPECT_EQ(outcome.pastedAfter, std::optional<std::string>("the user's own words"));
}

// Another toolkit: Qt 5 on its Wayland platform plugin. Its Alt+letter menu must stay shut: the
// recording shortcut never reached it as keys.
TEST_F(WaylandDesktopDictation, PushToTalkDictatesIntoANativeQtEntry) {
  ::setenv("QT_QPA_PLATFORM", "wayland", 1);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_QT_SCRIPT);
  ::unsetenv("QT_QPA_PLATFORM");
  ASSERT_TRUE(fields.started()) << "the Qt window starts on Wayland (python3-pyqt5, qtwayland5)";
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  const auto outcome = dictateInto(fields, "Desktop fields (Qt)", "open the window", "the user's own words");
  ASSERT_NE(outcome.target, 0u) << "the native Qt window is the foreground";
  EXPECT_EQ(outcome.targetProcess, std::optional<std::uint32_t>(static_cast<std::uint32_t>(fields.pid())));
  ASSERT_TRUE(outcome.recorded) << "the desktop's shortcut starts a recording\n" << diagnostics_->text();
  EXPECT_TRUE(fields.waitFor("changed entry Note: open the window", 30s).has_value()) << "the entry shows it";
  EXPECT_NE(outcome.confirmation.find("result=verified"), std::string::npos)
      << "confirmed by reading the entry back: " << outcome.confirmation << "\n"
      << diagnostics_->text();
  EXPECT_EQ(outcome.rowOutcome, "delivered");
  EXPECT_EQ(outcome.pastedAfter, std::optional<std::string>("the user's own words"));
  for (const auto& line : fields.lines()) EXPECT_EQ(line.find("menu active"), std::string::npos) << line;
}

// Chromium as a native Wayland window (its --ozone-platform=wayland, otherwise started plainly,
// with no accessibility flag or variable): it joins the bus because the desktop's accessibility
// is on while the program runs, and the page's text area is dictated into and read back there.
TEST_F(WaylandDesktopDictation, PushToTalkDictatesIntoANativeWaylandChromiumPage) {
  ::setenv("DESKTOP_BROWSER_PLATFORM", "wayland", 1);
  DesktopFieldsApplication page(MQ_DESKTOP_BROWSER_SCRIPT);
  ::unsetenv("DESKTOP_BROWSER_PLATFORM");
  for (const auto& line : page.lines()) {
    if (line.starts_with("unavailable ")) GTEST_SKIP() << "no browser on this machine: " << line.substr(12);
  }
  ASSERT_TRUE(page.started() && page.wayland()) << "chromium shows its page as a native Wayland window";
  ASSERT_TRUE(page.command("set textarea Note: "));
  ASSERT_TRUE(page.command("focus textarea"));
  const auto outcome = dictateInto(page, "Desktop browser " + std::to_string(page.pid()), "open the window",
                                   "the user's own words", false);
  ASSERT_NE(outcome.target, 0u) << "the native browser window is the foreground";
  ASSERT_TRUE(outcome.recorded) << "the desktop's shortcut starts a recording\n" << diagnostics_->text();
  EXPECT_TRUE(page.waitFor("changed textarea Note: open the window", 30s).has_value())
      << "the text area shows it: " << diagnostics_->text();
  EXPECT_NE(outcome.confirmation.find("result=verified"), std::string::npos)
      << "confirmed by reading the text area back: " << outcome.confirmation << "\n"
      << diagnostics_->text();
  EXPECT_EQ(outcome.rowOutcome, "delivered");
  EXPECT_EQ(outcome.pastedAfter, std::optional<std::string>("the user's own words"));
}

// A native Wayland terminal, which publishes nothing on the accessibility bus and whose process
// the compositor does not tell: its window is the foreground, but no field of it can be known, so
// the transcript is not typed blind into it. The user is told and the transcript kept for a paste
// of their own; nothing reaches the program in the terminal, which is never interrupted (no
// Ctrl+C), and the user's copy is what the clipboard holds.
TEST_F(WaylandDesktopDictation, InFootTheUserIsToldNothingIsTypedBlindAndItsJobIsNeverInterrupted) {
  ::setenv("DESKTOP_TERMINAL_PROGRAM", "foot", 1);
  DesktopFieldsApplication terminal(MQ_DESKTOP_TERMINAL_SCRIPT);
  ::unsetenv("DESKTOP_TERMINAL_PROGRAM");
  ASSERT_TRUE(terminal.started()) << "foot starts with the reader in it";
  const auto outcome = dictateInto(terminal, "Desktop terminal " + std::to_string(terminal.pid()), "open the window",
                                   "the user's own words", false);
  ASSERT_NE(outcome.target, 0u) << "the terminal's window is the foreground";
  ASSERT_TRUE(outcome.recorded) << "the desktop's shortcut starts a recording\n" << diagnostics_->text();
  EXPECT_TRUE(diagnostics_->contains("reason=manual_field_selection_required")) << diagnostics_->text();
  EXPECT_TRUE(diagnostics_->contains("retained_text=1")) << "the transcript is kept for the user's paste";
  EXPECT_FALSE(diagnostics_->contains("stage=dictation_confirmation")) << "no delivery is claimed";
  EXPECT_FALSE(diagnostics_->contains("stage=dictation_target_unreachable"))
      << "foot started after accessibility was on: a restart is not its way in";
  terminal.readAvailable();
  for (const auto& line : terminal.lines()) {
    EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("changed terminal")) << "nothing was typed into the terminal: " << line;
  }
  EXPECT_EQ(outcome.pastedAfter, std::optional<std::string>("the user's own words"));
}

// A native Qt editor the user started before the program turned the desktop's accessibility on
// read the setting as it started and stays off the bus, so no field of it, nor its process, can be
// known: nothing is typed blind into it, the transcript is kept, and the user is told to restart
// it (the program its window's application id names started before the switch and publishes
// nothing).
TEST_F(WaylandDesktopDictation, AQtEditorStartedBeforeAccessibilityWasOnIsToldToRestart) {
  // The desktop as it was before the program ran: accessibility off.
  delete accessibilitySwitch_;
  accessibilitySwitch_ = nullptr;
  ::setenv("QT_QPA_PLATFORM", "wayland", 1);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_QT_SCRIPT);
  ::unsetenv("QT_QPA_PLATFORM");
  accessibilitySwitch_ = platform::uia::DesktopAccessibilitySwitch::turnOn(10s, nullptr).release();
  ASSERT_TRUE(accessibilitySwitch_) << "the desktop's accessibility is turned on as the program's start does";
  ASSERT_TRUE(fields.started()) << "the Qt window starts on Wayland (python3-pyqt5, qtwayland5)";
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  const auto outcome = dictateInto(fields, "Desktop fields (Qt)", "open the window", "the user's own words", false);
  ASSERT_NE(outcome.target, 0u) << "the native Qt window is the foreground";
  ASSERT_TRUE(outcome.recorded) << "the desktop's shortcut starts a recording\n" << diagnostics_->text();
  EXPECT_TRUE(diagnostics_->contains("reason=manual_field_selection_required")) << diagnostics_->text();
  EXPECT_TRUE(diagnostics_->contains("reach=not_on_accessibility_bus remedy=restart_application"))
      << diagnostics_->text();
  EXPECT_TRUE(diagnostics_->contains("retained_text=1")) << "the transcript is kept for the user's paste";
  EXPECT_FALSE(diagnostics_->contains("stage=dictation_confirmation")) << "no delivery is claimed";
  ASSERT_TRUE(fields.command("focus entry"));  // a round trip: every change before it was printed
  for (const auto& line : fields.lines()) EXPECT_FALSE(line.starts_with("changed entry Note: open")) << line;
  EXPECT_EQ(outcome.pastedAfter, std::optional<std::string>("the user's own words"));
}

// The desktop session is chosen once per process, and this desktop must have no shortcuts
// service: so the dictation through the compositor's binding runs in a child process of its own
// (the test below), on a Wayland session of its own.
class WaylandCompositorBindingChild : public testing::SignedInApplicationTest {};

TEST_F(WaylandCompositorBindingChild, DISABLED_Run) {
  if (!platform::environmentVariable("MQ_WAYLAND_COMPOSITOR_BINDING_CHILD")) GTEST_SKIP() << "runs as a child only";
  ScopedDesktopSession session(ScopedDesktopSession::WindowManager::wayland);
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a Wayland session";
  std::vector<std::string> choiceLines;
  const auto& choice =
      platform::wayland::chooseDesktopSession([&](const std::string& line) { choiceLines.push_back(line); });
  std::string said;
  for (const auto& line : choiceLines) said += line + "\n";
  ASSERT_EQ(choice.hotkey, platform::wayland::HotkeyRoute::compositorBinding) << said;
  ASSERT_EQ(choice.keys, platform::wayland::KeysRoute::virtualKeyboard) << said;
  auto bus = platform::uia::AtspiBus::connect(10s);
  ASSERT_TRUE(bus) << "the session's accessibility bus does not answer";

  // The user asks the program for its bindings, as the settings tell them, and pastes them into
  // the compositor's configuration, which the compositor then reads again.
  const auto profile = temp / "instance";
  std::filesystem::create_directories(profile);
  const auto printed = ScopedDesktopSession::run(shellQuoted(MQ_PROGRAM_PATH) + " --print-compositor-bindings " +
                                                 "--instance-profile " + shellQuoted(profile.string()));
  ASSERT_TRUE(printed && printed->find("bindsym --release") != std::string::npos) << printed.value_or("");
  std::ofstream(session.folder() / "sway.d" / "murmurquill") << *printed;
  const auto reloaded = ScopedDesktopSession::run("swaymsg reload");
  ASSERT_TRUE(reloaded && reloaded->find("\"success\": true") != std::string::npos) << reloaded.value_or("");

  // The running instance's activation channel, whose hotkey events go where the shell sends them.
  NativeInstanceGuard guard(profile, u"", "production", true);
  ASSERT_EQ(guard.status(), NativeInstanceStatus::Owner);
  struct Shell final : INativeInstanceObserver {
    std::atomic<int> others{0};
    void onNativeInstanceActivation(const std::u16string& text) override {
      if (!takeCompositorHotkeyActivation(text)) ++others;
    }
    NativeExitOutcome onNativeInstanceExitRequested() override { return NativeExitOutcome::refused; }
  };
  auto shell = std::make_shared<Shell>();
  auto shellConnection = guard.addObserver(std::weak_ptr<INativeInstanceObserver>(shell));

  ::setenv("GDK_BACKEND", "wayland", 1);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ::unsetenv("GDK_BACKEND");
  ASSERT_TRUE(fields.started() && fields.wayland()) << "the GTK window is a native Wayland window";
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  const auto display = platform::input::activeX11Display();
  ASSERT_TRUE(display) << "XWayland's display is the window backend";
  ASSERT_TRUE(pumpUntil([&] {
    const auto window = platform::input::foregroundWindow();
    if (!platform::input::isDesktopSourceWindow(window) || display->title(window) != "Desktop fields") return false;
    const auto owner = platform::input::windowThreadProcessId(window);
    return owner && owner->processId == static_cast<std::uint32_t>(fields.pid());
  })) << "the native window is the foreground, with its process";

  auto diagnostics = std::make_shared<testing::CollectedDiagnosticLines>();
  const auto previousSink = recordingDiagnosticSink.exchange(diagnostics);
  struct RestoreSink {
    std::shared_ptr<IRecordingDiagnosticSink> previous;
    ~RestoreSink() { recordingDiagnosticSink.store(previous); }
  } restoreSink{previousSink};
  auto keyboard = platform::input::X11Keyboard::connect();
  std::string why;
  auto selection = platform::wayland::connectDataControlSelection(5s, &why);
  ASSERT_TRUE(keyboard && selection) << why;
  platform::input::ScopedX11Keyboard realKeyboard(keyboard);
  platform::clipboard::ScopedX11Clipboard realClipboard(selection);
  platform::uia::ScopedAtspiBus realFields(bus);
  const auto file = temp / "users-copy.txt";
  std::ofstream(file, std::ios::binary) << "the user's own words";
  ASSERT_TRUE(ScopedDesktopSession::run("wl-copy < " + shellQuoted(file.string())));
  ASSERT_TRUE(pumpUntil([&] { return realClipboard.imports() >= 1; })) << "the user's copy is on the clipboard";

  const auto spoken = speak("open the window");
  ASSERT_TRUE(spoken) << "espeak-ng speaks the phrase";
  testing::RecognisingSpeechToText stt(temp / "stt", testing::dictationPhrases);
  platform::winmsg::ScopedNetworkProfiles network{testing::wiredNetworkProfiles(),
                                                  testing::wiredNetworkInterface(true)};
  auto audio = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem audioOverride{audio};
  testing::addSpeakingMicrophone(*audio, u"{spoken}", *spoken);
  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(waitForDictationReady(*app));
  EXPECT_TRUE(diagnostics->contains("stage=desktop_shortcut route=compositor_binding bound=0"));
  EXPECT_TRUE(diagnostics->contains("stage=desktop_shortcut_notice kind=add_compositor_binding"));

  // The user's keyboard: a device of its own on the compositor, which holds the key down.
  auto users = platform::wayland::WaylandDesktop::connect(5s, &why);
  ASSERT_TRUE(users) << why;
  const auto hold = [&](bool down) {
    const platform::input::KeyboardInput key{static_cast<std::uint16_t>(platform::input::vk::rMenu), 0,
                                             down ? 0u : platform::input::keyeventfKeyUp, 0, 0};
    platform::win32Error error = 0;
    EXPECT_EQ(users->sendKeys(std::span(&key, 1), &error), 1u) << error;
    EXPECT_TRUE(users->sync(5s));
  };
  auto played = 0ms;
  eachPump = [&] {
    audio->advance(10ms);
    played += 10ms;
  };
  hold(true);
  // The compositor starts the program for the press; that start finds this instance.
  const bool recorded =
      pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; });
  EXPECT_TRUE(recorded) << "the compositor's binding starts a recording\n" << diagnostics->text();
  pumpUntil([&] { return !recorded || played >= 2600ms; });
  eachPump = nullptr;
  hold(false);
  ASSERT_TRUE(recorded);
  pumpUntil(
      [&] {
        return diagnostics->contains("stage=dictation_confirmation") ||
               diagnostics->contains("stage=dictation_fallback");
      },
      60s);
  std::string confirmation;
  for (const auto& line : diagnostics->lines()) {
    if (line.find("stage=dictation_confirmation") != std::string::npos) confirmation = line;
  }
  EXPECT_TRUE(fields.waitFor("changed entry Note: open the window", 30s).has_value()) << "the entry shows it";
  EXPECT_NE(confirmation.find("result=verified"), std::string::npos)
      << "confirmed by reading the entry back: " << confirmation << "\n"
      << diagnostics->text();
  EXPECT_FALSE(diagnostics->contains("stage=dictation_fallback"));
  EXPECT_TRUE(diagnostics->contains("stage=native_instance_activation kind=hotkey pressed=1 delivered=1"));
  EXPECT_TRUE(diagnostics->contains("stage=native_instance_activation kind=hotkey pressed=0 delivered=1"));
  EXPECT_EQ(shell->others.load(), 0) << "each start of the binding handed over its hotkey event only";
  std::string rowOutcome;
  pumpUntil([&] {
    for (const auto& entry : app->historyStore()->entries()) {
      const auto it = entry.metadata.find("delivery_outcome");
      if (it == entry.metadata.end() || it->second == "interrupted") continue;
      rowOutcome = it->second;
      return true;
    }
    return false;
  });
  EXPECT_EQ(rowOutcome, "delivered");
  std::future<std::optional<std::string>> reading;
  std::optional<std::string> pastedAfter;
  pumpUntil([&] {
    if (!reading.valid()) {
      reading =
          std::async(std::launch::async, [] { return ScopedDesktopSession::run("timeout 5 wl-paste -n 2>/dev/null"); });
    }
    if (reading.wait_for(0s) != std::future_status::ready) return false;
    pastedAfter = reading.get();
    return pastedAfter == "the user's own words";
  });
  if (reading.valid()) reading.wait();
  EXPECT_EQ(pastedAfter, std::optional<std::string>("the user's own words")) << "the user's copy is back";
  app->shutdown();
}

TEST(WaylandCompositorBindingDictation, PushToTalkThroughTheCompositorsBindingDictatesIntoANativeGtkEntry) {
  auto child = platform::process::ChildProcess::start(
      {platform::process::currentExecutablePath(),
       {"--gtest_filter=WaylandCompositorBindingChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
       {{"MQ_WAYLAND_COMPOSITOR_BINDING_CHILD", "1"}},
       {},
       true});
  ASSERT_NE(child, nullptr);
  const auto code = child->waitFor(std::chrono::minutes(4));
  if (!code) child->kill();
  EXPECT_EQ(code, std::optional<int>(0)) << "the child's own output above says what failed";
}

// A terminal under XWayland whose paste keys insert the primary selection (xterm): the transcript
// is lent to the session's primary selection through the compositor, which hands it to XWayland
// for the X window in front, pasted with Shift+Insert; afterwards the user's own selection, made
// in a native application, is back, and so is the user's copy.
TEST_F(WaylandDesktopDictation, APrimaryPastingXWaylandTerminalGetsTheTranscriptAndTheUsersSelectionComesBack) {
  ::setenv("DESKTOP_TERMINAL_PROGRAM", "xterm", 1);
  DesktopFieldsApplication terminal(MQ_DESKTOP_TERMINAL_SCRIPT);
  ::unsetenv("DESKTOP_TERMINAL_PROGRAM");
  ASSERT_TRUE(terminal.started()) << "xterm starts with the reader in it";
  ASSERT_TRUE(ScopedDesktopSession::run("printf %s \"the user's selected words\" | wl-copy --primary"));
  const auto outcome = dictateInto(terminal, "Desktop terminal " + std::to_string(terminal.pid()), "open the window",
                                   "the user's own words", false, false);
  ASSERT_NE(outcome.target, 0u) << "the terminal's X window is the foreground";
  ASSERT_TRUE(outcome.recorded) << "the desktop's shortcut starts a recording\n" << diagnostics_->text();
  EXPECT_TRUE(terminal.waitFor("changed terminal open the window", 30s).has_value())
      << "the program in the terminal got the transcript: " << diagnostics_->text();
  for (const auto& line : terminal.lines()) EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
  EXPECT_TRUE(diagnostics_->contains("method=paste sent=4 expected=4")) << "Shift+Insert\n" << diagnostics_->text();
  EXPECT_TRUE(diagnostics_->contains("primary_requested=1")) << diagnostics_->text();
  EXPECT_EQ(outcome.pastedAfter, std::optional<std::string>("the user's own words"));
  EXPECT_EQ(ScopedDesktopSession::run("timeout 5 wl-paste --primary -n 2>/dev/null"),
            std::optional<std::string>("the user's selected words"));
}

}  // namespace
}  // namespace murmurquill
