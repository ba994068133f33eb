#pragma once
// Network connectivity as the services that react to it see it: whether the machine is connected,
// and a notification when that changes.
//
// Threads: `isConnected` may be called from any thread; observers are called on the notifying
// service's thread and must re-post to their own executor.

#include <memory>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

class INetworkConnectivityObserver {
 public:
  virtual ~INetworkConnectivityObserver() = default;
  virtual void onNetworkConnectivityChanged(bool connected) = 0;
};

class INetworkConnectivityService {
 public:
  virtual ~INetworkConnectivityService() = default;
  // True also when the query fails.
  virtual bool isConnected() = 0;
  virtual ObserverConnection addObserver(std::shared_ptr<INetworkConnectivityObserver> observer) = 0;
};

}  // namespace murmurquill
