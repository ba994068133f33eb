#include "platform/winmsg/LogindPowerSource.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/core/ClockWaits.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/PowerNotifications.h"
#include "platform/winmsg/SystemBus.h"

namespace murmurquill::platform::winmsg {

namespace {

constexpr const char* loginService = "org.freedesktop.login1";
constexpr const char* loginPath = "/org/freedesktop/login1";
constexpr const char* loginManager = "org.freedesktop.login1.Manager";

}  // namespace

struct LogindPowerSource::State {
  Options options;
  std::unique_ptr<SystemBus> bus;
  sd_bus_slot* signal = nullptr;
  mutable std::mutex mutex;  // guards inhibitor
  int inhibitor = -1;

  // The delay lock: logind waits for its descriptor to close before the machine sleeps.
  bool takeInhibitor(std::string* why) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus->bus(), loginService, loginPath, loginManager, "Inhibit", &error, &reply, "ssss",
                               "sleep", "MurmurQuill", "Finishing a dictation before sleep", "delay");
    int fd = -1;
    if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
    if (r >= 0) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the reply owns the one it carries
    if (r < 0 && why) *why = std::string("no sleep inhibitor: ") + (error.message ? error.message : "refused");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0 || fd < 0) return false;
    std::lock_guard lock(mutex);
    if (inhibitor >= 0) ::close(inhibitor);
    inhibitor = fd;
    return true;
  }

  void releaseInhibitor() {
    std::lock_guard lock(mutex);
    if (inhibitor >= 0) ::close(inhibitor);
    inhibitor = -1;
  }

  void onPrepareForSleep(bool sleeping) {
    if (sleeping) {
      broadcastPowerEvent(pbtApmSuspend);
      const auto deadline = realSteadyNow() + options.settleBound;
      while (!suspendWorkSettled() && realSteadyNow() < deadline) {
        if (bus->waitForStop(std::chrono::milliseconds(20))) break;
      }
      releaseInhibitor();
      return;
    }
    broadcastPowerEvent(pbtApmResumeAutomatic);
    takeInhibitor(nullptr);
  }

  static int signalArrived(sd_bus_message* message, void* data, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    static_cast<State*>(data)->onPrepareForSleep(sleeping != 0);
    return 0;
  }
};

std::unique_ptr<LogindPowerSource> LogindPowerSource::start(Options options, std::string* why) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->bus = SystemBus::connect(why);
  if (!state->bus) return nullptr;
  if (!state->bus->hasOwner(loginService)) {
    if (why) *why = "no login manager on the system bus";
    return nullptr;
  }
  if (sd_bus_match_signal(state->bus->bus(), &state->signal, loginService, loginPath, loginManager, "PrepareForSleep",
                          &State::signalArrived, state.get()) < 0) {
    if (why) *why = "the sleep signal cannot be subscribed";
    return nullptr;
  }
  if (!state->takeInhibitor(why)) {
    sd_bus_slot_unref(state->signal);
    return nullptr;
  }
  state->bus->start();
  return std::unique_ptr<LogindPowerSource>(new LogindPowerSource(std::move(state)));
}

LogindPowerSource::LogindPowerSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

LogindPowerSource::~LogindPowerSource() {
  state_->bus->stop();
  sd_bus_slot_unref(state_->signal);
  state_->releaseInhibitor();
}

bool LogindPowerSource::holdsInhibitor() const {
  std::lock_guard lock(state_->mutex);
  return state_->inhibitor >= 0;
}

}  // namespace murmurquill::platform::winmsg
