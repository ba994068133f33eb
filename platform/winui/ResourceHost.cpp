/*
 * Keeps one non-owning host pointer per thread; setting it hands back the replaced one, so a
 * caller can restore it.
 */
#include "platform/winui/ResourceHost.h"

namespace murmurquill::platform::winui {

namespace {
thread_local const ResourceHost* threadHost = nullptr;
}

const ResourceHost* currentResourceHost() noexcept { return threadHost; }

const ResourceHost* setCurrentResourceHost(const ResourceHost* host) noexcept {
  auto previous = threadHost;
  threadHost = host;
  return previous;
}

}  // namespace murmurquill::platform::winui
