// Dictation into another application's real fields: in a private desktop session a toolkit
// window of another process holds an entry, a text view and a password entry; the display's
// windows, keyboard and clipboard are the X server's and the focused field is read through the
// accessibility bus. The user's hotkey (another X client's key) dictates a phrase from a scripted
// microphone; the transcript's paste lands in the field, the insertion is confirmed by reading
// the field back over the bus, and a password entry is refused and left untouched. Over a
// selection the dictation is a voice edit: a spoken command changes exactly the selected words.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "App/Composition/NativeApplication.h"
#include "App/Composition/PairRecordsTestSupport.h"
#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/core/Clock.h"
#include "platform/input/X11InputTestSupport.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/DesktopAccessibilitySwitch.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::DesktopFieldsApplication;
using platform::testing::ScopedDesktopSession;
using platform::testing::shellQuoted;

// The bus library keeps one connection per process, so the suite shares one session and bus.
class AtspiDesktopDictation : public testing::SignedInApplicationTest {
 protected:
  static void SetUpTestSuite() {
    // With a window manager, as a user's desktop has: a click on another program's window gives
    // it the focus and makes it the active window.
    session_ = new ScopedDesktopSession(ScopedDesktopSession::WindowManager::openbox);
    if (session_->started()) bus_ = new std::shared_ptr<platform::uia::AtspiBus>(platform::uia::AtspiBus::connect(10s));
    // As the program's start does: the applications the tests start plainly publish their fields.
    if (session_->started()) switch_ = platform::uia::DesktopAccessibilitySwitch::turnOn(10s, nullptr).release();
    // Many users' desktops run a clipboard manager, which reads every new clipboard content and
    // takes the clipboard over when its owner leaves: with MQ_DESKTOP_CLIPBOARD_MANAGER=1 every
    // test here runs with one beside it (ctest runs the deliveries into GTK, Qt and terminals so).
    if (session_->started() && besideAClipboardManager())
      manager_ = new DesktopFieldsApplication(clipboardManagerScript());
    // Each dictation's end is the program's: the user's copy goes to the build's holder, as it
    // goes to the one installed beside the program.
    platform::clipboard::setClipboardHolderProgram(MQ_CLIPBOARD_HOLDER);
  }
  static void TearDownTestSuite() {
    platform::clipboard::setClipboardHolderProgram({});
    delete switch_;
    switch_ = nullptr;
    delete manager_;
    manager_ = nullptr;
    delete bus_;
    bus_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(bus_ && *bus_) << "the session's accessibility bus does not answer";
    if (besideAClipboardManager()) {
      // Not reaped yet, so still there for this test (a manager that ended is reaped here).
      ASSERT_TRUE(manager_ && manager_->started() && ::waitpid(manager_->pid(), nullptr, WNOHANG) == 0)
          << "the clipboard manager runs beside the test: "
          << (manager_ && !manager_->lines().empty() ? manager_->lines().back() : std::string());
    }
    previousSink_ = recordingDiagnosticSink.exchange(diagnostics_);
  }
  void TearDown() override { recordingDiagnosticSink.store(previousSink_); }

  struct Outcome {
    bool recorded = false;
    std::string confirmation;                        // the dictation's (or the edit's) confirming line; empty when none
    std::string completion;                          // the edit's closing line; empty for a dictation
    std::vector<standins::SttStreamRecord> streams;  // as the speech-to-text stand-in saw them
    std::optional<std::string> clipboardAfter;       // what another client pastes once it is over
    // Where the clipboard went as the program ended (its exit's hand-over).
    platform::clipboard::ClipboardKept kept = platform::clipboard::ClipboardKept::nothing;
    std::string rowOutcome;                          // the dictation's history row: what the delivery found
    std::string rowStatus;
  };

