/*
 * Gives threads message-only windows that other processes can find and send messages to, each
 * window reachable through a Unix socket whose path is derived from its class and title. A sender
 * connects, writes one request frame and reads one response frame. On the receiving side a single
 * server thread per process gathers the frames, answers probes itself and queues the rest to the
 * thread that made the window, which runs the procedure and writes the answer to a send. A thread
 * addressing its own window skips the socket. A class must be registered before a window of it is
 * created, and a window belongs to its creating thread from creation to destruction, because its
 * state there is not locked.
 */
#include "platform/winmsg/Window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/ipc/LocalSocket.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::winmsg {
namespace {

constexpr std::uint32_t frameMagic = 0x4D51574Du;  // "MQWM"
constexpr std::uint32_t kindProbe = 1;
constexpr std::uint32_t kindSend = 2;
constexpr std::uint32_t kindPost = 3;
constexpr std::uint32_t statusOk = 0;
constexpr std::uint32_t statusNoWindow = 1;
// Upper limits on the lengths a header may announce. readAvailable enforces them on arrival, and
// the calling side checks its names and data against the same constants, so lowering one affects
// both ends.
constexpr std::size_t maxNameUnits = 32768;
constexpr std::size_t maxDataBytes = 1u << 20;

// Sent as raw memory, so both ends must agree on this exact layout. The fields are ordered to
// leave no padding: 16 + 24 + 16 = 56 bytes. Class text, title text and copy data follow it in
// that order.
struct RequestHeader {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint32_t message;
  std::uint32_t copyPresent;  // 0 none, 1 data present, 2 COPYDATASTRUCT with null data
  std::uint64_t wParam;
  std::int64_t lParam;
  std::uint64_t tag;
  std::uint32_t classUnits;
  std::uint32_t titleUnits;
  std::uint32_t dataBytes;
  std::uint32_t reserved;
};

struct ResponseFrame {
  std::uint32_t magic;
  std::uint32_t status;
  std::int64_t result;
};

// Sole owner of a descriptor, with -1 meaning empty. Moving leaves -1 behind, so a descriptor is
// closed once, however often it changes hands between the pending list, the request handler and
// the queued answer.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The 0xFF hashed between the texts marks where the class ends and the title begins, so that
// moving a letter from one to the other changes the input. The result is 16 hex digits plus
// ".win", 20 characters. A hash can collide, which is why handleRequest compares the full names as
// well.
std::string endpointName(std::u16string_view className, std::u16string_view title) {
  const std::uint64_t h = ipc::hashText(title, ipc::hashByte(0xFF, ipc::hashText(className)));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx.win", static_cast<unsigned long long>(h));
  return buf;
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a peer that has gone away into an error return; without it the process
    // would get SIGPIPE. A send may take just part of the data, hence the loop.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes, waiting at most until `deadline`.
bool readAll(int fd, void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    // The remaining time was cut down to whole milliseconds, so one is added: with 0.4 ms left,
    // poll waits 1 ms instead of spinning on a zero timeout. The cap keeps the value within an
    // int; a wait that ends early at the cap goes round again and checks the deadline anew.
    int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) continue;
      return false;
    }
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Returns an empty UniqueFd on any failure. A socket file whose process has ended refuses the
// connection, and create relies on that to tell a stale endpoint from a live one.
UniqueFd connectTo(const std::string& endpoint) {
  sockaddr_un addr{};
  if (!ipc::unixAddress(endpoint, addr)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// One mutex guards both the classes and the list of foreground grants.
struct ClassRegistry {
  std::mutex mutex;
  std::map<std::u16string, WindowProcedure> classes;
  std::vector<process::ProcessId> foreground;
};

ClassRegistry& registry() {
  static ClassRegistry r;
  return r;
}

}  // namespace

// The state behind a window, shared so that it can outlive the MessageOnlyWindow: the server's
// list holds it strongly, while queued messages and the local map hold it weakly. The raw `window`
// pointer is cleared by the destructor, and deliver checks it before each call.
struct MessageOnlyWindow::Impl : std::enable_shared_from_this<MessageOnlyWindow::Impl> {
  std::u16string className;
  std::u16string title;
  WindowProcedure procedure;
  std::shared_ptr<MessageQueue> queue;
  MessageOnlyWindow* window = nullptr;  // owner thread only
  void* userData = nullptr;
  bool alive = true;  // owner thread only
  std::string endpoint;
  // Identifies the socket file this window made, so the destructor does not delete a file that a
  // later window has put at the same path.
  ino_t endpointInode = 0;
  UniqueFd listenFd;
  bool served = false;  // its socket is among the window server's

  // Must run on the owner thread, since it reads `alive` and `window` without a lock. A message
  // that comes after destruction yields 0 and the procedure is not called.
  std::intptr_t deliver(const Message& message) {
    if (!alive || window == nullptr) return 0;
    return procedure(*window, message);
  }

  void handleRequest(UniqueFd connection, const std::vector<char>& frame);
};

namespace {

// Windows of this process by endpoint, so a thread sending to its own window calls it directly.
struct LocalWindows {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<MessageOnlyWindow::Impl>> byEndpoint;
};

LocalWindows& localWindows() {
  static LocalWindows w;
  return w;
}

}  // namespace

namespace {

// A connection whose request frame is still arriving. Its bytes are kept only as they come, so a
// peer that announces a large frame and sends little holds little.
struct PendingRequest {
  UniqueFd fd;
  std::chrono::steady_clock::time_point deadline;
  std::vector<char> bytes;
  // First just the header's size; once the header has been checked, the size of the whole frame.
  std::size_t expected = sizeof(RequestHeader);
  bool headerChecked = false;
};

// How long one peer may take to send its frame, and how many frames may be arriving at once: a
// connection beyond that evicts the oldest, which is the one most likely stalled (a live sender
// writes its whole frame at once).
constexpr auto requestAllowance = std::chrono::seconds(2);
constexpr std::size_t maxPendingRequests = 64;

enum class ReadProgress { more, complete, failed };

// Takes what the peer has sent so far without waiting.
ReadProgress readAvailable(PendingRequest& request) {
  while (request.bytes.size() < request.expected) {
    // Asking for no more than is still expected makes the buffer stop exactly at the end of the
    // header, which the check below depends on. The 64 KiB step keeps memory in line with what has
    // really arrived.
    const std::size_t want = std::min<std::size_t>(request.expected - request.bytes.size(), 64 * 1024);
    const std::size_t had = request.bytes.size();
    request.bytes.resize(had + want);
    ssize_t n = ::recv(request.fd.get(), request.bytes.data() + had, want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) {
      request.bytes.resize(had);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      request.bytes.resize(had);
      return ReadProgress::more;
    }
    // Zero means the peer closed before its frame was whole. The buffer is left with its unused
    // tail here, which is harmless because the caller drops a failed request.
    if (n <= 0) return ReadProgress::failed;
    request.bytes.resize(had + static_cast<std::size_t>(n));
    if (!request.headerChecked && request.bytes.size() == sizeof(RequestHeader)) {
      RequestHeader header{};
      std::memcpy(&header, request.bytes.data(), sizeof header);
      if (header.magic != frameMagic || header.classUnits > maxNameUnits || header.titleUnits > maxNameUnits ||
          header.dataBytes > maxDataBytes) {
        return ReadProgress::failed;
      }
      request.headerChecked = true;
      // With classUnits 3, titleUnits 2 and dataBytes 10 this gives 56 + 5 * 2 + 10 = 76. The
      // limits above cap it at 56 + 131072 + 1048576 bytes. A frame with no text and no data ends
      // the loop right here.
      request.expected = sizeof header + (std::size_t{header.classUnits} + header.titleUnits) * 2 + header.dataBytes;
    }
  }
  return ReadProgress::complete;
}

// One thread takes the connections of every window of the process: each window only waits for
// its peers, and a thread per window slept all day for the few messages another process sends.
// The thread never runs a window procedure; what arrives is posted to the window's own thread,
// so a window's messages still run where it was made.
//
// Every connection is read without blocking the others: a slow, stalled or malformed peer costs
// only its own allowance, never another peer's message (nor another window's).
class WindowServer {
 public:
  using Window = MessageOnlyWindow::Impl;

  static WindowServer& instance() {
    // Never destroyed: its thread is detached and serves until the process ends.
    static WindowServer* const server = new WindowServer();
    return *server;
  }

  // False when the server has no wake pipe or cannot start its thread.
  bool add(const std::shared_ptr<Window>& window) {
    std::lock_guard lock(mutex_);
    if (!wakeRead_ || !wakeWrite_) return false;
    // The thread is started by the first window. `started_` is set after the start succeeded, so a
    // later add tries again after a failure. The new thread blocks on the mutex until this call
    // releases it, and so finds the window in its first round.
    if (!started_) {
      try {
        platform::startThread(platform::ThreadRole::window, [this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    windows_.push_back(window);
    ++changes_;
    wakeLocked();
    return true;
  }

  // Returns once the server has let go of the window: its socket and any request still arriving
  // for it are no longer read, and nothing more is posted for it.
  void remove(const Window& window) {
    std::unique_lock lock(mutex_);
    std::erase_if(windows_, [&](const std::shared_ptr<Window>& w) { return w.get() == &window; });
    const std::uint64_t change = ++changes_;
    wakeLocked();
    // Compares with >= because other changes may be taken in together with this one: if this
    // removal is number 7 and an add makes it 8, the thread sets `seen_` straight to 8. Calling
    // this from the serving thread would wait for itself.
    taken_.wait(lock, [&] { return seen_ >= change; });
  }

 private:
  WindowServer() {
    int fds[2];
    // Both ends are non-blocking: the draining loop in serve ends when the pipe is empty, and
    // wakeLocked must not block while it holds the mutex.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead_ = UniqueFd(fds[0]);
      wakeWrite_ = UniqueFd(fds[1]);
    }
  }

  void wakeLocked() {
    // A full pipe wakes the server as well.
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_.get(), &byte, 1);
  }

  struct Served {
    std::shared_ptr<Window> window;
    std::vector<PendingRequest> pending;
  };

  void serve() {
    // Touched by this thread alone and so not locked; `windows_` is the shared list it is
    // refreshed from.
    std::vector<Served> served;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (seen_ != changes_) {
          std::vector<Served> next;
          next.reserve(windows_.size());
          for (const auto& window : windows_) {
            const auto kept = std::find_if(served.begin(), served.end(),
                                           [&](const Served& s) { return s.window == window; });
            // Moving the old entry over keeps half-arrived requests when some other window is
            // added or removed.
            next.push_back(kept != served.end() ? std::move(*kept) : Served{window, {}});
          }
          // A removed window's requests still arriving are dropped here: their senders see the
          // connection close.
          served = std::move(next);
          seen_ = changes_;
          taken_.notify_all();
        }
      }

      // The order matters, because the loop after poll walks it again with `at`: the wake pipe,
      // then for each window its listening socket followed by its pending requests. With two
      // pending on the first of two windows: 0 wake, 1 listener, 2 and 3 requests, 4 second
      // listener.
      std::vector<pollfd> fds;
      fds.push_back({wakeRead_.get(), POLLIN, 0});
      auto now = std::chrono::steady_clock::now();
      int timeoutMs = -1;
      for (const auto& s : served) {
        fds.push_back({s.window->listenFd.get(), POLLIN, 0});
        for (const auto& request : s.pending) {
          fds.push_back({request.fd.get(), POLLIN, 0});
          // Rounded up so that poll does not wake just before the deadline and spin: 0.3 ms left
          // waits 1 ms. With nothing pending the timeout stays -1 and the thread sleeps until a
          // descriptor is ready.
          auto left = std::chrono::ceil<std::chrono::milliseconds>(request.deadline - now).count();
          left = std::max<long long>(left, 0);
          if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(std::min<long long>(left, 60000));
        }
      }
      const int r = ::poll(fds.data(), fds.size(), timeoutMs);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        // Nothing this thread can mend: the windows stay findable by nobody until they go.
        return;
      }
      if (fds[0].revents != 0) {
        char drain[64];
        while (::read(wakeRead_.get(), drain, sizeof drain) > 0) {
        }
        // Starts over so that the window list is refreshed before any socket is touched. Readiness
        // of the other descriptors is not lost, as the next poll reports it again.
        continue;
      }

      now = std::chrono::steady_clock::now();
      std::size_t at = 1;
      for (auto& s : served) {
        const pollfd& listening = fds[at++];
        std::vector<PendingRequest> stillPending;
        stillPending.reserve(s.pending.size());
        for (auto& request : s.pending) {
          // Any event counts, hang-ups and errors included; the recv in readAvailable then tells
          // what happened.
          if (fds[at++].revents != 0) {
            auto progress = readAvailable(request);
            if (progress == ReadProgress::complete) {
              s.window->handleRequest(std::move(request.fd), request.bytes);
              continue;
            }
            if (progress == ReadProgress::failed) continue;
          }
          // The deadline covers the whole frame and is not extended by progress, so a peer
          // trickling bytes is dropped too. A frame completed in this round is still handled, even
          // if slightly late.
          if (now >= request.deadline) continue;
          stillPending.push_back(std::move(request));
        }
        s.pending = std::move(stillPending);

        if ((listening.revents & POLLIN) != 0) {
          // Take every connection the backlog holds, so a burst does not wait a round per peer.
          for (;;) {
            UniqueFd connection(::accept4(s.window->listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) break;
            // The answer is written later with blocking sends; only the reads above must not wait.
            int flags = ::fcntl(connection.get(), F_GETFL);
            if (flags >= 0) ::fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK);
            // New requests are appended and the filtering above keeps their order, so the front is
            // the oldest. Erasing it closes its connection.
            if (s.pending.size() >= maxPendingRequests) s.pending.erase(s.pending.begin());
            s.pending.push_back(
                PendingRequest{std::move(connection), now + requestAllowance, {}, sizeof(RequestHeader), false});
          }
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable taken_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::uint64_t changes_ = 0;  // every add and remove
  std::uint64_t seen_ = 0;     // the last change the serving thread has taken in
  bool started_ = false;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
};

}  // namespace

// Runs on the server thread. The frame must be complete and its header checked by readAvailable,
// since the copies below trust the announced lengths.
void MessageOnlyWindow::Impl::handleRequest(UniqueFd connection, const std::vector<char>& frame) {
  RequestHeader header{};
  std::memcpy(&header, frame.data(), sizeof header);
  const char* p = frame.data() + sizeof header;
  std::u16string cls(header.classUnits, u'\0');
  std::memcpy(cls.data(), p, cls.size() * 2);
  p += cls.size() * 2;
  std::u16string ttl(header.titleUnits, u'\0');
  std::memcpy(ttl.data(), p, ttl.size() * 2);
  p += ttl.size() * 2;
  // Shared so that the bytes live on in the queued closure after the frame buffer is gone.
  auto data = std::make_shared<std::vector<std::byte>>(header.dataBytes);
  if (header.dataBytes > 0) std::memcpy(data->data(), p, header.dataBytes);
  const bool matches = cls == className && ttl == title;
  // Probes are answered here without the owner thread, so a window can be found while its thread
  // is busy. A send or post meant for another name gets the same "no window" answer.
  if (header.kind == kindProbe || !matches) {
    ResponseFrame response{frameMagic, matches ? statusOk : statusNoWindow, 0};
    writeAll(connection.get(), &response, sizeof response);
    return;
  }
  // The sender's identity comes from the socket; the frame has no field for it. If it cannot be
  // had, the connection closes unanswered and the sender sees its exchange fail.
  auto cred = ipc::socketPeer(connection.get());
  if (!cred) return;
  Message message;
  message.id = header.message;
  message.wParam = header.wParam;
  message.lParam = header.lParam;
  message.sender = SenderIdentity{static_cast<process::ProcessId>(cred->pid), static_cast<std::uint32_t>(cred->uid)};
  const bool wantsAnswer = header.kind == kindSend;
  // A post is acknowledged before it is queued, so success tells the sender that the message was
  // accepted, not that the procedure has run.
  if (!wantsAnswer) {
    ResponseFrame ack{frameMagic, statusOk, 0};
    writeAll(connection.get(), &ack, sizeof ack);
  }
  // UniqueFd can only be moved; the shared holder keeps the closure copyable and the connection
  // open until the answer is written.
  auto shared = std::make_shared<UniqueFd>(std::move(connection));
  std::weak_ptr<Impl> weak = weak_from_this();
  const std::uint32_t copyPresent = header.copyPresent;
  const std::uint64_t tag = header.tag;
  // The answer is written by the owner thread once its procedure returned, so this thread never
  // waits on a busy owner and lookups stay answered meanwhile.
  queue->post([weak, message, copyPresent, tag, data, shared, wantsAnswer]() mutable {
    auto self = weak.lock();
    // Starts as "no window" and stays so if the window was destroyed while the message was queued.
    ResponseFrame response{frameMagic, statusNoWindow, 0};
    if (self && self->alive) {
      // Lives on this stack frame, so a procedure may use `copyData` only until it returns. A
      // `copyPresent` of 1 marks real data, which may be empty, and 2 a structure whose data
      // pointer was null.
      CopyData copy{tag, std::span<const std::byte>(data->data(), data->size()), copyPresent == 1};
      if (message.id == wmCopyData && copyPresent != 0) message.copyData = &copy;
      response.status = statusOk;
      response.result = self->deliver(message);
    }
    // The sender may have given up by now; the failed write is then simply ignored.
    if (wantsAnswer) writeAll(shared->get(), &response, sizeof response);
  });
}

// Returns 1 for wmNcCreate because create takes 0 as a refusal: a procedure that passes this
// message on lets its window come into being.
std::intptr_t defaultWindowProcedure(MessageOnlyWindow&, const Message& message) {
  return message.id == wmNcCreate ? 1 : 0;
}

win32Error registerWindowClass(std::u16string_view className, WindowProcedure procedure) {
  if (className.empty() || !procedure) return win32::invalidParameter;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // emplace leaves an existing entry alone, so the first registration of a name wins.
  auto [it, inserted] = r.classes.emplace(std::u16string(className), std::move(procedure));
  (void)it;
  return inserted ? win32::success : win32::classAlreadyExists;
}

bool isWindowClassRegistered(std::u16string_view className) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.classes.count(std::u16string(className)) != 0;
}

MessageOnlyWindow::MessageOnlyWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Makes the calling thread the owner. The procedure is asked first and the socket set up
// afterwards, so no other process can reach the window while it is being created. Once `window`
// exists, each failing return also runs its destructor, which is written to cope with a half-built
// window.
std::unique_ptr<MessageOnlyWindow> MessageOnlyWindow::create(std::u16string_view className, std::u16string_view title,
                                                             void* creationParameter, win32Error* error) {
  auto fail = [&](win32Error e) -> std::unique_ptr<MessageOnlyWindow> {
    if (error) *error = e;
    return nullptr;
  };
  if (title.size() > maxNameUnits) return fail(win32::invalidParameter);
  auto impl = std::make_shared<Impl>();
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(std::u16string(className));
    if (it == r.classes.end()) return fail(1407);  // ERROR_CANNOT_FIND_WND_CLASS
    // Copied, so the procedure can later be called without holding the registry's lock.
    impl->procedure = it->second;
  }
  impl->className = std::u16string(className);
  impl->title = std::u16string(title);
  impl->queue = MessageQueue::forCurrentThread();

  std::unique_ptr<MessageOnlyWindow> window(new MessageOnlyWindow(impl));
  impl->window = window.get();
  Message create;
  create.id = wmNcCreate;
  create.creationParameter = creationParameter;
  create.sender = SenderIdentity{currentProcessId(), process::currentUserId()};
  if (impl->procedure(*window, create) == 0) {
    // Keeps the destructor from sending wmDestroy to a procedure that refused creation. One that
    // accepted does get wmDestroy, even if a later step fails.
    impl->alive = false;
    return fail(1400);  // ERROR_INVALID_WINDOW_HANDLE: creation refused
  }

  auto dir = ipc::privateRuntimeFolder("murmurquill-windows");
  if (!dir) return fail(win32::accessDenied);
  impl->endpoint = (*dir / endpointName(className, title)).string();
  sockaddr_un addr{};
  if (!ipc::unixAddress(impl->endpoint, addr)) return fail(win32::invalidParameter);
  // Non-blocking so the server can take every waiting connection and go back to its others.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail(win32::notEnoughMemory);
  ::fchmod(listener.get(), 0600);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE) return fail(win32::accessDenied);
    // A live window of the same class and title keeps its place; a stale endpoint left by an
    // ended process is taken over.
    if (connectTo(impl->endpoint)) return fail(win32::alreadyExists);
    ::unlink(impl->endpoint.c_str());
    // Can still fail if another process took the path after the unlink.
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return fail(win32::accessDenied);
    }
  }
  struct stat st {};
  if (::stat(impl->endpoint.c_str(), &st) == 0) impl->endpointInode = st.st_ino;
  if (::listen(listener.get(), 16) != 0) {
    ::unlink(impl->endpoint.c_str());
    return fail(win32::accessDenied);
  }
  // Must be in place before add, because the server thread polls `listenFd` as soon as it sees the
  // window.
  impl->listenFd = std::move(listener);
  if (!WindowServer::instance().add(impl)) {
    ::unlink(impl->endpoint.c_str());
    return fail(win32::notEnoughMemory);
  }
  impl->served = true;
  {
    auto& local = localWindows();
    std::lock_guard lock(local.mutex);
    // Done last, so the map lists only windows that were fully set up.
    local.byEndpoint[impl->endpoint] = impl;
  }
  if (error) *error = win32::success;
  return window;
}

