#pragma once
// The system's network-status-changed notification (NetworkInformation.NetworkStatusChanged).
//
// 1. Handlers run on a thread of the system, never on the thread that registered them, and must
//    not block; each gets no argument (a handler reads the status itself when it cares).
// 2. Removing a handler waits for a call of it in flight on another thread; once
//    `removeNetworkStatusChanged` returns the handler is never called again.
// This desktop reports no changes of its own; tests raise them with `raiseNetworkStatusChanged`.

#include <cstdint>
#include <functional>

namespace murmurquill::platform::winmsg {

using NetworkStatusToken = std::uint64_t;  // 0: no registration

NetworkStatusToken addNetworkStatusChanged(std::function<void()> handler);
void removeNetworkStatusChanged(NetworkStatusToken token);

// Test control: calls every registered handler once, on a thread of its own, and returns when
// they have returned.
void raiseNetworkStatusChanged();

}  // namespace murmurquill::platform::winmsg
