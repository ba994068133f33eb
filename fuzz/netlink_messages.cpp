// Datagrams of the kernel's routing netlink socket: whatever the headers claim, the walk stays
// inside the datagram and never counts more changes than whole headers fit in it.

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/winmsg/NetlinkMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t changes = murmurquill::platform::winmsg::connectivityChangesIn(std::span(data, size));
  if (changes > size / sizeof(nlmsghdr)) std::abort();
  return 0;
}
