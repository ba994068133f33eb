#pragma once
// Whether the dictation controller may run attempts, and what it knows of the machine around
// them: started once, ended for good (destruction), the system available (not locked, asleep or
// cancelled by the system), the network connected, and the foreground an attempt would dictate
// into. One object writes them all, each through its own transition; the controller reads them
// to decide.
//
// Not synchronised: the controller's mutex guards it, as it guards the attempt.

#include <optional>

#include "Services/Focus/FocusService.h"

namespace murmurquill {

class ControllerAvailability {
 public:
  explicit ControllerAvailability(bool networkConnected) : networkConnected_(networkConnected) {}

  // The controller starts, once and only while not ended; false when it did nothing.
  bool start() noexcept;
  // The controller is gone: nothing runs again.
  void end() noexcept { alive_ = false; }

  bool alive() const noexcept { return alive_; }
  bool running() const noexcept { return alive_ && started_; }
  bool started() const noexcept { return started_; }
  bool systemAvailable() const noexcept { return systemAvailable_; }
  bool networkConnected() const noexcept { return networkConnected_; }
  const std::optional<ForegroundContext>& foreground() const noexcept { return foreground_; }

  // The system became available or not; an unavailable system forgets the foreground, which is
  // told again once it comes back.
  void systemChanged(bool available) noexcept;
  // The network's state; false when nothing changed (or the controller is gone).
  bool connectivityChanged(bool connected) noexcept;
  // The foreground the focus service tells; none is a foreground with no field. Ignored (false)
  // while the system is unavailable or the controller is gone.
  bool foregroundChanged(std::optional<ForegroundContext> context);
  // The controller shuts down: no foreground is dictated into again.
  void shutDown() noexcept { foreground_.reset(); }

 private:
  bool alive_ = true;
  bool started_ = false;
  bool systemAvailable_ = true;
  bool networkConnected_ = true;
  std::optional<ForegroundContext> foreground_;
};

}  // namespace murmurquill
