/*
 * Counts connectivity messages by stepping a bounds-checked offset through the datagram; the
 * offset never passes the end, so the size subtraction cannot wrap.
 */
#include "platform/winmsg/NetlinkMessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace murmurquill::platform::winmsg {

std::size_t connectivityChangesIn(std::span<const std::uint8_t> datagram) {
  std::size_t changes = 0;
  std::size_t offset = 0;
  while (datagram.size() - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + offset, sizeof header);  // the buffer need not be aligned
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - offset) break;
    switch (header.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
      case RTM_NEWROUTE:
      case RTM_DELROUTE:
        ++changes;
        break;
      default:
        break;
    }
    // Messages start on 4-byte boundaries: a length of 18 steps 20. A last message without its
    // padding has been counted by then, and the walk ends.
    const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step > datagram.size() - offset) break;
    offset += step;
  }
  return changes;
}

}  // namespace murmurquill::platform::winmsg
