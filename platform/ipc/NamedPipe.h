#pragma once
// Named pipes between processes of one user: a server publishes "\\.\pipe\<name>", a client
// opens it, and both exchange bytes over the connection with time-outs and a cancel event.
//
// Contract:
//  1. Only processes of the same user meet: the endpoints live in a 0700 folder of the user's
//     runtime folder, and each side checks the other's credentials from the connection
//     (SO_PEERCRED), never from anything the peer says. A server may further admit one client
//     process only; a client learns the server's real process id (`serverProcessId`).
//  2. Every blocking call ends at its time-out, when the cancel event is set, or when the peer
//     goes; it never blocks past those.
//  3. A pipe name must begin with "\\.\pipe\" and hold at most 256 units after it.
//  4. A connection is used by one thread at a time; `CancelEvent::set` may be called from any
//     thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"
#include "platform/process/ProcessInfo.h"

namespace murmurquill::platform::ipc {

inline constexpr win32Error brokenPipe = 109;   // ERROR_BROKEN_PIPE
inline constexpr win32Error invalidName = 123;  // ERROR_INVALID_NAME

// A manual-reset event: once set it stays set and wakes every wait on it.
class CancelEvent {
 public:
  CancelEvent();
  ~CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;
  bool valid() const noexcept;
  void set() noexcept;
  bool isSet() const noexcept;
  int waitHandle() const noexcept;

 private:
  int fd_ = -1;
};

struct IoResult {
  win32Error error = win32::success;  // success, timeout, cancelled, brokenPipe, ...
  std::size_t bytes = 0;
  bool ok() const noexcept { return error == win32::success; }
};

class PipeConnection {
 public:
  ~PipeConnection();
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  // Opens the pipe as a client. win32::fileNotFound when no server listens, accessDenied when the
  // server runs as another user, invalidName for a malformed name.
  static std::unique_ptr<PipeConnection> open(std::u16string_view pipeName, win32Error* error = nullptr);

  // Writes every byte or fails; `bytes` tells how many went out.
  IoResult write(std::string_view bytes, std::chrono::milliseconds timeout, const CancelEvent& cancel);
  // Reads what is there, up to `buffer.size()`, waiting for at least one byte; brokenPipe when the
  // peer closed (0 bytes).
  IoResult read(std::string& out, std::size_t maxBytes, std::chrono::milliseconds timeout, const CancelEvent& cancel);

  process::ProcessId peerProcessId() const noexcept;
  std::uint32_t peerUserId() const noexcept;

  struct Impl;
  explicit PipeConnection(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class PipeServer {
 public:
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Publishes the pipe; `onlyClient` (when set) is the one process admitted. nullptr with `error`
  // when the name is malformed or taken by a live server.
  static std::unique_ptr<PipeServer> create(std::u16string_view pipeName, std::optional<process::ProcessId> onlyClient,
                                            win32Error* error = nullptr);
  // The next admitted client; connections of other users or other processes are closed unanswered.
  std::unique_ptr<PipeConnection> accept(std::chrono::milliseconds timeout, const CancelEvent& cancel,
                                         win32Error* error = nullptr);

  struct Impl;

 private:
  explicit PipeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::ipc
