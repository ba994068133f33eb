#pragma once
// The machine's suspend and resume, from the login manager (logind's `PrepareForSleep` signal on
// the system bus), delivered as the power events of `PowerNotifications.h`.
//
// 1. `start` connects to the system bus, checks that "org.freedesktop.login1" answers, takes a
//    delay inhibitor for "sleep" and subscribes to `PrepareForSleep`. No bus, no login manager or
//    a refused inhibitor: nothing, with the reason; the caller logs it, so a machine without the
//    service is seen to be without it rather than silent.
// 2. `PrepareForSleep(true)`: the suspend event (PBT_APMSUSPEND) goes to every registered window
//    and is handled there before anything else happens; then the source waits, at most
//    `settleBound`, until `suspendWorkSettled` holds, and only then lets the inhibitor go, so the
//    machine sleeps after a recording was stopped and saved. The bound stays under logind's
//    default delay limit (5 s), after which logind sleeps anyway.
// 3. `PrepareForSleep(false)`: the resume event (PBT_APMRESUMEAUTOMATIC) is delivered and a new
//    inhibitor is taken for the next sleep.
// 4. Signals run on the bus's own thread, which sleeps while the bus is quiet. The destructor
//    ends that thread (a settle in progress ends at once) and lets the inhibitor go.

#include <chrono>
#include <memory>
#include <string>

namespace murmurquill::platform::winmsg {

class LogindPowerSource {
 public:
  struct Options {
    std::chrono::milliseconds settleBound{4000};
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