  // Dictates `phrase` with `field` of the fields application focused, the user's hotkey held on
  // the display while the scripted microphone plays it.
  Outcome dictateInto(DesktopFieldsApplication& fields, const std::string& phrase,
                      std::string_view grammar = testing::dictationPhrases, const std::string& usersCopy = {}) {
    Outcome outcome;
    diagnostics_ = std::make_shared<testing::CollectedDiagnosticLines>();
    recordingDiagnosticSink.store(diagnostics_);
    auto display = platform::input::X11Display::connect();
    auto keyboard = platform::input::X11Keyboard::connect();
    auto usersKeyboard = platform::input::X11Keyboard::connect();  // another client: its keys are the user's
    auto selection = platform::clipboard::X11Selection::connect();
    EXPECT_TRUE(display && keyboard && usersKeyboard && selection);
    if (!display || !keyboard || !usersKeyboard || !selection) return outcome;
    platform::input::ScopedX11Display realWindows(display);
    platform::input::ScopedX11Keyboard realKeyboard(keyboard);
    platform::clipboard::ScopedX11Clipboard realClipboard(selection);
    platform::uia::ScopedAtspiBus realFields(*bus_);
    if (!usersCopy.empty()) {
      // The user copied something before dictating; the bridge takes it onto the clipboard.
      const auto file = temp / "users-copy.txt";
      std::ofstream(file, std::ios::binary) << usersCopy;
      EXPECT_TRUE(ScopedDesktopSession::run("xclip -selection clipboard -t UTF8_STRING -i " +
                                            shellQuoted(file.string()) + " >/dev/null 2>&1"));
      EXPECT_TRUE(pumpUntil([&] { return realClipboard.imports() >= 1; })) << "the user's copy is on the clipboard";
    }
    display->activate(fields.window());

    const auto spoken = speak(phrase);
    EXPECT_TRUE(spoken) << "espeak-ng speaks the phrase";
    if (!spoken) return outcome;
    testing::RecognisingSpeechToText stt(temp / "stt", grammar);
    platform::winmsg::ScopedNetworkProfiles network{testing::wiredNetworkProfiles(),
                                                    testing::wiredNetworkInterface(true)};
    auto audio = std::make_shared<platform::audio::AudioSystem>();
    platform::audio::ScopedAudioSystem audioOverride{audio};
    testing::addSpeakingMicrophone(*audio, u"{spoken}", *spoken);

    auto app = startSignedIn("user_a");
    EXPECT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
    EXPECT_TRUE(waitForDictationReady(*app));
    auto played = 0ms;
    eachPump = [&] {
      audio->advance(10ms);
      played += 10ms;
    };
    if (beforeHold_) beforeHold_(*app);
    const platform::input::KeyboardInput hold[] = {{platform::input::vk::rMenu, 0, 0, 0, 0}};
    if (holdShortcut_) {
      holdShortcut_(true);
    } else {
      EXPECT_EQ(usersKeyboard->send(hold, nullptr), 1u);
    }
    const auto heldFrom = platform::steadyNow();
    outcome.recorded =
        pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; });
    // The microphone's clip plays by the pump, but the hold is timed by the desktop's clock: a
    // user's hold of a spoken phrase lasts well past the shortest hold that counts (300 ms), also
    // when the pumps run fast.
    pumpUntil([&] { return played >= 2600ms && platform::steadyNow() - heldFrom >= 800ms; });
    eachPump = nullptr;
    const platform::input::KeyboardInput release[] = {
        {platform::input::vk::rMenu, 0, platform::input::keyeventfKeyUp, 0, 0}};
    if (holdShortcut_) {
      holdShortcut_(false);
    } else {
      EXPECT_EQ(usersKeyboard->send(release, nullptr), 1u);
    }
    if (outcome.recorded) {
      // A dictation over a selection is an edit of it, confirmed by the edit's own read-back.
      pumpUntil(
          [&] {
            return diagnostics_->contains("stage=dictation_confirmation") ||
                   diagnostics_->contains("stage=dictation_fallback") || diagnostics_->contains("stage=edit_complete");
          },
          60s);
      for (const auto& line : diagnostics_->lines()) {
        if (line.find("stage=dictation_confirmation") != std::string::npos ||
            line.find("stage=edit_verify") != std::string::npos)
          outcome.confirmation = line;
        if (line.find("stage=edit_complete") != std::string::npos) outcome.completion = line;
      }
    }
    // The history row is written again once the delivery's check answered, on the store's
    // thread; until then the transcript's row says the delivery never answered.
    if (outcome.recorded && outcome.completion.empty()) {
      pumpUntil([&] {
        for (const auto& entry : app->historyStore()->entries()) {
          const auto it = entry.metadata.find("delivery_outcome");
          if (it == entry.metadata.end() || it->second == "interrupted") continue;
          outcome.rowOutcome = it->second;
          outcome.rowStatus = entry.status;
          return true;
        }
        return false;
      });
    }
    outcome.streams = stt->streams();
    // What the user does next, while the application still runs.
    if (outcome.recorded && whileRunning_) whileRunning_(*app, *usersKeyboard);
    // The user's copy comes back after the paste had its time: read by another client while our
    // bridge still serves it.
    if (!usersCopy.empty()) {
      // Read off this thread, which keeps pumping: a text still offered for delayed rendering is
      // rendered by a window of this thread, so a read that blocked it would wait for itself.
      std::future<std::optional<std::string>> reading;
      pumpUntil([&] {
        if (!reading.valid()) {
          reading = std::async(std::launch::async, [] {
            return ScopedDesktopSession::run("xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null");
          });
        }
        if (reading.wait_for(0s) != std::future_status::ready) return false;
        outcome.clipboardAfter = reading.get();
        return outcome.clipboardAfter == usersCopy;
      });
      if (reading.valid()) reading.wait();
    }
    app->shutdown();
    // As the program's exit does once the application ended: what the clipboard holds of ours is
    // handed on (to the desktop's clipboard manager where one holds CLIPBOARD_MANAGER, else to our
    // holder). Without it the selection would be left with no owner, which a clipboard manager
    // fills with the last text it read, the dictated words among them, and which no exit of ours
    // leaves behind.
    outcome.kept = platform::clipboard::keepClipboardAfterExit();
    return outcome;
  }

  // Types `text` (lower-case letters and spaces) with the user's keyboard, key by key.
  static bool typeAsTheUser(platform::input::X11Keyboard& keyboard, std::string_view text) {
    for (const char c : text) {
      const auto vk = static_cast<std::uint16_t>(c == ' ' ? platform::input::vk::space : c - 'a' + 'A');
      const platform::input::KeyboardInput press[] = {{vk, 0, 0, 0, 0}, {vk, 0, platform::input::keyeventfKeyUp, 0, 0}};
      if (keyboard.send(press, nullptr) != 2u) return false;
    }
    return true;
  }

  std::function<void(NativeApplication&, platform::input::X11Keyboard&)> whileRunning_;
  // Once the application is ready, before the hold; and the user's hold of the shortcut when it
  // is not the right Alt.
  std::function<void(NativeApplication&)> beforeHold_;
  std::function<void(bool down)> holdShortcut_;
  static bool besideAClipboardManager() {
    const char* value = std::getenv("MQ_DESKTOP_CLIPBOARD_MANAGER");
    return value && std::string_view(value) == "1";
  }
  static std::filesystem::path clipboardManagerScript() {
    return std::filesystem::path(MQ_DESKTOP_FIELDS_SCRIPT).parent_path() / "desktop-clipboard-manager.py";
  }

  static ScopedDesktopSession* session_;
  static std::shared_ptr<platform::uia::AtspiBus>* bus_;
  static platform::uia::DesktopAccessibilitySwitch* switch_;
  static DesktopFieldsApplication* manager_;  // the clipboard manager beside every test, when asked for
  std::shared_ptr<testing::CollectedDiagnosticLines> diagnostics_ =
      std::make_shared<testing::CollectedDiagnosticLines>();
  std::shared_ptr<IRecordingDiagnosticSink> previousSink_;
};

