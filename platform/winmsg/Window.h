#pragma once
// Window classes, message-only windows and messages between them, within and across processes.
//
// Contract:
//  1. A message-only window belongs to the thread that created it. Its window procedure runs only
//     on that thread, when the thread dispatches its MessageQueue, or directly when that thread
//     itself sends to the window.
//  2. A window is visible to other processes of the same user by (class, title) for as long as it
//     lives: findWindow() with the exact class and title finds it.
//  3. sendMessageTimeout() blocks the caller until the procedure returned or the time-out passed;
//     a receiver that does not dispatch within the time-out gives win32::timeout.
//  4. Every delivered message carries the sender's real process and user, taken from the
//     connection (SO_PEERCRED), never from the message's own fields.
//  5. Only WM_COPYDATA carries data across processes; other messages carry wParam and lParam as
//     plain numbers.
//  6. Destroying a window (on its thread) makes it unfindable at once; messages already queued
//     for it are dropped and their senders get a failure.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/process/ProcessInfo.h"

namespace murmurquill::platform::winmsg {

inline constexpr std::uint32_t wmDestroy = 0x0002;
inline constexpr std::uint32_t wmCopyData = 0x004A;
inline constexpr std::uint32_t wmNcCreate = 0x0081;
inline constexpr std::uint32_t wmApp = 0x8000;

// COPYDATASTRUCT: tag (dwData) and the bytes (cbData, lpData). `present` is false for a null lpData.
struct CopyData {
  std::uint64_t tag = 0;
  std::span<const std::byte> bytes;
  bool present = true;
};

struct SenderIdentity {
  process::ProcessId processId = 0;
  std::uint32_t userId = 0;
};

struct Message {
  std::uint32_t id = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  const CopyData* copyData = nullptr;    // WM_COPYDATA only
  void* creationParameter = nullptr;     // WM_NCCREATE only
  std::optional<SenderIdentity> sender;  // the real sending process
};

class MessageOnlyWindow;
using WindowProcedure = std::function<std::intptr_t(MessageOnlyWindow& window, const Message& message)>;

// Default processing: 1 for WM_NCCREATE (creation goes on), 0 for everything else.
std::intptr_t defaultWindowProcedure(MessageOnlyWindow& window, const Message& message);

// Registers a class for this process. win32::success, classAlreadyExists when the name is taken
// (the first procedure stays), invalidParameter for an empty name or no procedure.
win32Error registerWindowClass(std::u16string_view className, WindowProcedure procedure);
bool isWindowClassRegistered(std::u16string_view className);

class MessageOnlyWindow {
 public:
  // Creates a window of a registered class on the calling thread. The procedure first gets
  // WM_NCCREATE with `creationParameter`; a zero answer fails the creation. nullptr with `error`
  // set when the class is unknown, the window cannot be published, or WM_NCCREATE refused.
  static std::unique_ptr<MessageOnlyWindow> create(std::u16string_view className, std::u16string_view title,
                                                   void* creationParameter, win32Error* error = nullptr);
  // Destroys the window; call on its thread.
  ~MessageOnlyWindow();
  MessageOnlyWindow(const MessageOnlyWindow&) = delete;
  MessageOnlyWindow& operator=(const MessageOnlyWindow&) = delete;

  void* userData() const noexcept;
  void setUserData(void* data) noexcept;
  const std::u16string& className() const noexcept;
  const std::u16string& title() const noexcept;

  struct Impl;

 private:
  explicit MessageOnlyWindow(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// A window found by class and title, possibly in another process.
struct WindowRef {
  std::u16string className;
  std::u16string title;
  std::string endpoint;
};

std::optional<WindowRef> findWindow(std::u16string_view className, std::u16string_view title);

// The process that owns the window; nullopt when it is gone.
std::optional<process::ProcessId> windowProcessId(const WindowRef& window);

struct SendResult {
  win32Error error = win32::success;  // success, timeout, invalidHandle (window gone), ...
  std::intptr_t result = 0;
  bool ok() const noexcept { return error == win32::success; }
};

SendResult sendMessageTimeout(const WindowRef& window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                              const CopyData* copyData, std::chrono::milliseconds timeout);

// Queues a message without waiting for its handling (no data travels with a posted message).
win32Error postMessage(const WindowRef& window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);

// Lets `processId` take the foreground. This desktop has no foreground lock; the permission is
// recorded so that tests and diagnostics can see it was granted.
bool allowSetForegroundWindow(process::ProcessId processId);
std::vector<process::ProcessId> grantedForegroundProcesses();

}  // namespace murmurquill::platform::winmsg
