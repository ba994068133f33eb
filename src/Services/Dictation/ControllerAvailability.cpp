#include "Services/Dictation/ControllerAvailability.h"

#include <utility>

namespace murmurquill {

bool ControllerAvailability::start() noexcept {
  if (!alive_ || started_) return false;
  started_ = true;
  return true;
}

void ControllerAvailability::systemChanged(bool available) noexcept {
  systemAvailable_ = available;
  if (!available) foreground_.reset();
}

bool ControllerAvailability::connectivityChanged(bool connected) noexcept {
  if (!alive_ || networkConnected_ == connected) return false;
  networkConnected_ = connected;
  return true;
}

bool ControllerAvailability::foregroundChanged(std::optional<ForegroundContext> context) {
  if (!alive_ || !systemAvailable_) return false;
  foreground_ = std::move(context);
  return true;
}

}  // namespace murmurquill