ScopedDesktopSession* AtspiDesktopDictation::session_ = nullptr;
std::shared_ptr<platform::uia::AtspiBus>* AtspiDesktopDictation::bus_ = nullptr;
platform::uia::DesktopAccessibilitySwitch* AtspiDesktopDictation::switch_ = nullptr;
DesktopFieldsApplication* AtspiDesktopDictation::manager_ = nullptr;

TEST_F(AtspiDesktopDictation, TheTranscriptLandsInTheFocusedFieldAndItsReadBackOverTheBusConfirmsIt) {
  struct Case {
    const char* field;
    const char* before;     // the field's text, caret at its end
    const char* selection;  // characters selected before the dictation ("" for none)
    const char* after;      // the field's text as the application reports it
  };
  for (const Case& c :
       {Case{"entry", "Note: ", "", "Note: open the window"},
        Case{"text", "first line\\nsecond ", "", "first line\\nsecond open the window"},
        // The selected words are replaced, exactly them.
        Case{"text", "keep this replace me keep that", "select 10 20", "keep this open the window keep that"}}) {
    SCOPED_TRACE(std::string(c.field) + " " + c.selection);
    DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
    ASSERT_TRUE(fields.started());
    ASSERT_TRUE(fields.command(std::string("set ") + c.field + " " + c.before));
    ASSERT_TRUE(fields.command(std::string("focus ") + c.field));
    if (*c.selection) {
      ASSERT_TRUE(fields.command(c.selection));
    }
    const auto outcome = dictateInto(fields, "open the window");
    ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
    EXPECT_TRUE(fields.waitFor(std::string("changed ") + c.field + " " + c.after, 30s).has_value())
        << "the field shows the transcript";
    const bool edit = *c.selection != 0;
    EXPECT_NE(outcome.confirmation.find(edit ? "readable=1 requested_match=1" : "result=verified"), std::string::npos)
        << "confirmed by reading the field back: " << outcome.confirmation << "\n"
        << diagnostics_->text();
    if (!edit) {
      EXPECT_EQ(outcome.rowOutcome, "delivered") << "the history row says what the check found";
      EXPECT_EQ(outcome.rowStatus, "success");
    }
  }
}

TEST_F(AtspiDesktopDictation, ASpokenCommandOverASelectionChangesExactlyTheSelectedWords) {
  struct Case {
    const char* command;    // spoken
    const char* selection;  // of "keep this replace me keep that"
    const char* after;      // the text view's text as the application reports it
    const char* method;     // how the edit went in
  };
  for (const Case& c : {Case{"make it upper case", "select 10 20", "keep this REPLACE ME keep that", "method=paste"},
                        // Nothing left of the selection: it is deleted by key, the space before it too.
                        Case{"delete it", "select 9 20", "keep this keep that", "method=delete"}}) {
    SCOPED_TRACE(c.command);
    DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
    ASSERT_TRUE(fields.started());
    ASSERT_TRUE(fields.command("set text keep this replace me keep that"));
    ASSERT_TRUE(fields.command("focus text"));
    ASSERT_TRUE(fields.command(c.selection));
    const auto outcome = dictateInto(fields, c.command, testing::editCommandPhrases);
    ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
    ASSERT_EQ(outcome.streams.size(), 1u);
    EXPECT_EQ(outcome.streams[0].mode, "edit") << "a selection makes the dictation an edit";
    EXPECT_EQ(outcome.streams[0].recognised, std::optional<std::string>(c.command));
    EXPECT_TRUE(fields.waitFor(std::string("changed text ") + c.after, 30s).has_value())
        << "the text view shows the edit";
    EXPECT_NE(outcome.confirmation.find("readable=1 requested_match=1"), std::string::npos)
        << "confirmed by reading the field back: " << outcome.confirmation << "\n"
        << diagnostics_->text();
    EXPECT_NE(outcome.completion.find(std::string("reported=success ") + c.method), std::string::npos)
        << outcome.completion;
    // A paste first empties the selection, which shows as a change of its own: the last change
    // is the edit's (a round trip first, so that every change before it was printed).
    ASSERT_TRUE(fields.command("focus entry"));
    std::string last;
    for (const auto& line : fields.lines())
      if (line.starts_with("changed text ")) last = line;
    EXPECT_EQ(last, std::string("changed text ") + c.after);
  }
}

