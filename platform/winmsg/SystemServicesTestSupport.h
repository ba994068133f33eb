#pragma once
// For tests of the system-event sources: the login manager and the network manager played on a
// bus the test names as the system bus (a private desktop session's bus), speaking their
// interfaces as far as the sources use them.
//
// ScriptedLoginManager owns "org.freedesktop.login1": `Inhibit` answers a pipe's read end and the
// test sees whether a taker still holds it (the write end reports a hang-up once every copy is
// closed); `prepareForSleep` emits the signal. ScriptedNetworkManager owns
// "org.freedesktop.NetworkManager" with its `State` property and emits `StateChanged`. Each
// serves its connection on a thread that sleeps in poll. PrivateBusDaemon is a bus daemon the
// test can restart.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform::winmsg::testing {

class ScriptedBusService {
 public:
  ScriptedBusService(const char* name, const char* path, const char* interface, const sd_bus_vtable* vtable)
      : name_(name) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sd_bus_open_system(&bus_) < 0) return;
    if (sd_bus_add_object_vtable(bus_, &slot_, path, interface, vtable, this) < 0) return;
    if (sd_bus_request_name(bus_, name, 0) < 0) return;
    ok_ = true;
    thread_ = std::thread([this] { serve(); });
  }
  virtual ~ScriptedBusService() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (slot_) sd_bus_slot_unref(slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
    ::close(wake_);
  }
  bool ok() const { return ok_; }

 protected:
  // Runs `f` with the bus while the serving thread keeps off it.
  template <typename F>
  void withBus(F f) {
    std::lock_guard lock(mutex_);
    f(bus_);
    sd_bus_flush(bus_);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

 private:
  void serve() {
    while (!stopping_) {
      int fd = -1;
      short events = POLLIN;
      {
        std::lock_guard lock(mutex_);
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        fd = sd_bus_get_fd(bus_);
        const int e = sd_bus_get_events(bus_);
        if (e > 0) events = static_cast<short>(e);
      }
      pollfd fds[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, -1);
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
    }
  }

  std::string name_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  int wake_ = -1;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::thread thread_;
};

class ScriptedLoginManager : public ScriptedBusService {
 public:
  ScriptedLoginManager()
      : ScriptedBusService("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           table()) {}
  ~ScriptedLoginManager() override {
    std::lock_guard lock(inhibitMutex_);
    for (int fd : writeEnds_) ::close(fd);
  }

  void prepareForSleep(bool sleeping) {
    withBus([&](sd_bus* bus) {
      sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                         static_cast<int>(sleeping));
    });
  }
  int inhibitorsTaken() const { return taken_.load(); }
  // Every call of `Inhibit`, granted or refused.
  int inhibitRequests() const { return requests_.load(); }
  // Inhibitors whose taker still holds the descriptor.
  int inhibitorsHeld() {
    std::lock_guard lock(inhibitMutex_);
    int held = 0;
    for (int fd : writeEnds_) {
      pollfd p{fd, 0, 0};
      ::poll(&p, 1, 0);
      if (!(p.revents & (POLLHUP | POLLERR))) ++held;
    }
    return held;
  }
  void refuseInhibitors(bool refuse) { refuse_ = refuse; }
  // Runs on the manager's bus thread with the number of each `Inhibit` call, once it is counted
  // and decided and before the answer goes out: what may happen while the answer is on its way.
  void beforeAnswer(std::function<void(int request)> hook) {
    std::lock_guard lock(inhibitMutex_);
    beforeAnswer_ = std::move(hook);
  }

 private:
  static int inhibit(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<ScriptedLoginManager*>(data);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    const int request = ++self->requests_;
    const bool refused = self->refuse_ || std::string(what) != "sleep" || std::string(mode) != "delay";
    std::function<void(int)> hook;
    {
      std::lock_guard lock(self->inhibitMutex_);
      hook = self->beforeAnswer_;
    }
    if (hook) hook(request);
    if (refused) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "refused");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) return -errno;
    {
      std::lock_guard lock(self->inhibitMutex_);
      self->writeEnds_.push_back(fds[1]);
    }
    ++self->taken_;
    const int r = sd_bus_reply_method_return(m, "h", fds[0]);
    ::close(fds[0]);
    return r;
  }
  static const sd_bus_vtable* table() {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &ScriptedLoginManager::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0), SD_BUS_VTABLE_END};
    return vtable;
  }

  std::mutex inhibitMutex_;
  std::vector<int> writeEnds_;
  std::atomic<int> taken_{0};
  std::atomic<int> requests_{0};
  std::atomic<bool> refuse_{false};
  std::function<void(int)> beforeAnswer_;
};

// A bus daemon of the test's own at `address` ("unix:path=..."), which the test may stop and
// start again as a system's bus restarts.
class PrivateBusDaemon {
 public:
  explicit PrivateBusDaemon(std::string socketPath) : socketPath_(std::move(socketPath)) { start(); }
  ~PrivateBusDaemon() { stop(); }
  PrivateBusDaemon(const PrivateBusDaemon&) = delete;
  PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;

  std::string address() const { return "unix:path=" + socketPath_; }
  // True once the daemon listens (within 10 s).
  bool start() {
    ::unlink(socketPath_.c_str());
    // Made before the fork: the child of a threaded process only calls exec.
    const std::string option = "--address=" + address();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", option.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The socket's file appears when the daemon binds it, before it listens: a client that came
    // in between was refused. Listening is when a connection is taken. Another process's socket.
    return becomesTrue([&] { return accepts(); }, std::chrono::seconds(10), std::chrono::milliseconds(10));
  }
  // Whether a connection to the socket is taken (and at once closed again, before any greeting).
  bool accepts() const {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof where.sun_path) return false;
    std::memcpy(where.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool taken = ::connect(probe, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    ::close(probe);
    return taken;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // waitpid has no time limit: the daemon's end is looked for in turn.
    if (!becomesTrue([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(10),
                     std::chrono::milliseconds(10))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  std::string socketPath_;
  pid_t pid_ = -1;
};

class ScriptedNetworkManager : public ScriptedBusService {
 public:
  static constexpr std::uint32_t disconnected = 20;
  static constexpr std::uint32_t connectedGlobal = 70;

  explicit ScriptedNetworkManager(std::uint32_t state)
      : ScriptedBusService("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                           "org.freedesktop.NetworkManager", table()),
        state_(state) {}

  void changeState(std::uint32_t state) {
    state_ = state;
    withBus([&](sd_bus* bus) {
      sd_bus_emit_signal(bus, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "StateChanged", "u",
                         state);
    });
  }

 private:
  static int property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "u", static_cast<ScriptedNetworkManager*>(data)->state_.load());
  }
  static const sd_bus_vtable* table() {
    static const sd_bus_vtable vtable[] = {SD_BUS_VTABLE_START(0),
                                           SD_BUS_PROPERTY("State", "u", &ScriptedNetworkManager::property, 0, 0),
                                           SD_BUS_SIGNAL("StateChanged", "u", 0), SD_BUS_VTABLE_END};
    return vtable;
  }

  std::atomic<std::uint32_t> state_;
};

}  // namespace murmurquill::platform::winmsg::testing
