#pragma once
// Whether the machine has a working network attachment, decided afresh at every question and at
// every network-status change of the system, which it passes on to its observers.
//
// Contract:
//  1. isConnected walks the connection profiles now; nothing is cached. A profile counts when it
//     has an adapter, at least local access, an Ethernet, wireless or mobile broadband adapter,
//     and an interface row that is a hardware interface and up. A failed profile query answers
//     true: an error never reports the machine as offline.
//  2. Each status change of the system is one notification to every observer, on the system's
//     thread, with the value decided then, even when it did not change.
//  3. Construction registers for the status changes; a refused registration throws. Destruction
//     unregisters (waiting for a notification in flight on another thread) and closes the list.

#include <memory>

#include "Services/System/NetworkConnectivity.h"

namespace murmurquill {

class WindowsNetworkConnectivityService final : public INetworkConnectivityService {
 public:
  WindowsNetworkConnectivityService();
  ~WindowsNetworkConnectivityService() override;
  WindowsNetworkConnectivityService(const WindowsNetworkConnectivityService&) = delete;
  WindowsNetworkConnectivityService& operator=(const WindowsNetworkConnectivityService&) = delete;

  bool isConnected() override;
  ObserverConnection addObserver(std::shared_ptr<INetworkConnectivityObserver> observer) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