TEST_F(AtspiDesktopDictation, APasswordEntryIsRefusedAndNothingIsPastedIntoIt) {
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ASSERT_TRUE(fields.started());
  ASSERT_TRUE(fields.command("focus password"));
  const auto outcome = dictateInto(fields, "open the window");
  EXPECT_TRUE(outcome.confirmation.empty()) << "no paste was confirmed: " << outcome.confirmation << "\n"
                                            << diagnostics_->text();
  ASSERT_TRUE(fields.command("focus entry"));  // a round trip: every change before it was printed
  for (const auto& line : fields.lines()) EXPECT_FALSE(line.starts_with("changed password")) << line;
}

// Another toolkit: a Qt window of another process. The transcript lands in its entry with the
// user's copy on the clipboard beforehand, the read-back over the bus confirms it, the user's copy
// is what another client pastes afterwards, and the hotkey's Alt left the menu bar shut.
TEST_F(AtspiDesktopDictation, AQtEntryTakesTheTranscriptTheUsersCopyComesBackAndTheMenuBarStaysShut) {
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_QT_SCRIPT);
  ASSERT_TRUE(fields.started()) << "the Qt window starts (python3-pyqt5)";
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  const auto outcome = dictateInto(fields, "open the window", testing::dictationPhrases, "the user's own words");
  ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
  EXPECT_TRUE(fields.waitFor("changed entry Note: open the window", 30s).has_value())
      << "the entry shows the transcript";
  EXPECT_NE(outcome.confirmation.find("result=verified"), std::string::npos)
      << "confirmed by reading the entry back: " << outcome.confirmation << "\n"
      << diagnostics_->text();
  EXPECT_EQ(outcome.clipboardAfter, std::optional<std::string>("the user's own words"));
  EXPECT_FALSE(diagnostics_->contains("stage=dictation_fallback"));
  EXPECT_EQ(outcome.rowOutcome, "delivered");
  for (const auto& line : fields.lines()) EXPECT_EQ(line.find("menu active"), std::string::npos) << line;
}

// A browser page of another application: chromium's <textarea> and contenteditable <div> (fields
// that offer their text but no editable-text interface on the bus) take the transcript with the
// user's copy on the clipboard beforehand; the application's read-back over the bus confirms it,
// the page itself reports the same text, the user's copy is what another client pastes
// afterwards, the history row says it was delivered, and the dictation's analytics event names
// the page's host and route as its document gives them.
TEST_F(AtspiDesktopDictation, ABrowserPagesTextAreaAndEditableTextTakeTheTranscript) {
  for (const char* field : {"textarea", "editable"}) {
    SCOPED_TRACE(field);
    const auto eventsBefore = analytics->events().size();
    ::setenv("DESKTOP_BROWSER_ADDRESS", "http://notes.murmurquill.net/drafts/today", 1);
    DesktopFieldsApplication page(MQ_DESKTOP_BROWSER_SCRIPT);
    ::unsetenv("DESKTOP_BROWSER_ADDRESS");
    for (const auto& line : page.lines()) {
      if (line.starts_with("unavailable ")) GTEST_SKIP() << "no browser on this machine: " << line.substr(12);
    }
    ASSERT_TRUE(page.started()) << "the browser shows its page (chromium)";
    ASSERT_TRUE(page.command(std::string("set ") + field + " Note: "));
    ASSERT_TRUE(page.command(std::string("focus ") + field));
    const auto outcome = dictateInto(page, "open the window", testing::dictationPhrases, "the user's own words");
    ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
    EXPECT_TRUE(page.waitFor(std::string("changed ") + field + " Note: open the window", 30s).has_value())
        << "the page's field holds the transcript";
    EXPECT_NE(outcome.confirmation.find("result=verified"), std::string::npos)
        << "confirmed by reading the field back over the bus: " << outcome.confirmation << "\n"
        << diagnostics_->text();
    EXPECT_FALSE(diagnostics_->contains("stage=dictation_fallback")) << diagnostics_->text();
    EXPECT_EQ(outcome.clipboardAfter, std::optional<std::string>("the user's own words"));
    EXPECT_EQ(outcome.rowOutcome, "delivered");
    for (const auto& line : page.lines()) EXPECT_EQ(line.find("the user's own words"), std::string::npos) << line;
    const auto events = analytics->events();
    std::vector<MetricEvent> dictations;
    std::string names;
    for (auto i = eventsBefore; i < events.size(); ++i) {
      names += events[i].name + " ";
      if (events[i].name == "dictation") dictations.push_back(events[i]);
    }
    // The dictation's own event, sent once it ended, carries where its text went.
    ASSERT_EQ(dictations.size(), 1u) << "one dictation event among: " << names;
    auto text = [&](const char* key) {
      const auto found = dictations[0].properties.find(key);
      return found != dictations[0].properties.end() && std::holds_alternative<std::string>(found->second)
                 ? std::get<std::string>(found->second)
                 : std::string("(none)");
    };
    // The record's page properties (the capture's read, with its failure reason), for one without the host.
    std::string pageProperties;
    for (const auto& [key, value] : dictations[0].properties) {
      if (key.find("_page_") == std::string::npos) continue;
      pageProperties +=
          key + "=" + (std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "?") + " ";
    }
    EXPECT_EQ(text("target_page_host"), "notes.murmurquill.net") << pageProperties;
    EXPECT_EQ(text("target_page_route"), "/drafts/today") << pageProperties;
  }
}

