#pragma once
// The machine's suspend and resume, from the login manager (logind's `PrepareForSleep` signal on
// the system bus), delivered as the power events of `PowerNotifications.h`.
//
// 1. `start` connects to the system bus, checks that "org.freedesktop.login1" answers,
//    subscribes to `PrepareForSleep` and takes a delay inhibitor for "sleep". No bus or no login
//    manager: nothing, with the reason; the caller logs it, so a machine without the service is
//    seen to be without it rather than silent.
// 2. `PrepareForSleep(true)`: the suspend event (PBT_APMSUSPEND) goes to every registered window
//    and is handled there before anything else happens; then the source waits, at most
//    `settleBound`, until `suspendWorkSettled` holds, and only then lets the inhibitor go, so the
//    machine sleeps after a recording was stopped and saved. The bound stays under logind's
//    default delay limit (5 s), after which logind sleeps anyway.
// 3. `PrepareForSleep(false)`: the resume event (PBT_APMRESUMEAUTOMATIC) is delivered and a new
//    inhibitor is taken for the next sleep.
// 4. Signals run on the bus's own thread, which sleeps while the bus is quiet. The destructor
//    ends that thread (a settle in progress ends at once) and lets the inhibitor go.
// 5. A refused inhibitor costs only the hold on the sleep: the source starts all the same, sleep
//    and wake are told as always, the refusal is reported once ("inhibitor_refused", with the
//    login manager's reason) and the inhibitor is asked for again after `firstRetry`, doubling up
//    to `longestRetry` (the bus thread sleeps until each deadline of the platform clock), and at
//    every wake; never while a sleep is under way. Taken after a refusal: "inhibitor_taken".
// 6. When the system bus goes away (its daemon restarted) the source reports "bus_lost", opens
//    it again on a back-off (SystemBus.h, 5), subscribes anew, asks for a new inhibitor and
//    reports "bus_reconnected"; the inhibitor it held stays until the new one replaces it.
// 7. `report` is called on the starting thread (within `start`) or the bus thread, with an
//    event name and a detail for the log; it must not call back into the source.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace murmurquill::platform::winmsg {

class LogindPowerSource {
 public:
  struct Options {
    std::chrono::milliseconds settleBound{4000};
    std::chrono::milliseconds firstRetry{2000};
    std::chrono::milliseconds longestRetry{600000};
    std::function<void(std::string_view event, std::string_view detail)> report{};
  };
  static std::unique_ptr<LogindPowerSource> start(Options options, std::string* why = nullptr);
  ~LogindPowerSource();
  LogindPowerSource(const LogindPowerSource&) = delete;
  LogindPowerSource& operator=(const LogindPowerSource&) = delete;

  // True while a delay inhibitor is held (tests and the log).
  bool holdsInhibitor() const;

  struct State;

 private:
  explicit LogindPowerSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace murmurquill::platform::winmsg
