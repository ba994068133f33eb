// Escape through the whole signed-in runtime on a real X display: in a private desktop session the
// user holds the dictation hotkey through XTest and presses Escape while another X client's
// window has the keyboard focus. The dictation is cancelled and that window never sees the key;
// once the dictation is over, Escape reaches the window again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Composition/NativeApplication.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/http/HttpClient.h"
#include "platform/input/X11InputTestSupport.h"
#include "platform/input/X11Keyboard.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
namespace input = platform::input;

class X11DesktopEscape : public testing::SignedInApplicationTest {
 protected:
  // The speech-to-text stand-in, named to the application by its host variable while it lives.
  struct SpeechService {
    explicit SpeechService(const std::filesystem::path& folder)
        : stt(options(authority)), host(folder, "MURMURQUILL_STT_HOST", stt.server().port(), authority) {}
    static standins::SpeechToTextStandin::Options options(standins::TestCertificateAuthority& authority) {
      standins::SpeechToTextStandin::Options options;
      options.authority = &authority;
      return options;
    }
    standins::TestCertificateAuthority authority;
    standins::SpeechToTextStandin stt;
    testing::ScopedStandinHost host;
  };

  // The signed-in application, reaching the stand-ins, once it can dictate; null when it did not
  // get there.
  std::unique_ptr<NativeApplication> startReady() {
    if (!platform::http::applyNetworkOverridesFromEnvironment()) return nullptr;
    auto app = startSignedIn("user_a");
    if (!pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }) ||
        !waitForDictationReady(*app))
      return nullptr;
    return app;
  }
};

TEST_F(X11DesktopEscape, EscapeWhileRecordingCancelsAndOnlyTheDictationHearsIt) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto keyboard = input::X11Keyboard::connect();
  ASSERT_TRUE(keyboard);
  input::ScopedX11Keyboard realKeyboard(keyboard);
  auto user = input::testing::X11OtherClient::connect();  // the user's keys and the program they type into
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->showFocusedWindow(30s)) << "the other program's window was not shown";
  auto probe = input::testing::X11OtherClient::connect();
  ASSERT_TRUE(probe);
  const auto code = [&](std::uint32_t vk) { return static_cast<std::uint8_t>(keyboard->keycodeOf(vk)); };
  const std::uint8_t escape = code(input::vk::escape);
  // The presses (true) and releases of Escape that reached the window before a sentinel key.
  const auto escapesAtTheWindow = [&]() -> std::optional<std::vector<bool>> {
    user->key(code('Q'), true);
    user->key(code('Q'), false);
    const auto keys = user->keysUntilPressOf(code('Q'), 30s);
    if (!keys) return std::nullopt;
    std::vector<bool> escapes;
    for (const auto& key : *keys) {
      if (key.keycode == escape) escapes.push_back(key.down);
    }
    return escapes;
  };

  SpeechService speech(temp / "stt");
  // The microphone and the network stay the scripted machine's.
  testing::DictationMachine machine([](double) { return 0.0; });
  auto& system = machine.audio;
  auto app = startReady();
  ASSERT_TRUE(app);
  struct CancelObserver final : IDictationStateObserver {
    std::atomic<bool> cancelled{false};
    void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
      if (snapshot.phase == ControllerPhase::cancelled) cancelled = true;
    }
  };
  auto phases = std::make_shared<CancelObserver>();
  auto connection = app->dictationController()->addObserver(std::weak_ptr<IDictationStateObserver>(phases));

  eachPump = [&] { system->advance(10ms); };
  user->key(code(input::vk::rMenu), true);
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; }))
      << "the user's hold on the display starts a recording";
  // The Escape service hears of the recording on the controller's executor and then holds the key.
  // Waited for on the keyboard's own hold: the probe's grab of the key at the moment the service
  // takes it would itself refuse the hold. Once it is in place, the server says who has the key.
  ASSERT_TRUE(pumpUntil([&] { return keyboard->holdsKey(input::vk::escape); })) << "Escape is held while recording";
  ASSERT_TRUE(probe->grabbedElsewhere(0, escape)) << "the hold is on the server";
  user->key(escape, true);
  user->key(escape, false);
  EXPECT_TRUE(pumpUntil([&] { return phases->cancelled.load(); })) << "the press cancels the dictation";
  user->key(code(input::vk::rMenu), false);
  eachPump = nullptr;
  EXPECT_EQ(escapesAtTheWindow(), std::vector<bool>{}) << "the window saw neither the press nor the release";

  ASSERT_TRUE(pumpUntil([&] { return !probe->grabbedElsewhere(0, escape); }))
      << "once the dictation is over, Escape belongs to the applications again";
  user->key(escape, true);
  user->key(escape, false);
  EXPECT_EQ(escapesAtTheWindow(), (std::vector<bool>{true, false}));
  EXPECT_EQ(app->dictationController()->snapshot().phase, ControllerPhase::cancelled) << "no transcript follows";
  app->shutdown();
}