// A terminal emulator from Debian's packages, running a program that reads what the terminal
// hands it: the transcript reaches the program through the terminal's own paste chord, and the
// program is never interrupted (no Ctrl+C goes to a terminal).
// A browser the user started before the program turned the desktop's accessibility on read the
// setting as it started and never joins the bus. On the X display its window still takes the
// paste keys, as a terminal's does: the transcript lands and the delivery stands on the browser's
// request for the text alone, so it is never said to be verified (nothing read it back) and no
// restart is asked for. Once the user restarted it, the same page's field is read back.
TEST_F(AtspiDesktopDictation, ABrowserStartedBeforeAccessibilityWasOnGetsThePasteUnverifiedAndOnceRestartedVerified) {
  // The desktop as it was before the program ran: accessibility off.
  delete switch_;
  switch_ = nullptr;
  std::optional<DesktopFieldsApplication> page(std::in_place, MQ_DESKTOP_BROWSER_SCRIPT);
  switch_ = platform::uia::DesktopAccessibilitySwitch::turnOn(10s, nullptr).release();
  ASSERT_TRUE(switch_) << "the desktop's accessibility is turned on as the program's start does";
  for (const auto& line : page->lines()) {
    if (line.starts_with("unavailable ")) GTEST_SKIP() << "no browser on this machine: " << line.substr(12);
  }
  ASSERT_TRUE(page->started()) << "the browser shows its page (chromium)";
  ASSERT_TRUE(page->command("set textarea Note: "));
  ASSERT_TRUE(page->command("focus textarea"));
  auto outcome = dictateInto(*page, "open the window");
  ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
  EXPECT_TRUE(page->waitFor("changed textarea Note: open the window", 30s).has_value()) << diagnostics_->text();
  EXPECT_NE(outcome.confirmation.find("result=unconfirmed read_path=unavailable"), std::string::npos)
      << "nothing read the field back: " << outcome.confirmation << "\n"
      << diagnostics_->text();
  EXPECT_TRUE(diagnostics_->contains("text_requested=1")) << "the browser asked for the text";
  EXPECT_FALSE(diagnostics_->contains("stage=dictation_target_unreachable")) << diagnostics_->text();

  page.reset();
  page.emplace(MQ_DESKTOP_BROWSER_SCRIPT);
  ASSERT_TRUE(page->started()) << "the browser starts again";
  ASSERT_TRUE(page->command("set textarea Note: "));
  ASSERT_TRUE(page->command("focus textarea"));
  outcome = dictateInto(*page, "open the window");
  ASSERT_TRUE(outcome.recorded);
  EXPECT_TRUE(page->waitFor("changed textarea Note: open the window", 30s).has_value()) << diagnostics_->text();
  EXPECT_NE(outcome.confirmation.find("result=verified"), std::string::npos) << diagnostics_->text();
}

TEST_F(AtspiDesktopDictation, ATerminalGetsTheTranscriptThroughItsPasteChordAndIsNeverInterrupted) {
  DesktopFieldsApplication terminal(MQ_DESKTOP_TERMINAL_SCRIPT);
  ASSERT_TRUE(terminal.started()) << "the terminal starts (lxterminal)";
  const auto outcome = dictateInto(terminal, "open the window", testing::dictationPhrases, "the user's own words");
  ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
  EXPECT_TRUE(terminal.waitFor("changed terminal open the window", 30s).has_value())
      << "the program in the terminal got the transcript: " << diagnostics_->text();
  for (const auto& line : terminal.lines()) EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
  EXPECT_FALSE(diagnostics_->contains("method=copy sent=1"));
  EXPECT_TRUE(diagnostics_->contains("method=paste sent=6 expected=6")) << "Ctrl+Shift+V";
  // A terminal's screen does not read back as the field: the evidence is the terminal's own
  // request of the staged text, made after the selection was ours. Beside a clipboard manager that
  // reads every new content, the manager's read can come first once the keys are out (on a busy
  // machine it does): the text is then on the clipboard itself, the terminal's read asks nothing of
  // us, and the delivery must count that as no evidence either way, never as "not requested".
  const bool takenByAManagerFirst =
      diagnostics_->contains("bystander=1 declined=0") && diagnostics_->contains("probe_unavailable=1");
  EXPECT_TRUE(diagnostics_->contains("text_requested=1") || diagnostics_->contains("result=verified") ||
              takenByAManagerFirst)
      << diagnostics_->text();
  EXPECT_EQ(outcome.clipboardAfter, std::optional<std::string>("the user's own words"));
  // The row says no more than that: pasted, and taken by the terminal, but not read back.
  EXPECT_TRUE(outcome.rowOutcome == "delivered_unverified" || outcome.rowOutcome == "delivered")
      << outcome.rowOutcome << "\n"
      << diagnostics_->text();
}

