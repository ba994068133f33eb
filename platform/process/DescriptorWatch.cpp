#include "platform/process/DescriptorWatch.h"
#include "platform/core/ThreadStart.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace murmurquill::platform::process {
namespace {

class WatchThread {
 public:
  // Never destroyed: its thread is detached and serves until the process ends, so a watch made
  // or ended during the process's exit never meets a destroyed thread.
  static WatchThread& instance() {
    static WatchThread* self = new WatchThread();
    return *self;
  }

  // 0 when the thread could not start.
  unsigned long long add(int fd, std::function<void()> onReadable, std::string* why) {
    std::lock_guard lock(mutex_);
    if (!started_ && !startLocked(why)) return 0;
    const auto id = ++lastId_;
    watches_.emplace(id, Watch{fd, std::make_shared<std::function<void()>>(std::move(onReadable)), true});
    ring();
    return id;
  }

  void remove(unsigned long long id) {
    std::unique_lock lock(mutex_);
    watches_.erase(id);
    // The next poll leaves the descriptor out, so the caller may close it and its number be reused.
    ring();
    if (std::this_thread::get_id() == threadId_) return;
    idle_.wait(lock, [&] { return running_ != id; });
  }

 private:
  struct Watch {
    int fd;
    std::shared_ptr<std::function<void()>> onReadable;
    bool watched;  // false once the descriptor failed
  };

  bool startLocked(std::string* why) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      if (why) *why = std::string("no wake descriptor: ") + std::strerror(errno);
      return false;
    }
    try {
      std::thread thread = platform::startThread(platform::ThreadRole::worker, [this] { serve(); });
      threadId_ = thread.get_id();
      thread.detach();
    } catch (const std::system_error& error) {
      ::close(wake_);
      wake_ = -1;
      if (why) *why = std::string("no watch thread: ") + error.what();
      return false;
    }
    started_ = true;
    return true;
  }

  void ring() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }

  void serve() {
    std::vector<pollfd> fds;
    std::vector<unsigned long long> ids;
    for (;;) {
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      ids.assign(1, 0);
      {
        std::lock_guard lock(mutex_);
        for (const auto& [id, watch] : watches_) {
          if (!watch.watched) continue;
          fds.push_back(pollfd{watch.fd, POLLIN, 0});
          ids.push_back(id);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR: the set is taken again
      if (fds[0].revents != 0) {
        std::uint64_t rung = 0;
        [[maybe_unused]] const auto n = ::read(wake_, &rung, sizeof rung);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        std::shared_ptr<std::function<void()>> onReadable;
        {
          std::lock_guard lock(mutex_);
          const auto found = watches_.find(ids[i]);
          // Ended since the poll began: its descriptor may be closed already.
          if (found == watches_.end()) continue;
          if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) found->second.watched = false;
          onReadable = found->second.onReadable;
          running_ = ids[i];
        }
        if (*onReadable) (*onReadable)();
        {
          std::lock_guard lock(mutex_);
          running_ = 0;
        }
        idle_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<unsigned long long, Watch> watches_;
  unsigned long long lastId_ = 0;
  unsigned long long running_ = 0;
  bool started_ = false;
  int wake_ = -1;
  std::thread::id threadId_;
};

}  // namespace

std::unique_ptr<DescriptorWatch> DescriptorWatch::start(int fd, std::function<void()> onReadable, std::string* why) {
  const auto id = WatchThread::instance().add(fd, std::move(onReadable), why);
  if (id == 0) return nullptr;
  return std::unique_ptr<DescriptorWatch>(new DescriptorWatch(id));
}

DescriptorWatch::~DescriptorWatch() { WatchThread::instance().remove(id_); }

}  // namespace murmurquill::platform::process