// As a user meets it: a window manager (openbox) that binds Alt+Escape (lower the window and take
// the focus from it), the user's program started as a user starts it and made active, the
// dictation held with the right Alt and Escape pressed. The dictation cancels, and the active
// window and the window with the keyboard focus are what they were.
TEST_F(X11DesktopEscape, EscapeWhileRecordingLeavesTheActiveWindowAndTheFocusWhereTheyWere) {
  ScopedDesktopSession session(ScopedDesktopSession::WindowManager::openbox);
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto keyboard = input::X11Keyboard::connect();
  ASSERT_TRUE(keyboard);
  input::ScopedX11Keyboard realKeyboard(keyboard);
  auto user = input::testing::X11OtherClient::connect();  // the user's keys
  ASSERT_TRUE(user);
  // A window the manager could give the focus to instead, as the user's other programs are.
  auto besides = input::testing::X11OtherClient::connect();
  ASSERT_TRUE(besides && besides->showFocusedWindow(30s));
  const auto code = [&](std::uint32_t vk) { return static_cast<std::uint8_t>(keyboard->keycodeOf(vk)); };

  SpeechService speech(temp / "stt");
  testing::DictationMachine machine([](double) { return 0.0; });
  auto& system = machine.audio;
  auto app = startReady();
  ASSERT_TRUE(app);
  struct PhaseObserver final : IDictationStateObserver {
    std::atomic<int> cancels{0};
    void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
      if (snapshot.phase == ControllerPhase::cancelled) ++cancels;
    }
  };
  auto phases = std::make_shared<PhaseObserver>();
  auto connection = app->dictationController()->addObserver(std::weak_ptr<IDictationStateObserver>(phases));

  // A GTK editor (zenity's text view, GTK 3) and a terminal, started as a user starts them.
  for (const std::string program : {"xterm", "zenity --text-info --editable --title=Notes"}) {
    SCOPED_TRACE(program);
    const auto pid = ScopedDesktopSession::run("cd / && (setsid " + program + " >/dev/null 2>&1 & echo $!)");
    ASSERT_TRUE(pid && !pid->empty()) << "the program starts";
    const std::uint32_t processId = static_cast<std::uint32_t>(std::stoul(*pid));
    xcb_window_t window = 0;
    ASSERT_TRUE(pumpUntil([&] {
      window = user->activeWindow();
      return window != 0 && user->processOf(window) == processId && user->inputFocus() != 0;
    }))
        << "the window manager makes the new window active";
    const xcb_window_t focus = user->inputFocus();
    ASSERT_EQ(user->clientOf(focus), user->clientOf(window)) << "the new window has the keyboard focus";
    const int cancelsBefore = phases->cancels.load();

    eachPump = [&] { system->advance(10ms); };
    user->key(code(input::vk::rMenu), true);
    ASSERT_TRUE(
        pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; }));
    ASSERT_TRUE(pumpUntil([&] { return keyboard->holdsKey(input::vk::escape); })) << "Escape is held while recording";
    user->key(code(input::vk::escape), true);
    user->key(code(input::vk::escape), false);
    EXPECT_TRUE(pumpUntil([&] { return phases->cancels.load() > cancelsBefore; })) << "the press cancels";
    user->key(code(input::vk::rMenu), false);
    eachPump = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return !keyboard->holdsKey(input::vk::escape); }));
    ASSERT_TRUE(user->windowManagerCaughtUp(30s)) << "the window manager answers";
    EXPECT_EQ(user->activeWindow(), window) << "the active window is the user's program still";
    EXPECT_EQ(user->clientOf(user->inputFocus()), user->clientOf(focus)) << "the keyboard focus is the program's";
    ASSERT_TRUE(ScopedDesktopSession::run("kill " + *pid));
    ASSERT_TRUE(pumpUntil([&] { return user->activeWindow() != window; }));
  }
  app->shutdown();
}

}  // namespace
}  // namespace murmurquill
