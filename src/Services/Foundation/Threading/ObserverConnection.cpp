/*
 * Implements a move-only handle that unregisters at most once: moves leave id 0 behind, and the
 * destructor and move assignment both go through reset.
 */
#include "Services/Foundation/Threading/ObserverConnection.h"

#include <utility>

namespace murmurquill {

ObserverConnection::ObserverConnection(std::weak_ptr<IObserverConnectionState> state, std::uint64_t id) noexcept
    : state_(std::move(state)), id_(id) {}

ObserverConnection::ObserverConnection(ObserverConnection&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

ObserverConnection& ObserverConnection::operator=(ObserverConnection&& other) noexcept {
  // Without this test a self-move would drop the handle's own registration.
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ObserverConnection::~ObserverConnection() { reset(); }

void ObserverConnection::reset() noexcept {
  // Empty the handle before anything else, so that a second reset does nothing.
  auto state = std::move(state_);
  state_.reset();
  const auto id = std::exchange(id_, 0);
  // The strong reference keeps the state alive throughout disconnect; an expired state or id 0
  // skips the call.
  if (const auto strong = state.lock(); strong && id != 0) strong->disconnect(id);
}

bool ObserverConnection::isConnected() const {
  const auto strong = state_.lock();
  return strong && id_ != 0 && strong->isConnected(id_);
}

}  // namespace murmurquill
