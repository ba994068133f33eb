// The keyboard of a real X display, in a private desktop session: keys another client injects and
// keys we send both reach the hooks from the server's raw events, only ours with the extra
// information we sent, and the layout follows the server's XKB layout.

#include "platform/input/X11Keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::input {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;

// A hang guard for waits on the real server, never what a test checks.
constexpr auto serverHungLimit = 30s;
constexpr std::uint64_t marker = 0x4D51494Eu;  // what this application's own keys carry

struct KeySeen {
  std::uint32_t message;
  std::uint32_t vk;
  std::uint32_t scan;
  std::uint32_t flags;
  std::uint64_t extraInfo;
  friend bool operator==(const KeySeen&, const KeySeen&) = default;
};

void PrintTo(const KeySeen& s, std::ostream* out) {
  *out << std::hex << "{message " << s.message << ", vk " << s.vk << ", scan " << s.scan << ", flags " << s.flags
       << ", extra " << s.extraInfo << "}";
}

class X11KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    keyboard = X11Keyboard::connect();
    ASSERT_TRUE(keyboard);
    scoped.emplace(keyboard);
    anotherClient = X11Keyboard::connect();  // not in use: its keys are another application's
    ASSERT_TRUE(anotherClient);
    hook = installKeyboardHook([this](int, std::uint32_t message, const KeyboardHookEvent& event) {
      seen.push_back({message, event.vkCode, event.scanCode, event.flags, event.extraInfo});
      return false;
    });
    ASSERT_TRUE(hook);
  }

  bool pumpUntil(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    while (seen.size() < count) {
      if (std::chrono::steady_clock::now() > limit) return false;
      queue->waitAndDispatch(20ms);
    }
    return true;
  }

  ScopedDesktopSession session;
  InputTestControl control;  // only to wait until the bus has applied what the hooks saw
  std::shared_ptr<winmsg::MessageQueue> queue = winmsg::MessageQueue::forCurrentThread();
  std::shared_ptr<X11Keyboard> keyboard;
  std::optional<ScopedX11Keyboard> scoped;
  std::shared_ptr<X11Keyboard> anotherClient;
  std::unique_ptr<Hook> hook;
  std::vector<KeySeen> seen;
};

