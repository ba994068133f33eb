/*
 * Implements byte pipes over Unix stream sockets, and holds the helpers that message pipes use
 * too. pipeEndpoint turns a Windows-style pipe name into a socket path, listenAtEndpoint claims
 * that path for a server, and waitForSocket is where calls sleep. A connection comes from open on
 * the client's side or accept on the server's, and both compare the peer's uid with this process's
 * before handing it out. The sockets are non-blocking, so a read or write that finds the socket
 * not ready after all goes back to the wait under the same deadline.
 */
#include "platform/ipc/NamedPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/ipc/LocalSocket.h"
#include "platform/ipc/PipeEndpoints.h"

namespace murmurquill::platform::ipc {
namespace {

std::optional<std::string> addressOf(std::u16string_view pipeName, sockaddr_un& addr, win32Error& error) {
  return pipeEndpoint(pipeName, "pipe", addr, error);
}

win32Error waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline, const CancelEvent& cancel) {
  return waitForSocket(fd, events, deadline, cancel);
}

}  // namespace

// The eventfd's counter is written but not read, so once it is above 0 the descriptor stays
// readable and every later wait sees it too.
CancelEvent::CancelEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
CancelEvent::~CancelEvent() {
  if (fd_ >= 0) ::close(fd_);
}
bool CancelEvent::valid() const noexcept { return fd_ >= 0; }
void CancelEvent::set() noexcept {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // The result can be ignored: a further write fails with EAGAIN only when the counter is near its
  // maximum, and then the event is already set.
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}
bool CancelEvent::isSet() const noexcept {
  // Without a descriptor the event could not interrupt a wait, so it counts as set and waits end
  // at once with cancelled.
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}
int CancelEvent::waitHandle() const noexcept { return fd_; }

