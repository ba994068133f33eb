/*
 * Keeps the forwarded child processes in a list shared under one mutex and collects each ended one
 * on a worker thread. Adding a child writes to an eventfd, which makes the worker rebuild its poll
 * set from the list. The mutex is released while polling, so additions are not held up by a
 * sleeping worker.
 */
#include "launcher/Core/ForwardedStarts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/process/ChildProcess.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::launcher {

struct ForwardedStarts::Entry {
  std::unique_ptr<platform::process::ChildProcess> child;
  int pidfd = -1;
  ~Entry() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

ForwardedStarts::ForwardedStarts() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ >= 0) thread_ = platform::startThread(platform::ThreadRole::worker, [this] { reap(); });
}

ForwardedStarts::~ForwardedStarts() {
  {
    std::lock_guard lock(mutex_);
    // Set before the wake-up is written, so the worker finds it when it locks the mutex again and
    // returns; otherwise it could go back to sleep and the join would hang.
    stopping_ = true;
  }
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
}

void ForwardedStarts::add(std::unique_ptr<platform::process::ChildProcess> child) {
  if (!child) return;
  auto entry = std::make_unique<Entry>();
  // Opened before the child is moved into the entry, since its id is read here.
  entry->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(child->id()), 0));
  entry->child = std::move(child);
  {
    std::lock_guard lock(mutex_);
    // Without a process descriptor (or a thread) it is at least reaped at the next start.
    if (entry->pidfd < 0 || wake_ < 0) {
      std::erase_if(running_, [](const auto& e) { return e->pidfd < 0 && e->child->waitFor(std::chrono::milliseconds(0)); });
    }
    running_.push_back(std::move(entry));
  }
  changed_.notify_all();
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
  }
}

bool ForwardedStarts::waitUntilAllEnded(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return running_.empty(); });
}

void ForwardedStarts::reap() {
  for (;;) {
    // Slot 0 is the eventfd, so children start at index 1. Entries with a descriptor are erased by
    // this thread alone, which keeps the polled descriptors open without the lock.
    std::vector<pollfd> fds{{wake_, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (const auto& entry : running_) {
        if (entry->pidfd >= 0) fds.push_back({entry->pidfd, POLLIN, 0});
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      // Reading resets the counter; left set, it would make each later poll return at once.
      [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
    }
    bool reaped = false;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        reaped |= std::erase_if(running_, [&](const auto& e) {
                    return e->pidfd == fds[i].fd && e->child->waitFor(std::chrono::milliseconds(0));
                  }) > 0;
      }
    }
    if (reaped) changed_.notify_all();
  }
}

}  // namespace murmurquill::launcher