TEST_F(X11KeyboardTest, KeysFromTheServerReachTheHooksWithOnlyOursMarked) {
  const KeyboardInput userDown[] = {{'A', 0, 0, 0, 0}};
  ASSERT_EQ(anotherClient->send(userDown, nullptr), 1u);
  ASSERT_TRUE(pumpUntil(1));
  control.waitUntilIdle();
  EXPECT_TRUE(asyncKeyState('A'));
  const KeyboardInput userUp[] = {{'A', 0, keyeventfKeyUp, 0, 0}};
  ASSERT_EQ(anotherClient->send(userUp, nullptr), 1u);
  ASSERT_TRUE(pumpUntil(2));
  control.waitUntilIdle();
  EXPECT_FALSE(asyncKeyState('A'));

  const KeyboardInput ours[] = {{vk::rControl, 0, 0, 0, marker},
                                {vk::f9, 0, 0, 0, marker},
                                {vk::f9, 0, keyeventfKeyUp, 0, marker},
                                {vk::rControl, 0, keyeventfKeyUp, 0, marker}};
  ASSERT_EQ(sendKeyboardInput(ours), 4u);
  ASSERT_TRUE(pumpUntil(6));
  const std::vector<KeySeen> expected = {
      {wmKeyDown, 'A', 0x1E, llkhfInjected, 0},
      {wmKeyUp, 'A', 0x1E, llkhfInjected | llkhfUp, 0},
      {wmKeyDown, vk::rControl, 0x1D, llkhfInjected | llkhfExtended, marker},
      {wmKeyDown, vk::f9, 0x43, llkhfInjected, marker},
      {wmKeyUp, vk::f9, 0x43, llkhfInjected | llkhfUp, marker},
      {wmKeyUp, vk::rControl, 0x1D, llkhfInjected | llkhfExtended | llkhfUp, marker},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(X11KeyboardTest, CharactersAndKeysTheKeymapLacksAreNotSent) {
  win32Error error = 0;
  const KeyboardInput character[] = {{'A', 0, 0, 0, marker}, {0, u'\u00e9', keyeventfUnicode, 0, marker}};
  EXPECT_EQ(sendKeyboardInput(character, &error), 1u);
  EXPECT_EQ(error, win32::invalidParameter);
  const KeyboardInput release[] = {{'A', 0, keyeventfKeyUp, 0, marker}};
  EXPECT_EQ(sendKeyboardInput(release, &error), 1u);
  EXPECT_EQ(error, win32::success);
  ASSERT_TRUE(pumpUntil(2));
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(X11KeyboardTest, TheLayoutFollowsTheServersAndAltGrComesAfterTheDriversCtrl) {
  EXPECT_EQ(keyboardLayout(0), usEnglishLayout);
  ASSERT_TRUE(ScopedDesktopSession::run("setxkbmap -layout de 2>&1"));
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  while (keyboardLayout(0) != germanLayout && std::chrono::steady_clock::now() < limit) {
    queue->waitAndDispatch(20ms);
  }
  ASSERT_EQ(keyboardLayout(0), germanLayout);
  // The German keymap has Y and Z swapped: each virtual key still finds its own key.
  EXPECT_NE(keyboard->keycodeOf('Z'), keyboard->keycodeOf('Y'));
  const KeyboardInput keys[] = {{'Z', 0, 0, 0, marker}, {'Z', 0, keyeventfKeyUp, 0, marker}};
  ASSERT_EQ(sendKeyboardInput(keys), 2u);
  ASSERT_TRUE(pumpUntil(2));
  EXPECT_EQ(seen[0].vk, static_cast<std::uint32_t>('Z'));
  EXPECT_EQ(seen[0].scan, 0x15u) << "Z sits where Y does on a US keyboard";

  const KeyboardInput altGr[] = {{vk::rMenu, 0, 0, 0, marker}, {vk::rMenu, 0, keyeventfKeyUp, 0, marker}};
  ASSERT_EQ(sendKeyboardInput(altGr), 2u);
  ASSERT_TRUE(pumpUntil(6));
  EXPECT_EQ(seen[2].vk, vk::lControl);
  EXPECT_EQ(seen[2].scan, 0x21Du);
  EXPECT_EQ(seen[3].vk, vk::rMenu);
  EXPECT_EQ(seen[3].flags & llkhfExtended, llkhfExtended);
  EXPECT_EQ(seen[4].vk, vk::lControl);
  EXPECT_EQ(seen[5].vk, vk::rMenu);
}

TEST_F(X11KeyboardTest, EachLayoutOfTheServerHasItsOwnHandleAndItsKeymapSaysWhetherItTypesWithAltGr) {
  struct Case {
    const char* layout;
    KeyboardLayout handle;  // 0: a variant's handle, other than its language's primary one
    std::uint16_t language;
    bool altGr;
  };
  const Case cases[] = {
      {"de", germanLayout, 0x0407, true},
      {"fr", 0x040C040C, 0x040C, true},
      {"pl", 0x04150415, 0x0415, true},
      {"us", usEnglishLayout, 0x0409, false},
      {"de -variant nodeadkeys", 0, 0x0407, true},
      {"us -variant altgr-intl", 0, 0x0409, true},
  };
  std::vector<KeyboardLayout> variants;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const KeyboardLayout before = keyboardLayout(0);
    ASSERT_TRUE(ScopedDesktopSession::run(std::string("setxkbmap -layout ") + c.layout + " 2>&1"));
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    const auto changed = [&] { return c.handle != 0 ? keyboardLayout(0) == c.handle : keyboardLayout(0) != before; };
    while (!changed() && std::chrono::steady_clock::now() < limit) queue->waitAndDispatch(20ms);
    const KeyboardLayout layout = keyboardLayout(0);
    ASSERT_TRUE(changed()) << std::hex << layout;
    if (c.handle == 0) {
      EXPECT_GE(layout >> 16, 0xF000u) << std::hex << layout;
      variants.push_back(layout);
    }
    EXPECT_EQ(layout & 0xFFFF, c.language);
    EXPECT_EQ(displayLayoutHasAltGr(layout), c.altGr);

    // A keyboard driver sends a left Ctrl in front of the right Alt key only where it is AltGr.
    const std::size_t first = seen.size();
    const KeyboardInput rightAlt[] = {{vk::rMenu, 0, 0, 0, marker}, {vk::rMenu, 0, keyeventfKeyUp, 0, marker}};
    ASSERT_EQ(sendKeyboardInput(rightAlt), 2u);
    ASSERT_TRUE(pumpUntil(first + (c.altGr ? 4 : 2)));
    std::vector<std::uint32_t> keys;
    for (std::size_t i = first; i < seen.size(); ++i) keys.push_back(seen[i].vk);
    const std::vector<std::uint32_t> expected =
        c.altGr ? std::vector<std::uint32_t>{vk::lControl, vk::rMenu, vk::lControl, vk::rMenu}
                : std::vector<std::uint32_t>{vk::rMenu, vk::rMenu};
    EXPECT_EQ(keys, expected);
  }
  EXPECT_EQ(displayLayoutHasAltGr(0x040C040C), std::nullopt) << "French is no layout of the keymap in use now";
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_NE(variants[0], variants[1]);
}

}  // namespace
}  // namespace murmurquill::platform::input
