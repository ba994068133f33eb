#pragma once
// The desktop's input: low-level keyboard and mouse hooks, injected input, key state, the
// foreground window and its changes, registered hotkeys. One desktop per process.
//
// Contract:
//  1. Input events (a person's, scripted through InputTestControl, or injected with sendInput) are
//     processed one at a time, in order, by the desktop's input thread (only while events wait).
//     For each event the hooks are called newest first; the first procedure that answers true
//     swallows the event and the older hooks and the foreground window never see it.
//  2. A hook procedure runs on the thread that installed the hook, inside that thread's
//     MessageQueue dispatch (platform/winmsg), as the original platform calls hooks through the
//     installing thread's message loop. The input thread waits for its answer up to the hook
//     time-out (1000 ms by default); an answer that comes later, or never, counts as "pass on", so
//     a slow or blocked hook thread is observable, not fatal.
//  3. sendInput queues its events and returns at once (it never calls a hook itself, so it may be
//     called from inside a hook procedure). Injected events reach the hooks with the injected flag
//     (llkhfInjected / llmhfInjected) and the caller's extra information.
//  4. Key state follows what passed through: an event that no hook swallowed updates the state that
//     asyncKeyState reports (sided modifiers also set their generic key) and is delivered to the
//     foreground window.
//  4a. While a secure desktop has the input (InputTestControl::setSecureDesktopActive), events reach
//     neither the hooks nor the foreground window; only the key state follows them, so a key
//     released there is seen up afterwards although no hook saw its release.
//  5. Foreground changes are reported to foreground event hooks on their installing threads,
//     posted (out of context): the change does not wait for them.
//  6. Hooks must be removed on their installing thread's behalf before that thread ends; a hook
//     whose thread no longer dispatches only costs each event one time-out.
//  7. On a real X display (X11Keyboard.h) the display's keys and pointer buttons reach the hooks
//     after their windows have them: the hooks observe, and only a held key or pointer button
//     (holdKeyFromApplications) is kept from the applications.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/core/Errors.h"
#include "platform/input/InputTypes.h"

namespace murmurquill::platform::input {

// A low-level hook procedure: (hook code, message, event) -> true to swallow the event.
using KeyboardHookProcedure = std::function<bool(int code, std::uint32_t message, const KeyboardHookEvent& event)>;
using MouseHookProcedure = std::function<bool(int code, std::uint32_t message, const MouseHookEvent& event)>;
// A foreground event procedure (EVENT_SYSTEM_FOREGROUND): the new foreground window.
using ForegroundEventProcedure = std::function<void(WindowHandle foreground)>;

// An installed hook. Destroying it or calling unhook removes it (any thread); after unhook returns
// no new call of its procedure starts.
class Hook {
 public:
  ~Hook();
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
  // True when the hook was installed and is still installed.
  bool unhook();

