/*
 * Pins down how a Wayland or X session picks its shortcut, key and foreground routes, and how a
 * recording shortcut is spelled, bound and delivered. Session variables, offers and event times
 * are passed in as plain values, so a test states its whole situation in a table row. The route
 * tests check the choice first, then the log line built from it. The shortcut tests follow a
 * compositor binding's path: key names, the two binding lines that use them, the press and release
 * put in order, and the text that carries an event.
 */
#include "platform/wayland/DesktopSession.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wayland/DesktopShortcuts.h"

namespace murmurquill::platform::wayland {
namespace {

struct ChoiceCase {
  const char* what;
  // Positional like the offers below, so a row depends on the field order in DesktopSession.h: the
  // type, the Wayland display, the X display, then the compositor's socket.
  SessionVariables variables;
  SessionOffers offers;
  SessionKind kind;
  HotkeyRoute hotkey;
  KeysRoute keys;
  ForegroundRoute foreground;
  // How many limits the choice must report; their wording is not compared, so a new limit for a
  // situation means raising its row's number.
  std::size_t limits;
};

TEST(DesktopSessionChoice, EachRouteTakesWhatTheSessionOffers) {
  const SessionOffers everything{true, true, true, true, true};
  const SessionOffers xwaylandOnly{true, false, false, false, false};
  // The third offer is the portal. With it off, the hotkey goes to the compositor's binding in the
  // row that also has a socket path; rows with neither fall back to X11 if the first offer is
  // there, else to none.
  const SessionOffers wlrootsWithoutPortal{true, true, false, true, true};
  const std::vector<ChoiceCase> cases = {
      {"an X session",
       {"x11", std::nullopt, ":0", std::nullopt},
       {true, false, false, false, false},
       SessionKind::x11,
       HotkeyRoute::x11,
       KeysRoute::x11,
       ForegroundRoute::x11,
       0},
      {"an X session whose environment still names a compositor",
       {"x11", "wayland-0", ":0", std::nullopt},
       {true, false, false, false, false},
       SessionKind::x11,
       HotkeyRoute::x11,
       KeysRoute::x11,
       ForegroundRoute::x11,
       0},
      {"a Wayland desktop with every route",
       {"wayland", "wayland-0", ":0", std::nullopt},
       everything,
       SessionKind::wayland,
       HotkeyRoute::portal,
       KeysRoute::virtualKeyboard,
       ForegroundRoute::foreignToplevel,
       0},
      {"a Wayland session told only by its display",
       {std::nullopt, "wayland-1", ":1", std::nullopt},
       everything,
       SessionKind::wayland,
       HotkeyRoute::portal,
       KeysRoute::virtualKeyboard,
       ForegroundRoute::foreignToplevel,
       0},
      {"a wlroots compositor that takes bindings",
       {"wayland", "/run/w/wayland-1", ":0", "/run/w/sway-ipc.sock"},
       wlrootsWithoutPortal,
       SessionKind::wayland,
       HotkeyRoute::compositorBinding,
       KeysRoute::virtualKeyboard,
       ForegroundRoute::foreignToplevel,
       1},
      {"a compositor offering nothing of ours",
       {"wayland", "wayland-0", ":0", std::nullopt},
       {true, true, false, false, false},
       SessionKind::wayland,
       HotkeyRoute::x11,
       KeysRoute::x11,
       ForegroundRoute::x11,
       3},
      {"a compositor that does not answer",
       {"wayland", "wayland-0", ":0", std::nullopt},
       xwaylandOnly,
       SessionKind::wayland,
       HotkeyRoute::x11,
       KeysRoute::x11,
       ForegroundRoute::x11,
       4},
      {"Wayland without XWayland or any route",
       {"wayland", "wayland-0", std::nullopt, std::nullopt},
       {false, true, false, false, false},
       SessionKind::wayland,
       HotkeyRoute::none,
       KeysRoute::none,
       ForegroundRoute::none,
       3},
      {"a session type without its display",
       {"wayland", std::nullopt, ":0", std::nullopt},
       {true, false, false, false, false},
       SessionKind::x11,
       HotkeyRoute::x11,
       KeysRoute::x11,
       ForegroundRoute::x11,
       1},
      {"no desktop at all",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {},
       SessionKind::none,
       HotkeyRoute::none,
       KeysRoute::none,
       ForegroundRoute::none,
       1},
      {"empty variables are no display",
       {"", "", "", ""},
       {},
       SessionKind::none,
       HotkeyRoute::none,
       KeysRoute::none,
       ForegroundRoute::none,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Display names alone do not settle the kind: type "x11" beside "wayland-0" stays an X
    // session, while type "wayland" without a Wayland display is treated as X11 and costs one
    // limit.
    const auto choice = decideDesktopSession(c.variables, c.offers);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.hotkey, c.hotkey);
    EXPECT_EQ(choice.keys, c.keys);
    EXPECT_EQ(choice.foreground, c.foreground);
    EXPECT_EQ(choice.limits.size(), c.limits);
    // Only the X session's own hotkey needs no word where the user sets it.
    EXPECT_EQ(hotkeySettingsNotice(choice).kind == HotkeyNoticeKind::none,
              c.kind == SessionKind::x11 && c.hotkey == HotkeyRoute::x11);
  }
}

TEST(DesktopSessionChoice, TheLogLineNamesEveryRoute) {
  // Mixed offers give each route a different outcome: no portal but a socket gives the compositor
  // binding, the fourth offer gives the virtual keyboard, and the missing fifth sends the
  // foreground to X11.
  const auto choice =
      decideDesktopSession({"wayland", "wayland-1", ":0", "/s"}, SessionOffers{true, true, false, true, false});
  EXPECT_EQ(desktopSessionLine(choice),
            "stage=desktop_session session=wayland hotkey=compositor_binding keys=virtual_keyboard foreground=x11 "
            "own_windows=xwayland");
}

// An empty expected string means the combination cannot be written, which callers take as no
// trigger or no binding.
struct KeysCase {
  const char* what;
  std::vector<input::ShortcutKey> keys;
  std::string portal;
  std::string compositor;
};

TEST(DesktopShortcutNames, TriggersAndBindingsNameTheSameKeys) {
  // Virtual key, scan code, extended flag. Naming reads the virtual key alone, so the other two do
  // not affect the strings below.
  const input::ShortcutKey rightAlt{input::vk::rMenu, 0x38, true};
  const input::ShortcutKey leftCtrl{input::vk::lControl, 0x1D, false};
  const input::ShortcutKey leftWin{input::vk::lWin, 0x5B, true};
  const input::ShortcutKey shift{input::vk::lShift, 0x2A, false};
  const input::ShortcutKey d{'D', 0x20, false};
  const input::ShortcutKey space{input::vk::space, 0x39, false};
  // Position decides a modifier's name: Win before Space is "LOGO" or "Mod4", but Win as the last
  // key is its keysym "Super_L". Capitals apply just to a lone modifier in the portal's form, so
  // "ALT_R" but "CTRL+Super_L".
  const std::vector<KeysCase> cases = {
      {"a lone right Alt", {rightAlt}, "ALT_R", "Alt_R"},
      {"Ctrl and Win", {leftCtrl, leftWin}, "CTRL+Super_L", "Ctrl+Super_L"},
      {"Ctrl+Shift+D", {leftCtrl, shift, d}, "CTRL+SHIFT+d", "Ctrl+Shift+d"},
      {"Win+Space", {leftWin, space}, "LOGO+space", "Mod4+space"},
      {"two main keys", {d, space}, "", ""},
      {"a key without a name", {{0xE7, 0, false}}, "", ""},
      {"nothing", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(portalTriggerOf(c.keys), c.portal);
    EXPECT_EQ(compositorKeysOf(c.keys), c.compositor);
  }
}

// The compositor's press and release come from two processes, each over a connection of its
// own, so either can arrive first.
TEST(CompositorHotkeyOrder, AReleaseThatOvertookItsPressCompletesTheTapAndAnOldOneIsForgotten) {
  using std::chrono::milliseconds;
  struct Step {
    bool pressed;
    milliseconds after;  // since the step before
    // What `take` must return for this step, true being a press; empty means the event is held
    // back or dropped.
    std::vector<bool> given;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // 499 ms and 501 ms with the 500 ms window, one on each side of the limit. Both are derived from
  // the constant, so they follow it if it changes.
  const milliseconds soon = CompositorHotkeyOrder::overtaken - milliseconds(1);
  const milliseconds late = CompositorHotkeyOrder::overtaken + milliseconds(1);
  // In the reversed tap, the release at 0 ms is kept and returns nothing; the press at 2 ms uses
  // it up and returns press and release together. Nothing is held after that, so the press at 902
  // ms starts a normal hold, which the release at 2402 ms ends.
  const std::vector<Case> cases = {
      {"in order", {{true, milliseconds(0), {true}}, {false, milliseconds(30), {false}}}},
      {"the release first, its press right after", {{false, milliseconds(0), {}}, {true, soon, {true, false}}}},
      {"a tap reversed, then a hold in order",
       {{false, milliseconds(0), {}},
        {true, milliseconds(2), {true, false}},
        {true, milliseconds(900), {true}},
        {false, milliseconds(1500), {false}}}},
      // A release left over from long ago belongs to no press that comes now: the press is held.
      {"an old stray release",
       {{false, milliseconds(0), {}}, {true, late, {true}}, {false, milliseconds(10), {false}}}},
      {"a release while held is given once",
       {{true, milliseconds(0), {true}}, {false, milliseconds(5), {false}}, {false, milliseconds(5), {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, because a held press or a kept release would otherwise carry
    // over into the next one.
    CompositorHotkeyOrder order;
    // The clock's zero point is fine as a start: `take` looks only at the difference between two
    // times.
    std::chrono::steady_clock::time_point at{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      // Steps give gaps while `take` wants points in time, so the gaps are added up.
      at += c.steps[i].after;
      EXPECT_EQ(order.take(c.steps[i].pressed, at), c.steps[i].given);
    }
  }
}

TEST(DesktopShortcutNames, BindingLinesRunTheProgramWithEachEventQuoted) {
  const input::ShortcutKey rightAlt{input::vk::rMenu, 0x38, true};
  // Spaces in the program path and in an argument show that each word is quoted on its own and
  // reaches the shell whole.
  const std::vector<std::string> command = {"/opt/mq here/murmurquill", "--instance-profile", "/p q"};
  EXPECT_EQ(
      compositorBindingLines(command, std::span(&rightAlt, 1)),
      "bindsym --no-repeat Alt_R exec \"'/opt/mq here/murmurquill' '--instance-profile' '/p q' --hotkey-event=press\"\n"
      "bindsym --release Alt_R exec \"'/opt/mq here/murmurquill' '--instance-profile' '/p q' "
      "--hotkey-event=release\"\n");
  // One word for each refused character: single quote, double quote, backslash. A single such word
  // empties the whole result, so a half-written binding never comes back.
  for (const char* word : {"/opt/it's/murmurquill", "/opt/\"q\"/murmurquill", "/opt/back\\slash/murmurquill"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(compositorBindingLines(std::vector<std::string>{word}, std::span(&rightAlt, 1)), "");
  }
  // With no program to run there is nothing to bind, even though the key has a name.
  EXPECT_EQ(compositorBindingLines({}, std::span(&rightAlt, 1)), "");
  // The forwarded event's activation text, both ways; nothing else is one.
  EXPECT_EQ(parseHotkeyActivationText(hotkeyActivationText(true)), true);
  // The optional must hold false here; an empty one would not compare equal, so a release stays
  // distinct from unrecognised text.
  EXPECT_EQ(parseHotkeyActivationText(hotkeyActivationText(false)), false);
  EXPECT_EQ(hotkeyActivationText(true), u"murmurquill://hotkey/press");
  // The whole text is compared, not its prefix, so one extra letter is enough to refuse it.
  EXPECT_EQ(parseHotkeyActivationText(u"murmurquill://hotkey/pressed"), std::nullopt);
  EXPECT_EQ(parseHotkeyEvent("press"), true);
  EXPECT_EQ(parseHotkeyEvent("release"), false);
  // Matching is case-sensitive and exact.
  EXPECT_EQ(parseHotkeyEvent("Press"), std::nullopt);
  EXPECT_EQ(parseHotkeyEvent(""), std::nullopt);
}

}  // namespace
}  // namespace murmurquill::platform::wayland
