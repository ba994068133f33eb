#include "platform/winmsg/LogindPowerSource.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/core/Clock.h"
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
  // The bus thread's (the starting thread's until `start` hands the bus over).
  bool sleeping = false;
  bool refused = false;  // the last attempt was refused, and said so
  std::optional<std::chrono::steady_clock::time_point> retryAt;
  std::chrono::milliseconds retryDelay{0};

  void report(std::string_view event, std::string_view detail) const {
    if (options.report) options.report(event, detail);
  }

  bool subscribe(sd_bus* on) {
    sd_bus_slot_unref(signal);
    signal = nullptr;
    return sd_bus_match_signal(on, &signal, loginService, loginPath, loginManager, "PrepareForSleep",
                               &State::signalArrived, this) >= 0;
  }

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

  // Takes the inhibitor, or plans the next attempt after a growing delay: a refusal (a policy
  // that changes, a login manager still starting) costs the sleep's hold, never the notices.
  void acquireInhibitor() {
    retryAt.reset();
    std::string why;
    if (takeInhibitor(&why)) {
      retryDelay = std::chrono::milliseconds(0);
      if (refused) report("inhibitor_taken", "");
      refused = false;
      return;
    }
    if (!refused) report("inhibitor_refused", why + "; sleep and wake are still told, without holding the sleep");
    refused = true;
    retryDelay = retryDelay.count() == 0 ? options.firstRetry : std::min(retryDelay * 2, options.longestRetry);
    retryAt = steadyNow() + retryDelay;
  }

  void releaseInhibitor() {
    std::lock_guard lock(mutex);
    if (inhibitor >= 0) ::close(inhibitor);
    inhibitor = -1;
  }

  void onPrepareForSleep(bool sleeping) {
    this->sleeping = sleeping;
    if (sleeping) {
      // No new inhibitor while the machine goes to sleep: it would hold the sleep up.
      retryAt.reset();
      broadcastPowerEvent(pbtApmSuspend);
      const auto deadline = realSteadyNow() + options.settleBound;
      while (!suspendWorkSettled() && realSteadyNow() < deadline) {
        if (bus->waitForStop(std::chrono::milliseconds(20))) break;
      }
      releaseInhibitor();
      return;
    }
    broadcastPowerEvent(pbtApmResumeAutomatic);
    acquireInhibitor();
  }

  // A new bus: the login manager's inhibitor went with the old connection.
  bool onReconnected(sd_bus* fresh) {
    if (!subscribe(fresh)) return false;
    // The one held stays until a new one replaces it: the login manager may have lived on.
    retryAt = steadyNow();  // asked for on the new connection as soon as it is served
    retryDelay = std::chrono::milliseconds(0);
    return true;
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
  state->options = std::move(options);
  state->bus = SystemBus::connect(why);
  if (!state->bus) return nullptr;
  if (!state->bus->hasOwner(loginService)) {
    if (why) *why = "no login manager on the system bus";
    return nullptr;
  }
  if (!state->subscribe(state->bus->bus())) {
    if (why) *why = "the sleep signal cannot be subscribed";
    return nullptr;
  }
  state->acquireInhibitor();
  State* raw = state.get();
  SystemBus::Service service;
  service.reconnect = [raw](sd_bus* fresh) { return raw->onReconnected(fresh); };
  service.report = [raw](std::string_view event, std::string_view detail) { raw->report(event, detail); };
  service.due = [raw] { return raw->retryAt; };
  service.atDue = [raw] { raw->acquireInhibitor(); };
  state->bus->start(std::move(service));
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
