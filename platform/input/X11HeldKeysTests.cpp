// Held keys, registered hotkeys and pointer buttons on a real X display, in a private desktop
// session, as another client sees them: a held key still reaches the hooks but no other client's
// window, with any modifier and lock, and keeps its release when the hold ends first; a
// registered hotkey is refused where another client grabbed the combination in any lock state
// and leaves nothing grabbed once unregistered; pointer buttons reach the mouse hooks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/input/X11InputTestSupport.h"
#include "platform/input/X11Keyboard.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::input {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using testing::X11OtherClient;

// A hang guard for waits on the real server, never what a test checks.
constexpr auto heldKeysServerLimit = 30s;

constexpr std::uint16_t shiftMask = 1;
constexpr std::uint16_t lockMask = 2;
constexpr std::uint16_t controlMask = 4;
constexpr std::uint16_t altMask = 8;      // Mod1
constexpr std::uint16_t numLockMask = 16;  // Mod2, where the session's keymap puts Num Lock
constexpr std::uint16_t anyModifier = 0x8000;
constexpr std::uint8_t badAccess = 10;

struct HookKey {
  std::uint32_t vk;
  bool down;
  friend bool operator==(const HookKey&, const HookKey&) = default;
};

class X11HeldKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    keyboard = X11Keyboard::connect();
    ASSERT_TRUE(keyboard);
    scoped.emplace(keyboard);
    other = X11OtherClient::connect();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->showFocusedWindow(heldKeysServerLimit)) << "the other client's window was not shown";
    hook = installKeyboardHook([this](int, std::uint32_t message, const KeyboardHookEvent& event) {
      hooked.push_back({event.vkCode, message == wmKeyDown || message == wmSysKeyDown});
      return true;  // answered as the Escape service does; on X it keeps nothing from a window
    });
    ASSERT_TRUE(hook);
  }

  std::uint8_t code(std::uint32_t vk) { return static_cast<std::uint8_t>(keyboard->keycodeOf(vk)); }

  bool hooksSaw(const HookKey& key) {
    const auto limit = std::chrono::steady_clock::now() + heldKeysServerLimit;
    while (std::find(hooked.begin(), hooked.end(), key) == hooked.end()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      queue->waitAndDispatch(20ms);
    }
    return true;
  }

  // Types a sentinel key after what the test did and returns which presses and releases of `vk`
  // reached the other client's window before it; the hooks saw the sentinel first.
  std::optional<std::vector<bool>> reachedWindow(std::uint32_t vk) {
    const std::uint8_t sentinel = code('Q');
    other->key(sentinel, true);
    other->key(sentinel, false);
    if (!hooksSaw({'Q', false})) return std::nullopt;
    const auto keys = other->keysUntilPressOf(sentinel, heldKeysServerLimit);
    if (!keys) return std::nullopt;
    std::vector<bool> reached;
    for (const auto& key : *keys) {
      if (key.keycode == code(vk)) reached.push_back(key.down);
    }
    return reached;
  }

  // Toggles a lock key on the user's keyboard.
  void toggle(std::uint32_t lockKey) {
    other->key(code(lockKey), true);
    other->key(code(lockKey), false);
  }

  ScopedDesktopSession session;
  InputTestControl control;
  std::shared_ptr<winmsg::MessageQueue> queue = winmsg::MessageQueue::forCurrentThread();
  std::shared_ptr<X11Keyboard> keyboard;
  std::optional<ScopedX11Keyboard> scoped;
  std::unique_ptr<X11OtherClient> other;
  std::unique_ptr<Hook> hook;
  std::vector<HookKey> hooked;
};

constexpr std::uint32_t numLockKey = 0x90;
constexpr std::uint32_t capsLockKey = 0x14;

