/*
 * Carries whole messages between processes of one user over sequenced-packet Unix sockets. A
 * server listens at the endpoint that pipeEndpoint derives from the pipe name, a client connects
 * to the same endpoint, and accept wraps the queued connection in the same class the client holds,
 * so both ends share one read and one write path. The sockets are non-blocking: a read waits in
 * waitForSocket before it receives, a write only once its send finds the buffer full, and that
 * wait applies the deadline and the cancel event. Failures come back as win32 codes.
 */
#include "platform/ipc/MessagePipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ipc/LocalSocket.h"
#include "platform/ipc/PipeEndpoints.h"

namespace murmurquill::platform::ipc {
namespace {

// Becomes the suffix of the endpoint's file name. Byte pipes pass "pipe" instead, so one pipe name
// leads to two separate files.
constexpr std::string_view kind = "msgpipe";

// The socket buffers hold at least one whole message each way.
void sizeBuffers(int fd, std::size_t messageSize) noexcept {
  // A message size of 65536 asks for 2 * 65536 + 4096 = 135168 bytes; the cap of 1 << 24 keeps the
  // value within an int. A refused option is no error here: the socket keeps the size it had.
  const int bytes = static_cast<int>(std::min<std::size_t>(messageSize * 2 + 4096, 1 << 24));
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace

// Owns the socket, so an early return from open or a refused client in accept closes it by
// destroying this object. The peer fields are filled once, after the uid check, and do not change
// afterwards.
struct MessagePipeConnection::Impl {
  int fd = -1;
  std::size_t messageSize = 0;
  process::ProcessId peerPid = 0;
  std::uint32_t peerUid = 0;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

MessagePipeConnection::MessagePipeConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MessagePipeConnection::~MessagePipeConnection() = default;

std::unique_ptr<MessagePipeConnection> MessagePipeConnection::open(std::u16string_view pipeName,
                                                                   std::size_t messageSize, win32Error* error) {
  win32Error local = win32::success;
  win32Error& e = error ? *error : local;
  e = win32::success;
  sockaddr_un addr{};
  if (!pipeEndpoint(pipeName, kind, addr, e)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->messageSize = messageSize;
  // Non-blocking, because writeMessage sends before it waits and learns from EAGAIN that the
  // buffer is full.
  impl->fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->fd < 0) {
    e = win32::accessDenied;
    return nullptr;
  }
  sizeBuffers(impl->fd, messageSize);
  // The connection is complete once it stands in the server's queue, so open can return before the
  // server calls accept.
  if (::connect(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    e = win32::fileNotFound;
    return nullptr;
  }
  auto cred = socketPeer(impl->fd);
  // Missing credentials count as a foreign peer. The check comes before the connection is handed
  // out, so no message can pass to or from a peer that fails it.
  if (!cred || cred->uid != ::getuid()) {
    e = win32::accessDenied;
    return nullptr;
  }
  impl->peerPid = static_cast<process::ProcessId>(cred->pid);
  impl->peerUid = cred->uid;
  return std::make_unique<MessagePipeConnection>(std::move(impl));
}

IoResult MessagePipeConnection::writeMessage(std::string_view message, std::chrono::milliseconds timeout,
                                             const CancelEvent& cancel) {
  IoResult r;
  // The size is the one given to this end's open or create; the two ends do not negotiate it.
  if (message.size() > impl_->messageSize) {
    r.error = win32::moreData;
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The send below comes before waitForSocket could see the event, so without this check a set
    // event would still let a message out.
    if (cancel.isSet()) {
      r.error = win32::cancelled;
      return r;
    }
    // Tried before any wait: such a socket polls writable only while three quarters of its buffer
    // are free, though a message that fits is taken at once.
    const ssize_t n = ::send(impl_->fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_EOR);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // This wait is the one place that looks at the deadline, so a message that fits is sent
        // even with a time-out of 0.
        r.error = waitForSocket(impl_->fd, POLLOUT, deadline, cancel);
        if (!r.ok()) return r;
        continue;
      }
      // A closed peer lands here as EPIPE; without MSG_NOSIGNAL it would raise SIGPIPE, which by
      // default ends the process.
      r.error = errno == EMSGSIZE ? win32::moreData : brokenPipe;
      return r;
    }
    r.bytes = static_cast<std::size_t>(n);
    return r;
  }
}

IoResult MessagePipeConnection::readMessage(std::string& out, std::size_t limit, std::chrono::milliseconds timeout,
                                            const CancelEvent& cancel) {
  IoResult r;
  out.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    r.error = waitForSocket(impl_->fd, POLLIN, deadline, cancel);
    if (!r.ok()) return r;
    out.resize(limit);
    // MSG_TRUNC answers the message's real length, so an oversized one is known as such.
    const ssize_t n = ::recv(impl_->fd, out.data(), limit, MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      out.clear();
      r.error = brokenPipe;
      return r;
    }
    // With a limit of 65536 and a message of 65537 bytes, n is 65537. The kernel discards the
    // uncopied tail together with the packet, so the next read starts at the next message.
    if (static_cast<std::size_t>(n) > limit) {
      out.clear();
      r.error = win32::moreData;
      return r;
    }
    out.resize(static_cast<std::size_t>(n));
    if (n == 0) {
      // A zero-length message and a closed peer read alike; only the closed peer hangs up.
      pollfd p{impl_->fd, POLLIN, 0};
      // A time-out of 0 makes this a look, not a wait. Without a hang-up the call succeeds with 0
      // bytes and an empty out.
      if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0) {
        r.error = brokenPipe;
        return r;
      }
    }
    r.bytes = static_cast<std::size_t>(n);
    return r;
  }
}

process::ProcessId MessagePipeConnection::peerProcessId() const noexcept { return impl_->peerPid; }
std::uint32_t MessagePipeConnection::peerUserId() const noexcept { return impl_->peerUid; }

// Owns the listening socket and the endpoint's file. The inode tells whether the file at that path
// is still the one this server bound.
struct MessagePipeServer::Impl {
  int fd = -1;
  std::size_t messageSize = 0;
  std::string endpoint;
  ino_t inode = 0;
  ~Impl() {
    if (fd >= 0) ::close(fd);
    struct stat st {};
    // A path that now leads to another inode belongs to a later server and is left alone.
    if (!endpoint.empty() && ::lstat(endpoint.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(endpoint.c_str());
  }
};

MessagePipeServer::MessagePipeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MessagePipeServer::~MessagePipeServer() = default;

std::unique_ptr<MessagePipeServer> MessagePipeServer::create(std::u16string_view pipeName, std::size_t messageSize,
                                                             win32Error* error) {
  win32Error local = win32::success;
  win32Error& e = error ? *error : local;
  e = win32::success;
  sockaddr_un addr{};
  auto endpoint = pipeEndpoint(pipeName, kind, addr, e);
  if (!endpoint) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->messageSize = messageSize;
  impl->fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->fd < 0) {
    e = win32::accessDenied;
    return nullptr;
  }
  sizeBuffers(impl->fd, messageSize);
  // One client is served at a time; a second waits its turn in the queue.
  if (!listenAtEndpoint(impl->fd, SOCK_SEQPACKET, addr, *endpoint, 4, impl->inode, e)) return nullptr;
  // Set only after listening succeeded: the destructor removes the file at a non-empty endpoint,
  // and a failed create must leave a live server's file in place.
  impl->endpoint = *endpoint;
  return std::unique_ptr<MessagePipeServer>(new MessagePipeServer(std::move(impl)));
}

std::unique_ptr<MessagePipeConnection> MessagePipeServer::accept(std::chrono::milliseconds timeout,
                                                                 const CancelEvent& cancel, win32Error* error) {
  win32Error local = win32::success;
  win32Error& e = error ? *error : local;
  // One deadline covers the whole call, so refused clients do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    e = waitForSocket(impl_->fd, POLLIN, deadline, cancel);
    if (e != win32::success) return nullptr;
    const int fd = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    auto conn = std::make_unique<MessagePipeConnection::Impl>();
    conn->fd = fd;
    conn->messageSize = impl_->messageSize;
    auto cred = socketPeer(fd);
    // Leaving the iteration destroys conn, which closes the socket; the loop then waits for the
    // next client.
    if (!cred || cred->uid != ::getuid()) continue;  // closed unanswered
    conn->peerPid = static_cast<process::ProcessId>(cred->pid);
    conn->peerUid = cred->uid;
    return std::make_unique<MessagePipeConnection>(std::move(conn));
  }
}

}  // namespace murmurquill::platform::ipc
