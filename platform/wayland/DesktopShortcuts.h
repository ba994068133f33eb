#pragma once
// The recording shortcut on a Wayland desktop, on the route the session choice gave it
// (DesktopSession.h): the desktop's shortcuts service binds it and tells its presses, or the
// compositor's own key binding runs the program with a hotkey event, which the running instance
// takes through its activation channel. Either way the keyboard hooks see the shortcut's keys
// (DesktopShortcutKeys.h), so the hotkey service needs nothing of its own for it.
//
// Contract:
//  1. `start` binds the shortcut through the service when the route is the portal, waiting a
//     bounded time for its answer; otherwise, and when binding fails, it binds nothing and says
//     why. An answer still to come (the desktop asking the user) is taken when it comes, and
//     logged. The settings notice says what the user has to do, or why the hotkey cannot work
//     (a kind the application words in the user's language); `lineChanged` is called (on the
//     thread of the desktop's answer, without a lock held) each time the notice changes after the
//     first one, so a settings page follows it.
//     The first event a compositor's binding hands over (3) turns the line that asks for the
//     binding into one that says the binding runs the shortcut: it is true from then on.
//  2. Activated presses the keys, Deactivated releases them.
//  3. The compositor's bindings are two lines, a press and a release binding of the same keys,
//     each running the program with "--hotkey-event=press" or "=release"; the program and each
//     argument are quoted for the shell, and the command for the compositor's parser. A word
//     with a quote or a backslash gets no lines (empty): no quoting reads back the same in both. A hotkey event other
//     than those two is refused.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input/DesktopShortcutKeys.h"
#include "platform/wayland/DesktopSession.h"

namespace murmurquill::platform::wayland {

class PortalShortcuts;

// The shortcuts convention's trigger of a key combination ("CTRL+ALT+d", "ALT_R" for a lone
// right Alt); empty for keys it cannot name.
std::string portalTriggerOf(std::span<const input::ShortcutKey> keys);
// The compositor's key-binding name of the combination ("Ctrl+Mod1+d", "Alt_R").
std::string compositorKeysOf(std::span<const input::ShortcutKey> keys);
// `command` is the program and the arguments that find the running instance.
std::string compositorBindingLines(std::span<const std::string> command, std::span<const input::ShortcutKey> keys);
// The same for the default recording shortcut: right Alt, or right Ctrl where the X display in use
// says its layout types with AltGr.
std::string defaultShortcutBindingLines(std::span<const std::string> command);
// "press" or "release" from a compositor binding (see 3); nullopt for anything else.
std::optional<bool> parseHotkeyEvent(std::string_view text);
// Puts a compositor binding's presses and releases back in order. Each comes from a process of
// its own over a connection of its own, so after a quick tap the release can arrive first; taken
// as it comes, it would release nothing and the late press would stay held, recording until the
// next tap. A release with nothing held is kept instead, and a press that follows it within
// `overtaken` is the tap's: pressed and released at once. An older one is forgotten.
class CompositorHotkeyOrder {
 public:
  static constexpr std::chrono::milliseconds overtaken{500};
  // The events to give the shortcut for this one, in order (true a press): none, one, or a
  // press and its release.
  std::vector<bool> take(bool pressed, std::chrono::steady_clock::time_point at);

 private:
  bool held_ = false;
  std::optional<std::chrono::steady_clock::time_point> releaseFirst_;
};

// A compositor binding's hotkey event, forwarded to this instance through its activation channel:
// given to the live recording shortcut; false when none is started (not a Wayland session, or
// not signed in yet), and then nothing is pressed.
bool deliverCompositorHotkeyEvent(bool pressed);
// The activation text that carries a hotkey event to the running instance, and back.
std::u16string hotkeyActivationText(bool pressed);
std::optional<bool> parseHotkeyActivationText(std::u16string_view text);

// The key of a set-1 scan code (with the extended flag) on the current keyboard layout, as the
// recording shortcuts store their keys; vk 0 for a code the layout has no key for.
input::ShortcutKey shortcutKeyOfScanCode(std::uint16_t scan, bool extended);

// Holds a key from every application while the returned object lives, through a session of its
// own with the desktop's shortcuts service (Escape while a dictation records, which a native
// Wayland window in front would otherwise get): the service's presses and releases of it reach the
// keyboard hooks as that key (input::deliverDesktopShortcut). The session is made on a thread of
// its own, so the caller does not wait for the desktop's answer; it ends with the object. Null for
// a key the shortcuts convention cannot name.
input::DesktopKeyHolder portalKeyHolder(std::chrono::milliseconds wait = std::chrono::seconds(2));

class DesktopRecordingShortcut {
 public:
  static std::unique_ptr<DesktopRecordingShortcut> start(const DesktopSessionChoice& choice,
                                                         std::vector<input::ShortcutKey> keys,
                                                         const DiagnosticWriter& write,
                                                         std::chrono::milliseconds wait = std::chrono::seconds(2),
                                                         std::function<void()> lineChanged = {});
  ~DesktopRecordingShortcut();
  DesktopRecordingShortcut(const DesktopRecordingShortcut&) = delete;
  DesktopRecordingShortcut& operator=(const DesktopRecordingShortcut&) = delete;

  // Whether the desktop bound the shortcut (its answer may still be coming: see PortalShortcuts).
  bool bound() const;
  // What the shortcut's settings say (see 1), as of the desktop's last answer. Any thread.
  HotkeyNotice settingsNotice() const;
  // A compositor binding's event, forwarded to this instance (see 3).
  void deliverHotkeyEvent(bool pressed);
  // The keys the shortcut stands for from now on (the user changed the recording shortcut); the
  // desktop keeps the trigger it bound. Any thread.
  void setKeys(std::vector<input::ShortcutKey> keys);

  struct Keys;
  struct Line;
  DesktopRecordingShortcut(std::shared_ptr<Keys> keys, std::unique_ptr<PortalShortcuts> portal,
                           std::shared_ptr<Line> line);

 private:
  std::shared_ptr<Keys> keys_;
  std::unique_ptr<PortalShortcuts> portal_;
  std::shared_ptr<Line> line_;
};

}  // namespace murmurquill::platform::wayland
