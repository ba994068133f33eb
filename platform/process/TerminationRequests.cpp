#include "platform/process/TerminationRequests.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/process/DescriptorWatch.h"

namespace murmurquill::platform::process {
namespace {

std::atomic<int> signalWriteFd{-1};
std::atomic<bool> active{false};

// One request as it crosses the pipe: well under PIPE_BUF, so each write lands whole and a read of
// a multiple of its size takes only whole ones.
struct Wire {
  std::int32_t signal;
  std::int32_t sender;
};

extern "C" void onTerminationSignal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const int fd = signalWriteFd.load();
  if (fd >= 0) {
    // Only a process's own sending (kill, sigqueue, tgkill) carries a sender.
    const bool fromProcess =
        info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
    const Wire wire{signal, fromProcess ? static_cast<std::int32_t>(info->si_pid) : 0};
    [[maybe_unused]] auto n = ::write(fd, &wire, sizeof wire);
  }
  errno = saved;
}

// The command name, and for an interpreter's script (the first argument, when it is no option)
// the script's file name too: most senders in a desktop session are a python3 or a bash.
std::string commandOf(ProcessId pid) {
  if (pid == 0) return {};
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream in(folder + "/comm");
  std::string name;
  std::getline(in, name);
  if (name.empty()) return name;
  std::ifstream arguments(folder + "/cmdline", std::ios::binary);
  std::string program;
  std::string first;
  if (std::getline(arguments, program, '\0') && std::getline(arguments, first, '\0') && !first.empty() &&
      first.front() != '-') {
    name += " " + std::filesystem::path(first).filename().string();
  }
  return name;
}

}  // namespace

std::string describe(const TerminationRequest& request) {
  std::string command = request.senderCommand.empty() ? "-" : request.senderCommand;
  for (char& c : command) {
    if (c == ' ' || c == '\t' || c == '=' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return "signal=" + std::to_string(request.signal) + " sender=" + std::to_string(request.sender) +
         " sender_command=" + command;
}

struct TerminationRequests::Impl {
  int readFd = -1;
  int writeFd = -1;
  struct sigaction previousInt {};
  struct sigaction previousTerm {};
  std::unique_ptr<DescriptorWatch> watch;
  bool handling = false;  // the signals' handling is ours, and the previous is to be restored
};

std::unique_ptr<TerminationRequests> TerminationRequests::start(
    std::function<void(const TerminationRequest&)> onRequest) {
  bool expected = false;
  if (!active.compare_exchange_strong(expected, true)) return nullptr;
  std::unique_ptr<TerminationRequests> self(new TerminationRequests());
  self->impl_ = std::make_unique<Impl>();
  auto& impl = *self->impl_;
  int fds[2];
  // A start that fails undoes itself in the destructor, `active` included.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  impl.readFd = fds[0];
  impl.writeFd = fds[1];
  // The pipe is watched before any signal can be written to it, so none waits unread.
  impl.watch = DescriptorWatch::start(impl.readFd, [readFd = impl.readFd, onRequest = std::move(onRequest)] {
    Wire buffer[16];
    ssize_t got = 0;
    while ((got = ::read(readFd, buffer, sizeof buffer)) > 0) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(Wire); ++i) {
        TerminationRequest request;
        request.signal = buffer[i].signal;
        request.sender = buffer[i].sender > 0 ? static_cast<ProcessId>(buffer[i].sender) : 0;
        request.senderCommand = commandOf(request.sender);
        if (onRequest) onRequest(request);
      }
    }
  });
  if (!impl.watch) return nullptr;
  signalWriteFd = impl.writeFd;
  struct sigaction action {};
  action.sa_sigaction = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  ::sigaction(SIGINT, &action, &impl.previousInt);
  ::sigaction(SIGTERM, &action, &impl.previousTerm);
  impl.handling = true;
  return self;
}

TerminationRequests::~TerminationRequests() {
  auto& impl = *impl_;
  if (impl.handling) {
    ::sigaction(SIGINT, &impl.previousInt, nullptr);
    ::sigaction(SIGTERM, &impl.previousTerm, nullptr);
  }
  signalWriteFd = -1;
  impl.watch.reset();
  if (impl.readFd >= 0) ::close(impl.readFd);
  if (impl.writeFd >= 0) ::close(impl.writeFd);
  active = false;
}

}  // namespace murmurquill::platform::process