struct PipeConnection::Impl {
  int fd = -1;
  process::ProcessId peerPid = 0;
  std::uint32_t peerUid = 0;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

PipeConnection::PipeConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeConnection::~PipeConnection() = default;

std::unique_ptr<PipeConnection> PipeConnection::open(std::u16string_view pipeName, win32Error* error) {
  win32Error local = win32::success;
  win32Error& e = error ? *error : local;
  e = win32::success;
  sockaddr_un addr{};
  auto endpoint = addressOf(pipeName, addr, e);
  if (!endpoint) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // When the socket could not be made, the test stops before connect is called with a bad
  // descriptor.
  if (impl->fd < 0 || ::connect(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    e = win32::fileNotFound;
    return nullptr;
  }
  auto cred = socketPeer(impl->fd);
  if (!cred || cred->uid != ::getuid()) {
    e = win32::accessDenied;
    return nullptr;
  }
  impl->peerPid = static_cast<process::ProcessId>(cred->pid);
  impl->peerUid = cred->uid;
  return std::make_unique<PipeConnection>(std::move(impl));
}

IoResult PipeConnection::write(std::string_view bytes, std::chrono::milliseconds timeout, const CancelEvent& cancel) {
  IoResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // One send may take only part of the bytes: if 60000 of 100000 go out, the next round sends the
  // 40000 from offset 60000. A failure on the way leaves the count sent so far in r.bytes, and
  // empty input succeeds without waiting.
  while (r.bytes < bytes.size()) {
    r.error = waitFor(impl_->fd, POLLOUT, deadline, cancel);
    if (!r.ok()) return r;
    const ssize_t n = ::send(impl_->fd, bytes.data() + r.bytes, bytes.size() - r.bytes, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      r.error = brokenPipe;
      return r;
    }
    r.bytes += static_cast<std::size_t>(n);
  }
  r.error = win32::success;
  return r;
}

IoResult PipeConnection::read(std::string& out, std::size_t maxBytes, std::chrono::milliseconds timeout,
                              const CancelEvent& cancel) {
  IoResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    r.error = waitFor(impl_->fd, POLLIN, deadline, cancel);
    if (!r.ok()) return r;
    const std::size_t at = out.size();
    // Received bytes are appended. With 2 bytes in out and maxBytes of 4096 the string grows to
    // 4098, and after 4 bytes arrive it is cut to 6.
    out.resize(at + maxBytes);
    const ssize_t n = ::recv(impl_->fd, out.data() + at, maxBytes, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      out.resize(at);
      continue;
    }
    out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    // On a stream, 0 bytes means the peer has closed; out is then back at its old length.
    if (n <= 0) {
      r.error = brokenPipe;
      return r;
    }
    r.bytes = static_cast<std::size_t>(n);
    return r;
  }
}

process::ProcessId PipeConnection::peerProcessId() const noexcept { return impl_->peerPid; }
std::uint32_t PipeConnection::peerUserId() const noexcept { return impl_->peerUid; }

struct PipeServer::Impl {
  int fd = -1;
  std::string endpoint;
  ino_t inode = 0;
  // Empty admits any process of this user.
  std::optional<process::ProcessId> onlyClient;
  ~Impl() {
    if (fd >= 0) ::close(fd);
    struct stat st {};
    // The inode check spares a file that a later server has bound at the same path.
    if (!endpoint.empty() && ::lstat(endpoint.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(endpoint.c_str());
  }
};

PipeServer::PipeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeServer::~PipeServer() = default;

std::unique_ptr<PipeServer> PipeServer::create(std::u16string_view pipeName,
                                               std::optional<process::ProcessId> onlyClient, win32Error* error) {
  win32Error local = win32::success;
  win32Error& e = error ? *error : local;
  e = win32::success;
  sockaddr_un addr{};
  auto endpoint = addressOf(pipeName, addr, e);
  if (!endpoint) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->onlyClient = onlyClient;
  impl->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->fd < 0) {
    e = win32::accessDenied;
    return nullptr;
  }
  if (!listenAtEndpoint(impl->fd, SOCK_STREAM, addr, *endpoint, 8, impl->inode, e)) return nullptr;
  // Stays empty until listening has succeeded, so a failed create does not remove another server's
  // file.
  impl->endpoint = *endpoint;
  return std::unique_ptr<PipeServer>(new PipeServer(std::move(impl)));
}

std::unique_ptr<PipeConnection> PipeServer::accept(std::chrono::milliseconds timeout, const CancelEvent& cancel,
                                                   win32Error* error) {
  win32Error local = win32::success;
  win32Error& e = error ? *error : local;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    e = waitFor(impl_->fd, POLLIN, deadline, cancel);
    if (e != win32::success) return nullptr;
    const int fd = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    auto conn = std::make_unique<PipeConnection::Impl>();
    conn->fd = fd;
    auto cred = socketPeer(fd);
    // The process id is compared with the one in the connection's credentials. A refusal destroys
    // conn, which hangs up on the client, and the wait goes on with the time that is left.
    if (!cred || cred->uid != ::getuid() ||
        (impl_->onlyClient && static_cast<process::ProcessId>(cred->pid) != *impl_->onlyClient)) {
      continue;  // closed unanswered
    }
    conn->peerPid = static_cast<process::ProcessId>(cred->pid);
    conn->peerUid = cred->uid;
    return std::make_unique<PipeConnection>(std::move(conn));
  }
}

std::optional<std::string> pipeEndpoint(std::u16string_view pipeName, std::string_view kind, sockaddr_un& address,
                                        win32Error& error) {
  constexpr std::u16string_view pipePrefix = u"\\\\.\\pipe\\";
  constexpr std::size_t maxNameUnits = 256;
  // The prefix is 9 units long, so names of 10 to 265 units pass. The prefix alone is refused.
  if (!pipeName.starts_with(pipePrefix) || pipeName.size() == pipePrefix.size() ||
      pipeName.size() - pipePrefix.size() > maxNameUnits) {
    error = invalidName;
    return std::nullopt;
  }
  auto dir = privateRuntimeFolder("murmurquill-pipes");
  if (!dir) {
    error = win32::accessDenied;
    return std::nullopt;
  }
  // Hashing gives a file name of fixed length, since a name of 256 units would not fit a Unix
  // socket path, and it keeps slashes in the name out of the path.
  const std::uint64_t h = hashText(pipeName.substr(pipePrefix.size()));
  char name[48];
  // Sixteen hex digits, a dot and the kind: 21 characters for "pipe", 24 for "msgpipe". The
  // precision is passed because a string_view need not end in a null.
  std::snprintf(name, sizeof name, "%016llx.%.*s", static_cast<unsigned long long>(h), static_cast<int>(kind.size()),
                kind.data());
  std::string endpoint = (*dir / name).string();
  if (!unixAddress(endpoint, address)) {
    error = invalidName;
    return std::nullopt;
  }
  return endpoint;
}

bool listenAtEndpoint(int fd, int socketType, const sockaddr_un& address, const std::string& endpoint, int backlog,
                      ino_t& inode, win32Error& error) {
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  // Binding fails when the file exists, and a server that died leaves its file behind. A connect
  // tells the two apart: it succeeds only while a socket listens there.
  if (::bind(fd, at, sizeof address) != 0) {
    // The probe needs the server's own socket type, because connecting with another type fails and
    // would make a live server look dead.
    const int probe = ::socket(AF_UNIX, socketType | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && ::connect(probe, at, sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    // The steps run left to right and stop at the first that decides, so a live server's file is
    // not unlinked.
    if (live || ::unlink(endpoint.c_str()) != 0 || ::bind(fd, at, sizeof address) != 0) {
      error = win32::alreadyExists;
      return false;
    }
  }
  if (::listen(fd, backlog) != 0) {
    error = win32::accessDenied;
    return false;
  }
  struct stat st {};
  // Recorded for the destructor of the server, which compares it before removing the file.
  if (::lstat(endpoint.c_str(), &st) == 0) inode = st.st_ino;
  return true;
}

win32Error waitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline,
                         const CancelEvent& cancel) {
  for (;;) {
    // Checked before the deadline and the socket, so a set event wins even when data is ready.
    if (cancel.isSet()) return win32::cancelled;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0 and counts as timed out, and a time-out of 0
    // ends here without looking at the socket.
    if (left.count() <= 0) return win32::timeout;
    pollfd fds[2] = {{fd, events, 0}, {cancel.waitHandle(), POLLIN, 0}};
    // The whole time left in one poll: the cancel event is in it, so nothing needs looking at in
    // between, and a server waiting a day for its client sleeps until that client or its stop.
    const auto wait = std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max());
    const int r = ::poll(fds, 2, static_cast<int>(wait));
    if (r < 0 && errno != EINTR) return brokenPipe;
    // After a signal or an elapsed poll the loop works out the remaining time again, and the check
    // above reports the time-out.
    if (r <= 0) continue;
    if (fds[1].revents != 0) return win32::cancelled;
    // A hang-up or error counts as ready, so the caller's next send or recv meets it and names the
    // failure.
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return win32::success;
  }
}

}  // namespace murmurquill::platform::ipc
