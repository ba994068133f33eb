#include "platform/webview/HeadlessBrowser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/core/Environment.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/DescriptorWatch.h"

namespace murmurquill::platform::webview {

using nlohmann::json;

namespace {

constexpr char debianHeadlessBrowser[] = "/usr/bin/chromium-headless-shell";

// How long a browser killed at the end of its pipe may take to be gone before its exit code is
// reported as unknown.
constexpr std::chrono::milliseconds exitCodePatience(500);

bool runnable(const std::filesystem::path& program) {
  return program.is_absolute() && ::access(program.c_str(), X_OK) == 0;
}

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::filesystem::path> installedHeadlessBrowser() {
  if (const auto chosen = platform::environmentVariable("MURMURQUILL_HEADLESS_BROWSER"); chosen && !chosen->empty()) {
    if (*chosen == "none") return std::nullopt;
    const std::filesystem::path program(*chosen);
    if (runnable(program)) return program;
    return std::nullopt;
  }
  const std::filesystem::path program(debianHeadlessBrowser);
  if (runnable(program)) return program;
  return std::nullopt;
}

std::shared_ptr<HeadlessBrowser> HeadlessBrowser::start(const HeadlessBrowserOptions& options,
                                                        winui::DispatcherQueue queue, std::string* error) {
  auto setError = [error](std::string text) {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (!queue) return setError("no dispatcher queue on this thread");
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return setError(std::string("socketpair: ") + std::strerror(errno));
  }

  process::ChildProcessOptions child;
  child.program = options.program;
  child.arguments = {"--remote-debugging-pipe",
                     "--user-data-dir=" + options.userDataFolder.string(),
                     "--no-first-run",
                     "--no-default-browser-check",
                     "--disable-gpu",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-default-apps",
                     "--disable-extensions",
                     "--disable-sync",
                     "--mute-audio",
                     "--hide-scrollbars",
                     // A page of ours keeps no passwords, and its profile is thrown away. Without
                     // this the browser asks the desktop's keyring for its storage key at start,
                     // and a keyring that answers with an unlock prompt nobody sees holds the
                     // page back until it is declared failed.
                     "--password-store=basic"};
  // The browser's sandbox refuses to run as root; as any other user it stays on.
  if (::geteuid() == 0) child.arguments.push_back("--no-sandbox");
  for (const auto& argument : options.extraArguments) child.arguments.push_back(argument);
  child.arguments.push_back("about:blank");
  child.killOnDestroy = true;
  // Its own process group, so that ending it ends its renderers too.
  child.newSession = true;
  // Its console talk (bus, GPU and sandbox notices) is not ours to print.
  const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  child.descriptorsAs = {{sockets[1], 3}, {sockets[1], 4}};
  if (quiet >= 0) {
    child.descriptorsAs.push_back({quiet, 1});
    child.descriptorsAs.push_back({quiet, 2});
  }
  int startError = 0;
  auto process = process::ChildProcess::start(child, &startError);
  if (quiet >= 0) ::close(quiet);
  ::close(sockets[1]);
  if (!process) {
    ::close(sockets[0]);
    return setError("unable to start " + options.program.string() + ": " + std::strerror(startError));
  }

  std::shared_ptr<HeadlessBrowser> browser(new HeadlessBrowser());
  browser->queue_ = std::move(queue);
  browser->processId_ = process->id();
  browser->child_ = std::move(process);
  browser->socket_ = sockets[0];
  // The browser's renderers may keep the pipe open after it is gone; its end is watched apart.
  browser->exitWatch_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(browser->processId_), 0));
  // One descriptor for the watch: the pipe and the browser's end each leave the set once they
  // have said what they have to say, which a watch of their own could not do from its callback.
  // A failure from here ends the browser with the object, in its destructor.
  browser->readiness_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (browser->readiness_ < 0) return setError(std::string("epoll: ") + std::strerror(errno));
  for (const int fd : {browser->socket_, browser->exitWatch_}) {
    if (fd < 0) continue;
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    if (::epoll_ctl(browser->readiness_, EPOLL_CTL_ADD, fd, &interest) != 0) {
      return setError(std::string("epoll: ") + std::strerror(errno));
    }
  }
  std::string why;
  browser->watch_ = process::DescriptorWatch::start(
      browser->readiness_, [raw = browser.get()] { raw->readable(); }, &why);
  if (!browser->watch_) return setError("the browser's pipe cannot be watched: " + why);
  return browser;
}

HeadlessBrowser::~HeadlessBrowser() {
  // With the watch gone its callback is not running and never runs again: what it shared with
  // this thread is this thread's alone from here.
  watch_.reset();
  if (exitDeadline_) exitDeadline_.stop();
  {
    std::lock_guard lock(childMutex_);
    if (child_) {
      // While the leader is not reaped its id still names its group, so this reaches only ours.
      if (!reaped_) ::kill(-static_cast<pid_t>(processId_), SIGKILL);
      child_->kill();
    }
  }
  closeQuietly(socket_);
  closeQuietly(readiness_);
  closeQuietly(exitWatch_);
}

