#pragma once
// The process-wide record of native focus and user input activity: how many focus events inside
// the foreground window have been seen, where the last one was, and a generation counter raised by
// every focus event, foreground change and counted key press or click of the user.
//
// Contract:
//  1. One record per process, guarded by its own mutex, never reset: the counters only grow.
//  2. Writers: the focus worker (focus events, foreground events, its hook flag) and the
//     input-activity hooks (key presses without the application's own input marker, clicks on
//     windows of other processes, their hook flag). Readers run on any thread.
//  3. A focus state taken while focus tracking was unavailable never compares as unchanged;
//     `readActivityGeneration` answers only while both the focus hook and the input hooks run.
//  4. No other lock is taken while the record's mutex is held.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "Services/Focus/ApplicationIdentity.h"

namespace murmurquill {

struct NativeFocusState {
  WindowHandle focusWindow = 0;
  WindowHandle caretWindow = 0;
  std::uint64_t focusSequence = 0;
  WindowHandle trackedWindow = 0;
  std::int32_t objectId = 0;
  std::int32_t childId = 0;
  bool trackingAvailable = false;

  friend bool operator==(const NativeFocusState&, const NativeFocusState&) = default;
};

// A copy of the record's fields (diagnostics and tests).
struct FocusActivitySnapshot {
  std::uint64_t focusSequence = 0;
  WindowHandle lastFocusWindow = 0;
  std::int32_t lastObjectId = 0;
  std::int32_t lastChildId = 0;
  bool focusHookActive = false;
  bool inputHooksActive = false;
  std::uint64_t activityGeneration = 0;
};

void recordFocusEvent(WindowHandle window, std::int32_t objectId, std::int32_t childId);
void noteUserActivity();
void setFocusHookActive(bool active);
void setInputHooksActive(bool active);
FocusActivitySnapshot readFocusActivity();

// The body of the input-activity thread: installs the low-level keyboard and mouse hooks on the
// calling thread, sleeps until input or a stop request arrives and handles it, until `stop` is
// requested, then removes them. Blocks for the thread's whole life. `onUserPress`, when set, is
// called on this thread for every key press of the user (not the application's own injected
// keys) and every button press or wheel turn, on any window including the application's own; it
// must not block.
void runInputActivityHooks(std::stop_token stop, std::function<void()> onUserPress = {});

// The same hooks from construction to destruction, on the process's shared input thread
// (WindowsInputThread) rather than a thread of their own: the desktop calls the hooks of an event
// one after another, so they answer as soon there, and an application at rest holds no thread for
// them. Construct and destroy it on no input dispatch thread. Without that thread (it could not
// start) the hooks are missing and `readActivityGeneration` answers nothing, as when the hooks
// could not be installed. Once the destructor returns no hook call is in progress or starts.
class InputActivityHooks {
 public:
  explicit InputActivityHooks(std::function<void()> onUserPress = {});
  ~InputActivityHooks();
  InputActivityHooks(const InputActivityHooks&) = delete;
  InputActivityHooks& operator=(const InputActivityHooks&) = delete;

  // Whether both hooks are installed.
  bool installed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

NativeFocusState readNativeFocusState(WindowHandle window);
std::optional<std::uint64_t> readActivityGeneration();
WindowHandle effectiveFocusWindow(const NativeFocusState& state);
bool isFocusWithin(WindowHandle window, const NativeFocusState& state);
bool sameNativeFocus(const NativeFocusState& a, const NativeFocusState& b);
bool isFocusUnchanged(WindowHandle window, const NativeFocusState& earlier);

}  // namespace murmurquill