TEST_F(X11HeldKeysTest, AHeldKeyReachesTheHooksButNoOtherClientWhateverIsDownWithIt) {
  struct Case {
    std::string_view name;
    bool held;
    std::vector<std::uint32_t> withKeys;  // held down around the key
    std::optional<std::uint32_t> lock;    // lit for the press
    bool holdEndsWhileDown;
    std::vector<bool> reached;  // presses (true) and releases of Escape the window got
  };
  const Case cases[] = {
      {"not held: the window gets the press and the release", false, {}, std::nullopt, false, {true, false}},
      {"held: neither reaches the window", true, {}, std::nullopt, false, {}},
      {"held with Shift down", true, {vk::lShift}, std::nullopt, false, {}},
      {"held with Alt down", true, {vk::lMenu}, std::nullopt, false, {}},
      {"held with Ctrl and Shift down", true, {vk::lControl, vk::lShift}, std::nullopt, false, {}},
      {"held with Num Lock lit", true, {}, numLockKey, false, {}},
      {"held with Caps Lock lit", true, {}, capsLockKey, false, {}},
      {"a hold that ends while the key is down keeps its release", true, {}, std::nullopt, true, {}},
      {"after the holds the window gets the key again", false, {}, std::nullopt, false, {true, false}},
  };
  const std::uint8_t escape = code(vk::escape);
  ASSERT_NE(escape, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<KeyHold> hold;
    if (c.held) {
      win32Error error = win32::invalidData;
      hold = holdKeyFromApplications(vk::escape, &error);
      ASSERT_TRUE(hold) << error;
      EXPECT_EQ(error, win32::success);
    }
    if (c.lock) toggle(*c.lock);
    for (const std::uint32_t key : c.withKeys) other->key(code(key), true);
    hooked.clear();
    other->key(escape, true);
    if (c.holdEndsWhileDown) hold.reset();
    other->key(escape, false);
    for (auto key = c.withKeys.rbegin(); key != c.withKeys.rend(); ++key) other->key(code(*key), false);
    if (c.lock) toggle(*c.lock);
    hold.reset();
    const auto reached = reachedWindow(vk::escape);
    ASSERT_TRUE(reached) << "the sentinel key did not come through";
    EXPECT_EQ(*reached, c.reached);
    EXPECT_TRUE(std::find(hooked.begin(), hooked.end(), HookKey{vk::escape, true}) != hooked.end());
    EXPECT_TRUE(std::find(hooked.begin(), hooked.end(), HookKey{vk::escape, false}) != hooked.end())
        << "the hooks see the release of a held key, which a grab of their own connection would take";
  }
}

TEST_F(X11HeldKeysTest, WhereAnotherClientHasTheKeyWithAModifierTheKeyAloneIsHeldInEveryLockState) {
  auto manager = X11OtherClient::connect();  // a window manager's Alt+Escape
  ASSERT_TRUE(manager);
  const std::uint8_t escape = code(vk::escape);
  ASSERT_EQ(manager->grabKey(altMask, escape), 0);
  for (const std::optional<std::uint32_t> lock : {std::optional<std::uint32_t>{}, std::optional{numLockKey},
                                                  std::optional{capsLockKey}}) {
    SCOPED_TRACE(lock.value_or(0));
    auto hold = holdKeyFromApplications(vk::escape);
    ASSERT_TRUE(hold);
    EXPECT_TRUE(keyboard->holdsKey(vk::escape));
    if (lock) toggle(*lock);
    other->key(escape, true);
    other->key(escape, false);
    if (lock) toggle(*lock);
    hold.reset();
    EXPECT_FALSE(keyboard->holdsKey(vk::escape)) << "the hold ended";
    const auto reached = reachedWindow(vk::escape);
    ASSERT_TRUE(reached);
    EXPECT_EQ(*reached, std::vector<bool>{});
  }
  EXPECT_TRUE(other->grabbedElsewhere(altMask, escape)) << "the manager's grab is untouched";
  EXPECT_FALSE(other->grabbedElsewhere(0, escape)) << "the ended holds left no grab";

  ASSERT_EQ(manager->grabKey(0, escape), 0);  // now the key alone is another client's
  win32Error error = win32::success;
  EXPECT_FALSE(holdKeyFromApplications(vk::escape, &error));
  EXPECT_EQ(error, win32::accessDenied);
  EXPECT_FALSE(keyboard->holdsKey(vk::escape)) << "a refused hold holds nothing";
  manager->ungrabKey(0, escape);
  EXPECT_FALSE(other->grabbedElsewhere(numLockMask, escape)) << "the refused hold took no lock state";
}

