#include "platform/webview/HeadlessBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Environment.h"
#include "platform/process/ChildProcess.h"
#include "platform/webview/DevToolsFrames.h"

namespace murmurquill::platform::webview {

using nlohmann::json;

namespace {

constexpr char debianHeadlessBrowser[] = "/usr/bin/chromium-headless-shell";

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
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(sockets[0]);
    ::close(sockets[1]);
    return setError(std::string("pipe: ") + std::strerror(e));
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
    ::close(wake[0]);
    ::close(wake[1]);
    return setError("unable to start " + options.program.string() + ": " + std::strerror(startError));
  }

  std::shared_ptr<HeadlessBrowser> browser(new HeadlessBrowser());
  browser->queue_ = std::move(queue);
  browser->processId_ = process->id();
  browser->child_ = std::move(process);
  browser->socket_ = sockets[0];
  browser->wakeRead_ = wake[0];
  browser->wakeWrite_ = wake[1];
  // The browser's renderers may keep the pipe open after it is gone; its end is watched apart.
  browser->exitWatch_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(browser->processId_), 0));
  browser->reader_ = std::thread([raw = browser.get()] { raw->readLoop(); });
  return browser;
}

HeadlessBrowser::~HeadlessBrowser() {
  if (wakeWrite_ >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
  }
  if (reader_.joinable()) reader_.join();
  if (child_) {
    // While the leader is not reaped its id still names its group, so this reaches only ours.
    if (!reaped_.load()) ::kill(-static_cast<pid_t>(processId_), SIGKILL);
    child_->kill();
  }
  closeQuietly(socket_);
  closeQuietly(wakeRead_);
  closeQuietly(wakeWrite_);
  closeQuietly(exitWatch_);
}

void HeadlessBrowser::readLoop() {
  DevToolsFrameReader frames;
  std::weak_ptr<HeadlessBrowser> weak;
  // The object is shared before the thread starts reading anything (start returns it).
  char buffer[65536];
  for (;;) {
    pollfd fds[3] = {{socket_, POLLIN, 0}, {wakeRead_, POLLIN, 0}, {exitWatch_, POLLIN, 0}};
    const int ready = ::poll(fds, exitWatch_ >= 0 ? 3 : 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // stopped by the owner
    if (exitWatch_ >= 0 && fds[2].revents != 0) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(socket_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (weak.expired()) weak = weak_from_this();
    for (auto& text : frames.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      queue_.tryEnqueue([weak, text = std::move(text)] {
        if (auto self = weak.lock()) self->deliver(text);
      });
    }
    if (frames.broken()) break;
  }
  // The browser closed its end (it ended or crashed) or wrote what cannot be read: it is done
  // for. Its exit code is taken here, off the UI thread, when it comes within a moment.
  if (weak.expired()) weak = weak_from_this();
  int code = -1;
  if (child_) {
    // What it started goes with it; unreaped, its id still names only its own group.
    ::kill(-static_cast<pid_t>(processId_), SIGKILL);
    if (const auto exited = child_->waitFor(std::chrono::milliseconds(500))) {
      code = *exited;
      reaped_.store(true);
    }
  }
  queue_.tryEnqueue([weak, code] {
    if (auto self = weak.lock()) self->pipeClosed(code);
  });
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
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, reply] : pending) reply(false, json{{"message", "browser has exited"}});
  if (onExit_) onExit_(exitCode);
}

}  // namespace murmurquill::platform::webview
