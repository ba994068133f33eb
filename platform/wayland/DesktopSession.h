#pragma once
// The one place that decides, from the desktop session the program runs in, which backend each
// of the input layer's routes takes: the recording hotkey, the keys sent into another
// application, and the foreground window. The application's own windows are X windows in every
// session (under XWayland in a Wayland one), so the X display stays in use wherever one answers.
//
// Contract:
//  1. The session is Wayland when WAYLAND_DISPLAY names a compositor and XDG_SESSION_TYPE does not
//     say x11; it is X when DISPLAY is set; otherwise there is no desktop.
//  2. In an X session every route is the X display's, as it always was.
//  3. In a Wayland session the hotkey comes from the desktop's shortcuts service (the
//     GlobalShortcuts portal) where it answers, else from a compositor binding where the
//     compositor takes them (one that answers on SWAYSOCK); keys go through the compositor's
//     virtual keyboard where it offers one; the foreground is the compositor's toplevel list
//     where it offers one. A route the session lacks falls back to the X display (which reaches
//     only the applications running under XWayland), or to none, and says so in plain words.
//     The clipboard bridge takes the compositor's clipboard (its data-control protocol) instead
//     of the X display's where the compositor offers it, as XWayland passes the X selection to
//     native windows only while an X window has the focus; a "stage=desktop_clipboard" line says
//     so, a "stage=desktop_limit" line when it cannot. The primary selection a paste lends to a
//     terminal (clipboard/PrimarySelection.h) takes the compositor's the same way, where its
//     data control has one (version 2): "stage=desktop_primary_selection", else a
//     "stage=desktop_limit" line that says what the user loses.
//  4. `chooseDesktopSession` looks once per process (the variables, the bus, the compositor's
//     globals; each with a bounded wait) and writes one "stage=desktop_session" line through the
//     given writer, then one "stage=desktop_limit" line per route that cannot work fully.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/DesktopShortcutKeys.h"

namespace murmurquill::platform::wayland {

enum class SessionKind { none, x11, wayland };
enum class HotkeyRoute { none, x11, portal, compositorBinding };
enum class KeysRoute { none, x11, virtualKeyboard };
enum class ForegroundRoute { none, x11, foreignToplevel };

struct SessionVariables {
  std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
  std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
  std::optional<std::string> display;         // DISPLAY
  std::optional<std::string> swaySocket;      // SWAYSOCK
};

// What the probes found in the session.
struct SessionOffers {
  bool xDisplay = false;         // an X display answers (XWayland in a Wayland session)
  bool waylandDisplay = false;   // the compositor answers
  bool shortcutsPortal = false;  // the GlobalShortcuts portal answers on the session bus
  bool virtualKeyboard = false;  // zwp_virtual_keyboard_manager_v1 is offered
  bool foreignToplevel = false;  // zwlr_foreign_toplevel_manager_v1 is offered
};

struct DesktopSessionChoice {
  SessionKind kind = SessionKind::none;
  HotkeyRoute hotkey = HotkeyRoute::none;
  KeysRoute keys = KeysRoute::none;
  ForegroundRoute foreground = ForegroundRoute::none;
  // What cannot work on this desktop, in plain words, one sentence each.
  std::vector<std::string> limits;
};

SessionVariables sessionVariablesFromEnvironment();
SessionKind sessionKindOf(const SessionVariables& variables);
DesktopSessionChoice decideDesktopSession(const SessionVariables& variables, const SessionOffers& offers);
// The "stage=desktop_session ..." line of a choice.
std::string desktopSessionLine(const DesktopSessionChoice& choice);
// What the shortcut's settings say under the hotkey: a kind and, for some, a word the desktop or
// the program gives (a trigger, a refusal, a command to run), never the sentence itself: the
// application's string tables word it in the user's language.
enum class HotkeyNoticeKind {
  none,                  // it works as on X: nothing to say
  noDisplay,             // no desktop display answers
  desktopChoosesKeys,    // the desktop's shortcut settings choose the keys
  addCompositorBinding,  // detail: the command that prints the compositor's bindings
  onlyUnderXWayland,     // works only while an XWayland application has the focus
  unavailable,           // the hotkey cannot work on this desktop
  desktopBound,          // detail: the trigger the desktop bound
  desktopBoundWithoutKeys,
  desktopRefused,  // detail: why, as the desktop or its bus said it
  desktopAsking,   // the desktop's dialog asks the user for the keys
  compositorBound,  // the compositor's binding ran us: the shortcut works through it
};
struct HotkeyNotice {
  HotkeyNoticeKind kind = HotkeyNoticeKind::none;
  std::string detail;
  bool operator==(const HotkeyNotice&) const = default;
};
// The notice's kind as the log names it ("desktop_bound").
const char* hotkeyNoticeName(HotkeyNoticeKind kind);
// The command the compositor-binding notice tells the user to run: "murmurquill
// --print-compositor-bindings" until the program says which command prints them for it (the
// installation's launcher, by its path), before the session is chosen.
inline constexpr const char* printCompositorBindingsCommand = "murmurquill --print-compositor-bindings";
void setPrintCompositorBindingsCommand(std::string command);
// What the shortcut's settings show under a hotkey route: none where it works as on X.
HotkeyNotice hotkeySettingsNotice(const DesktopSessionChoice& choice);

using DiagnosticWriter = std::function<void(const std::string& line)>;
// Probes the session once per process and logs the choice (see 4); later calls return it.
const DesktopSessionChoice& chooseDesktopSession(const DiagnosticWriter& write);
// The choice made so far; a session of kind none before `chooseDesktopSession`.
DesktopSessionChoice currentDesktopSession();

class WaylandDesktop;
// The compositor connection the choice opened; null outside a Wayland session.
std::shared_ptr<WaylandDesktop> activeWaylandDesktop();
// What `sendKeyboardInput` uses in a Wayland session with a virtual keyboard: the X display's
// keys while an XWayland window is active (they come back to the hooks as ours), the
// compositor's otherwise.
input::KeyboardInjector waylandKeyboardInjector(std::shared_ptr<WaylandDesktop> desktop);

}  // namespace murmurquill::platform::wayland