// Must run on the owner thread. The order matters: the window leaves the local map and the server
// first, then its socket is closed, and wmDestroy goes out while the object can still be used by
// the procedure.
MessageOnlyWindow::~MessageOnlyWindow() {
  auto& impl = *impl_;
  {
    auto& local = localWindows();
    std::lock_guard lock(local.mutex);
    auto it = local.byEndpoint.find(impl.endpoint);
    // The entry may belong to another window: when create fails with alreadyExists, this
    // destructor runs with the endpoint of the live window, whose entry must stay.
    if (it != local.byEndpoint.end() && it->second.lock() == impl_) local.byEndpoint.erase(it);
  }
  // Has to come before the listener is closed; otherwise the server could poll a descriptor number
  // that has been closed or already reused.
  if (impl.served) WindowServer::instance().remove(impl);
  // `listenFd` is empty if creation failed before this window owned the socket file, for instance
  // because a live window holds the path. That file is then left alone.
  if (!impl.endpoint.empty() && impl.listenFd) {
    struct stat st {};
    if (::stat(impl.endpoint.c_str(), &st) == 0 && st.st_ino == impl.endpointInode) ::unlink(impl.endpoint.c_str());
  }
  impl.listenFd.reset();
  if (impl.alive) {
    Message destroy;
    destroy.id = wmDestroy;
    impl.deliver(destroy);
  }
  // Messages still queued find this and answer "no window", or are dropped if they were posted
  // locally.
  impl.alive = false;
  impl.window = nullptr;
}

