#include "Services/Focus/FocusActivity.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>

#include "Services/Hotkeys/Service/WindowsInputThread.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill {
namespace {

struct FocusActivityState {
  std::mutex mutex;
  std::uint64_t focusSequence = 0;
  WindowHandle lastFocusWindow = 0;
  std::int32_t lastObjectId = 0;
  std::int32_t lastChildId = 0;
  bool focusHookActive = false;
  bool inputHooksActive = false;
  std::uint64_t activityGeneration = 0;
};

FocusActivityState& activityState() {
  static FocusActivityState* state = new FocusActivityState();  // lives as long as the process
  return *state;
}

bool inputActivityKeyboardProc(int code, std::uint32_t message, const platform::input::KeyboardHookEvent& event,
                               const std::function<void()>& onUserPress) {
  if (code == platform::input::hcAction &&
      (message == platform::input::wmKeyDown || message == platform::input::wmSysKeyDown) &&
      event.extraInfo != ownInputMarker) {
    noteUserActivity();
    if (onUserPress) onUserPress();
  }
  return false;  // always passed on
}

constexpr std::uint32_t wmMouseWheel = 0x020A;

bool inputActivityMouseProc(int code, std::uint32_t message, const platform::input::MouseHookEvent& event,
                            const std::function<void()>& onUserPress) {
  if (code != platform::input::hcAction) return false;
  if (message != platform::input::wmLButtonDown && message != platform::input::wmRButtonDown &&
      message != platform::input::wmMButtonDown && message != wmMouseWheel &&
      message != platform::input::wmXButtonDown) {
    return false;
  }
  // Told of every press, also on the application's own windows: activating one of them moves the
  // foreground without an event that reaches the focus worker.
  if (onUserPress) onUserPress();
  const WindowHandle hit = platform::uia::windowFromPoint(event.x, event.y);
  const WindowHandle root = platform::uia::rootWindow(hit);
  std::uint32_t processId = 0;
  if (root != 0) {
    if (auto owner = platform::input::windowThreadProcessId(root)) processId = owner->processId;
  }
  // Clicks on the application's own windows (the widget, the main window) are not the user acting
  // on the target.
  if (processId != platform::currentProcessId()) noteUserActivity();
  return false;
}

}  // namespace

void recordFocusEvent(WindowHandle window, std::int32_t objectId, std::int32_t childId) {
  auto& s = activityState();
  std::lock_guard lock(s.mutex);
  ++s.focusSequence;
  ++s.activityGeneration;
  s.lastFocusWindow = window;
  s.lastObjectId = objectId;
  s.lastChildId = childId;
}

void noteUserActivity() {
  auto& s = activityState();
  std::lock_guard lock(s.mutex);
  ++s.activityGeneration;
}

void setFocusHookActive(bool active) {
  auto& s = activityState();
  std::lock_guard lock(s.mutex);
  s.focusHookActive = active;
}

void setInputHooksActive(bool active) {
  auto& s = activityState();
  std::lock_guard lock(s.mutex);
  s.inputHooksActive = active;
  ++s.activityGeneration;
}

FocusActivitySnapshot readFocusActivity() {
  auto& s = activityState();
  std::lock_guard lock(s.mutex);
  return {s.focusSequence,   s.lastFocusWindow,  s.lastObjectId,      s.lastChildId,
          s.focusHookActive, s.inputHooksActive, s.activityGeneration};
}

void runInputActivityHooks(std::stop_token stop, std::function<void()> onUserPress) {
  auto queue = platform::winmsg::MessageQueue::forCurrentThread();
  auto keyboard = platform::input::installKeyboardHook(
      [onUserPress](int code, std::uint32_t message, const platform::input::KeyboardHookEvent& event) {
        return inputActivityKeyboardProc(code, message, event, onUserPress);
      });
  auto mouse = platform::input::installMouseHook(
      [onUserPress](int code, std::uint32_t message, const platform::input::MouseHookEvent& event) {
        return inputActivityMouseProc(code, message, event, onUserPress);
      });
  setInputHooksActive(keyboard != nullptr && mouse != nullptr);
  // Input and a stop request both arrive as queue items, so the thread sleeps until one comes
  // instead of looking every 100 ms (an idle application must not wake ten times a second).
  std::stop_callback wakeOnStop(stop, [queue] { queue->post([] {}); });
  while (!stop.stop_requested()) {
    queue->waitAndDispatch(std::chrono::hours(1));
  }
  setInputHooksActive(false);
  if (keyboard) keyboard->unhook();
  if (mouse) mouse->unhook();
}

