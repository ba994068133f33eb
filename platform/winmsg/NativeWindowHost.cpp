#include "platform/winmsg/NativeWindowHost.h"

#include <mutex>

namespace murmurquill::platform::winmsg {
namespace {
struct HostSlot {
  std::mutex mutex;
  std::shared_ptr<NativeWindowHost> host;
};
HostSlot& slot() {
  static HostSlot* s = new HostSlot;  // outlives every static that might report at exit
  return *s;
}
}  // namespace

void setNativeWindowHost(std::shared_ptr<NativeWindowHost> host) {
  std::lock_guard lock(slot().mutex);
  slot().host = std::move(host);
}

std::shared_ptr<NativeWindowHost> nativeWindowHost() {
  std::lock_guard lock(slot().mutex);
  return slot().host;
}

}  // namespace murmurquill::platform::winmsg