void* MessageOnlyWindow::userData() const noexcept { return impl_->userData; }
void MessageOnlyWindow::setUserData(void* data) noexcept { impl_->userData = data; }
const std::u16string& MessageOnlyWindow::className() const noexcept { return impl_->className; }
const std::u16string& MessageOnlyWindow::title() const noexcept { return impl_->title; }

namespace {

// The response is meaningful only when ok() is true.
struct Exchange {
  win32Error error = win32::success;
  ResponseFrame response{};
  bool ok() const { return error == win32::success; }
};

// Carries out one request over its own connection. The clock starts before connecting, so time
// spent connecting and writing shortens the wait for the answer. For a send, that wait includes
// the run of the remote procedure.
Exchange exchange(const WindowRef& window, std::uint32_t kind, std::uint32_t message, std::uint64_t wParam,
                  std::int64_t lParam, const CopyData* copyData, std::chrono::milliseconds timeout) {
  Exchange out;
  // Refused here with a clear error; the server would just close the connection on such a header.
  if (copyData && copyData->bytes.size() > maxDataBytes) {
    out.error = win32::invalidParameter;
    return out;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  UniqueFd fd = connectTo(window.endpoint);
  if (!fd) {
    out.error = win32::invalidHandle;
    return out;
  }
  RequestHeader header{};
  header.magic = frameMagic;
  header.kind = kind;
  header.message = message;
  header.wParam = wParam;
  header.lParam = lParam;
  if (copyData) {
    header.copyPresent = copyData->present ? 1 : 2;
    header.tag = copyData->tag;
    header.dataBytes = copyData->present ? static_cast<std::uint32_t>(copyData->bytes.size()) : 0;
  }
  header.classUnits = static_cast<std::uint32_t>(window.className.size());
  header.titleUnits = static_cast<std::uint32_t>(window.title.size());
  // The order of header, class, title and data must match the way handleRequest takes the frame
  // apart. Names are UTF-16, hence two bytes per unit.
  if (!writeAll(fd.get(), &header, sizeof header) ||
      !writeAll(fd.get(), window.className.data(), window.className.size() * 2) ||
      !writeAll(fd.get(), window.title.data(), window.title.size() * 2) ||
      (header.dataBytes > 0 && !writeAll(fd.get(), copyData->bytes.data(), header.dataBytes))) {
    out.error = win32::invalidHandle;
    return out;
  }
  if (!readAll(fd.get(), &out.response, sizeof out.response, deadline)) {
    // readAll reports just failure, so the clock decides: past the deadline it is a timeout,
    // before it the peer closed or the read failed.
    out.error = std::chrono::steady_clock::now() >= deadline ? win32::timeout : win32::invalidHandle;
    return out;
  }
  if (out.response.magic != frameMagic || out.response.status != statusOk) out.error = win32::invalidHandle;
  return out;
}

// Finds a window only if the calling thread owns it. Sending to such a window through the socket
// would wait for an answer that this same thread has to produce, until the timeout. Windows of
// other threads in the process go through the socket.
std::shared_ptr<MessageOnlyWindow::Impl> localWindowOnThisThread(const std::string& endpoint) {
  std::shared_ptr<MessageOnlyWindow::Impl> impl;
  {
    auto& local = localWindows();
    std::lock_guard lock(local.mutex);
    auto it = local.byEndpoint.find(endpoint);
    if (it != local.byEndpoint.end()) impl = it->second.lock();
  }
  if (impl && impl->queue->isOwnerThread()) return impl;
  return nullptr;
}

}  // namespace

std::optional<WindowRef> findWindow(std::u16string_view className, std::u16string_view title) {
  if (className.empty() || className.size() > maxNameUnits || title.size() > maxNameUnits) return std::nullopt;
  auto dir = ipc::privateRuntimeFolder("murmurquill-windows");
  if (!dir) return std::nullopt;
  WindowRef ref{std::u16string(className), std::u16string(title), (*dir / endpointName(className, title)).string()};
  // A successful probe shows that the window existed at that moment. It may be gone by the time
  // the reference is used, and sending then reports invalidHandle.
  auto probe = exchange(ref, kindProbe, 0, 0, 0, nullptr, std::chrono::milliseconds(2000));
  if (!probe.ok()) return std::nullopt;
  return ref;
}

std::optional<process::ProcessId> windowProcessId(const WindowRef& window) {
  UniqueFd fd = connectTo(window.endpoint);
  if (!fd) return std::nullopt;
  // No frame is sent: the server sees the connection end without one and drops it.
  auto cred = ipc::socketPeer(fd.get());
  if (!cred || cred->pid <= 0) return std::nullopt;
  return static_cast<process::ProcessId>(cred->pid);
}

SendResult sendMessageTimeout(const WindowRef& window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                              const CopyData* copyData, std::chrono::milliseconds timeout) {
  SendResult result;
  if (auto local = localWindowOnThisThread(window.endpoint)) {
    Message m;
    m.id = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.copyData = message == wmCopyData ? copyData : nullptr;
    m.sender = SenderIdentity{currentProcessId(), process::currentUserId()};
    // A direct call on this thread, so `timeout` does not apply and the procedure gets the
    // caller's own copy data, not a copy.
    result.result = local->deliver(m);
    return result;
  }
  auto ex = exchange(window, kindSend, message, wParam, lParam, message == wmCopyData ? copyData : nullptr, timeout);
  result.error = ex.error;
  if (ex.ok()) result.result = static_cast<std::intptr_t>(ex.response.result);
  return result;
}

win32Error postMessage(const WindowRef& window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  if (auto local = localWindowOnThisThread(window.endpoint)) {
    std::weak_ptr<MessageOnlyWindow::Impl> weak = local;
    // Queued even though the caller is the owner, so the procedure runs later and not inside this
    // call. The weak pointer lets the window be destroyed first; the message is then dropped
    // although success was returned.
    local->queue->post([weak, message, wParam, lParam] {
      if (auto self = weak.lock()) {
        Message m;
        m.id = message;
        m.wParam = wParam;
        m.lParam = lParam;
        m.sender = SenderIdentity{currentProcessId(), process::currentUserId()};
        self->deliver(m);
      }
    });
    return win32::success;
  }
  // The two seconds bound the wait for the server's acknowledgement, not for the procedure.
  return exchange(window, kindPost, message, wParam, lParam, nullptr, std::chrono::milliseconds(2000)).error;
}

// Just records the grant; 0 is refused, and repeated grants for one process are kept as separate
// entries.
bool allowSetForegroundWindow(process::ProcessId processId) {
  if (processId == 0) return false;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.foreground.push_back(processId);
  return true;
}

// Returns a copy made under the lock, in the order the grants were given.
std::vector<process::ProcessId> grantedForegroundProcesses() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.foreground;
}

}  // namespace murmurquill::platform::winmsg