// The window manager's Alt+Escape (openbox lowers the window and takes the focus from it) must not
// get an Escape the hold keeps while the user holds Alt, the recording shortcut's right Alt above
// all; without the hold it is the manager's again.
TEST_F(X11HeldKeysTest, AHeldKeyPressedWithModifiersAnotherClientHasItWithReachesNeitherThatClientNorTheWindow) {
  auto manager = X11OtherClient::connect();
  ASSERT_TRUE(manager);
  const std::uint8_t escape = code(vk::escape);
  ASSERT_EQ(manager->grabKey(altMask, escape), 0);
  struct Case {
    std::string_view name;
    std::uint32_t modifier;
    bool held;
    bool holdBeforeModifier;
    std::vector<bool> managerGot;  // presses and releases of Escape the manager's grab took
  };
  const Case cases[] = {
      {"held, then the right Alt went down", vk::rMenu, true, true, {}},
      {"the left Alt went down, then the hold began", vk::lMenu, true, false, {}},
      {"held with Super down, which no grab of ours covers", vk::lWin, true, true, {}},
      {"not held: Alt+Escape is the manager's", vk::lMenu, false, true, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint8_t modifier = code(c.modifier);
    ASSERT_NE(modifier, 0);
    std::unique_ptr<KeyHold> hold;
    if (c.held && c.holdBeforeModifier) hold = holdKeyFromApplications(vk::escape);
    hooked.clear();
    other->key(modifier, true);
    // The user's next key comes a hand's time later: once the hooks saw the modifier, the
    // keyboard's answer to it is in place.
    ASSERT_TRUE(hooksSaw({c.modifier, true}));
    if (c.held && !c.holdBeforeModifier) hold = holdKeyFromApplications(vk::escape);
    ASSERT_EQ(c.held, hold != nullptr);
    other->key(escape, true);
    other->key(escape, false);
    other->key(modifier, false);
    ASSERT_TRUE(hooksSaw({c.modifier, false}));
    hold.reset();
    std::vector<bool> managerGot;
    for (const auto& key : manager->keysSoFar()) {
      if (key.keycode == escape) managerGot.push_back(key.down);
    }
    EXPECT_EQ(managerGot, c.managerGot);
    const auto reached = reachedWindow(vk::escape);
    ASSERT_TRUE(reached);
    EXPECT_EQ(*reached, std::vector<bool>{}) << "nor did the focused window get it";
    EXPECT_TRUE(std::find(hooked.begin(), hooked.end(), HookKey{vk::escape, true}) != hooked.end())
        << "the hooks saw the press";
  }
  // Keys typed with Alt down after the hold are the applications' again.
  other->key(code(vk::lMenu), true);
  other->key(code('W'), true);
  other->key(code('W'), false);
  other->key(code(vk::lMenu), false);
  const auto reached = reachedWindow('W');
  ASSERT_TRUE(reached);
  EXPECT_EQ(*reached, (std::vector<bool>{true, false})) << "no grab of the keyboard is left";
  manager->ungrabKey(altMask, escape);
}

TEST_F(X11HeldKeysTest, AHotkeyAnotherClientGrabbedInAnyLockStateIsRefusedAndAFreeOneIsTakenUntilUnregistered) {
  struct Case {
    std::string_view name;
    std::optional<std::uint16_t> othersGrab;  // what another client grabbed of the key
    bool refused;
  };
  const Case cases[] = {
      {"nobody has it", std::nullopt, false},
      {"another client has the combination", controlMask | shiftMask, true},
      {"another client has it only with Num Lock lit", controlMask | shiftMask | numLockMask, true},
      {"another client has it only with Caps Lock lit", controlMask | shiftMask | lockMask, true},
      {"another client has the key with any modifiers", anyModifier, true},
      {"another client has the key with other modifiers", controlMask, false},
  };
  const std::uint8_t k = code('K');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto grabber = X11OtherClient::connect();
    ASSERT_TRUE(grabber);
    if (c.othersGrab) {
      ASSERT_EQ(grabber->grabKey(*c.othersGrab, k), 0);
    }
    const win32Error registered = registerHotKey(0x4F31, modControl | modShift | modNoRepeat, 'K');
    EXPECT_EQ(registered, c.refused ? hotkeyAlreadyRegistered : win32::success);
    if (registered == win32::success) {
      EXPECT_TRUE(other->grabbedElsewhere(controlMask | shiftMask, k)) << "a registered hotkey holds its keys";
      EXPECT_TRUE(other->grabbedElsewhere(controlMask | shiftMask | numLockMask, k));
      EXPECT_EQ(unregisterHotKey(0x4F31), win32::success);
    } else {
      EXPECT_EQ(unregisterHotKey(0x4F31), hotkeyNotRegistered);
    }
    if (c.othersGrab) grabber->ungrabKey(*c.othersGrab, k);
    for (const int locks : {0, int{numLockMask}, int{lockMask}, numLockMask | lockMask}) {
      EXPECT_EQ(other->grabKey(static_cast<std::uint16_t>(controlMask | shiftMask | locks), k), 0)
          << "nothing of the probe is left in lock state " << locks;
      other->ungrabKey(static_cast<std::uint16_t>(controlMask | shiftMask | locks), k);
    }
  }
  ASSERT_NE(other->grabKey(anyModifier, k), badAccess);
  other->ungrabKey(anyModifier, k);
}

struct ButtonSeen {
  std::uint32_t message;
  std::uint32_t mouseData;
  std::uint32_t flags;
  std::int32_t x;
  std::int32_t y;
  friend bool operator==(const ButtonSeen&, const ButtonSeen&) = default;
};

void PrintTo(const ButtonSeen& s, std::ostream* out) {
  *out << std::hex << "{message " << s.message << ", data " << s.mouseData << ", flags " << s.flags << std::dec
       << ", at " << s.x << "," << s.y << "}";
}