void HeadlessBrowser::readable() {
  epoll_event ready[2];
  int count = 0;
  do {
    count = ::epoll_wait(readiness_, ready, 2, 0);
  } while (count < 0 && errno == EINTR);
  bool exitedNow = false;
  for (int i = 0; i < count; ++i) {
    if (ready[i].data.fd == exitWatch_) exitedNow = true;
  }
  // What the browser wrote before it ended reaches the queue before its end.
  if (!pipeEnded_) readPipe();
  if (exitedNow) {
    // A process ends once; its descriptor has nothing more to say.
    ::epoll_ctl(readiness_, EPOLL_CTL_DEL, exitWatch_, nullptr);
    browserEnded();
  }
}

void HeadlessBrowser::readPipe() {
  // A browser that writes without pause would otherwise keep the watch thread here, with every
  // other descriptor and our own destructor waiting behind it; what is left is still readable,
  // so the watch comes back for it after one round of the others.
  constexpr int readsPerTurn = 16;
  char buffer[65536];
  for (int reads = 0; reads < readsPerTurn;) {
    // Only this read is non-blocking: the UI thread's writes to the same socket still wait while
    // the browser is slow to read them, as they always did.
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ++reads;
    if (n > 0) {
      for (auto& text : frames_.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        queue_.tryEnqueue([weak = weak_from_this(), text = std::move(text)] {
          if (auto self = weak.lock()) self->deliver(text);
        });
      }
      if (!frames_.broken()) continue;
    }
    // The browser closed its end (it ended or crashed) or wrote what cannot be read: it is done
    // for.
    pipeEnded_ = true;
    ::epoll_ctl(readiness_, EPOLL_CTL_DEL, socket_, nullptr);
    browserEnded();
    return;
  }
}

void HeadlessBrowser::browserEnded() {
  if (endReported_) return;
  std::optional<int> code;
  {
    std::lock_guard lock(childMutex_);
    if (!child_) return;
    // What it started goes with it; unreaped, its id still names only its own group.
    if (!reaped_) ::kill(-static_cast<pid_t>(processId_), SIGKILL);
    code = child_->waitFor(std::chrono::milliseconds(0));
    if (code) reaped_ = true;
  }
  if (code) {
    endReported_ = true;
    queue_.tryEnqueue([weak = weak_from_this(), code = *code] {
      if (auto self = weak.lock()) self->pipeClosed(code);
    });
    return;
  }
  // Killed but not yet gone: its end descriptor says when it is, and the queue's timer bounds
  // how long that may take.
  if (exitCodeAwaited_) return;
  exitCodeAwaited_ = true;
  queue_.tryEnqueue([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->awaitExitCode();
  });
}

void HeadlessBrowser::awaitExitCode() {
  if (exited_) return;
  exitDeadline_ = queue_.createTimer();
  exitDeadline_.setInterval(std::chrono::duration_cast<winui::TimeSpan>(exitCodePatience));
  exitDeadline_.setIsRepeating(false);
  exitDeadline_.setTicksDrawNothing(true);
  exitDeadline_.tick([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->exitCodeOverdue();
  });
  exitDeadline_.start();
}

void HeadlessBrowser::exitCodeOverdue() {
  if (exited_) return;
  int code = -1;
  {
    std::lock_guard lock(childMutex_);
    if (child_) {
      // Reaped already when the watch thread took it just now: its code is still the answer.
      if (const auto exited = child_->waitFor(std::chrono::milliseconds(0))) {
        code = *exited;
        reaped_ = true;
      }
    }
  }
  pipeClosed(code);
}

void HeadlessBrowser::call(const std::string& method, const json& params, const std::string& sessionId, Reply reply) {
  const std::int64_t id = nextId_++;
  if (exited_) {
    if (reply) {
      queue_.tryEnqueue([reply = std::move(reply)] { reply(false, json{{"message", "browser has exited"}}); });
    }
    return;
  }
  json message{{"id", id}, {"method", method}, {"params", params.is_object() ? params : json::object()}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  text.push_back('\0');
  if (reply) pending_.emplace(id, std::move(reply));
  std::lock_guard lock(writeMutex_);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::send(socket_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A closed pipe: the reader sees it too and reports the exit, which fails what is pending.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void HeadlessBrowser::deliver(const std::string& text) {
  if (exited_) return;
  auto message = parseDevToolsMessage(text);
  if (!message) return;
  if (message->kind == DevToolsMessage::Kind::response) {
    const auto it = pending_.find(message->id);
    if (it == pending_.end()) return;
    Reply reply = std::move(it->second);
    pending_.erase(it);
    reply(message->ok, message->result);
    return;
  }
  if (onEvent_) onEvent_(message->method, message->params, message->sessionId);
}

void HeadlessBrowser::pipeClosed(int exitCode) {
  if (exited_) return;
  exited_ = true;
  if (exitDeadline_) exitDeadline_.stop();
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, reply] : pending) reply(false, json{{"message", "browser has exited"}});
  if (onExit_) onExit_(exitCode);
}

}  // namespace murmurquill::platform::webview