struct InputActivityHooks::State {
  WindowsInputThread input;
  std::unique_ptr<platform::input::Hook> keyboard;  // installed and removed on the input thread
  std::unique_ptr<platform::input::Hook> mouse;
  bool installed = false;
};

InputActivityHooks::InputActivityHooks(std::function<void()> onUserPress) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  try {
    s->input.start([s, onUserPress] {
      s->keyboard = platform::input::installKeyboardHook(
          [onUserPress](int code, std::uint32_t message, const platform::input::KeyboardHookEvent& event) {
            return inputActivityKeyboardProc(code, message, event, onUserPress);
          });
      s->mouse = platform::input::installMouseHook(
          [onUserPress](int code, std::uint32_t message, const platform::input::MouseHookEvent& event) {
            return inputActivityMouseProc(code, message, event, onUserPress);
          });
      s->installed = s->keyboard != nullptr && s->mouse != nullptr;
    });
  } catch (...) {
    // No input thread: the activity stays unknown rather than counted as none.
    s->installed = false;
  }
  setInputHooksActive(s->installed);
}

InputActivityHooks::~InputActivityHooks() {
  setInputHooksActive(false);
  State* s = state_.get();
  // Removed on the input thread, so that no call of theirs is still running when this returns.
  if (s->input.isRunning()) {
    try {
      s->input.invoke([s] {
        s->keyboard.reset();
        s->mouse.reset();
      });
    } catch (...) {
      // The thread is gone: nothing calls them any more; they are removed below.
    }
  }
  s->input.stop();
  s->keyboard.reset();
  s->mouse.reset();
}

bool InputActivityHooks::installed() const { return state_->installed; }

NativeFocusState readNativeFocusState(WindowHandle window) {
  NativeFocusState state;
  if (window == 0 || !platform::uia::isWindow(window)) return state;
  const auto owner = platform::input::windowThreadProcessId(window);
  if (owner && owner->threadId != 0) {
    if (auto info = platform::uia::guiThreadInfo(owner->threadId)) {
      state.focusWindow = info->focus;
      state.caretWindow = info->caret;
    }
  }
  auto& s = activityState();
  std::lock_guard lock(s.mutex);
  state.trackingAvailable = s.focusHookActive;
  state.focusSequence = s.focusSequence;
  const WindowHandle tracked = s.lastFocusWindow;
  const WindowHandle trackedRoot = tracked != 0 ? platform::uia::rootWindow(tracked) : 0;
  if (tracked != 0 && (window == tracked || window == trackedRoot)) {
    state.trackedWindow = tracked;
    state.objectId = s.lastObjectId;
    state.childId = s.lastChildId;
  }
  return state;
}

std::optional<std::uint64_t> readActivityGeneration() {
  auto& s = activityState();
  std::lock_guard lock(s.mutex);
  if (!s.focusHookActive || !s.inputHooksActive) return std::nullopt;
  return s.activityGeneration;
}

WindowHandle effectiveFocusWindow(const NativeFocusState& state) {
  return state.focusWindow != 0 ? state.focusWindow : state.caretWindow;
}

bool isFocusWithin(WindowHandle window, const NativeFocusState& state) {
  const WindowHandle effective = effectiveFocusWindow(state);
  if (window == 0 || effective == 0) return false;
  return effective == window || platform::uia::isChild(window, effective);
}

bool sameNativeFocus(const NativeFocusState& a, const NativeFocusState& b) {
  const WindowHandle effective = effectiveFocusWindow(a);
  return effective != 0 && effective == effectiveFocusWindow(b) && a.trackingAvailable && b.trackingAvailable &&
         a.focusSequence == b.focusSequence;
}

bool isFocusUnchanged(WindowHandle window, const NativeFocusState& earlier) {
  const NativeFocusState now = readNativeFocusState(window);
  if (window == 0 || window != platform::input::foregroundWindow()) return false;
  if (!isFocusWithin(window, now)) return false;
  return sameNativeFocus(earlier, now);
}

}  // namespace murmurquill