// A held button (the one that completes a mouse shortcut) reaches the mouse hooks but not the
// window under the pointer, also under a left-handed or otherwise changed pointer mapping, whose
// mapped numbers the applications and the hooks see.
TEST_F(X11HeldKeysTest, AHeldButtonReachesTheMouseHooksButNotTheWindowUnderThePointerWhateverTheMapping) {
  std::vector<std::uint32_t> messages;
  auto mouseHook = installMouseHook([&](int, std::uint32_t message, const MouseHookEvent&) {
    messages.push_back(message);
    return true;  // answered as the hotkey service does; on X it keeps nothing from a window
  });
  ASSERT_TRUE(mouseHook);
  other->movePointer(50, 50);  // over the other client's window
  const std::vector<std::uint8_t> before = other->pointerMapping();
  ASSERT_GE(before.size(), 3u);
  std::vector<std::uint8_t> middleOnThird = before;  // "pointer = 1 3 2": the third button is the middle one
  std::swap(middleOnThird[1], middleOnThird[2]);
  struct Case {
    std::string_view name;
    bool swapped;
    std::optional<std::uint32_t> held;
    std::uint8_t physical;
    std::uint32_t hookSaw;
    std::vector<testing::X11OtherClient::KeySeen> windowGot;
  };
  const Case cases[] = {
      {"not held: the window gets the click", false, std::nullopt, 2, wmMButtonDown, {{2, true}, {2, false}}},
      {"held: only the hooks see it", false, vk::mButton, 2, wmMButtonDown, {}},
      {"another button than the held one is the window's", false, vk::mButton, 3, wmRButtonDown,
       {{3, true}, {3, false}}},
      {"swapped: the third button is the middle one, and held", true, vk::mButton, 3, wmMButtonDown, {}},
      {"swapped: the second button is the right one, not held", true, vk::mButton, 2, wmRButtonDown,
       {{3, true}, {3, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(other->mapPointer(c.swapped ? middleOnThird : before));
    std::unique_ptr<KeyHold> hold;
    if (c.held) {
      win32Error error = win32::invalidData;
      hold = holdKeyFromApplications(*c.held, &error);
      ASSERT_TRUE(hold) << error;
      EXPECT_TRUE(keyboard->holdsKey(*c.held));
    }
    other->keysSoFar(true);
    messages.clear();
    other->button(c.physical, true);
    other->button(c.physical, false);
    const auto limit = std::chrono::steady_clock::now() + heldKeysServerLimit;
    while (messages.size() < 2 && std::chrono::steady_clock::now() < limit) queue->waitAndDispatch(20ms);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), c.hookSaw);
    EXPECT_EQ(other->keysSoFar(true), c.windowGot);
    hold.reset();
  }
  ASSERT_TRUE(other->mapPointer(before));
  other->button(2, true);
  other->button(2, false);
  EXPECT_EQ(other->keysSoFar(true), (std::vector<testing::X11OtherClient::KeySeen>{{2, true}, {2, false}}))
      << "the ended holds left no grab";
}

TEST_F(X11HeldKeysTest, ButtonsOfThePointerReachTheMouseHooksAtThePointersPosition) {
  std::vector<ButtonSeen> buttons;
  auto mouseHook = installMouseHook([&](int, std::uint32_t message, const MouseHookEvent& event) {
    buttons.push_back({message, event.mouseData, event.flags, event.x, event.y});
    return false;
  });
  ASSERT_TRUE(mouseHook);
  other->movePointer(37, 41);
  struct Case {
    std::uint8_t xButton;
    std::uint32_t down;
    std::uint32_t up;
    std::uint32_t mouseData;
  };
  const Case cases[] = {
      {1, wmLButtonDown, wmLButtonUp, 0},          {2, wmMButtonDown, wmMButtonUp, 0},
      {3, wmRButtonDown, wmRButtonUp, 0},          {8, wmXButtonDown, wmXButtonUp, 1u << 16},
      {9, wmXButtonDown, wmXButtonUp, 2u << 16},
  };
  std::vector<ButtonSeen> expected;
  for (const Case& c : cases) {
    other->button(4, true);  // a step of the wheel: no button message names it
    other->button(4, false);
    other->button(c.xButton, true);
    other->button(c.xButton, false);
    // The user's buttons come from the XTEST device here: injected, as another program's would be.
    expected.push_back({c.down, c.mouseData, llmhfInjected, 37, 41});
    expected.push_back({c.up, c.mouseData, llmhfInjected, 37, 41});
  }
  const auto limit = std::chrono::steady_clock::now() + heldKeysServerLimit;
  while (buttons.size() < expected.size() && std::chrono::steady_clock::now() < limit) {
    queue->waitAndDispatch(20ms);
  }
  control.waitUntilIdle();
  queue->waitAndDispatch(0ms);
  EXPECT_EQ(buttons, expected);
}

}  // namespace
}  // namespace murmurquill::platform::input