// A mouse-button shortcut acts in the application under the pointer unless its click is held
// back: the middle button over a GTK entry would paste the primary selection there, an X button
// would go Back in a browser. With the middle button and X button 1 the dictation's shortcuts, the
// middle button is clicked over the entry while another program's selection is the primary one,
// then a dictation is held with X button 1 over it: the entry gets the transcript and nothing
// else. (XTest's middle button counts as injected, which starts no dictation; its click is held
// back all the same, as the user's own would be.)
TEST_F(AtspiDesktopDictation, MouseButtonShortcutsOverAnEntryPasteNoPrimarySelectionIntoIt) {
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ASSERT_TRUE(fields.started());
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  const auto primary = temp / "users-primary.txt";
  std::ofstream(primary, std::ios::binary) << "selected elsewhere";
  ASSERT_TRUE(ScopedDesktopSession::run("xclip -selection primary -t UTF8_STRING -i " + shellQuoted(primary.string()) +
                                        " >/dev/null 2>&1"));
  // The pointer rests over the entry, the first field at the top of the window.
  const auto place = ScopedDesktopSession::run("xwininfo -id " + std::to_string(fields.window()) +
                                               " | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} "
                                               "END{print x+40, y+14}'");
  ASSERT_TRUE(place);
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(place->c_str(), "%d %d", &x, &y), 2) << *place;
  auto user = platform::input::testing::X11OtherClient::connect();  // the user's pointer
  ASSERT_TRUE(user);
  user->movePointer(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
  const RecordingShortcut middle{{RecordingShortcutInput{0, 0, 3}}};
  const RecordingShortcut xButton1{{RecordingShortcutInput{0, 0, 4}}};
  beforeHold_ = [&](NativeApplication& app) {
    auto* preferences = app.localPreferencesService();
    ASSERT_TRUE(preferences);
    preferences->apply(preferences->status().revision,
                       PendingMutation{std::string(recordingHotkeysPreferenceKey),
                                       std::any(RecordingHotkeyConfiguration{{xButton1, middle}, {}})},
                       nullptr);
    ASSERT_TRUE(pumpUntil([&] {
      return app.recordingHotkeyService()->effectiveConfiguration().dictation ==
             std::vector<RecordingShortcut>{xButton1, middle};
    })) << "the buttons are the dictation's shortcuts";
    ASSERT_TRUE(pumpUntil([&] {
      auto keyboard = platform::input::activeX11Keyboard();
      return keyboard && keyboard->holdsKey(platform::input::vk::mButton) &&
             keyboard->holdsKey(platform::input::vk::xButton1);
    })) << "the buttons that complete them are held before they are pressed";
    user->button(2, true);
    user->button(2, false);
  };
  holdShortcut_ = [&](bool down) { user->button(8, down); };
  const auto outcome = dictateInto(fields, "open the window");
  ASSERT_TRUE(outcome.recorded) << "the held X button starts a recording";
  EXPECT_TRUE(fields.waitFor("changed entry Note: open the window", 30s).has_value()) << diagnostics_->text();
  for (const auto& line : fields.lines()) {
    EXPECT_EQ(line.find("selected elsewhere"), std::string::npos) << "no primary paste: " << line;
  }
  EXPECT_EQ(outcome.rowOutcome, "delivered");
}

// A terminal whose paste keys insert the primary selection (xterm and rxvt-unicode, Shift+Insert;
// neither pastes with Ctrl+Shift+V): the transcript is offered on the primary selection too for
// its paste, the program in it gets the transcript and is never interrupted, the terminal's
// request ends the wait for one at once, and afterwards the user's copy is on the clipboard and
// the user's primary selection is what another client pastes from it.
TEST_F(AtspiDesktopDictation, APrimaryPastingTerminalGetsTheTranscriptAndTheUsersSelectionsComeBack) {
  for (const char* program : {"xterm", "urxvt"}) {
    SCOPED_TRACE(program);
    ::setenv("DESKTOP_TERMINAL_PROGRAM", program, 1);
    DesktopFieldsApplication terminal(MQ_DESKTOP_TERMINAL_SCRIPT);
    ::unsetenv("DESKTOP_TERMINAL_PROGRAM");
    ASSERT_TRUE(terminal.started()) << "the terminal starts";
    const auto primary = temp / "users-primary.txt";
    std::ofstream(primary, std::ios::binary) << "the user's selected words";
    ASSERT_TRUE(ScopedDesktopSession::run("xclip -selection primary -t UTF8_STRING -i " +
                                          shellQuoted(primary.string()) + " >/dev/null 2>&1"));
    const auto outcome = dictateInto(terminal, "open the window", testing::dictationPhrases, "the user's own words");
    ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
    EXPECT_TRUE(terminal.waitFor("changed terminal open the window", 30s).has_value())
        << "the program in the terminal got the transcript: " << diagnostics_->text();
    for (const auto& line : terminal.lines()) EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
    EXPECT_FALSE(diagnostics_->contains("method=copy sent=1"));
    EXPECT_TRUE(diagnostics_->contains("method=paste sent=4 expected=4")) << "Shift+Insert";
    EXPECT_TRUE(diagnostics_->contains("primary_requested=1")) << diagnostics_->text();
    // The terminal's request of the primary selection ends the wait for a request: the delivery
    // does not sit out the whole budget for a clipboard request that never comes.
    EXPECT_TRUE(diagnostics_->contains("ended=request primary_requested=1")) << diagnostics_->text();
    EXPECT_EQ(outcome.clipboardAfter, std::optional<std::string>("the user's own words")) << diagnostics_->text();
    EXPECT_EQ(ScopedDesktopSession::run("xclip -selection primary -t UTF8_STRING -o 2>/dev/null"),
              std::optional<std::string>("the user's selected words"));
    EXPECT_TRUE(outcome.rowOutcome == "delivered_unverified" || outcome.rowOutcome == "delivered")
        << outcome.rowOutcome;
  }
}

