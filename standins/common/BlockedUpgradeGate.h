#pragma once
// For tests of a client that must give up on a WebSocket handshake the server never answers: an
// upgrade handler that holds the upgrade on the server's thread until the test releases it.
//
// Declare the gate before the server: the server's thread may still be inside the handler when
// the test ends, and the gate must outlive it. The hold ends on `release` or after the bound,
// whichever comes first; then the upgrade is accepted. Only one upgrade may reach the handler.

#include <chrono>
#include <future>

#include "standins/common/LoopbackWebSocketServer.h"

namespace murmurquill::standins {

class BlockedUpgradeGate {
 public:
  explicit BlockedUpgradeGate(std::chrono::nanoseconds bound)
      : bound_(bound), arrived_(arrivedPromise_.get_future()), released_(releasePromise_.get_future().share()) {}
  BlockedUpgradeGate(const BlockedUpgradeGate&) = delete;
  BlockedUpgradeGate& operator=(const BlockedUpgradeGate&) = delete;

  // The handler to give `LoopbackWebSocketServer::setUpgradeHandler`.
  LoopbackWebSocketServer::UpgradeHandler handler() {
    return [this](const WebSocketUpgradeRecord&) {
      arrivedPromise_.set_value();
      released_.wait_for(bound_);
      return WebSocketUpgradeReply::accept();
    };
  }

  // True once the upgrade is held on the server, false when the bound passes first.
  bool waitUntilHeld() { return arrived_.wait_for(bound_) == std::future_status::ready; }

  // Lets the held upgrade (and any later one) go on. Call at most once.
  void release() { releasePromise_.set_value(); }

 private:
  std::chrono::nanoseconds bound_;
  std::promise<void> arrivedPromise_;
  std::future<void> arrived_;
  std::promise<void> releasePromise_;
  std::shared_future<void> released_;
};

}  // namespace murmurquill::standins
