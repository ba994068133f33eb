#pragma once
// Message pipes between processes of one user: like the byte pipes of NamedPipe.h, but each write
// is one message and each read returns one whole message, never part of one nor two run together
// (sequenced-packet sockets keep the boundaries).
//
// Contract:
//  1. Names, the meeting of one user's processes only and the peer checks are those of
//     NamedPipe.h: endpoints in the user's 0700 folder, credentials from the connection
//     (SO_PEERCRED), never from what a peer says. A byte pipe and a message pipe of one name are
//     two pipes.
//  2. One server instance per name: a second `create` of a name a live server holds fails with
//     alreadyExists; a name left by a server that died is taken over.
//  3. `writeMessage` sends the message whole or nothing; one longer than the pipe's message size
//     fails with ERROR_MORE_DATA (234) and sends nothing.
//  4. `readMessage` waits for the next message and returns it whole. One longer than `limit` is
//     consumed and dropped with ERROR_MORE_DATA (as a read into too small a buffer fails); a peer
//     that closed gives ERROR_BROKEN_PIPE with no bytes.
//  5. Every blocking call ends at its time-out, when the cancel event is set, or when the peer
//     goes. A connection is used by one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc/NamedPipe.h"

namespace murmurquill::platform::ipc {

class MessagePipeConnection {
 public:
  ~MessagePipeConnection();
  MessagePipeConnection(const MessagePipeConnection&) = delete;
  MessagePipeConnection& operator=(const MessagePipeConnection&) = delete;

  // Opens the pipe as a client: fileNotFound when no server listens, accessDenied when the server
  // runs as another user, invalidName for a malformed name.
  static std::unique_ptr<MessagePipeConnection> open(std::u16string_view pipeName, std::size_t messageSize,
                                                     win32Error* error = nullptr);

  IoResult writeMessage(std::string_view message, std::chrono::milliseconds timeout, const CancelEvent& cancel);
  // Replaces `out` with the next message.
  IoResult readMessage(std::string& out, std::size_t limit, std::chrono::milliseconds timeout,
                       const CancelEvent& cancel);

  process::ProcessId peerProcessId() const noexcept;
  std::uint32_t peerUserId() const noexcept;

  struct Impl;
  explicit MessagePipeConnection(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class MessagePipeServer {
 public:
  ~MessagePipeServer();
  MessagePipeServer(const MessagePipeServer&) = delete;
  MessagePipeServer& operator=(const MessagePipeServer&) = delete;

  // Publishes the pipe for messages of up to `messageSize` bytes each way. nullptr with `error`
  // when the name is malformed or held by a live server.
  static std::unique_ptr<MessagePipeServer> create(std::u16string_view pipeName, std::size_t messageSize,
                                                   win32Error* error = nullptr);
  // The next client of this user; others are closed unanswered.
  std::unique_ptr<MessagePipeConnection> accept(std::chrono::milliseconds timeout, const CancelEvent& cancel,
                                                win32Error* error = nullptr);

  struct Impl;

 private:
  explicit MessagePipeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::ipc
