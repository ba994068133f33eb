#pragma once
// Reading what the kernel's routing netlink socket sends: one datagram may hold several messages.
//
// 1. `connectivityChangesIn` walks the datagram's messages by their headers and counts those that
//    may change whether the machine is attached to a network: links, addresses and routes added
//    or removed (RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE).
// 2. A header whose length is shorter than a header or runs past the datagram ends the walk;
//    what was counted until then stands. Nothing is read outside the buffer.

#include <cstddef>
#include <cstdint>
#include <span>

namespace murmurquill::platform::winmsg {

std::size_t connectivityChangesIn(std::span<const std::uint8_t> datagram);

}  // namespace murmurquill::platform::winmsg