  struct Impl;
  explicit Hook(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// SetWindowsHookExW(WH_KEYBOARD_LL / WH_MOUSE_LL, ..., thread 0) from the calling thread. nullptr
// with *error set when the procedure is empty or InputTestControl refuses the installation.
std::unique_ptr<Hook> installKeyboardHook(KeyboardHookProcedure procedure, win32Error* error = nullptr);
std::unique_ptr<Hook> installMouseHook(MouseHookProcedure procedure, win32Error* error = nullptr);
// SetWinEventHook(EVENT_SYSTEM_FOREGROUND, ..., WINEVENT_OUTOFCONTEXT) from the calling thread.
std::unique_ptr<Hook> installForegroundEventHook(ForegroundEventProcedure procedure, win32Error* error = nullptr);

// SendInput: queues the events in order; returns how many were queued (all, unless
// InputTestControl limits it, in which case *error tells why the rest was refused).
std::uint32_t sendKeyboardInput(std::span<const KeyboardInput> inputs, win32Error* error = nullptr);
std::uint32_t sendMouseInput(std::span<const MouseButtonInput> inputs, win32Error* error = nullptr);

// Whether a keyboard hook's answer can keep a key from the focused window: true on the scripted
// bus, as on the original platform; false on a real X display, whose hooks observe keys the
// window has already (X11Keyboard contract 1) unless the key is held (holdKeyFromApplications).
bool hooksCanSwallowKeys();

// Keeps one key from every application while the hold lives, whatever modifiers are down with
// it, so that a keyboard hook's swallowing of it holds on every desktop; the hooks still see the
// key. On the scripted bus the hooks' answer keeps a key from the window already and a hold only
// records itself (InputTestControl::isKeyHeld). On a real X display, whose hooks cannot swallow,
// the hold is the server's (X11Keyboard::holdKey): a press made while held reaches no application,
// nor its release even when the hold ends first; a press made before keeps going to its window.
// Holds of one key nest. A pointer button's virtual key (vk::mButton, xButton1 ...) holds the
// button so (X11Keyboard contract 9): a click made while held reaches no application.
class KeyHold {
 public:
  ~KeyHold();
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;

  struct Impl;
  explicit KeyHold(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// nullptr with *error when the key cannot be held: another program holds it on the display
// (accessDenied), the display has no key for it (invalidParameter) or is gone (invalidHandle).
std::unique_ptr<KeyHold> holdKeyFromApplications(std::uint32_t vk, win32Error* error = nullptr);

// GetAsyncKeyState: whether the key is down by what passed through the hooks. vk 0..255. While a
// real display is in use the pointer buttons (vk::lButton, rButton, mButton) are the server's.
bool asyncKeyState(std::uint32_t vk);

// The foreground window, 0 when there is none.
WindowHandle foregroundWindow();

struct WindowThreadProcess {
  std::uint32_t threadId = 0;
  std::uint32_t processId = 0;
};
// GetWindowThreadProcessId; nullopt for an unknown window.
std::optional<WindowThreadProcess> windowThreadProcessId(WindowHandle window);
bool isWindowVisible(WindowHandle window);
bool isIconic(WindowHandle window);

// GetKeyboardLayout: the layout of a thread; 0 means the calling thread. A thread whose layout was
// never set uses the default input layout (US English unless InputTestControl changes it).
KeyboardLayout keyboardLayout(std::uint32_t threadId);

// Whether a layout the real display reports types with AltGr, read from its keymap; nullopt on
// the scripted bus, whose layouts answer through their tables (KeyboardLayouts.h), and for a
// handle the display's keymap has no layout of.
std::optional<bool> displayLayoutHasAltGr(KeyboardLayout layout);

// Whether the desktop that receives input is the calling thread's desktop: false while a secure
// desktop (sign-in screen, elevation prompt) has the input (OpenInputDesktop compared by name).
bool inputDesktopIsThreadDesktop();

inline constexpr std::uint32_t integrityMedium = 0x2000;
inline constexpr std::uint32_t integrityHigh = 0x3000;
// The integrity level of a process (the last sub-authority of its token's label); this process
// runs at medium. nullopt when the process is unknown or cannot be asked (opening the process or
// querying its token failed; *error tells which error). On a real X display a process running as
// the superuser is high when this one is not, any other readable process medium.
std::optional<std::uint32_t> processIntegrityLevel(std::uint32_t processId, win32Error* error = nullptr);

// GetDoubleClickTime in milliseconds (500 unless InputTestControl changes it).
std::uint32_t doubleClickTime();

// GetTickCount: the low 32 bits of platform::tickCount64.
std::uint32_t tickCount();

// Hotkey modifiers.
inline constexpr std::uint32_t modAlt = 0x0001;
inline constexpr std::uint32_t modControl = 0x0002;
inline constexpr std::uint32_t modShift = 0x0004;
inline constexpr std::uint32_t modWin = 0x0008;
inline constexpr std::uint32_t modNoRepeat = 0x4000;
inline constexpr win32Error hotkeyAlreadyRegistered = 1409;
inline constexpr win32Error hotkeyNotRegistered = 1419;

// RegisterHotKey with a null window: binds (modifiers, vk) to the calling thread under `id`. Fails
// with hotkeyAlreadyRegistered when any thread or application holds the same combination
// (modNoRepeat does not count), invalidParameter for vk 0 or an id already used by this thread.
// On a real X display the other applications are the server's other clients: the combination is
// grabbed in every lock state until it is unregistered, and a grab another client holds of it
// refuses it (X11Keyboard::grabHotKey).
win32Error registerHotKey(std::uint32_t id, std::uint32_t modifiers, std::uint32_t vk);
// UnregisterHotKey with a null window: removes the calling thread's hotkey `id`.
win32Error unregisterHotKey(std::uint32_t id);

}  // namespace murmurquill::platform::input