// A clipboard manager on the desktop reads the clipboard's new contents, the staged transcript
// included (one beside it the moment it appears), and takes the clipboard over when its owner
// leaves. Such a read is not the field's request, the field's own paste still counts and is read
// back over the bus, the transcript lands once, and the user's copy comes back to the clipboard.
TEST_F(AtspiDesktopDictation, WithAClipboardManagerRunningTheTranscriptLandsIsConfirmedAndTheUsersCopyComesBack) {
  // The suite's own manager when every test runs beside one; one for this test otherwise.
  std::unique_ptr<DesktopFieldsApplication> own;
  if (!manager_) own = std::make_unique<DesktopFieldsApplication>(clipboardManagerScript());
  DesktopFieldsApplication& manager = manager_ ? *manager_ : *own;
  ASSERT_TRUE(manager.started()) << "the clipboard manager runs: "
                                 << (manager.lines().empty() ? std::string() : manager.lines().back());
  // "ready <manager> reader <reader of every new content>"
  const auto ready = *std::find_if(manager.lines().begin(), manager.lines().end(),
                                   [](const std::string& line) { return line.starts_with("ready "); });
  const std::string reader = ready.substr(ready.find(" reader ") + 8);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ASSERT_TRUE(fields.started());
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  const auto outcome = dictateInto(fields, "open the window", testing::dictationPhrases, "the user's own words");
  ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
  EXPECT_TRUE(fields.waitFor("changed entry Note: open the window", 30s).has_value())
      << "the field shows the transcript: " << diagnostics_->text();
  EXPECT_NE(outcome.confirmation.find("result=verified"), std::string::npos) << outcome.confirmation << "\n"
                                                                             << diagnostics_->text();
  // The reader asked for the staged text as soon as it appeared, before the paste: it got nothing
  // then, and the text stayed offered for the field.
  EXPECT_TRUE(diagnostics_->contains("requester_pid=" + reader + " counted=0 bystander=1 declined=1"))
      << "the reader is " << reader << ", the field " << fields.pid() << "\n"
      << diagnostics_->text();
  // Whenever the manager or the reader asked for the staged text, it was not taken for the field:
  // the only request that counted is the field's own process.
  for (const auto& line : diagnostics_->matching("stage=clipboard_render")) {
    if (line.find("counted=1") == std::string::npos) continue;
    EXPECT_NE(line.find("requester_pid=" + std::to_string(fields.pid()) + " "), std::string::npos)
        << line << " (the manager is " << manager.window() << ", the reader " << reader << ")";
  }
  EXPECT_TRUE(diagnostics_->contains("text_requested=1")) << "the field's own request counts: " << diagnostics_->text();
  EXPECT_EQ(outcome.rowOutcome, "delivered") << diagnostics_->text();
  EXPECT_EQ(outcome.clipboardAfter, std::optional<std::string>("the user's own words")) << diagnostics_->text();
  EXPECT_EQ(fields.lines().end(),
            std::find_if(fields.lines().begin(), fields.lines().end(),
                         [](const std::string& l) { return l.starts_with("changed entry Note: open the windowopen"); }))
      << "pasted once";
}

// A clipboard manager that reads every new content the moment it appears may take the staged text
// right after the paste keys, before the terminal's own read, which then asks nothing of us: the
// request is unseen, never refused. Dictation after dictation into a terminal that pastes the
// clipboard (lxterminal) and one that pastes the primary selection (xterm) beside it, none is
// reported failed while its text reaches the program in the terminal. The manager reads the
// dictated words after each paste, and after each the user's copy is back, also once the program
// ended: the manager never holds the words as the user's clipboard.
TEST_F(AtspiDesktopDictation, WithAClipboardManagerRepeatedDictationsIntoTerminalsAreNeverReportedFailed) {
  std::unique_ptr<DesktopFieldsApplication> own;
  if (!manager_) own = std::make_unique<DesktopFieldsApplication>(clipboardManagerScript());
  DesktopFieldsApplication& manager = manager_ ? *manager_ : *own;
  ASSERT_TRUE(manager.started());
  for (const char* program : {"lxterminal", "xterm"}) {
    SCOPED_TRACE(program);
    ::setenv("DESKTOP_TERMINAL_PROGRAM", program, 1);
    DesktopFieldsApplication terminal(MQ_DESKTOP_TERMINAL_SCRIPT);
    ::unsetenv("DESKTOP_TERMINAL_PROGRAM");
    ASSERT_TRUE(terminal.started()) << "the terminal starts";
    std::string landed = "changed terminal open the window";
    for (int dictation = 1; dictation <= 4; ++dictation) {
      SCOPED_TRACE(dictation);
      const auto outcome =
          dictateInto(terminal, "open the window", testing::dictationPhrases, "the user's own words");
      ASSERT_TRUE(outcome.recorded);
      ASSERT_TRUE(terminal.waitFor(landed, 30s).has_value())
          << "the text reached the terminal: " << diagnostics_->text();
      EXPECT_FALSE(diagnostics_->contains("stage=dictation_fallback")) << diagnostics_->text();
      EXPECT_TRUE(outcome.rowOutcome == "delivered_unverified" || outcome.rowOutcome == "delivered")
          << outcome.rowOutcome << "\n"
          << diagnostics_->text();
      EXPECT_EQ(outcome.clipboardAfter, std::optional<std::string>("the user's own words")) << diagnostics_->text();
      // The program is gone and the user's copy is still what any program pastes: the manager,
      // which read the dictated words after the paste, never puts them back over it.
      EXPECT_EQ(outcome.kept, platform::clipboard::ClipboardKept::holder);
      EXPECT_EQ(ScopedDesktopSession::run("xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null"),
                std::optional<std::string>("the user's own words"));
      landed += " open the window";
    }
  }
}

