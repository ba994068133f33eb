/*
 * Settles once per process how the hotkey, the injected keys and the foreground window reach the
 * desktop, and plugs the matching backends into the input and clipboard layers. Environment
 * variables and probe results are gathered into plain structs, a decision function without side
 * effects turns them into routes and user-readable limits, and the outcome is cached behind a
 * mutex and logged. The first chooseDesktopSession call does the probing and installing; until
 * then the accessors return a choice of kind none and a null connection. Settings notices are
 * derived from a finished choice, plus a replaceable command text that has its own lock.
 */
#include "platform/wayland/DesktopSession.h"

#include <mutex>

#include "platform/clipboard/PrimarySelection.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/core/Environment.h"
#include "platform/input/DesktopShortcutKeys.h"
#include "platform/input/DesktopWindowSource.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/wayland/DataControlSelection.h"
#include "platform/wayland/DesktopShortcuts.h"
#include "platform/wayland/PortalShortcuts.h"
#include "platform/wayland/ToplevelWindows.h"
#include "platform/wayland/WaylandDesktop.h"

namespace murmurquill::platform::wayland {
namespace {

// An empty variable counts the same as an unset one, so WAYLAND_DISPLAY="" does not make a Wayland
// session.
bool named(const std::optional<std::string>& value) { return value && !value->empty(); }

// This and the three functions after it supply the words of the desktop_session log line. None of
// the switches has a default, so a compiler that checks enum switches can point at an enumerator
// left out; the none case breaks out to the shared return.
const char* kindName(SessionKind kind) {
  switch (kind) {
    case SessionKind::x11:
      return "x11";
    case SessionKind::wayland:
      return "wayland";
    case SessionKind::none:
      break;
  }
  return "none";
}

const char* hotkeyName(HotkeyRoute route) {
  switch (route) {
    case HotkeyRoute::x11:
      return "x11";
    case HotkeyRoute::portal:
      return "portal";
    case HotkeyRoute::compositorBinding:
      return "compositor_binding";
    case HotkeyRoute::none:
      break;
  }
  return "none";
}

const char* keysName(KeysRoute route) {
  switch (route) {
    case KeysRoute::x11:
      return "x11";
    case KeysRoute::virtualKeyboard:
      return "virtual_keyboard";
    case KeysRoute::none:
      break;
  }
  return "none";
}

const char* foregroundName(ForegroundRoute route) {
  switch (route) {
    case ForegroundRoute::x11:
      return "x11";
    case ForegroundRoute::foreignToplevel:
      return "foreign_toplevel";
    case ForegroundRoute::none:
      break;
  }
  return "none";
}

// Guards both variables below. They are filled together by the first chooseDesktopSession, and the
// connection is then held here for the rest of the process.
std::mutex choiceMutex;
std::optional<DesktopSessionChoice> processChoice;
std::shared_ptr<WaylandDesktop> processDesktop;

}  // namespace

input::KeyboardInjector waylandKeyboardInjector(std::shared_ptr<WaylandDesktop> desktop) {
  // The lambda holds its own shared_ptr, so the connection lives at least as long as the injector.
  // The pointer is used without a test, so desktop must not be null.
  return [desktop](std::span<const input::KeyboardInput> inputs, win32Error* error) -> std::uint32_t {
    // An XWayland window in front takes the X display's keys, which come back to the hooks marked
    // as ours; the compositor's keyboard would reach it as well, but its keys come back through
    // XWayland as the user's. Any other window (a native one: XWayland then has no active window)
    // takes the compositor's.
    const auto display = input::activeX11Display();
    // Display, keyboard and active window are looked up again on every call, so the route follows
    // whichever window is in front at that moment. One batch goes whole to one keyboard, whose
    // result and error are returned unchanged.
    const auto keyboard = input::activeX11Keyboard();
    const auto active = display ? display->activeWindow() : 0;
    if (keyboard && active != 0 && !input::isDesktopSourceWindow(active)) return keyboard->send(inputs, error);
    return desktop->sendKeys(inputs, error);
  };
}

SessionVariables sessionVariablesFromEnvironment() {
  // The order must match the fields of SessionVariables: all four have the same type, so two
  // swapped entries would still compile.
  return SessionVariables{environmentVariable("XDG_SESSION_TYPE"), environmentVariable("WAYLAND_DISPLAY"),
                          environmentVariable("DISPLAY"), environmentVariable("SWAYSOCK")};
}

SessionKind sessionKindOf(const SessionVariables& variables) {
  const bool saysX = variables.sessionType && *variables.sessionType == "x11";
  // An explicit x11 session type outranks WAYLAND_DISPLAY. With XDG_SESSION_TYPE=x11,
  // WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the result is x11; with the type unset or "wayland"
  // it is wayland.
  if (named(variables.waylandDisplay) && !saysX) return SessionKind::wayland;
  if (named(variables.display)) return SessionKind::x11;
  return SessionKind::none;
}

// Depends on its arguments alone, so any mix of session and offers can be tried without a desktop.
// Example: a Wayland session with SWAYSOCK set, where X, the compositor and a virtual keyboard
// answer but there is no portal or toplevel list, gives compositorBinding, virtualKeyboard and x11
// for the foreground, with two limits: one for the hotkey, one for the foreground.
DesktopSessionChoice decideDesktopSession(const SessionVariables& variables, const SessionOffers& offers) {
  DesktopSessionChoice choice;
  choice.kind = sessionKindOf(variables);
  const HotkeyRoute xHotkey = offers.xDisplay ? HotkeyRoute::x11 : HotkeyRoute::none;
  const KeysRoute xKeys = offers.xDisplay ? KeysRoute::x11 : KeysRoute::none;
  const ForegroundRoute xForeground = offers.xDisplay ? ForegroundRoute::x11 : ForegroundRoute::none;
  // Kinds x11 and none both end here. The routes follow the probe, not the kind: a DISPLAY that is
  // set but does not answer gives kind x11 with all three routes none.
  if (choice.kind != SessionKind::wayland) {
    choice.hotkey = xHotkey;
    choice.keys = xKeys;
    choice.foreground = xForeground;
    if (!offers.xDisplay) {
      choice.limits.push_back(
          "No desktop display answers: the recording hotkey, typing into other applications and the foreground "
          "window are not available.");
    } else if (variables.sessionType && *variables.sessionType == "wayland") {
      choice.limits.push_back(
          "The session says it is Wayland but names no Wayland display: only applications running under XWayland "
          "are reached.");
    }
    return choice;
  }
  // Adds a limit but does not return: the portal is probed apart from the compositor connection,
  // so the hotkey may still get a route below.
  if (!offers.waylandDisplay) {
    choice.limits.push_back(
        "The Wayland compositor does not answer: only applications running under XWayland are "
        "reached.");
  }
  // The portal is preferred even when SWAYSOCK is set, and it is the one hotkey route here that
  // adds no limit. The binding route needs the compositor to have answered as well as the
  // variable.
  if (offers.shortcutsPortal) {
    choice.hotkey = HotkeyRoute::portal;
  } else if (named(variables.swaySocket) && offers.waylandDisplay) {
    choice.hotkey = HotkeyRoute::compositorBinding;
    choice.limits.push_back(
        "This desktop has no shortcuts service: the recording hotkey works in every application only once the "
        "compositor binds it (murmurquill --print-compositor-bindings prints the lines for its configuration), and "
        "Escape cancels a dictation only while an application running under XWayland has the focus.");
  } else {
    choice.hotkey = xHotkey;
    choice.limits.push_back(
        offers.xDisplay
            ? "This desktop has no shortcuts service and no compositor binding: the recording hotkey works only while "
              "an application running under XWayland has the focus."
            : "This desktop has no shortcuts service and no compositor binding: the recording hotkey does not work.");
  }
  if (offers.virtualKeyboard) {
    choice.keys = KeysRoute::virtualKeyboard;
  } else {
    choice.keys = xKeys;
    choice.limits.push_back(
        offers.xDisplay ? "The compositor offers no virtual keyboard: the paste keys reach only applications running "
                          "under XWayland."
                        : "The compositor offers no virtual keyboard: the paste keys reach no application.");
  }
  if (offers.foreignToplevel) {
    choice.foreground = ForegroundRoute::foreignToplevel;
  } else {
    choice.foreground = xForeground;
    choice.limits.push_back(
        "The compositor does not list its windows: the foreground window is known only for applications running "
        "under XWayland.");
  }
  return choice;
}

// own_windows follows the kind, not a route. A Wayland choice may read "stage=desktop_session
// session=wayland hotkey=portal keys=virtual_keyboard foreground=x11 own_windows=xwayland".
std::string desktopSessionLine(const DesktopSessionChoice& choice) {
  return std::string("stage=desktop_session session=") + kindName(choice.kind) +
         " hotkey=" + hotkeyName(choice.hotkey) + " keys=" + keysName(choice.keys) +
         " foreground=" + foregroundName(choice.foreground) + " own_windows=" +
         (choice.kind == SessionKind::wayland ? "xwayland"
          : choice.kind == SessionKind::x11   ? "x11"
                                              : "none");
}

const char* hotkeyNoticeName(HotkeyNoticeKind kind) {
  switch (kind) {
    case HotkeyNoticeKind::none:
      return "none";
    case HotkeyNoticeKind::noDisplay:
      return "no_display";
    case HotkeyNoticeKind::desktopChoosesKeys:
      return "desktop_chooses_keys";
    case HotkeyNoticeKind::addCompositorBinding:
      return "add_compositor_binding";
    case HotkeyNoticeKind::onlyUnderXWayland:
      return "only_under_xwayland";
    case HotkeyNoticeKind::unavailable:
      return "unavailable";
    case HotkeyNoticeKind::desktopBound:
      return "desktop_bound";
    case HotkeyNoticeKind::desktopBoundWithoutKeys:
      return "desktop_bound_without_keys";
    case HotkeyNoticeKind::desktopRefused:
      return "desktop_refused";
    case HotkeyNoticeKind::desktopAsking:
      return "desktop_asking";
    case HotkeyNoticeKind::compositorBound:
      return "compositor_bound";
  }
  return "none";
}

namespace {
std::mutex bindingsCommandMutex;
// Callers hold bindingsCommandMutex while they use the reference. The string is allocated once and
// never destroyed, so it stays usable while other statics are torn down at exit.
std::string& bindingsCommand() {
  static std::string* command = new std::string(printCompositorBindingsCommand);
  return *command;
}
}  // namespace

// Affects notices built afterwards; one already returned keeps its own copy of the earlier
// command.
void setPrintCompositorBindingsCommand(std::string command) {
  std::lock_guard lock(bindingsCommandMutex);
  bindingsCommand() = std::move(command);
}

// Works from the choice alone, so it yields only what is known from the route. The bound, refused
// and asking kinds are not produced here.
HotkeyNotice hotkeySettingsNotice(const DesktopSessionChoice& choice) {
  if (choice.kind != SessionKind::wayland) {
    return choice.hotkey == HotkeyRoute::none ? HotkeyNotice{HotkeyNoticeKind::noDisplay, {}} : HotkeyNotice{};
  }
  switch (choice.hotkey) {
    case HotkeyRoute::portal:
      return {HotkeyNoticeKind::desktopChoosesKeys, {}};
    case HotkeyRoute::compositorBinding:
    {
      std::lock_guard lock(bindingsCommandMutex);
      // The command is copied into the notice before the lock is released.
      return {HotkeyNoticeKind::addCompositorBinding, bindingsCommand()};
    }
    case HotkeyRoute::x11:
      return {HotkeyNoticeKind::onlyUnderXWayland, {}};
    case HotkeyRoute::none:
      break;
  }
  return {HotkeyNoticeKind::unavailable, {}};
}

const DesktopSessionChoice& chooseDesktopSession(const DiagnosticWriter& write) {
  // Held through the probes and installs below, so a concurrent caller waits and then gets the
  // finished choice. The timeouts passed on add up to 6000 ms in a Wayland session.
  std::lock_guard lock(choiceMutex);
  if (processChoice) return *processChoice;
  const auto variables = sessionVariablesFromEnvironment();
  SessionOffers offers;
  offers.xDisplay = input::chooseWindowBackend() == input::WindowBackend::x11;
  std::string why;
  // Outside a Wayland session none of this is probed: processDesktop stays null and the Wayland
  // offers stay false.
  if (sessionKindOf(variables) == SessionKind::wayland) {
    processDesktop = WaylandDesktop::connect(std::chrono::milliseconds(1500), &why);
    offers.waylandDisplay = processDesktop != nullptr;
    offers.virtualKeyboard = processDesktop && processDesktop->offersVirtualKeyboard();
    offers.foreignToplevel = processDesktop && processDesktop->offersToplevels();
    offers.shortcutsPortal = PortalShortcuts::available(std::chrono::milliseconds(1500));
  }
  processChoice = decideDesktopSession(variables, offers);
  // This route is chosen only when the offer was true, which needs a non-null processDesktop, so
  // the injector gets a real connection. The same holds for the toplevel source below.
  if (processChoice->keys == KeysRoute::virtualKeyboard)
    input::setDesktopKeyboardInjector(waylandKeyboardInjector(processDesktop));
  // The keys a dictation keeps from the applications while it records (Escape) are held by the
  // desktop's shortcuts service too: the X display's hold reaches only XWayland's windows.
  if (processChoice->hotkey == HotkeyRoute::portal) input::setDesktopKeyHolder(portalKeyHolder());
  // The compositor's windows join the X display's, so that a native window in front is the
  // foreground the focus checks and the delivery compare, with its process from the bus.
  if (processChoice->foreground == ForegroundRoute::foreignToplevel)
    input::setDesktopWindowSource(makeToplevelWindowSource(processDesktop));
  // XWayland hands our X selection to native windows only while an X window has the focus, which
  // a dictation's target never is: the compositor's own clipboard control, where it has one.
  std::string clipboardLine;
  // Both lines are kept back until the end, so that the session line comes first in the log.
  std::string primaryLine;
  if (processDesktop) {
    std::string clipboardWhy;
    if (auto selection = connectDataControlSelection(std::chrono::milliseconds(1500), &clipboardWhy)) {
      clipboard::preferClipboardSelection(std::move(selection));
      clipboardLine = "stage=desktop_clipboard route=data_control";
    } else {
      clipboardLine = "stage=desktop_limit reason=\"The compositor offers no clipboard control (" + clipboardWhy +
                      "): a transcript reaches native Wayland applications only while an application running "
                      "under XWayland has the focus.\"";
    }
    // The primary selection a terminal's paste keys insert, lent to a paste as on X, needs the
    // same control to reach a native window; it joins the clipboard's connection and thread.
    std::string primaryWhy;
    // Tried whether or not the clipboard attempt succeeded; each outcome gets its own line.
    if (auto primary =
            connectDataControlSelection(std::chrono::milliseconds(1500), &primaryWhy, DataControlTarget::primary)) {
      clipboard::preferPrimarySelection(std::move(primary));
      primaryLine = "stage=desktop_primary_selection route=data_control";
    } else {
      primaryLine = "stage=desktop_limit reason=\"No primary selection reaches native Wayland applications (" +
                    primaryWhy +
                    "): a terminal whose paste keys insert it gets a transcript only while an application running "
                    "under XWayland has the focus.\"";
    }
  }
  // An empty writer skips the logging but not the choice. The lines are then not written later
  // either, as further calls return at the cached choice.
  if (write) {
    // The writer runs with choiceMutex held, so it must not call chooseDesktopSession,
    // currentDesktopSession or activeWaylandDesktop, which lock the same non-recursive mutex.
    write(desktopSessionLine(*processChoice));
    if (!why.empty()) write("stage=desktop_limit reason=\"" + why + "\"");
    for (const auto& limit : processChoice->limits) write("stage=desktop_limit reason=\"" + limit + "\"");
    if (!clipboardLine.empty()) write(clipboardLine);
    if (!primaryLine.empty()) write(primaryLine);
  }
  // The reference outlives the lock because processChoice is assigned only once and not reset.
  return *processChoice;
}

// Returns a copy, and waits if a first choice is still being made on another thread.
DesktopSessionChoice currentDesktopSession() {
  std::lock_guard lock(choiceMutex);
  return processChoice.value_or(DesktopSessionChoice{});
}

// The returned pointer shares ownership of the connection. It is also null before the choice is
// made and when the compositor did not answer.
std::shared_ptr<WaylandDesktop> activeWaylandDesktop() {
  std::lock_guard lock(choiceMutex);
  return processDesktop;
}

}  // namespace murmurquill::platform::wayland
