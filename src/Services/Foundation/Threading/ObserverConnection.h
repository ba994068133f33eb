#pragma once
// The handle an observer keeps for as long as it wants to be called.
//
//  1. Resetting or destroying a connection unregisters its observer. When that returns, no call
//     of the observer runs on another thread and none will start; only a call already running
//     on the calling thread itself (the observer resetting from inside its own callback) may
//     still be in progress. It may therefore block, without time-out, until calls on other
//     threads have returned.
//  2. A connection that outlives its list does nothing on reset or destruction.
//  3. Move-only; the empty connection (default, moved-from, or "nothing was registered") has
//     no state and id 0.

#include <cstdint>
#include <memory>

namespace murmurquill {

// How a connection reaches the registration it stands for, without knowing the observer
// interface. Implemented by ObserverList's state, and by publishers that filter notifications
// and hand out connections to their own registration objects.
class IObserverConnectionState {
 public:
  virtual ~IObserverConnectionState() = default;
  // Unregisters the registration `id` and waits for its calls on other threads (see above).
  virtual void disconnect(std::uint64_t id) = 0;
  // True while the registration exists, is active and its observer lives.
  virtual bool isConnected(std::uint64_t id) const = 0;
};

class ObserverConnection {
 public:
  ObserverConnection() noexcept = default;
  ObserverConnection(std::weak_ptr<IObserverConnectionState> state, std::uint64_t id) noexcept;
  ObserverConnection(ObserverConnection&& other) noexcept;
  // Resets this connection first (which may block, see above), then takes over the other's.
  ObserverConnection& operator=(ObserverConnection&& other) noexcept;
  ObserverConnection(const ObserverConnection&) = delete;
  ObserverConnection& operator=(const ObserverConnection&) = delete;
  ~ObserverConnection();

  // Unregisters and empties the handle; a second reset does nothing.
  void reset() noexcept;
  // True while the registration is live (see IObserverConnectionState::isConnected).
  bool isConnected() const;
  std::uint64_t id() const noexcept { return id_; }

 private:
  std::weak_ptr<IObserverConnectionState> state_;
  std::uint64_t id_ = 0;
};

}  // namespace murmurquill
