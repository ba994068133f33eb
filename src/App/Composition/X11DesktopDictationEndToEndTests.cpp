// A dictation whose keyboard and clipboard are a real X display's: in a private desktop session
// another X client holds the dictation hotkey through XTest (a user's key, not one of ours), the
// transcript's paste goes out through the server and back to the focused field, and afterwards
// the CLIPBOARD selection holds again what the user had copied in another X client.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "App/Composition/NativeApplication.h"
#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/core/Clock.h"
#include "platform/http/HttpClient.h"
#include "platform/input/X11Keyboard.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using platform::testing::shellQuoted;

class X11DesktopDictation : public testing::SignedInApplicationTest {};

TEST_F(X11DesktopDictation, AUsersHotkeyOnTheDisplayDictatesAndTheUsersCopyIsBackOnTheSelection) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto keyboard = platform::input::X11Keyboard::connect();
  auto usersKeyboard = platform::input::X11Keyboard::connect();  // another client: its keys are the user's
  auto selection = platform::clipboard::X11Selection::connect();
  ASSERT_TRUE(keyboard && usersKeyboard && selection);
  platform::input::ScopedX11Keyboard realKeyboard(keyboard);

  const auto spoken = speak("open the window");
  ASSERT_TRUE(spoken) << "espeak-ng speaks the phrase";
  testing::RecognisingSpeechToText stt(temp / "stt");

  // The microphone, the network and the focused field stay the scripted machine's.
  testing::DictationMachine machine(*spoken);
  auto& field = machine.field;
  platform::clipboard::ScopedX11Clipboard realClipboard(selection);

  const auto copied = session.folder() / "copied.txt";
  std::ofstream(copied) << "the user's own words";
  ASSERT_TRUE(ScopedDesktopSession::run("xclip -selection clipboard -t UTF8_STRING -i " + shellQuoted(copied.string()) +
                                        " >/dev/null 2>&1"));
  ASSERT_TRUE(pumpUntil([&] { return realClipboard.imports() == 1; })) << "the user's copy is on the clipboard";

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(waitForDictationReady(*app));

  const auto ownerChangesBefore = selection->ownerChanges();
  auto played = 0ms;
  eachPump = [&] {
    machine.audio->advance(10ms);
    played += 10ms;
  };
  const platform::input::KeyboardInput hold[] = {{platform::input::vk::rMenu, 0, 0, 0, 0}};
  ASSERT_EQ(usersKeyboard->send(hold, nullptr), 1u);
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; }))
      << "the user's hold on the display starts a recording";
  ASSERT_TRUE(pumpUntil([&] { return played >= 2600ms; }));
  eachPump = nullptr;
  const platform::input::KeyboardInput release[] = {
      {platform::input::vk::rMenu, 0, platform::input::keyeventfKeyUp, 0, 0}};
  ASSERT_EQ(usersKeyboard->send(release, nullptr), 1u);

  ASSERT_TRUE(pumpUntil([&] { return field.text().find(u"open the window") != std::u16string::npos; }, 60s))
      << "the field holds the phrase: " << testing::narrowedText(field);
  // The restore runs after the paste; another client reads the selection as the user left it.
  auto nextRead = platform::realSteadyNow();
  std::optional<std::string> onSelection;
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (platform::realSteadyNow() < nextRead) return false;
        nextRead = platform::realSteadyNow() + 200ms;
        onSelection = ScopedDesktopSession::run("xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null");
        return onSelection == std::optional<std::string>("the user's own words");
      },
      30s))
      << "the selection holds: " << onSelection.value_or("(nothing)");
  // The paste's words went out on the selection, then the restored copy, which we serve now.
  EXPECT_GE(selection->ownerChanges(), ownerChangesBefore + 2);
  EXPECT_TRUE(selection->ownedByUs());
  app->shutdown();
}

}  // namespace
}  // namespace murmurquill
