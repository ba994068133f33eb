#include "platform/process/TerminationRequests.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace murmurquill::platform::process {
namespace {

std::atomic<int> signalWriteFd{-1};
std::atomic<bool> active{false};

extern "C" void onTerminationSignal(int signal) {
  const int saved = errno;
  const int fd = signalWriteFd.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct TerminationRequests::Impl {
  int readFd = -1;
  int writeFd = -1;
  int stopRead = -1;
  int stopWrite = -1;
  struct sigaction previousInt {};
  struct sigaction previousTerm {};
  std::thread watcher;
};

std::unique_ptr<TerminationRequests> TerminationRequests::start(std::function<void()> onRequest) {
  bool expected = false;
  if (!active.compare_exchange_strong(expected, true)) return nullptr;
  std::unique_ptr<TerminationRequests> self(new TerminationRequests());
  self->impl_ = std::make_unique<Impl>();
  auto& impl = *self->impl_;
  int fds[2];
  int stop[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    active = false;
    return nullptr;
  }
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    active = false;
    return nullptr;
  }
  impl.readFd = fds[0];
  impl.writeFd = fds[1];
  impl.stopRead = stop[0];
  impl.stopWrite = stop[1];
  signalWriteFd = impl.writeFd;
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &impl.previousInt);
  ::sigaction(SIGTERM, &action, &impl.previousTerm);
  impl.watcher = std::thread([readFd = impl.readFd, stopRead = impl.stopRead, onRequest = std::move(onRequest)] {
    for (;;) {
      pollfd fds[2] = {{readFd, POLLIN, 0}, {stopRead, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      unsigned char buffer[16];
      while (::read(readFd, buffer, sizeof buffer) > 0) {
        if (onRequest) onRequest();
      }
    }
  });
  return self;
}

TerminationRequests::~TerminationRequests() {
  auto& impl = *impl_;
  ::sigaction(SIGINT, &impl.previousInt, nullptr);
  ::sigaction(SIGTERM, &impl.previousTerm, nullptr);
  signalWriteFd = -1;
  char byte = 0;
  [[maybe_unused]] auto n = ::write(impl.stopWrite, &byte, 1);
  if (impl.watcher.joinable()) impl.watcher.join();
  ::close(impl.readFd);
  ::close(impl.writeFd);
  ::close(impl.stopRead);
  ::close(impl.stopWrite);
  active = false;
}

}  // namespace murmurquill::platform::process
