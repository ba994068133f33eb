// The keyboard of a real X display, in a private desktop session: keys another client injects and
// keys we send both reach the hooks from the server's raw events, only ours with the extra
// information we sent, and the layout follows the server's XKB layout.

#include "platform/input/X11Keyboard.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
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
      return swallowRightAltRelease && event.vkCode == vk::rMenu && (event.flags & llkhfUp) != 0;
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
  bool swallowRightAltRelease = false;  // as a recording gesture's own key is
};

// Another application's window with the keyboard focus, telling which keys reached it.
class FocusedWindow {
 public:
  using Key = std::pair<std::uint32_t, bool>;  // keycode, down

  FocusedWindow() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(connection_, window_);
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME));
    focused_ = error == nullptr;
    std::free(error);
  }
  ~FocusedWindow() { xcb_disconnect(connection_); }
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  bool focused() const { return focused_; }

  // The keys that arrived so far; after a server round trip, so nothing sent before is missed.
  std::vector<Key> keys() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        keys_.emplace_back(reinterpret_cast<xcb_key_press_event_t*>(event)->detail, type == XCB_KEY_PRESS);
      }
      std::free(event);
    }
    return keys_;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  bool focused_ = false;
  std::vector<Key> keys_;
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

// The recording shortcut's key is grabbed: the focused window gets it only as the hooks let it
// through, a chord with it types as ever, and other keys and our own go straight on.
TEST_F(X11KeyboardTest, AnInterceptedKeyReachesTheFocusedWindowOnlyAsTheHooksLetIt) {
  FocusedWindow window;
  ASSERT_TRUE(window.focused());
  const ScanKey rightAlt{0x38, true};
  ASSERT_TRUE(interceptShortcutKeys(std::span(&rightAlt, 1)));
  const std::uint32_t alt = keyboard->keycodeOf(vk::rMenu);
  const std::uint32_t e = keyboard->keycodeOf('E');
  ASSERT_NE(alt, 0u);
  using Key = FocusedWindow::Key;
  struct Case {
    const char* name;
    std::vector<KeyboardInput> user;  // what the user presses (another client's keys)
    bool swallowRelease;
    std::vector<Key> window;  // what the focused window gets
  };
  const std::vector<Case> cases = {
      {"a lone press the hooks let through",
       {{vk::rMenu, 0, 0, 0, 0}, {vk::rMenu, 0, keyeventfKeyUp, 0, 0}},
       false,
       {{alt, true}, {alt, false}}},
      {"a gesture's press, whose release the hooks swallow",
       {{vk::rMenu, 0, 0, 0, 0}, {vk::rMenu, 0, keyeventfKeyUp, 0, 0}},
       true,
       {}},
      {"a chord",
       {{vk::rMenu, 0, 0, 0, 0},
        {'E', 0, 0, 0, 0},
        {'E', 0, keyeventfKeyUp, 0, 0},
        {vk::rMenu, 0, keyeventfKeyUp, 0, 0}},
       false,
       {{alt, true}, {e, true}, {e, false}, {alt, false}}},
      {"a key not intercepted", {{'E', 0, 0, 0, 0}, {'E', 0, keyeventfKeyUp, 0, 0}}, false, {{e, true}, {e, false}}},
  };
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    swallowRightAltRelease = c.swallowRelease;
    const std::size_t hooksBefore = seen.size();
    for (const auto& key : c.user) ASSERT_EQ(anotherClient->send(std::span(&key, 1), nullptr), 1u);
    ASSERT_TRUE(pumpUntil(hooksBefore + c.user.size()))
        << "the hooks saw every key once; saw " << seen.size() - hooksBefore
        << " keys: " << ::testing::PrintToString(seen);
    // What is passed on goes after the hooks answered, maybe after our own keys that follow: the
    // window's keys are gathered until both are in, our own keys then taken out.
    const KeyboardInput probe[] = {{vk::f9, 0, 0, 0, marker}, {vk::f9, 0, keyeventfKeyUp, 0, marker}};
    ASSERT_EQ(sendKeyboardInput(probe), 2u);
    ASSERT_TRUE(pumpUntil(hooksBefore + c.user.size() + 2));
    const std::uint32_t f9 = keyboard->keycodeOf(vk::f9);
    std::vector<Key> got;
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    for (;;) {
      const auto all = window.keys();
      got.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      if (got.size() >= c.window.size() + 2 && std::count(got.begin(), got.end(), Key{f9, false}) == 1) break;
      ASSERT_LT(std::chrono::steady_clock::now(), limit)
          << "keys never reached the window: " << ::testing::PrintToString(got);
      queue->waitAndDispatch(10ms);
    }
    before += got.size();
    std::erase_if(got, [&](const Key& key) { return key.first == f9; });
    EXPECT_EQ(got, c.window);
    EXPECT_EQ(seen.size(), hooksBefore + c.user.size() + 2) << "passed-on keys do not reach the hooks again";
  }
  swallowRightAltRelease = false;
  ASSERT_TRUE(interceptShortcutKeys({}));
  const KeyboardInput tap[] = {{vk::rMenu, 0, 0, 0, 0}, {vk::rMenu, 0, keyeventfKeyUp, 0, 0}};
  const std::size_t hooksBefore = seen.size();
  ASSERT_EQ(anotherClient->send(tap, nullptr), 2u);
  ASSERT_TRUE(pumpUntil(hooksBefore + 2));
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  while (window.keys().size() < before + 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the released grab still holds the key";
    queue->waitAndDispatch(10ms);
  }
  const auto all = window.keys();
  EXPECT_EQ(std::vector<Key>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<Key>{{alt, true}, {alt, false}}));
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

}  // namespace
}  // namespace murmurquill::platform::input
