#pragma once
// What the byte pipes (NamedPipe.h) and the message pipes (MessagePipe.h) share: where a pipe name
// lives as a socket, and the one wait every blocking call makes.

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::ipc {

class CancelEvent;

// The socket path of a pipe name ("\\.\pipe\" and at most 256 units after it) with its address;
// `kind` keeps the two sorts of pipe of one name apart. nullopt with invalidName for a malformed
// name, accessDenied when the user's private folder is missing.
std::optional<std::string> pipeEndpoint(std::u16string_view pipeName, std::string_view kind, sockaddr_un& address,
                                        win32Error& error);

// Binds `fd` (a socket of `socketType`) to the endpoint and listens with `backlog`. A socket a
// server that died left there is taken over; a live server keeps its name (alreadyExists).
// Gives the bound socket file's inode, by which the server later knows its own name.
bool listenAtEndpoint(int fd, int socketType, const sockaddr_un& address, const std::string& endpoint, int backlog,
                      ino_t& inode, win32Error& error);

// Waits until `fd` is ready for `events`, the cancel event is set or the deadline passes:
// success, cancelled, timeout, or ERROR_BROKEN_PIPE when polling fails.
win32Error waitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline,
                         const CancelEvent& cancel);

}  // namespace murmurquill::platform::ipc