// Pair capture on the desktop: the dictation into another program's entry opens a pair that
// watches that very field over the bus. The user types after the dictated words and then clicks
// into another program; the pair closes as an edit, its final text the entry's as the user left
// it, and names the program it watched.
TEST_F(AtspiDesktopDictation, ADictatedFieldOfAnotherProgramIsWatchedAndTheUsersEditClosesItsPair) {
  DesktopFieldsApplication elsewhere(MQ_DESKTOP_FIELDS_SCRIPT);  // the program the user goes to next
  ASSERT_TRUE(elsewhere.started());
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ASSERT_TRUE(fields.started());
  ASSERT_TRUE(fields.command("set entry Note: "));
  ASSERT_TRUE(fields.command("focus entry"));
  const std::filesystem::path accessible =
      std::filesystem::path(MQ_DESKTOP_FIELDS_SCRIPT).parent_path() / "accessible.py";

  std::vector<std::vector<std::string>> opened;
  std::vector<std::vector<std::string>> closed;
  bool typed = false;
  bool openBeforeTheClick = false;
  std::optional<std::string> clicked;
  whileRunning_ = [&](NativeApplication& app, platform::input::X11Keyboard& keyboard) {
    const auto key = app.authenticatedAccountScopeKey();
    ASSERT_TRUE(key);
    const auto pairs = data / "PairCapture" / "test" / key->value / "pairs.sqlite3";
    pumpUntil([&] {
      opened = testing::pairRowsOf(pairs, "SELECT app_bundle,field_role,t0 FROM pair_record");
      return !opened.empty();
    });
    ASSERT_EQ(opened.size(), 1u) << "the insertion opened a pair on the entry in " << pairs << "\n"
                                 << diagnostics_->text();
    typed = typeAsTheUser(keyboard, "now");
    ASSERT_TRUE(fields.waitFor("changed entry Note: open the window now", 30s).has_value()) << "the user's typing";
    openBeforeTheClick =
        testing::pairRowsOf(pairs, "SELECT pair_id FROM pair_record WHERE closed_at_ms IS NULL").size() == 1u;
    // The user clicks into the other program's text view; the click runs off this thread, which
    // keeps pumping the application's messages meanwhile.
    auto click = std::async(std::launch::async, [&] {
      return ScopedDesktopSession::run("/usr/bin/python3 " + shellQuoted(accessible.string()) +
                                       " click text 'Text view' --seconds 20 --pid " + std::to_string(elsewhere.pid()) +
                                       " 2>&1");
    });
    pumpUntil([&] { return click.wait_for(0s) == std::future_status::ready; });
    clicked = click.get();
    pumpUntil([&] {
      closed = testing::pairRowsOf(pairs,
                                   "SELECT outcome,close_reason,t0,t1 FROM pair_record WHERE closed_at_ms IS NOT NULL");
      return !closed.empty();
    });
  };
  const auto outcome = dictateInto(fields, "open the window");
  whileRunning_ = nullptr;
  ASSERT_TRUE(outcome.recorded) << "the user's hold on the display starts a recording";
  EXPECT_EQ(outcome.rowOutcome, "delivered");
  ASSERT_EQ(opened.size(), 1u);
  // The watched field is the other program's: its program (the toolkit script's interpreter) and
  // the words as dictated.
  EXPECT_EQ(opened[0][0].rfind("python3", 0), 0u) << opened[0][0];
  EXPECT_EQ(opened[0][2], "open the window ") << "as inserted, its trailing space too";
  EXPECT_TRUE(typed);
  EXPECT_TRUE(openBeforeTheClick) << "typing into the watched field keeps its pair open";
  ASSERT_TRUE(clicked.has_value()) << "the click on the other program";
  ASSERT_EQ(closed.size(), 1u) << "the pair closed once the user went to the other program: " << *clicked << "\n"
                               << diagnostics_->text();
  EXPECT_EQ(closed[0][0], "edited");
  EXPECT_EQ(closed[0][1], "app_switched");
  EXPECT_EQ(closed[0][2], "open the window ");
  EXPECT_NE(closed[0][3].find("open the window now"), std::string::npos) << closed[0][3];
}

}  // namespace
}  // namespace murmurquill
